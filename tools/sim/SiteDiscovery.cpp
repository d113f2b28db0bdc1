/*
 * Answers discovery requests for a whole site through one packet socket. Once listen() has bound
 * the port, a notifier runs readDatagrams(), which hands each request to answer(); that picks the
 * converters by the request's destination address and sends their replies, each with its
 * converter's own source address. m_addresses and m_directed run parallel to m_converters, and
 * m_byAddress leads back to the same index. The converter vector is held by reference, so it must
 * outlive this object and keep its order and size.
 */
#include "SiteDiscovery.h"

#include "SimFrames.h"
#include "SimLog.h"

#include <QHostAddress>
#include <QThread>

#include <cerrno>
#include <cstring>

namespace ostrik::sim {

namespace {

constexpr quint32 LimitedBroadcast = 0xFFFFFFFF;
// With the 500 µs pause in send(), one reply can hold up the thread for about a second before it
// is given up.
constexpr int SendAttempts = 2000;

QString addressText(quint32 address)
{
    return QHostAddress(address).toString();
}

QString peerText(const PacketSocket::Datagram& datagram)
{
    return QStringLiteral("%1:%2").arg(addressText(datagram.sender)).arg(datagram.senderPort);
}

bool bufferFull(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == ENOMEM;
}

} // namespace

SiteDiscovery::SiteDiscovery(const std::vector<SimSettings>& converters,
                             const QHash<quint32, quint32>& subnetBroadcasts, QObject* parent)
    : QObject(parent)
    , m_converters(converters)
{
    for (size_t i = 0; i < converters.size(); ++i) {
        // The address is read unchecked, so each converter passed in must have one, as those from
        // expandSite() do.
        const quint32 address = converters[i].address->toIPv4Address();
        m_addresses.push_back(address);
        m_directed.push_back(subnetBroadcasts.value(address, LimitedBroadcast));
        m_byAddress.insert(address, i);
    }
}

bool SiteDiscovery::listen()
{
    // One socket serves the site, so the first converter's port stands for all; the vector must
    // not be empty.
    const quint16 port = m_converters.front().udpPort;
    if (const QString problem = m_socket.bind(port); !problem.isEmpty()) {
        logLine(QStringLiteral("cannot bind UDP port %1: %2").arg(port).arg(problem));
        return false;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_socket.descriptor(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SiteDiscovery::readDatagrams);
    return true;
}

void SiteDiscovery::readDatagrams()
{
    // Several datagrams may be queued behind one activation, so read until receive() has nothing
    // more.
    while (const auto datagram = m_socket.receive()) {
        if (isDiscoveryRequest(datagram->data)) {
            answer(*datagram);
        } else if (!m_byAddress.contains(datagram->sender)) {
            // Our own broadcast answers come back to us; only strangers are worth a line.
            traceLine(QStringLiteral("discovery: ignored %1 bytes from %2: %3")
                          .arg(datagram->data.size())
                          .arg(peerText(*datagram), hexText(datagram->data)));
        }
    }
}

void SiteDiscovery::answer(const PacketSocket::Datagram& request)
{
    const std::vector<size_t> converters = concerned(request.destination);
    int sent = 0;
    int failed = 0;
    int lastError = 0;
    for (const size_t i : converters) {
        const SimSettings& converter = m_converters[i];
        const QByteArray reply = discoveryReply(converter, converter.mac);
        for (int repeat = 0; repeat < converter.discoveryRepeat; ++repeat) {
            const int error = send(reply, m_addresses[i], target(i, request), request.senderPort);
            if (error == 0) {
                ++sent;
            } else {
                ++failed;
                lastError = error;
            }
        }
    }
    traceLine(QStringLiteral("discovery: request from %1 to %2, %3 converters answered, %4 replies sent (%5)")
                  .arg(peerText(request), addressText(request.destination))
                  .arg(converters.size())
                  .arg(sent)
                  .arg(answerToName(m_converters.front().answerTo)));
    // Failures are summed up in one line per request, with only the last error's text.
    if (failed > 0)
        logLine(QStringLiteral("discovery: %1 replies to %2 could not be sent: %3")
                    .arg(failed)
                    .arg(peerText(request), QString::fromLocal8Bit(std::strerror(lastError))));
}

std::vector<size_t> SiteDiscovery::concerned(quint32 destination) const
{
    // A converter's own address concerns it alone; a destination that matches nothing gives an
    // empty list, and answer() sends no reply.
    if (const auto it = m_byAddress.constFind(destination); it != m_byAddress.constEnd())
        return {*it};
    std::vector<size_t> converters;
    for (size_t i = 0; i < m_converters.size(); ++i) {
        if (destination == LimitedBroadcast || destination == m_directed[i])
            converters.push_back(i);
    }
    return converters;
}

quint32 SiteDiscovery::target(size_t converter, const PacketSocket::Datagram& request) const
{
    switch (m_converters[converter].answerTo) {
    case AnswerTo::Unicast:
        break;
    case AnswerTo::Broadcast:
        return LimitedBroadcast;
    case AnswerTo::Directed:
        return m_directed[converter];
    }
    return request.sender;
}

int SiteDiscovery::send(const QByteArray& reply, quint32 source, quint32 destination, quint16 port)
{
    // A full send buffer is not a reason to skip a reply: wait a moment and retry.
    int error = 0;
    for (int attempt = 0; attempt < SendAttempts; ++attempt) {
        error = m_socket.send(reply, source, destination, port);
        // Success (0) and lasting errors return at once; only errors that pass when buffers drain
        // are retried.
        if (!bufferFull(error))
            return error;
        QThread::usleep(500);
    }
    return error;
}

} // namespace ostrik::sim
