#include "ConfigExchange.h"

#include "Codecs.h"
#include "Failure.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrik {
namespace {

const QString ClosedGracefullyText = QStringLiteral("Connection Closed Gracefully.");

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool parseDottedIpv4(const QString& text, in_addr* address)
{
    return ::inet_pton(AF_INET, text.toLatin1().constData(), address) == 1;
}

// The pending error of a socket, cleared by reading it; -1 when it cannot be read.
int takeSocketError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return -1;
    return error;
}

// A reset or abort means the connection was made and then broken by the peer: a
// refusal, an unreachable host or a time-out mean it was never made. A reset that
// comes before the event loop has looked at the connect leaves one of the former
// here, so the outcome does not depend on how busy the machine is.
bool brokenAfterConnect(int error)
{
    return error == ECONNRESET || error == ECONNABORTED || error == EPIPE;
}

// Why a connection could not be made, from the system's error.
ConfigExchange::Ending endingOfConnectError(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return ConfigExchange::Ending::Refused;
    case ETIMEDOUT:
        return ConfigExchange::Ending::NoAnswer;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
        return ConfigExchange::Ending::Unreachable;
    default:
        return ConfigExchange::Ending::Failed;
    }
}

ConfigExchange::Ending endingOfBrokenConnection(int error)
{
    return brokenAfterConnect(error) ? ConfigExchange::Ending::Reset : ConfigExchange::Ending::Failed;
}

// Whether the socket has something to report right now (an outcome of the connect,
// data, an end or an error), without waiting.
bool socketReady(int fd, short events)
{
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, 0) > 0 && entry.revents != 0;
}

} // namespace

ConfigExchange::ConfigExchange(QObject* parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    // The waits are the converter's timing: never shorter than stated.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ConfigExchange::onTimer);
    m_connectGrace.setSingleShot(true);
    connect(&m_connectGrace, &QTimer::timeout, this, &ConfigExchange::onConnectGraceOver);
}

ConfigExchange::~ConfigExchange()
{
    closeConnection();
}

void ConfigExchange::SendBin(const QString& host, quint16 port, const QByteArray& cmdBin)
{
    m_host = host;
    m_port = port;
    m_request = cmdBin;
    m_localFailureText.clear();
    m_lingering = false;
    closeConnection();
    waitFor(Step::SettleBeforeConnect, settleBeforeConnectMs());
}

bool ConfigExchange::isConnected() const
{
    switch (m_step) {
    case Step::SettleAfterConnect:
    case Step::WaitBeforeRead:
    case Step::WaitingForData:
    case Step::CollectingReply:
        return true;
    case Step::Idle:
    case Step::SettleBeforeConnect:
    case Step::Connecting:
        return false;
    }
    return false;
}

void ConfigExchange::waitFor(Step step, int ms)
{
    m_step = step;
    m_timer.start(ms);
}

void ConfigExchange::onTimer()
{
    switch (m_step) {
    case Step::SettleBeforeConnect:
        m_replyBuffer.clear();
        beginConnect();
        break;
    case Step::Connecting:
        // The connect may have completed while the event loop was busy elsewhere:
        // what the socket says decides, not which event the loop took up first.
        if (socketReady(m_fd, POLLOUT)) {
            onConnectOutcome();
            break;
        }
        // No answer within the time-out: the attempt is abandoned without a word.
        finish(Ending::NoAnswer);
        break;
    case Step::SettleAfterConnect:
        sendRequest();
        break;
    case Step::WaitBeforeRead:
        readReply();
        break;
    case Step::WaitingForData:
        // Nothing within the read time-out is not an error: the buffer stays empty.
        // What did arrive (or a close or reset) is taken as if the loop had seen it.
        m_readNotifier->setEnabled(false);
        receiveOnce();
        break;
    case Step::CollectingReply:
        // The whole time the window's pace waits is over: what came is the reply (a
        // short one included), as its one receive would have taken it.
        m_readNotifier->setEnabled(false);
        collectReply();
        if (m_step != Step::CollectingReply)
            break;
        if (m_replyBuffer.isEmpty()) {
            emit replyReceived();
            finish(Ending::NoReply);
        } else {
            emit replyReceived();
            finish(Ending::Received);
        }
        break;
    case Step::Idle:
        break;
    }
}

