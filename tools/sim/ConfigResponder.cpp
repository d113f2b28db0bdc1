/*
 * Accepts TCP connections and gives each its own session, which cuts the incoming bytes into
 * 55-byte blocks and answers those recognised as configuration requests. readRequests() feeds
 * serve(), which picks the behaviour by TCP mode, and all replies pass through write(). Two flags
 * gate that path: m_closing once an orderly close has begun, m_finished once the connection is
 * over. Errors, disconnects and resets meet in finish(), which schedules the session's deletion.
 * Both classes hold the settings by reference, so the settings must outlive them.
 */
#include "ConfigResponder.h"

#include "ConnectionEnds.h"
#include "SimFrames.h"
#include "SimLog.h"

#include <QTimer>

namespace ostrik::sim {

namespace {

constexpr int RequestSize = 55;
constexpr int LateReplyMs = 2500;
constexpr int SplitPauseMs = 100;
// Each number is the offset just past a segment: bytes 0-9, 10-29 and 30-54, so 10, 20 and 25
// bytes. The last one has to equal the reply's size, because sendSplit() stops there.
constexpr int SplitSegmentEnds[] = {10, 30, 55};
constexpr qsizetype FloodSize = 1024 * 1024;
const QHostAddress OtherIp(QStringLiteral("10.77.0.250"));

// Byte i holds i modulo 256, so the 1 MiB is the run 0 to 255 repeated 4096 times. The loop sets
// each byte, which the uninitialized array needs.
QByteArray floodBytes()
{
    QByteArray bytes(FloodSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i & 0xFF);
    return bytes;
}

} // namespace

ConfigResponder::ConfigResponder(const SimSettings& settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ConfigResponder::acceptConnections);
}

bool ConfigResponder::listen()
{
    if (m_settings.tcpMode == TcpMode::Refuse || m_settings.tcpMode == TcpMode::Silent) {
        traceLine(QStringLiteral("tcp: mode %1, not listening on port %2")
                      .arg(tcpModeName(m_settings.tcpMode))
                      .arg(m_settings.tcpPort));
        return true;
    }
    // A converter of a site listens on its own address only, so that its neighbours can refuse.
    const QHostAddress address = m_settings.address.value_or(QHostAddress(QHostAddress::AnyIPv4));
    if (!m_server.listen(address, m_settings.tcpPort)) {
        const QString where = m_settings.address ? m_settings.address->toString() + u':' : QStringLiteral("TCP port ");
        logLine(
            QStringLiteral("cannot listen on %1%2: %3").arg(where).arg(m_settings.tcpPort).arg(m_server.errorString()));
        return false;
    }
    return true;
}

void ConfigResponder::acceptConnections()
{
    // One newConnection signal can stand for several waiting connections, so the queue is emptied
    // each time.
    while (QTcpSocket* socket = m_server.nextPendingConnection())
        new ConfigSession(m_settings, socket, this);
}

// The peer's address is kept as text at the start, because the socket forgets it on disconnecting
// and finish() still logs it.
ConfigSession::ConfigSession(const SimSettings& settings, QTcpSocket* socket, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_socket(socket)
    , m_peer(QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort()))
{
    // The socket belonged to the server; as a child of the session it is deleted together with it.
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &ConfigSession::readRequests);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] { finish(QStringLiteral("connection closed")); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        finish(QStringLiteral("connection ended: %1").arg(m_socket->errorString()));
    });
    traceLine(QStringLiteral("tcp: connection from %1 to %2, mode %3")
                  .arg(m_peer, m_socket->localAddress().toString(), tcpModeName(m_settings.tcpMode)));
    // These two modes end the connection before any request is read. The signals are connected by
    // now, so the end still reaches finish().
    if (m_settings.tcpMode == TcpMode::CloseAtOnce)
        closeGracefully();
    else if (m_settings.tcpMode == TcpMode::ResetAtOnce)
        reset();
}

void ConfigSession::readRequests()
{
    m_received += m_socket->readAll();
    // TCP keeps no message borders: 120 bytes received make two blocks, and 10 bytes wait for
    // more. The flags are checked on each round because serve() may have ended the connection.
    while (!m_finished && !m_closing && m_received.size() >= RequestSize) {
        const QByteArray request = m_received.first(RequestSize);
        m_received.remove(0, RequestSize);
        if (!isConfigRequest(request)) {
            traceLine(
                QStringLiteral("tcp: unexpected request from %1, not answered: %2").arg(m_peer, hexText(request)));
            continue;
        }
        traceLine(QStringLiteral("tcp: configuration request from %1").arg(m_peer));
        serve();
    }
}

