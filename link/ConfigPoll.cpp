/*
 * Reads the configuration of converters one at a time and stores the replies that match.
 * fixPollList() takes a snapshot of ids, and each pollNext() starts at most one exchange from it.
 * A reply is decoded and stored while its connection is still open; the end of the exchange then
 * releases a kept tick and any failure held back.
 */
#include "ConfigPoll.h"

#include "Codecs.h"
#include "ConverterView.h"
#include "Failure.h"

#include <utility>

namespace ostrik {

ConfigPoll::ConfigPoll(ConverterView& converters, QObject* parent)
    : QObject(parent)
    , m_converters(converters)
{
    connect(&m_exchange, &ConfigExchange::replyReceived, this, &ConfigPoll::onReplyReceived);
    connect(&m_exchange, &ConfigExchange::failed, this, &ConfigPoll::failed);
    connect(&m_exchange, &ConfigExchange::finished, this, &ConfigPoll::onExchangeFinished);
}

void ConfigPoll::fixPollList()
{
    m_pollList.clear();
    m_next = 0;
    for (int position = 0; position < m_converters.rowCount(); ++position) {
        const QVariant address = m_converters.value(position, ConverterColumn::IPAddressAct);
        if (address.isNull() || !address.toString().isEmpty())
            m_pollList.append(m_converters.value(position, ConverterColumn::ID).toLongLong());
    }
}

// Call only while no exchange runs: SendBin() drops a running one without emitting finished().
void ConfigPoll::pollNext()
{
    while (!isDone()) {
        const qint64 id = m_pollList.at(m_next++);
        const int position = m_converters.positionOfId(id);
        if (position < 0)
            continue;   // deleted before its turn
        // A null address becomes an empty host here, so that exchange ends as Failed without
        // emitting failed().
        const QString host = m_converters.value(position, ConverterColumn::IPAddressAct).toString();
        emit exchangeStarted(id);
        m_exchange.SendBin(host, ConfigPort, ConfigRequest());
        return;
    }
}

// Also runs when nothing arrived in time; the empty buffer is not 55 bytes, so nothing is stored.
void ConfigPoll::islem()
{
    const std::optional<ConfigReply> reply = decodeConfigReply(m_exchange.ReplyBuffer);
    if (!reply)
        return;
    if (!m_converters.lookUpByActualIp(reply->ipText))
        return;
    // Another device may now answer at this address; its reply must not overwrite this row.
    if (m_converters.currentValue(ConverterColumn::MacAddress).toString() != reply->macText)
        return;
    m_converters.editAndStore({
        {ConverterColumn::DeviceNameAct, reply->deviceName},
        {ConverterColumn::DHCPAct, qint64(reply->dhcp)},
        {ConverterColumn::PortAct, qint64(reply->port)},
        {ConverterColumn::MODBUSParAct, reply->serialParams},
        {ConverterColumn::Status, QStringLiteral("Connected")},
    });
}

void ConfigPoll::onReplyReceived()
{
    // Reported once the connection is closed, so the exchange has ended by then.
    runHandler([this] { islem(); }, [this](const QString& text) { m_pendingFailure = text; });
}

void ConfigPoll::onExchangeFinished()
{
    // Queued, so the next exchange cannot start inside this one's finished() signal.
    if (std::exchange(m_tickPending, false))
        QMetaObject::invokeMethod(this, &ConfigPoll::pendingTickDue, Qt::QueuedConnection);
    if (!m_pendingFailure.isEmpty())
        emit failed(std::exchange(m_pendingFailure, QString()));
}

} // namespace ostrik