void ConfigExchange::beginConnect()
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(m_port);
    if (!parseDottedIpv4(m_host, &peer.sin_addr)) {
        m_localFailureText = QStringLiteral("no IPv4 address: \"%1\"").arg(m_host);
        finish(Ending::Failed);
        return;
    }
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        m_localFailureText = systemErrorText(errno);
        finish(Ending::Failed);
        return;
    }
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS) {
        const int error = errno;
        if (endingOfConnectError(error) == Ending::Failed)
            m_localFailureText = systemErrorText(error);
        finish(endingOfConnectError(error));
        return;
    }
    // On a near link the handshake may be over before connect() has returned: the
    // connection then stands from now, not from the loop's next turn.
    if (socketReady(m_fd, POLLOUT)) {
        onConnectOutcome();
        return;
    }
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &ConfigExchange::onConnectOutcome);
    waitFor(Step::Connecting, ConnectTimeoutMs);
    if (m_pace == Pace::Fast)
        m_connectGrace.start(ConnectGraceFastMs);
}

void ConfigExchange::onConnectGraceOver()
{
    if (m_step != Step::Connecting)
        return;
    // As for the time-out: what the socket says decides, not which event came first.
    if (socketReady(m_fd, POLLOUT)) {
        onConnectOutcome();
        return;
    }
    m_lingering = true;
    emit connectLingering();
}

void ConfigExchange::onConnectOutcome()
{
    m_connectGrace.stop();
    m_writeNotifier.reset();
    const int error = takeSocketError(m_fd);
    if (error != 0 && !brokenAfterConnect(error)) {
        finish(endingOfConnectError(error));
        return;
    }
    if (error != 0) {
        // Made and already broken: reported when the request is sent, as it would be
        // had the loop seen the connect before the reset.
        m_peerEvent = PeerEvent::Reset;
        m_peerErrorText = systemErrorText(error);
    } else {
        // From here on the peer may close or reset at any time; note what it does so
        // that the read reports it as the peer meant it.
        m_readNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &ConfigExchange::onReadable);
    }
    waitFor(Step::SettleAfterConnect, settleAfterConnectMs());
    if (m_pace == Pace::Fast)
        emit connected();
}

void ConfigExchange::onReadable()
{
    m_readNotifier->setEnabled(false);
    if (m_step == Step::CollectingReply) {
        collectReply();
        if (m_step == Step::CollectingReply)
            m_readNotifier->setEnabled(true);
        return;
    }
    if (m_step == Step::WaitingForData) {
        m_timer.stop();
        receiveOnce();
        return;
    }
    notePeerEvent();
}

void ConfigExchange::notePeerEvent()
{
    char byte = 0;
    const ssize_t peeked = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0) {
        m_peerEvent = PeerEvent::DataWaiting;
    } else if (peeked == 0) {
        m_peerEvent = PeerEvent::Closed;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        m_peerEvent = PeerEvent::Reset;
        m_peerErrorText = systemErrorText(errno);
    } else {
        m_readNotifier->setEnabled(true);
    }
}

void ConfigExchange::sendRequest()
{
    m_replyBuffer.clear();
    if (m_peerEvent == PeerEvent::Reset) {
        fail(Ending::Reset, m_peerErrorText);
        return;
    }
    const ssize_t sent = ::send(m_fd, m_request.constData(), size_t(m_request.size()), MSG_NOSIGNAL);
    if (sent < 0) {
        const int error = errno;
        fail(endingOfBrokenConnection(error), systemErrorText(error));
        return;
    }
    if (sent != m_request.size()) {
        fail(Ending::Failed, QStringLiteral("Could not send the whole request."));
        return;
    }
    if (m_pace == Pace::Fast) {
        waitFor(Step::CollectingReply, ReplyDelayMs + ReadTimeoutMs);
        if (!m_readNotifier) {
            // Made and already broken: the read tells how.
            collectReply();
            return;
        }
        m_readNotifier->setEnabled(true);
        return;
    }
    waitFor(Step::WaitBeforeRead, ReplyDelayMs);
}

