#include "PollLane.h"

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
    connect(&m_exchange, &ConfigExchange::finished, this, [this] {
        m_outcome.ending = m_exchange.ending();
        if (m_outcome.ending == ConfigExchange::Ending::Failed)
            m_outcome.localFailure = m_exchange.localFailureText();
        if (m_outcome.reply == PollOutcome::Reply::NotStored)
            m_outcome.localFailure = m_storeFailure;
        emit finished(m_converterId, std::exchange(m_storeFailure, QString()));
    });
}

void PollLane::poll(qint64 converterId, const QString& host)
{
    m_converterId = converterId;
    m_host = host;
    m_outcome = PollOutcome();
    m_exchange.SendBin(host, ConfigPort, ConfigRequest());
}

void PollLane::islem()
{
    const std::optional<ConfigReply> reply = decodeConfigReply(ReplyBuffer());
    if (!reply) {
        m_outcome.reply = ReplyBuffer().isEmpty() ? PollOutcome::Reply::None : PollOutcome::Reply::WrongSize;
        return;
    }
    // Kept by value: a scope may have to store it again (StoreBatch).
    const auto store = [this, reply = *reply] { storeReply(reply); };
    if (m_storeScope)
        m_storeScope(store);
    else
        store();
}

void PollLane::storeReply(const ConfigReply& reply)
{
    m_outcome.reply = PollOutcome::Reply::OtherDevice;
    m_outcome.config.reset();
    m_outcome.replyIp = reply.ipText;
    m_outcome.replyMac = reply.macText;
    // Looked up by the address the reply names, as always (it leaves the view ordered by
    // actual address); but the row that takes the reply is the one that was asked, and
    // only when the reply names its MAC and the address it was reached at. The first row
    // holding that address may be another converter's that shares it.
    m_converters.lookUpByActualIp(reply.ipText);
    const int position = m_converters.positionOfId(m_converterId);
    if (reply.ipText != m_host || position < 0
        || m_converters.value(position, ConverterColumn::MacAddress).toString() != reply.macText)
        return;
    if (m_converters.value(position, ConverterColumn::IPAddressAct).toString() != m_host) {
        m_outcome.reply = PollOutcome::Reply::NotHeld;
        m_outcome.config = reply;
        return;
    }
    m_outcome.reply = PollOutcome::Reply::NotStored;
    m_converters.editAndStoreById(m_converterId,
                                  {
                                      {ConverterColumn::DeviceNameAct, reply.deviceName},
                                      {ConverterColumn::DHCPAct, qint64(reply.dhcp)},
                                      {ConverterColumn::PortAct, qint64(reply.port)},
                                      {ConverterColumn::MODBUSParAct, reply.serialParams},
                                      {ConverterColumn::Status, QStringLiteral("Connected")},
                                  });
    m_outcome.reply = PollOutcome::Reply::Stored;
    m_outcome.config = reply;
    emit converterUpdated(m_converterId);
}

void PollLane::onReplyReceived()
{
    // Told once the connection is closed, so the exchange has ended by then.
    runHandler([this] { islem(); }, [this](const QString& text) { m_storeFailure = text; });
}

} // namespace ostrik
