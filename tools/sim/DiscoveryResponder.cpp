/*
 * Reads UDP datagrams, ignores those that are not discovery requests and answers the others with
 * one or more replies. readDatagrams() chooses between answer(), which repeats one reply, and
 * flood(), which varies the MAC. Both go through send(), which retries, and write(), which picks
 * the destination by the answerTo setting. Everything runs in the socket's readyRead handler, so
 * retries hold up the reading of further requests.
 */
#include "DiscoveryResponder.h"

#include "LocalAddresses.h"
#include "SimFrames.h"
#include "SimLog.h"

#include <QNetworkDatagram>
#include <QThread>

namespace ostrik::sim {

namespace {

// With the 500 microsecond pause in send(), 2000 attempts come to about one second of waiting
// before a reply is given up.
constexpr int SendAttempts = 2000;

QString peerText(const QNetworkDatagram& datagram)
{
    return QStringLiteral("%1:%2").arg(datagram.senderAddress().toString()).arg(datagram.senderPort());
}

} // namespace

DiscoveryResponder::DiscoveryResponder(const SimSettings& settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &DiscoveryResponder::readDatagrams);
}

bool DiscoveryResponder::listen()
{
    if (!m_socket.bind(QHostAddress::AnyIPv4, m_settings.udpPort)) {
        logLine(QStringLiteral("cannot bind UDP port %1: %2").arg(m_settings.udpPort).arg(m_socket.errorString()));
        return false;
    }
    return true;
}

void DiscoveryResponder::readDatagrams()
{
    // Qt does not signal readyRead again while a datagram is left unread, so all pending ones are
    // taken here.
    while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket.receiveDatagram();
        if (!isDiscoveryRequest(datagram.data())) {
            traceLine(QStringLiteral("discovery: ignored %1 bytes from %2: %3")
                          .arg(datagram.data().size())
                          .arg(peerText(datagram), hexText(datagram.data())));
            continue;
        }
        // Only the first request is flooded; m_flooded then stays set, and later requests get the
        // ordinary answer.
        if (m_settings.floodCount > 0 && !m_flooded)
            flood(datagram);
        else
            answer(datagram);
    }
}

void DiscoveryResponder::answer(const QNetworkDatagram& request)
{
    const QByteArray reply = discoveryReply(m_settings, m_settings.mac);
    int sent = 0;
    for (int i = 0; i < m_settings.discoveryRepeat; ++i)
        sent += send(reply, request) ? 1 : 0;
    const QString where = m_settings.answerTo == AnswerTo::Unicast
        ? QString()
        : QStringLiteral(" to %1").arg(target(request).toString());
    traceLine(QStringLiteral("discovery: request from %1, sent %2 of %3 replies%4: %5")
                  .arg(peerText(request))
                  .arg(sent)
                  .arg(m_settings.discoveryRepeat)
                  .arg(where, hexText(reply)));
}

void DiscoveryResponder::flood(const QNetworkDatagram& request)
{
    m_flooded = true;
    int sent = 0;
    for (int i = 0; i < m_settings.floodCount; ++i) {
        // The MACs are used in turn: 5 replies over 2 MACs add 0, 1, 0, 1, 0 to the configured
        // one. floodMacs must not be zero here.
        const QByteArray mac = macPlus(m_settings.mac, quint64(i % m_settings.floodMacs));
        sent += send(discoveryReply(m_settings, mac), request) ? 1 : 0;
    }
    traceLine(QStringLiteral("discovery: request from %1, flooded %2 of %3 replies over %4 MACs")
                  .arg(peerText(request))
                  .arg(sent)
                  .arg(m_settings.floodCount)
                  .arg(m_settings.floodMacs));
}

bool DiscoveryResponder::send(const QByteArray& reply, const QNetworkDatagram& request)
{
    // A full send buffer is not a reason to skip a reply: wait a moment and retry.
    for (int attempt = 0; attempt < SendAttempts; ++attempt) {
        // Success means the whole reply was taken. Any other result, including the -1 of an error,
        // is retried, whatever its cause.
        if (write(reply, request) == reply.size())
            return true;
        QThread::usleep(500);
    }
    logLine(
        QStringLiteral("discovery: could not send a reply to %1: %2").arg(peerText(request), m_socket.errorString()));
    return false;
}

qint64 DiscoveryResponder::write(const QByteArray& reply, const QNetworkDatagram& request)
{
    if (m_settings.answerTo == AnswerTo::Unicast)
        return m_socket.writeDatagram(reply, request.senderAddress(), request.senderPort());
    // A broadcast answer leaves by the interface the request came in on.
    QNetworkDatagram answer(reply, target(request), quint16(request.senderPort()));
    // Without the index the routing table would choose the interface for a broadcast, which on a
    // machine with several networks may not be the requester's.
    answer.setInterfaceIndex(request.interfaceIndex());
    return m_socket.writeDatagram(answer);
}

QHostAddress DiscoveryResponder::target(const QNetworkDatagram& request) const
{
    switch (m_settings.answerTo) {
    case AnswerTo::Unicast:
        break;
    case AnswerTo::Broadcast:
        return QHostAddress::Broadcast;
    case AnswerTo::Directed:
        return QHostAddress(interfaceSubnetBroadcast(int(request.interfaceIndex())));
    }
    // Unicast alone gets here, by its break; the broadcast kinds have returned.
    return request.senderAddress();
}

} // namespace ostrik::sim