// Takes what has arrived; ends the exchange once the reply is in, or the peer closed or
// broke the connection. Otherwise the exchange goes on collecting.
void ConfigExchange::collectReply()
{
    bool ended = false; // the peer closed or broke the connection after sending
    while (m_replyBuffer.size() < MaxReceive) {
        QByteArray chunk(MaxReceive - m_replyBuffer.size(), Qt::Uninitialized);
        const ssize_t received = ::recv(m_fd, chunk.data(), size_t(chunk.size()), MSG_DONTWAIT);
        const int error = errno;
        if (received > 0) {
            m_replyBuffer.append(chunk.constData(), qsizetype(received));
            continue;
        }
        if (received < 0 && (error == EAGAIN || error == EWOULDBLOCK))
            break;
        if (!m_replyBuffer.isEmpty()) {
            ended = true; // a reply, then a close: served normally
            break;
        }
        if (received == 0 || m_peerEvent == PeerEvent::Closed) {
            // As at the window's pace: a peer that closed first may have answered our
            // request with a reset; it still closed without sending anything.
            fail(Ending::Closed, ClosedGracefullyText);
        } else {
            fail(endingOfBrokenConnection(error), systemErrorText(error));
        }
        return;
    }
    if (m_replyBuffer.size() >= ConfigMessageSize || m_replyBuffer.size() >= MaxReceive || ended) {
        emit replyReceived();
        finish(Ending::Received);
    }
}

void ConfigExchange::readReply()
{
    if (m_peerEvent == PeerEvent::Reset) {
        fail(Ending::Reset, m_peerErrorText);
        return;
    }
    if (m_peerEvent != PeerEvent::None) {
        receiveOnce();
        return;
    }
    m_step = Step::WaitingForData;
    m_readNotifier->setEnabled(true);
    m_timer.start(ReadTimeoutMs);
}

void ConfigExchange::receiveOnce()
{
    QByteArray chunk(MaxReceive, Qt::Uninitialized);
    const ssize_t received = ::recv(m_fd, chunk.data(), size_t(chunk.size()), MSG_DONTWAIT);
    const int error = errno;
    if (received > 0) {
        m_replyBuffer.append(chunk.constData(), qsizetype(received));
        emit replyReceived();
        finish(Ending::Received);
    } else if (received == 0 || m_peerEvent == PeerEvent::Closed) {
        // A peer that closed first may have answered our request with a reset; it
        // still closed without sending anything.
        fail(Ending::Closed, ClosedGracefullyText);
    } else if (error == EAGAIN || error == EWOULDBLOCK) {
        emit replyReceived();
        finish(Ending::NoReply);
    } else {
        fail(endingOfBrokenConnection(error), systemErrorText(error));
    }
}

void ConfigExchange::closeConnection()
{
    m_connectGrace.stop();
    m_writeNotifier.reset();
    m_readNotifier.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_peerEvent = PeerEvent::None;
    m_peerErrorText.clear();
}

void ConfigExchange::finish(Ending ending)
{
    m_timer.stop();
    closeConnection();
    m_step = Step::Idle;
    m_ending = ending;
    emit finished();
}

void ConfigExchange::fail(Ending ending, QString text)
{
    m_timer.stop();
    closeConnection();
    m_step = Step::Idle;
    m_ending = ending;
    if (ending == Ending::Failed)
        m_localFailureText = text;
    emit failed(text);
    emit finished();
}

} // namespace ostrik