void ConfigSession::serve()
{
    switch (m_settings.tcpMode) {
    case TcpMode::Normal:
    case TcpMode::OtherIp:
    case TcpMode::OtherMac:
        write(reply(), QStringLiteral("reply"));
        break;
    case TcpMode::Short:
        write(reply().first(RequestSize - 1), QStringLiteral("short reply"));
        break;
    case TcpMode::Long:
        write(reply() + char(m_settings.filler), QStringLiteral("long reply"));
        break;
    case TcpMode::ReplyClose:
        write(reply(), QStringLiteral("reply"));
        // The reply has to be written first, since write() drops everything once m_closing is set.
        closeGracefully();
        break;
    case TcpMode::Close:
        closeGracefully();
        break;
    case TcpMode::Reset:
        reset();
        break;
    case TcpMode::Split:
        // Without Nagle's algorithm a small segment leaves at once instead of waiting for the
        // previous one to be acknowledged.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        sendSplit(reply(), 0);
        break;
    case TcpMode::Late:
        // With the session as context, the timer dies with it. If the connection ends within the
        // delay but the session still exists, write() discards the reply.
        QTimer::singleShot(LateReplyMs, Qt::PreciseTimer, this,
                           [this] { write(reply(), QStringLiteral("late reply")); });
        break;
    case TcpMode::Flood:
        write(floodBytes(), QStringLiteral("flood"));
        break;
    case TcpMode::Refuse:
    case TcpMode::Silent:
        break; // nothing listens in these modes
    case TcpMode::CloseAtOnce:
    case TcpMode::ResetAtOnce:
        break; // the connection ended when it was accepted
    }
}

void ConfigSession::sendSplit(const QByteArray& reply, int firstByte)
{
    int segment = 0;
    // The segment follows from the offset: 0 gives the first (end 10), 10 the second (end 30), 30
    // the third (end 55). The offset must stay below 55, or the search would run past the array.
    while (SplitSegmentEnds[segment] <= firstByte)
        ++segment;
    const int end = SplitSegmentEnds[segment];
    write(reply.sliced(firstByte, end - firstByte), QStringLiteral("reply segment %1").arg(segment + 1));
    m_socket->flush();
    if (end < reply.size())
        QTimer::singleShot(SplitPauseMs, Qt::PreciseTimer, this, [this, reply, end] { sendSplit(reply, end); });
}

void ConfigSession::write(const QByteArray& bytes, const QString& what)
{
    if (m_finished || m_closing)
        return;
    m_socket->write(bytes);
    traceLine(QStringLiteral("tcp: %1 to %2, %3 bytes: %4").arg(what, m_peer).arg(bytes.size()).arg(hexText(bytes)));
}

void ConfigSession::closeGracefully()
{
    traceLine(QStringLiteral("tcp: closing the connection to %1").arg(m_peer));
    m_closing = true;
    ostrik::sim::closeGracefully(*m_socket);
}

void ConfigSession::reset()
{
    resetConnection(*m_socket);
    finish(QStringLiteral("connection reset"));
}

void ConfigSession::finish(const QString& why)
{
    // One lost connection can raise both an error and a disconnect; only the first is logged.
    if (m_finished)
        return;
    m_finished = true;
    traceLine(QStringLiteral("tcp: %1 (%2)").arg(why, m_peer));
    // Deletion is deferred because this often runs inside a signal of the socket, which the
    // session owns.
    deleteLater();
}

QByteArray ConfigSession::reply() const
{
    // By default the reply names the address the peer connected to. A reported address from the
    // settings takes precedence even over the OtherIp mode.
    QHostAddress ip = m_socket->localAddress();
    if (m_settings.reportedIp)
        ip = *m_settings.reportedIp;
    else if (m_settings.tcpMode == TcpMode::OtherIp)
        ip = OtherIp;

    QByteArray mac = m_settings.configMac.value_or(m_settings.mac);
    // Only the last byte changes, and it wraps without a carry: 0x1F becomes 0x20, 0xFF becomes
    // 0x00. The MAC must have six bytes.
    if (m_settings.tcpMode == TcpMode::OtherMac)
        mac[5] = char(quint8(mac[5]) + 1);

    return configReply(m_settings, ip.toIPv4Address(), mac);
}

} // namespace ostrik::sim
