// How a configuration exchange ends when the converter resets, closes or answers,
// whether the event loop sees each socket event at once or only after it was busy
// elsewhere. A peer on loopback in a network namespace of the test's own.

#include "ConfigExchange.h"
#include "Codecs.h"
#include "OwnNamespace.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <semaphore>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace ostrik;

namespace {

// CloseWithRequestUnread closes once the request is in, without reading it: the system
// then answers with a reset, as it does for a converter that drops a connection too late.
enum class Peer { ResetAtOnce, CloseAtOnce, ResetAfterRequest, CloseWithRequestUnread, Reply, Refuse };

// When the event loop is kept busy: not at all, from just after the connect began
// until the peer has acted, or that and then past the wait that follows.
enum class Busy { Never, UntilPeerActed, PastConnectTimeout, PastReadTimeout };

constexpr int PeerWaitMs = 20000;

int waitReadable(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, PeerWaitMs);
}

// One converter on loopback that serves one connection in a thread of its own.
class LoopbackPeer
{
public:
    explicit LoopbackPeer(Peer behaviour)
        : m_behaviour(behaviour)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        if (behaviour == Peer::Refuse) {
            // The port was ours a moment ago and nothing listens on it now.
            ::close(m_listener);
            m_listener = -1;
            m_acted.release();
            return;
        }
        ::listen(m_listener, 1);
        m_thread = std::thread([this] { serve(); });
    }

    ~LoopbackPeer()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }

    quint16 port() const { return m_port; }

    // Blocks the calling thread (and so its event loop) until the peer has acted.
    bool waitUntilActed() { return m_acted.try_acquire_for(std::chrono::milliseconds(PeerWaitMs)); }

private:
    void serve()
    {
        if (waitReadable(m_listener) <= 0) {
            m_acted.release();
            return;
        }
        const int connection = ::accept(m_listener, nullptr, nullptr);
        switch (m_behaviour) {
        case Peer::ResetAtOnce:
            resetAndClose(connection);
            break;
        case Peer::CloseAtOnce:
            ::close(connection);
            break;
        case Peer::ResetAfterRequest:
            readRequest(connection);
            resetAndClose(connection);
            break;
        case Peer::CloseWithRequestUnread:
            waitReadable(connection);
            ::close(connection);
            break;
        case Peer::Reply:
            readRequest(connection);
            sendReply(connection);
            m_acted.release();
            // Stays open until the tool closes its end.
            waitReadable(connection);
            ::close(connection);
            return;
        case Peer::Refuse:
            break;
        }
        m_acted.release();
    }

    static void resetAndClose(int connection)
    {
        const linger noLinger{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
        ::close(connection);
    }

    static void readRequest(int connection)
    {
        QByteArray request;
        char buffer[ConfigMessageSize];
        while (request.size() < ConfigMessageSize && waitReadable(connection) > 0) {
            const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
            if (received <= 0)
                return;
            request.append(buffer, received);
        }
    }

    static void sendReply(int connection)
    {
        QByteArray reply(ConfigMessageSize, '\0');
        reply[6] = 127;
        reply[9] = 1;
        ::send(connection, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
    }

    Peer m_behaviour;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::binary_semaphore m_acted{0};
};

// When the loop is to be kept busy, measured from SendBin: just after the step that
// the busy spell is meant to overlap has begun.
int busyFromMs(Busy busy, ConfigExchange::Pace pace)
{
    const int connectBegins = pace == ConfigExchange::Pace::Fast ? 0 : ConfigExchange::SettleMs;
    const int readWaitBegins = 2 * ConfigExchange::SettleMs + ConfigExchange::ReplyDelayMs;
    return (busy == Busy::PastReadTimeout ? readWaitBegins : connectBegins) + 1;
}

int extraBusyMs(Busy busy)
{
    switch (busy) {
    case Busy::PastConnectTimeout:
        return ConfigExchange::ConnectTimeoutMs + 100;
    case Busy::PastReadTimeout:
        return ConfigExchange::ReadTimeoutMs + 100;
    default:
        return 0;
    }
}

} // namespace

class ConfigExchangeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void outcomeDoesNotDependOnWhenTheLoopLooks_data();
    void outcomeDoesNotDependOnWhenTheLoopLooks();
    void fastPaceTellsACloseFromAReset_data();
    void fastPaceTellsACloseFromAReset();

private:
    void runExchange(ConfigExchange::Pace pace);
};

void ConfigExchangeTest::initTestCase()
{
    QVERIFY2(ostrik::testing::bringLoopbackUp(),
             "runs in a network namespace of its own (unshare -n), as ctest starts it");
}

