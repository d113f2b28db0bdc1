// The simulator and the private test network, seen from the tool's namespace:
// what the link tests build on. The simulator writes its bytes itself, so
// decoding them here also checks the codecs against an independent encoder.

#include "Codecs.h"
#include "TestNetwork.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QScopeGuard>
#include <QTest>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ostrik;

namespace {

constexpr int ConnectTimeoutMs = 900;

enum class Reached { Connected, Refused, NoAnswer };
enum class Ending { StaysOpen, Closed, Reset };

struct Observation
{
    Reached reached = Reached::NoAnswer;
    QByteArray bytes;
    int reads = 0;
    qint64 firstByteMs = -1; // after the request was sent
    qint64 lastByteMs = -1;
    Ending ending = Ending::StaysOpen;
    qint64 connectMs = 0;
};

class Fd
{
public:
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool waitFor(int fd, short events, qint64 timeoutMs)
{
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, int(qMax<qint64>(0, timeoutMs))) > 0;
}

// A plain socket rather than QTcpSocket: it tells a reset from a close.
Observation exchange(const QString& ip, int readWindowMs)
{
    Observation seen;
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(ConfigPort);
    ::inet_pton(AF_INET, qPrintable(ip), &peer.sin_addr);

    QElapsedTimer clock;
    clock.start();
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS)
        return seen;
    const bool answered = waitFor(fd.get(), POLLOUT, ConnectTimeoutMs);
    seen.connectMs = clock.elapsed();
    if (!answered)
        return seen;
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
        seen.reached = error == ECONNREFUSED ? Reached::Refused : Reached::NoAnswer;
        return seen;
    }
    seen.reached = Reached::Connected;

    const QByteArray request = ConfigRequest();
    ::send(fd.get(), request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    clock.restart();
    char buffer[65536];
    while (clock.elapsed() < readWindowMs) {
        if (!waitFor(fd.get(), POLLIN, readWindowMs - clock.elapsed()))
            continue;
        const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (got == 0) {
            seen.ending = Ending::Closed;
            break;
        }
        if (got < 0) {
            if (errno == ECONNRESET)
                seen.ending = Ending::Reset;
            if (errno == EAGAIN || errno == EINTR)
                continue;
            break;
        }
        if (seen.reads++ == 0)
            seen.firstByteMs = clock.elapsed();
        seen.lastByteMs = clock.elapsed();
        seen.bytes.append(buffer, got);
    }
    return seen;
}

// Broadcasts one discovery request from the tool's address and port 30303, as
// the tool does, and gathers what comes back within the window.
QList<QNetworkDatagram> discover(int windowMs)
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress(toolIp()), DiscoveryPort)) {
        qWarning("cannot bind %s:%d: %s", qPrintable(toolIp()), DiscoveryPort, qPrintable(socket.errorString()));
        return {};
    }
    socket.writeDatagram(DiscoveryRequest(), QHostAddress::Broadcast, DiscoveryPort);
    QList<QNetworkDatagram> replies;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < windowMs) {
        socket.waitForReadyRead(int(windowMs - clock.elapsed()));
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            if (datagram.senderAddress() != QHostAddress(toolIp()))
                replies.append(datagram);
        }
    }
    return replies;
}

QStringList converterArguments(const QString& tcpMode)
{
    return {"--name", "CONV-A",   "--mac", "00-1A-2B-3C-4D-5E", "--dhcp", "1",      "--baud", "8",     "--data-bits",
            "7",      "--parity", "2",     "--stop-bits",       "2",      "--port", "502",    "--tcp", tcpMode};
}

} // namespace

Q_DECLARE_METATYPE(Reached)
Q_DECLARE_METATYPE(Ending)

class SimulatorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK();
        QCOMPARE(toolIp(), QStringLiteral("10.77.0.1"));
        QCOMPARE(testSims().size(), 2);
    }

    void broadcastReachesEverySimulator()
    {
        const SimHost first = testSims().at(0);
        const SimHost second = testSims().at(1);
        SimulatorProcess a(first, {"--name", "CONV-A", "--mac", "00-1A-2B-3C-4D-5E"});
        // Latin-1 letters and trailing blanks, then a zero and bytes the name must not show.
        SimulatorProcess b(second,
                           {"--name-hex", "42C954412020004142", "--mac", "0A-0B-0C-FD-FE-FF", "--trailer", "FFFFFFFF"});
        QVERIFY2(a.isReady(), qPrintable(a.errorText()));
        QVERIFY2(b.isReady(), qPrintable(b.errorText()));

        QMap<QString, DiscoveryReply> bySender;
        for (const QNetworkDatagram& datagram : discover(1000)) {
            QCOMPARE(datagram.data().size(), DiscoveryReplySize);
            QCOMPARE(datagram.senderPort(), int(DiscoveryPort));
            const QString sender = datagram.senderAddress().toString();
            QVERIFY2(!bySender.contains(sender), qPrintable(sender + " answered twice"));
            bySender.insert(sender, *decodeDiscoveryReply(datagram.data()));
        }
        QCOMPARE(bySender.keys(), QStringList({first.ip, second.ip}));
        QCOMPARE(bySender[first.ip].deviceName, QStringLiteral("CONV-A"));
        QCOMPARE(bySender[first.ip].macText, QStringLiteral("00-1A-2B-3C-4D-5E"));
        QCOMPARE(bySender[second.ip].deviceName, QStringView(u"B\u00C9TA  ").toString());
        QCOMPARE(bySender[second.ip].macText, QStringLiteral("0A-0B-0C-FD-FE-FF"));
    }

    void configurationExchange_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<Reached>("reached");
        QTest::addColumn<int>("replySize");
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<QString>("replyIp"); // empty: the bytes are not a reply to decode
        QTest::addColumn<QString>("replyMac");

        const QString ip = testSims().at(0).ip;
        const QString mac = QStringLiteral("00-1A-2B-3C-4D-5E");
        const auto row
            = [](const char* mode) -> QTestData& { return QTest::newRow(mode) << QString::fromLatin1(mode); };
        row("normal") << Reached::Connected << 55 << Ending::StaysOpen << ip << mac;
        row("reply-close") << Reached::Connected << 55 << Ending::Closed << ip << mac;
        row("split") << Reached::Connected << 55 << Ending::StaysOpen << ip << mac;
        row("late") << Reached::Connected << 55 << Ending::StaysOpen << ip << mac;
        row("other-ip") << Reached::Connected << 55 << Ending::StaysOpen << "10.77.0.250" << mac;
        row("other-mac") << Reached::Connected << 55 << Ending::StaysOpen << ip << "00-1A-2B-3C-4D-5F";
        row("short") << Reached::Connected << 54 << Ending::StaysOpen << ""
                     << "";
        row("long") << Reached::Connected << 56 << Ending::StaysOpen << ""
                    << "";
        row("flood") << Reached::Connected << 1024 * 1024 << Ending::StaysOpen << ""
                     << "";
        row("close") << Reached::Connected << 0 << Ending::Closed << ""
                     << "";
        row("reset") << Reached::Connected << 0 << Ending::Reset << ""
                     << "";
        row("refuse") << Reached::Refused << 0 << Ending::StaysOpen << ""
                      << "";
        row("silent") << Reached::NoAnswer << 0 << Ending::StaysOpen << ""
                      << "";
    }

    void configurationExchange()
    {
        QFETCH(QString, mode);
        QFETCH(Reached, reached);
        QFETCH(int, replySize);
        QFETCH(Ending, ending);
        QFETCH(QString, replyIp);
        QFETCH(QString, replyMac);

        const SimHost sim = testSims().at(0);
        SimulatorProcess converter(sim, converterArguments(mode));
        QVERIFY2(converter.isReady(), qPrintable(converter.errorText()));
        const bool silent = mode == QLatin1String("silent");
        if (silent)
            QVERIFY(makeSilent(sim));
        const auto speakAgain = qScopeGuard([&] {
            if (silent)
                QVERIFY(endSilence(sim));
        });

        const bool late = mode == QLatin1String("late");
        const Observation seen = exchange(sim.ip, late ? 3500 : 1200);

        QCOMPARE(seen.reached, reached);
        QCOMPARE(seen.bytes.size(), replySize);
        QCOMPARE(seen.ending, ending);
        if (reached == Reached::NoAnswer)
            QVERIFY2(seen.connectMs >= ConnectTimeoutMs - 50, "the attempt ended before the time-out");
        if (late)
            QVERIFY2(seen.firstByteMs >= 2400, qPrintable(QString::number(seen.firstByteMs)));
        if (mode == QLatin1String("split")) {
            QVERIFY2(seen.reads >= 2, "the reply came in one piece");
            QVERIFY2(seen.lastByteMs < 600, qPrintable(QString::number(seen.lastByteMs)));
        }
        if (!replyIp.isEmpty()) {
            const auto reply = decodeConfigReply(seen.bytes);
            QVERIFY(reply);
            QCOMPARE(reply->ipText, replyIp);
            QCOMPARE(reply->macText, replyMac);
            QCOMPARE(reply->deviceName, QStringLiteral("CONV-A"));
            QCOMPARE(reply->dhcp, 1);
            QCOMPARE(reply->serialParams, QStringLiteral("19.200,7,E,2"));
            QCOMPARE(reply->port, 502);
        }
        if (silent) {
            // Only the configuration port goes quiet: the converter is still found.
            const auto replies = discover(500);
            QCOMPARE(replies.size(), 1);
            QCOMPARE(replies.first().senderAddress().toString(), sim.ip);
        }
    }
};

QTEST_GUILESS_MAIN(SimulatorTest)
#include "SimulatorTest.moc"
