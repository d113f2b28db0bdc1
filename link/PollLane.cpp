#include "PollLane.h"

#include "Codecs.h"
#include "ConverterView.h"
#include "Failure.h"

#include <utility>

namespace ostrik {

PollLane::PollLane(ConverterView& converters, QObject* parent)
    : QObject(parent)
    , m_converters(converters)
{
    connect(&m_exchange, &ConfigExchange::replyReceived, this, &PollLane::onReplyReceived);
    connect(&m_exchange, &ConfigExchange::failed, this, &PollLane::failed);
    connect(&m_exchange, &ConfigExchange::finished, this,
            [this] { emit finished(m_converterId, std::exchange(m_storeFailure, QString())); });
}

void PollLane::poll(qint64 converterId, const QString& host)
{
    m_converterId = converterId;
    m_host = host;
    m_exchange.SendBin(host, ConfigPort, ConfigRequest());
}

void PollLane::islem()
{
    const std::optional<ConfigReply> reply = decodeConfigReply(ReplyBuffer());
    if (!reply)
        return;
    if (!m_converters.lookUpByActualIp(reply->ipText))
        return;
    // Only the converter that was asked may speak for a row: anything else answering on
    // the port must not overwrite another converter's values by naming its address.
    if (reply->ipText != m_host)
        return;
    if (m_converters.currentValue(ConverterColumn::MacAddress).toString() != reply->macText)
        return;
    m_converters.editAndStore({
        {ConverterColumn::DeviceNameAct, reply->deviceName},
        {ConverterColumn::DHCPAct, qint64(reply->dhcp)},
        {ConverterColumn::PortAct, qint64(reply->port)},
        {ConverterColumn::MODBUSParAct, reply->serialParams},
        {ConverterColumn::Status, QStringLiteral("Connected")},
    });
    emit converterUpdated(m_converters.currentId());
}

void PollLane::onReplyReceived()
{
    // Told once the connection is closed, so the exchange has ended by then.
    runHandler([this] { islem(); }, [this](const QString& text) { m_storeFailure = text; });
}

} // namespace ostrik