void ConfigExchangeTest::outcomeDoesNotDependOnWhenTheLoopLooks_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<Busy>("busy");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("replySize");

    const QStringList reset{QStringLiteral("Connection reset by peer")};
    const QStringList closed{QStringLiteral("Connection Closed Gracefully.")};
    QTest::newRow("reset at once, seen at once") << Peer::ResetAtOnce << Busy::Never << reset << 0;
    QTest::newRow("reset at once, seen after the reset") << Peer::ResetAtOnce << Busy::UntilPeerActed << reset << 0;
    QTest::newRow("reset at once, seen after the connect time-out")
        << Peer::ResetAtOnce << Busy::PastConnectTimeout << reset << 0;
    QTest::newRow("closed at once, seen after the close") << Peer::CloseAtOnce << Busy::UntilPeerActed << closed << 0;
    QTest::newRow("closed at once, seen after the connect time-out")
        << Peer::CloseAtOnce << Busy::PastConnectTimeout << closed << 0;
    QTest::newRow("reset after the request") << Peer::ResetAfterRequest << Busy::Never << reset << 0;
    QTest::newRow("closed with the request unread") << Peer::CloseWithRequestUnread << Busy::Never << reset << 0;
    // On loopback a refusal comes back from connect() itself: there is nothing to see late.
    QTest::newRow("refused") << Peer::Refuse << Busy::Never << QStringList() << 0;
    QTest::newRow("reply, seen at once") << Peer::Reply << Busy::Never << QStringList() << ConfigMessageSize;
    QTest::newRow("reply, seen after the read time-out")
        << Peer::Reply << Busy::PastReadTimeout << QStringList() << ConfigMessageSize;
}

void ConfigExchangeTest::outcomeDoesNotDependOnWhenTheLoopLooks()
{
    runExchange(ConfigExchange::Pace::Window);
}

// At the fast pace the request goes 20 ms after the connection was made. A converter
// that dropped the connection before it came reads as closed, as at the window's pace,
// however late the loop looks; one that drops it with the request unread has reset it on
// the wire, at either pace.
void ConfigExchangeTest::fastPaceTellsACloseFromAReset_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<Busy>("busy");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("replySize");

    const QStringList reset{QStringLiteral("Connection reset by peer")};
    const QStringList closed{QStringLiteral("Connection Closed Gracefully.")};
    QTest::newRow("closed at once, seen after the close") << Peer::CloseAtOnce << Busy::UntilPeerActed << closed << 0;
    QTest::newRow("closed at once, seen after the connect time-out")
        << Peer::CloseAtOnce << Busy::PastConnectTimeout << closed << 0;
    QTest::newRow("reset at once, seen after the reset") << Peer::ResetAtOnce << Busy::UntilPeerActed << reset << 0;
    QTest::newRow("closed with the request unread") << Peer::CloseWithRequestUnread << Busy::Never << reset << 0;
    QTest::newRow("reset after the request") << Peer::ResetAfterRequest << Busy::Never << reset << 0;
    QTest::newRow("reply") << Peer::Reply << Busy::Never << QStringList() << ConfigMessageSize;
}

void ConfigExchangeTest::fastPaceTellsACloseFromAReset()
{
    runExchange(ConfigExchange::Pace::Fast);
}

void ConfigExchangeTest::runExchange(ConfigExchange::Pace pace)
{
    QFETCH(Peer, peer);
    QFETCH(Busy, busy);
    QFETCH(QStringList, messages);
    QFETCH(int, replySize);

    LoopbackPeer converter(peer);
    ConfigExchange exchange;
    exchange.setPace(pace);
    QStringList failures;
    int repliesTaken = 0;
    qsizetype replyBytes = -1;
    connect(&exchange, &ConfigExchange::failed, this, [&](const QString& text) { failures.append(text); });
    connect(&exchange, &ConfigExchange::replyReceived, this, [&] {
        ++repliesTaken;
        replyBytes = exchange.ReplyBuffer().size();
    });
    QSignalSpy finished(&exchange, &ConfigExchange::finished);

    // Owned by this row, so that a spell that has not come when the exchange ends
    // (a refused connection ends at once) never falls into the next row.
    QTimer busySpell;
    busySpell.setSingleShot(true);
    busySpell.setTimerType(Qt::PreciseTimer);
    bool spellCame = false;
    connect(&busySpell, &QTimer::timeout, this, [&] {
        spellCame = true;
        QVERIFY(converter.waitUntilActed());
        QThread::msleep(extraBusyMs(busy));
    });
    if (busy != Busy::Never)
        busySpell.start(busyFromMs(busy, pace));
    exchange.SendBin(QStringLiteral("127.0.0.1"), converter.port(), ConfigRequest());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, PeerWaitMs);
    QCOMPARE(spellCame, busy != Busy::Never);

    // The system's text may or may not end in a period; the box adds one.
    for (QString& failure : failures) {
        if (failure.endsWith(u'.') && !messages.value(0).endsWith(u'.'))
            failure.chop(1);
    }
    QCOMPARE(failures, messages);
    QCOMPARE(repliesTaken, replySize > 0 ? 1 : 0);
    if (replySize > 0)
        QCOMPARE(replyBytes, qsizetype(replySize));
    QVERIFY(!exchange.isRunning());
}

QTEST_GUILESS_MAIN(ConfigExchangeTest)
#include "ConfigExchangeTest.moc"
