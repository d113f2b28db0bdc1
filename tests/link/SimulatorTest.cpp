// The simulator and the private test network, seen from the tool's namespace:
// what the link tests build on. The simulator writes its bytes itself, so
// decoding them here also checks the codecs against an independent encoder.
// The network holds, besides the two simulator namespaces, a site of many
// addresses on the tool's segment and, behind a router, one converter
// namespace and a second site (OSTRIK_TESTNET_LAYOUT in the CTest entry).

#include "Codecs.h"
#include "ModbusFrames.h"
#include "TestNetwork.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMap>
#include <QNetworkDatagram>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <deque>
#include <functional>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ostrik;

namespace {

// How long exchange() waits for a connection to be made or refused. The tests that expect silence
// check that the wait lasted at least 850 ms, this value less 50 ms for timer slack.
constexpr int ConnectTimeoutMs = 900;

// Refused stands for ECONNREFUSED alone. Another socket error, or no result within
// ConnectTimeoutMs, leaves NoAnswer.
enum class Reached { Connected, Refused, NoAnswer };
// How the connection stood when reading stopped. StaysOpen is also the value when no connection
// was made, which is why the refusing and silent rows expect it.
enum class Ending { StaysOpen, Closed, Reset };

// What one call of exchange() saw. The defaults describe an attempt that got nowhere, so the early
// returns there hand the struct back without filling in the rest.
struct Observation
{
    Reached reached = Reached::NoAnswer;
    QByteArray bytes;
    // Counts successful recv() calls, not what the peer wrote: two pieces that both arrive before
    // a read are counted as one.
    int reads = 0;
    qint64 firstByteMs = -1; // after the request was sent
    // On the same clock as firstByteMs, and like it -1 when no byte came. The two are equal when
    // the reply was read in one go.
    qint64 lastByteMs = -1;
    Ending ending = Ending::StaysOpen;
    // Time until connect() had a result or the wait for one ran out. It stays 0 when connect()
    // fails at once.
    qint64 connectMs = 0;
};

// Owns one descriptor and closes it at the end of its scope. Copying is deleted because two owners
// would close the same number twice, the second time perhaps hitting a descriptor opened since.
// Deleting the copy also leaves it without a move, so containers have to build it in place.
class Fd
{
public:
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        // A failed socket() gives -1, and then there is nothing to close.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// True means that poll() reported something, not that it went well: errors and hang-ups are
// reported even when not asked for. Callers therefore look at SO_ERROR or at the result of recv()
// afterwards.
bool waitFor(int fd, short events, qint64 timeoutMs)
{
    pollfd entry{fd, events, 0};
    // A negative time-out would make poll() wait without limit. Callers pass "window minus
    // elapsed", which can drop below zero between their loop test and this call, hence the clamp
    // to 0.
    return ::poll(&entry, 1, int(qMax<qint64>(0, timeoutMs))) > 0;
}

// A plain socket rather than QTcpSocket: it tells a reset from a close.
// True once the peer has acknowledged every byte sent on fd.
bool waitForAcknowledgement(int fd, qint64 timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    int unacknowledged = 0;
    // SIOCOUTQ gives the number of bytes in the send queue that the peer has not acknowledged yet.
    // The acknowledgement comes from the peer's kernel, so this also works while the peer's
    // process is stopped.
    while (::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(1);
    }
    return unacknowledged == 0;
}

// afterRequest runs once the request is sent, before anything is read.
Observation exchange(const QString& ip, int readWindowMs, const std::function<void(int fd)>& afterRequest = {})
{
    Observation seen;
    // Non-blocking, so that connect() returns at once and the wait is bounded by ConnectTimeoutMs
    // instead of by the kernel's own, much longer, retries.
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(ConfigPort);
    ::inet_pton(AF_INET, qPrintable(ip), &peer.sin_addr);

    QElapsedTimer clock;
    clock.start();
    // EINPROGRESS is the usual result on a non-blocking socket and means that the handshake is
    // under way.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS)
        return seen;
    const bool answered = waitFor(fd.get(), POLLOUT, ConnectTimeoutMs);
    // Taken before the result is looked at, so that an attempt without an answer has its duration
    // recorded too.
    seen.connectMs = clock.elapsed();
    if (!answered)
        return seen;
    // A writable socket only says that the attempt has ended. SO_ERROR says how: 0 for a
    // connection, otherwise the error that connect() would have returned had it blocked.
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
    // The hook lets a test act while the request is already sent and nothing has been read.
    // endingAtOnceWhenAskedFirst() uses it to wake a stopped converter at exactly this point.
    if (afterRequest)
        afterRequest(fd.get());
    // Restarted after the hook, so neither the time to connect nor the time spent in the hook
    // counts against the read window or shows in the byte times.
    clock.restart();
    char buffer[65536];
    // Reading goes on for the whole window, even after a full reply, because a byte too many or a
    // close that follows the reply must show. A window of 0 skips reading altogether, as
    // siteShares() wants when it only asks whether the connection is refused.
    while (clock.elapsed() < readWindowMs) {
        if (!waitFor(fd.get(), POLLIN, readWindowMs - clock.elapsed()))
            continue;
        const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
        // Zero bytes is the orderly end of the stream: the peer closed after what it had sent was
        // read.
        if (got == 0) {
            seen.ending = Ending::Closed;
            break;
        }
        // A reset is recorded as the ending. EAGAIN and EINTR are no ending at all, so the loop
        // tries again for as long as the window lasts. Any other error stops reading and leaves
        // StaysOpen.
        if (got < 0) {
            if (errno == ECONNRESET)
                seen.ending = Ending::Reset;
            if (errno == EAGAIN || errno == EINTR)
                continue;
            break;
        }
        // The first successful read sets firstByteMs, and lastByteMs moves on with each later one.
        if (seen.reads++ == 0)
            seen.firstByteMs = clock.elapsed();
        seen.lastByteMs = clock.elapsed();
        seen.bytes.append(buffer, got);
    }
    return seen;
}

// Connects the non-blocking socket fd to a simulator's MODBUS port; false when that
// fails or takes longer than 10 seconds.
bool connectTo(int fd, const QString& ip, quint16 port)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    ::inet_pton(AF_INET, qPrintable(ip), &peer.sin_addr);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS)
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    // As in exchange(), becoming writable is not enough, so the pending error must be read and be
    // 0 as well.
    return waitFor(fd, POLLOUT, 10000) && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// Uses a single send(): if the kernel takes only part of the bytes the result is false, and the
// rest is not sent later.
bool sendAll(int fd, const QByteArray& bytes)
{
    return waitFor(fd, POLLOUT, 10000)
        && ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

// Reads until the bytes that came make a whole reply to that request (or anything but
// the start of one), or 10 seconds have passed: what the bytes make.
FrameScan readReply(int fd, Framing framing, quint16 transactionId, const QByteArray& request)
{
    QByteArray received;
    FrameScan scan;
    const QDeadlineTimer deadline(10000);
    // Each round scans everything received so far, not just the newest piece, so a reply that
    // arrives in several reads is put together. The loop ends as soon as the scan is anything but
    // Incomplete.
    while (scan.kind == FrameScan::Kind::Incomplete && !deadline.hasExpired()) {
        if (!waitFor(fd, POLLIN, deadline.remainingTime()))
            continue;
        char buffer[512];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // The peer closed or the read failed. The scan of the bytes so far is returned, so a
        // caller that wants a whole frame sees that there is none.
        if (got <= 0)
            break;
        received.append(buffer, got);
        // A MODBUS TCP frame carries a transaction id by which a reply is matched to its request.
        // An RTU frame has none, so there the request itself is given to the scan.
        scan = framing == Framing::Tcp ? scanTcpReply(received, transactionId) : scanRtuReply(received, request);
    }
    return scan;
}

// Broadcasts one discovery request from the tool's address and port 30303, as
// the tool does, and gathers what comes back within the window.
QList<QNetworkDatagram> discover(int windowMs)
{
    QUdpSocket socket;
    // When the port cannot be had the result is an empty list, which the callers' comparisons then
    // report as missing replies. The warning gives the real cause.
    if (!socket.bind(QHostAddress(toolIp()), DiscoveryPort)) {
        qWarning("cannot bind %s:%d: %s", qPrintable(toolIp()), DiscoveryPort, qPrintable(socket.errorString()));
        return {};
    }
    socket.writeDatagram(DiscoveryRequest(), QHostAddress::Broadcast, DiscoveryPort);
    QList<QNetworkDatagram> replies;
    QElapsedTimer clock;
    clock.start();
    // Runs for the full window instead of stopping at the first reply, so that a converter
    // answering twice is noticed.
    while (clock.elapsed() < windowMs) {
        socket.waitForReadyRead(int(windowMs - clock.elapsed()));
        // One wake-up can stand for several datagrams, so the queue is emptied before waiting
        // again.
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            // What comes from the tool's own address is no converter's reply; a broadcast can be
            // delivered on the sending host as well.
            if (datagram.senderAddress() != QHostAddress(toolIp()))
                replies.append(datagram);
        }
    }
    return replies;
}

// The values that configurationExchange() expects back in the decoded reply: baud code 8 reads as
// 19.200, and with 7 data bits, parity 2 and 2 stop bits the text becomes "19.200,7,E,2". Change
// them here and there together.
QStringList converterArguments(const QString& tcpMode)
{
    return {"--name", "CONV-A",   "--mac", "00-1A-2B-3C-4D-5E", "--dhcp", "1",      "--baud", "8",     "--data-bits",
            "7",      "--parity", "2",     "--stop-bits",       "2",      "--port", "502",    "--tcp", tcpMode};
}

constexpr int SiteReadyMs = 20000;

// The site's MACs count up from this one, across a byte boundary.
const QString SiteMac = QStringLiteral("02-00-00-00-00-F0");

// The MAC expected for converter number, counted from 1, worked out here without asking the
// simulator. Number 1 gives 0xF0 and ends in 00-F0, number 16 ends in 00-FF, number 17 carries
// into the next byte as 01-00, and number 200 gives 0xF0 + 199 = 0x1B7, so 01-B7.
QString siteMacText(int number)
{
    const int value = 0xF0 + number - 1;
    return QString::asprintf("02-00-00-00-%02X-%02X", value >> 8, value & 0xFF);
}

// The simulator's own account of a site (--list-only): one line per converter.
QStringList siteListing(const QStringList& arguments)
{
    QProcess process;
    // Whatever the simulator writes to its error output appears in the test's own output, while
    // standard output stays separate for the listing.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(environmentText("OSTRIK_SIMULATOR"), arguments + QStringList{"--list-only"});
    // A program that does not start, does not end within 20 seconds or ends with an error gives an
    // empty listing, which fails the caller's check of the line count.
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// A discovery socket on the tool's side: sends requests from port 30303, as
// the tool does, and gathers what comes back.
class DiscoveryProbe
{
public:
    // Bound to the tool's own address unless told otherwise. On Linux such a socket does not
    // receive datagrams sent to a broadcast address, so broadcastAnswers() passes AnyIPv4 instead.
    explicit DiscoveryProbe(const QHostAddress& local = QHostAddress(toolIp()))
    {
        // The result is kept for the test to check through isBound(), because a failed check
        // inside a constructor would not end the test function.
        m_bound = m_socket.bind(local, DiscoveryPort);
        // A site answers all at once; room for every reply while the test looks elsewhere.
        m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 * 1024 * 1024);
    }

    bool isBound() const { return m_bound; }
    QString errorText() const { return m_socket.errorString(); }

    bool send(const QString& address)
    {
        // The request is two bytes long, so 2 means that the whole datagram was handed to the
        // system. It says nothing about delivery.
        return m_socket.writeDatagram(DiscoveryRequest(), QHostAddress(address), DiscoveryPort) == 2;
    }

    // The replies (the tool's own datagrams left out) until expected have come
    // or timeoutMs has passed, and then whatever else comes within quietMs, so
    // that a reply too many shows.
    QList<QNetworkDatagram> collect(int expected, int timeoutMs, int quietMs)
    {
        QList<QNetworkDatagram> replies;
        const QDeadlineTimer deadline(timeoutMs);
        // First phase: ends early once enough replies are in, so a generous time-out costs time
        // only when replies are missing.
        while (replies.size() < expected && !deadline.hasExpired())
            take(replies, deadline);
        // Second phase: its time starts here and is waited out in full, whatever the first phase
        // gave. With expected 0 and timeoutMs 0 the first phase is skipped and the call just
        // listens for quietMs, which is how a test shows that nothing answers.
        const QDeadlineTimer quiet(quietMs);
        while (!quiet.hasExpired())
            take(replies, quiet);
        return replies;
    }

private:
    // One round for collect(): waits for a datagram until the deadline at the latest, then empties
    // the queue. It may append several replies or none, so collect() calls it in a loop and can
    // end up with more than expected.
    void take(QList<QNetworkDatagram>& replies, const QDeadlineTimer& until)
    {
        // Waits at least 1 ms, so that a remaining time rounded down to 0 does not turn the
        // caller's loop into a busy one.
        m_socket.waitForReadyRead(int(qMax<qint64>(1, until.remainingTime())));
        while (m_socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_socket.receiveDatagram();
            if (datagram.senderAddress() != QHostAddress(toolIp()))
                replies.append(datagram);
        }
    }

    QUdpSocket m_socket;
    bool m_bound = false;
};

// The senders in numeric order, since replies arrive in no fixed order. Sorted as text, an address
// ending in .10 would come before one ending in .9. Duplicates are kept on purpose: a converter
// that answers twice makes the list too long and the comparison fails.
QStringList senders(const QList<QNetworkDatagram>& replies)
{
    QStringList addresses;
    for (const QNetworkDatagram& reply : replies)
        addresses << reply.senderAddress().toString();
    std::sort(addresses.begin(), addresses.end(), [](const QString& a, const QString& b) {
        return QHostAddress(a).toIPv4Address() < QHostAddress(b).toIPv4Address();
    });
    return addresses;
}

// Both ends are included, so 101 to 164 gives 64 addresses. They come in rising order of number,
// the order that senders() gives for comparison.
QStringList siteAddresses(const Site& site, int first, int last)
{
    QStringList addresses;
    for (int number = first; number <= last; ++number)
        addresses << site.address(number);
    return addresses;
}

// Waits until one of the sockets still pending shows one of the events or
// the deadline passes; the sockets that showed one, by index.
std::vector<size_t> ready(const std::deque<Fd>& sockets, const std::vector<bool>& pending, short events,
                          const QDeadlineTimer& deadline)
{
    std::vector<pollfd> entries;
    // Leads from a poll entry back to its socket. With sockets 0, 2 and 5 pending there are three
    // entries, and an event on entry 1 belongs to socket 2.
    std::vector<size_t> indexes;
    for (size_t i = 0; i < sockets.size(); ++i) {
        if (pending[i]) {
            entries.push_back({sockets[i].get(), events, 0});
            indexes.push_back(i);
        }
    }
    std::vector<size_t> shown;
    // A time-out and a failed poll() both give an empty result. The callers' loops test the
    // deadline themselves and call again while time is left.
    if (::poll(entries.data(), entries.size(), int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
        return shown;
    for (size_t k = 0; k < entries.size(); ++k) {
        // Accepts errors and hang-ups as well as the events asked for, so a socket whose
        // connection failed is returned too and the caller finds out why.
        if (entries[k].revents != 0)
            shown.push_back(indexes[k]);
    }
    return shown;
}

// False for an empty list, so with no sockets the loops that depend on it end at once.
bool anyPending(const std::vector<bool>& pending)
{
    return std::find(pending.begin(), pending.end(), true) != pending.end();
}

// Opens a connection to every address at once, then sends every request,
// then reads every reply: the converters hold all the exchanges open together.
// Empty when not every connection was made in time; an entry short of 55
// bytes for a converter that did not answer in time.
QList<QByteArray> concurrentExchanges(const QStringList& addresses, int timeoutMs)
{
    // One deadline for connecting and reading together: time lost on slow connections is missing
    // when the replies are read.
    const QDeadlineTimer deadline(timeoutMs);
    // A deque builds its elements in place and does not relocate them as it grows. A vector would
    // have to move them, which Fd does not allow.
    std::deque<Fd> sockets;
    for (const QString& address : addresses) {
        sockets.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(ConfigPort);
        ::inet_pton(AF_INET, qPrintable(address), &peer.sin_addr);
        ::connect(sockets.back().get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    }

    std::vector<bool> connecting(sockets.size(), true);
    while (anyPending(connecting) && !deadline.hasExpired()) {
        for (const size_t i : ready(sockets, connecting, POLLOUT, deadline)) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(sockets[i].get(), SOL_SOCKET, SO_ERROR, &error, &length);
            // One failed connection gives up the whole attempt, since the point is to have all of
            // them open together. The callers compare the number of replies and so notice the
            // empty list.
            if (error != 0)
                return {};
            connecting[i] = false;
        }
    }
    if (anyPending(connecting))
        return {};

    const QByteArray request = ConfigRequest();
    for (const Fd& socket : sockets)
        ::send(socket.get(), request.constData(), size_t(request.size()), MSG_NOSIGNAL);

    // Starts with one empty entry per socket, so replies[i] belongs to addresses[i] whatever order
    // the answers come in.
    QList<QByteArray> replies(qsizetype(sockets.size()));
    std::vector<bool> reading(sockets.size(), true);
    while (anyPending(reading) && !deadline.hasExpired()) {
        for (const size_t i : ready(sockets, reading, POLLIN, deadline)) {
            char buffer[256];
            const ssize_t got = ::recv(sockets[i].get(), buffer, sizeof buffer, 0);
            if (got > 0)
                replies[qsizetype(i)].append(buffer, got);
            // A socket is finished when the peer closed, the read failed or a whole message is in.
            // A partial message keeps it pending: after 20 of 55 bytes it is polled again, and the
            // remaining 35 end it.
            if (got == 0 || (got < 0 && errno != EAGAIN) || replies[qsizetype(i)].size() >= ConfigMessageSize)
                reading[i] = false;
        }
    }
    // The sockets are closed only now, as the deque goes out of scope, so a converter that
    // finished early still had its connection open while the others were being read.
    return replies;
}

} // namespace

// Makes these types known to Qt's meta-type system, which QTest::addColumn() and QFETCH need. The
// macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Reached)
Q_DECLARE_METATYPE(Ending)
Q_DECLARE_METATYPE(ostrik::SimHost)

class SimulatorTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before the other tests, and a failure here keeps them from running. So they can index
    // the host lists and use site numbers up to 200 without checking again.
    void initTestCase()
    {
        OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK();
        QCOMPARE(toolIp(), QStringLiteral("10.77.0.1"));
        QCOMPARE(testSims().size(), 2);
        QVERIFY2(site().count >= 200, "the test network has no site of 200 addresses");
        QCOMPARE(hostList("OSTRIK_TESTNET_ROUTED_SIMS").size(), 1);
        QVERIFY(routedSite().count >= 1);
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

        // Keyed by sender, so a second reply from the same address is caught below. The keys come
        // out sorted as text, so the comparison with first and second also relies on the two
        // addresses sorting that way.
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
        // The name ends at the zero byte but keeps the two blanks before it, and the letter after
        // the B comes through as Latin-1.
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
        // Uses the mode both as the row's name and as its first column, so the two cannot drift
        // apart.
        const auto row
            = [](const char* mode) -> QTestData& { return QTest::newRow(mode) << QString::fromLatin1(mode); };
        row("normal") << Reached::Connected << 55 << Ending::StaysOpen << ip << mac;
        row("reply-close") << Reached::Connected << 55 << Ending::Closed << ip << mac;
        row("split") << Reached::Connected << 55 << Ending::StaysOpen << ip << mac;
        row("late") << Reached::Connected << 55 << Ending::StaysOpen << ip << mac;
        // The reply is well formed but names an address other than the one it came from. The test
        // expects that address as sent, not the peer's.
        row("other-ip") << Reached::Connected << 55 << Ending::StaysOpen << "10.77.0.250" << mac;
        row("other-mac") << Reached::Connected << 55 << Ending::StaysOpen << ip << "00-1A-2B-3C-4D-5F";
        // One byte too few, and in the next row one too many, around the 55 of a proper reply. The
        // address column is empty, so the test checks the size and does not decode.
        row("short") << Reached::Connected << 54 << Ending::StaysOpen << ""
                     << "";
        row("long") << Reached::Connected << 56 << Ending::StaysOpen << ""
                    << "";
        // The full 1,048,576 bytes have to be read within the 1200 ms window. With the 64 KiB
        // buffer of exchange() that takes at least 16 reads.
        row("flood") << Reached::Connected << 1024 * 1024 << Ending::StaysOpen << ""
                     << "";
        row("close") << Reached::Connected << 0 << Ending::Closed << ""
                     << "";
        row("reset") << Reached::Connected << 0 << Ending::Reset << ""
                     << "";
        // StaysOpen here does not mean an open connection: exchange() returns before it reads, so
        // the ending keeps its default. The same goes for the silent row.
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
        // Besides the simulator's own mode, the silence is set up through makeSilent(), and only
        // after the converter has reported that it is ready.
        if (silent)
            QVERIFY(makeSilent(sim));
        // Runs on every way out, including the early return of a failed check, so the silence does
        // not carry over into the next test. Declared after the converter, it also runs before the
        // converter is taken down.
        const auto speakAgain = qScopeGuard([&] {
            if (silent)
                QVERIFY(endSilence(sim));
        });

        const bool late = mode == QLatin1String("late");
        // The late reply is expected no sooner than 2400 ms after the request, so the usual window
        // of 1200 ms would end without a byte.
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
            // Well before the tool reads, 1000 ms after its request, on a busy machine too.
            QVERIFY2(seen.lastByteMs < 1000, qPrintable(QString::number(seen.lastByteMs)));
        }
        // Only rows that name an expected address carry a reply to decode. The remaining fields
        // are compared with the values from converterArguments().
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
            // Checked before first() is called, which needs a list that is not empty.
            QCOMPARE(replies.size(), 1);
            QCOMPARE(replies.first().senderAddress().toString(), sim.ip);
        }
    }
    void endingAtOnceWhenAskedFirst_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<Ending>("ending");
        QTest::newRow("close-at-once") << "close-at-once" << Ending::Closed;
        QTest::newRow("reset-at-once") << "reset-at-once" << Ending::Reset;
    }

    // The request is in before the converter takes the connection (it was busy): a
    // converter that closes still closes, and never answers with a reset for the bytes
    // it left unread.
    void endingAtOnceWhenAskedFirst()
    {
        QFETCH(QString, mode);
        QFETCH(Ending, ending);

        const SimHost sim = testSims().at(0);
        SimulatorProcess converter(sim, converterArguments(mode));
        QVERIFY2(converter.isReady(), qPrintable(converter.errorText()));
        // While the process is stopped its kernel still completes the handshake and takes in the
        // request. When the process goes on, it finds a connection whose request is already
        // waiting unread.
        QVERIFY(converter.pause());
        // Covers the ways out on which the hook below did not run, for instance when the
        // connection failed, so the process is not left stopped when the converter is destroyed.
        // After a normal run this is a second resume(), whose result does not matter.
        auto goOn = qScopeGuard([&] { (void)converter.resume(); });

        bool acknowledged = false;
        const Observation seen = exchange(sim.ip, 3000, [&](int fd) {
            // The order matters: the acknowledgement proves that the request has arrived, and only
            // then may the converter go on. Resumed earlier, it could close before the request was
            // in, and the test would show a different case.
            acknowledged = waitForAcknowledgement(fd, 10000);
            // resume() stands first in the condition so that it is called even when the
            // acknowledgement did not come.
            acknowledged = converter.resume() && acknowledged;
        });

        QVERIFY2(acknowledged, "the request was not taken while the converter was stopped");
        QCOMPARE(seen.reached, Reached::Connected);
        QCOMPARE(seen.bytes.size(), 0);
        QCOMPARE(seen.ending, ending);
    }

    // 200 converters in one simulator answer one broadcast, each once, from its own address.
    void siteAnswersOneBroadcast()
    {
        const Site s = site();
        // The simulator puts the converter's number in place of %n, so the names run from SITE-1
        // to SITE-200, as checked below.
        SimulatorProcess converters(s.host, s.arguments(200, {"--name", "SITE-%n", "--mac", SiteMac}), SiteReadyMs);
        QVERIFY2(converters.isReady(), qPrintable(converters.errorText()));
        DiscoveryProbe probe;
        QVERIFY2(probe.isBound(), qPrintable(probe.errorText()));

        QVERIFY(probe.send(QStringLiteral("255.255.255.255")));
        // Returns from the first phase at the 200th reply, then listens for another second in
        // which a 201st would show.
        const QList<QNetworkDatagram> replies = probe.collect(200, 20000, 1000);

        QCOMPARE(replies.size(), 200);
        QCOMPARE(senders(replies), siteAddresses(s, 1, 200));
        for (const QNetworkDatagram& reply : replies) {
            // The site's first address belongs to number 1, so the distance from it plus 1 is the
            // converter's number: a sender 56 addresses further on is number 57.
            const int number = int(reply.senderAddress().toIPv4Address() - QHostAddress(s.host.ip).toIPv4Address()) + 1;
            QCOMPARE(reply.data().size(), DiscoveryReplySize);
            QCOMPARE(reply.senderPort(), int(DiscoveryPort));
            const auto decoded = decodeDiscoveryReply(reply.data());
            QCOMPARE(decoded->deviceName, QStringLiteral("SITE-%1").arg(number));
            QCOMPARE(decoded->macText, siteMacText(number));
        }
    }

    void siteAnswersUnicastForOneConverter_data()
    {
        QTest::addColumn<int>("number");
        // The two ends of the site and one in the middle. Their MACs end in 00-F0, 01-28 and
        // 01-B7, so both sides of the byte boundary are covered.
        QTest::newRow("first") << 1;
        QTest::newRow("in between") << 57;
        QTest::newRow("last") << 200;
    }

    void siteAnswersUnicastForOneConverter()
    {
        QFETCH(int, number);
        const Site s = site();
        SimulatorProcess converters(s.host, s.arguments(200, {"--name", "SITE-%n", "--mac", SiteMac}), SiteReadyMs);
        QVERIFY2(converters.isReady(), qPrintable(converters.errorText()));
        DiscoveryProbe probe;
        QVERIFY2(probe.isBound(), qPrintable(probe.errorText()));

        QVERIFY(probe.send(s.address(number)));
        const QList<QNetworkDatagram> replies = probe.collect(1, 10000, 1000);

        // Comparing the whole list also shows that no other converter answered, and that there is
        // a first reply to decode in the next step.
        QCOMPARE(senders(replies), QStringList{s.address(number)});
        const auto decoded = decodeDiscoveryReply(replies.first().data());
        QVERIFY(decoded);
        QCOMPARE(decoded->deviceName, QStringLiteral("SITE-%1").arg(number));
        QCOMPARE(decoded->macText, siteMacText(number));
    }

    // Each converter of a site keeps its own TCP behaviour on its own address.
    void siteConfigurationExchange_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<Reached>("reached");
        QTest::addColumn<int>("replySize");
        QTest::addColumn<Ending>("ending");

        QTest::newRow("answering") << 3 << Reached::Connected << 55 << Ending::StaysOpen;
        QTest::newRow("silent") << 7 << Reached::NoAnswer << 0 << Ending::StaysOpen;
        // Number 8 sits right next to the silenced number 7, which shows that the silence covers a
        // single address and not its neighbours.
        QTest::newRow("answering beside the silent one") << 8 << Reached::Connected << 55 << Ending::StaysOpen;
        QTest::newRow("refusing") << 9 << Reached::Refused << 0 << Ending::StaysOpen;
        QTest::newRow("resetting") << 12 << Reached::Connected << 0 << Ending::Reset;
    }

    void siteConfigurationExchange()
    {
        QFETCH(int, number);
        QFETCH(Reached, reached);
        QFETCH(int, replySize);
        QFETCH(Ending, ending);

        const Site s = site();
        SimulatorProcess converters(
            s.host,
            s.arguments(20,
                        {"--name", "SITE-%n", "--mac", SiteMac, "--tcp-at", "silent:7", "--tcp-at", "refuse:9",
                         "--tcp-at", "reset:12", "--baud", "8", "--port", "4001"}),
            SiteReadyMs);
        QVERIFY2(converters.isReady(), qPrintable(converters.errorText()));
        // Silences one address within the namespace that all 20 converters share, where the
        // single-converter test silences its whole host.
        QVERIFY(silenceAddresses(s.host.ns, {s.address(7)}));
        const auto speakAgain = qScopeGuard([&] { QVERIFY(endSiteSilence(s.host.ns)); });

        const Observation seen = exchange(s.address(number), 1200);

        QCOMPARE(seen.reached, reached);
        QCOMPARE(seen.bytes.size(), replySize);
        QCOMPARE(seen.ending, ending);
        if (reached == Reached::NoAnswer)
            QVERIFY2(seen.connectMs >= ConnectTimeoutMs - 50, "the attempt ended before the time-out");
        if (replySize == 55) {
            const auto reply = decodeConfigReply(seen.bytes);
            QVERIFY(reply);
            QCOMPARE(reply->ipText, s.address(number));
            QCOMPARE(reply->macText, siteMacText(number));
            QCOMPARE(reply->deviceName, QStringLiteral("SITE-%1").arg(number));
            // Only the baud code was given, so 8 data bits, no parity and 1 stop bit are the
            // simulator's defaults.
            QCOMPARE(reply->serialParams, QStringLiteral("19.200,8,N,1"));
            QCOMPARE(reply->port, 4001);
        }
    }

    // The shares pick whole converters, spread over the site, and the converters do as listed.
    void siteShares()
    {
        const Site s = site();
        // A share can be given as a fraction or as a percentage. Of 200 converters, 0.1 makes 20
        // silent and 5% makes 10 refuse, which leaves the 170 normal ones counted below.
        const QStringList arguments = s.arguments(200, {"--silent-share", "0.1", "--refuse-share", "5%"});
        const QStringList listing = siteListing(arguments);
        QCOMPARE(listing.size(), 200);
        QMap<QString, QStringList> byMode; // mode -> addresses
        for (const QString& line : listing) {
            const QStringList fields = line.split(u' ');
            QCOMPARE(fields.size(), 6); // converter NUMBER ADDRESS MAC MODE NAME
            QCOMPARE(fields[2], s.address(fields[1].toInt()));
            byMode[fields[4]] << fields[2];
        }
        QCOMPARE(byMode.value("silent").size(), 20);
        QCOMPARE(byMode.value("refuse").size(), 10);
        QCOMPARE(byMode.value("normal").size(), 170);
        QVERIFY(byMode.value("normal").contains(s.address(1)));
        // The same arguments must pick the same converters again. The rest of the test relies on
        // this, as it starts a separate process and expects it to behave as listed.
        QCOMPARE(siteListing(arguments), listing);

        SimulatorProcess converters(s.host, arguments, SiteReadyMs);
        QVERIFY2(converters.isReady(), qPrintable(converters.errorText()));
        for (const QString& address : byMode.value("refuse"))
            QCOMPARE(exchange(address, 0).reached, Reached::Refused);
        // Ten normal converters stand for the 170, exchanged with all at once to keep the test
        // short.
        const QStringList answering = byMode.value("normal").first(10);
        const QList<QByteArray> replies = concurrentExchanges(answering, 20000);
        QCOMPARE(replies.size(), answering.size());
        for (qsizetype i = 0; i < replies.size(); ++i)
            QCOMPARE(decodeConfigReply(replies[i])->ipText, answering[i]);
    }

    void siteNeedsItsAddresses()
    {
        const Site s = site();
        // Starts one past the site's last address, at count + 1, and expects the simulator to give
        // up with exit code 1. execute() waits until the process has ended.
        const QStringList arguments{
            "netns",  "exec", s.host.ns, environmentText("OSTRIK_SIMULATOR"), "--first-address", s.address(s.count + 1),
            "--quiet"};
        QCOMPARE(QProcess::execute(QStringLiteral("ip"), arguments), 1);
    }

    // 64 exchanges held open together, each with a converter of its own.
    void concurrentConfigurationExchanges()
    {
        const Site s = site();
        SimulatorProcess converters(s.host, s.arguments(200, {"--mac", SiteMac}), SiteReadyMs);
        QVERIFY2(converters.isReady(), qPrintable(converters.errorText()));
        const QStringList addresses = siteAddresses(s, 101, 164);

        const QList<QByteArray> replies = concurrentExchanges(addresses, 30000);

        QCOMPARE(replies.size(), 64);
        for (qsizetype i = 0; i < replies.size(); ++i) {
            const auto reply = decodeConfigReply(replies[i]);
            // An incomplete reply does not decode, and the message then tells which converter it
            // was and how many bytes it gave.
            QVERIFY2(reply, qPrintable(QStringLiteral("%1 gave %2 bytes").arg(addresses[i]).arg(replies[i].size())));
            QCOMPARE(reply->ipText, addresses[i]);
            // Entry 0 belongs to converter 101, whose MAC ends in 01-54 (0xF0 + 100 = 0x154).
            QCOMPARE(reply->macText, siteMacText(101 + int(i)));
        }
    }

    void routedConverterAnswersUnicast_data()
    {
        QTest::addColumn<SimHost>("host");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");

        const SimHost routed = hostList("OSTRIK_TESTNET_ROUTED_SIMS").value(0);
        QTest::newRow("converter behind the router")
            << routed << QStringList{"--name", "ROUTED"} << routed.ip << "ROUTED";
        // Asks the last converter of the far site, whose number equals the site's count, so the
        // whole range has to be up behind the router.
        const Site far = routedSite();
        QTest::newRow("site behind the router") << far.host << far.arguments(far.count, {"--name", "FAR-%n"})
                                                << far.address(far.count) << QStringLiteral("FAR-%1").arg(far.count);
    }

    void routedConverterAnswersUnicast()
    {
        QFETCH(SimHost, host);
        QFETCH(QStringList, arguments);
        QFETCH(QString, address);
        QFETCH(QString, name);
        SimulatorProcess converter(host, arguments, SiteReadyMs);
        QVERIFY2(converter.isReady(), qPrintable(converter.errorText()));
        DiscoveryProbe probe;
        QVERIFY2(probe.isBound(), qPrintable(probe.errorText()));

        QVERIFY(probe.send(address));
        const QList<QNetworkDatagram> replies = probe.collect(1, 10000, 500);

        QCOMPARE(senders(replies), QStringList{address});
        QCOMPARE(decodeDiscoveryReply(replies.first().data())->deviceName, name);
        // Discovery runs over UDP and the configuration over TCP, so this checks that the router
        // passes the second kind of traffic as well.
        const Observation seen = exchange(address, 1200);
        QCOMPARE(seen.reached, Reached::Connected);
        const auto reply = decodeConfigReply(seen.bytes);
        QVERIFY(reply);
        QCOMPARE(reply->ipText, address);
    }

    // The router forwards neither the limited broadcast nor a directed one.
    void broadcastStopsAtTheRouter()
    {
        const SimHost near = testSims().at(0);
        const SimHost routed = hostList("OSTRIK_TESTNET_ROUTED_SIMS").value(0);
        const Site far = routedSite();
        SimulatorProcess nearConverter(near, {"--name", "NEAR"});
        SimulatorProcess routedConverter(routed, {"--name", "ROUTED"});
        SimulatorProcess farSite(far.host, far.arguments(far.count), SiteReadyMs);
        // All three must be up before anything is sent. Otherwise the lack of an answer from
        // behind the router could just mean that nobody was listening there yet.
        QVERIFY2(nearConverter.isReady(), qPrintable(nearConverter.errorText()));
        QVERIFY2(routedConverter.isReady(), qPrintable(routedConverter.errorText()));
        QVERIFY2(farSite.isReady(), qPrintable(farSite.errorText()));
        DiscoveryProbe probe;
        QVERIFY2(probe.isBound(), qPrintable(probe.errorText()));

        QVERIFY(probe.send(QStringLiteral("255.255.255.255")));
        // The near converter's reply proves that the broadcast went out, and the 1500 ms after it
        // leave time for a reply from beyond the router to show.
        QCOMPARE(senders(probe.collect(1, 10000, 1500)), QStringList{near.ip});

        // Setting the low eight bits turns the host's address into the broadcast address of its
        // /24: one that ends in .5 would become .255.
        const QString routedBroadcast
            = QHostAddress(QHostAddress(routed.ip).toIPv4Address() | 0xFF).toString(); // its /24's
        QVERIFY(probe.send(routedBroadcast));
        // Expects nothing, so there is no first phase, just 1500 ms of listening.
        QCOMPARE(senders(probe.collect(0, 0, 1500)), QStringList());
    }

    // Replies sent to a broadcast address reach a socket bound to every address.
    void broadcastAnswers_data()
    {
        QTest::addColumn<SimHost>("host");
        QTest::addColumn<QStringList>("arguments");
        // Given in rising numeric order, because the test compares it with the sorted list from
        // senders().
        QTest::addColumn<QStringList>("expectedSenders");
        QTest::addColumn<QString>("destination");

        const SimHost first = testSims().at(0);
        const SimHost second = testSims().at(1);
        const Site s = site();
        QTest::newRow("one converter, limited broadcast")
            << first << QStringList{"--answer-to", "broadcast"} << QStringList{first.ip} << "255.255.255.255";
        QTest::newRow("one converter, directed broadcast")
            << first << QStringList{"--answer-to", "directed"} << QStringList{first.ip} << "10.77.0.255";
        QTest::newRow("site, limited broadcast")
            << s.host << s.arguments(3, {"--answer-to", "broadcast"}) << siteAddresses(s, 1, 3) << "255.255.255.255";
        QTest::newRow("site on the tool's subnet, directed broadcast")
            << second << QStringList{"--first-address", second.ip, "--answer-to", "directed"} << QStringList{second.ip}
            << "10.77.0.255";
    }

    void broadcastAnswers()
    {
        QFETCH(SimHost, host);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expectedSenders);
        QFETCH(QString, destination);
        SimulatorProcess converter(host, arguments, SiteReadyMs);
        QVERIFY2(converter.isReady(), qPrintable(converter.errorText()));
        DiscoveryProbe probe(QHostAddress::AnyIPv4);
        QVERIFY2(probe.isBound(), qPrintable(probe.errorText()));

        QVERIFY(probe.send(QStringLiteral("255.255.255.255")));
        const QList<QNetworkDatagram> replies = probe.collect(int(expectedSenders.size()), 10000, 500);

        QCOMPARE(senders(replies), expectedSenders);
        for (const QNetworkDatagram& reply : replies) {
            // A plain unicast reply would reach this socket too, so the address the datagram was
            // sent to has to be checked itself.
            QCOMPARE(reply.destinationAddress().toString(), destination);
            QCOMPARE(reply.destinationPort(), int(DiscoveryPort));
            QCOMPARE(reply.data().size(), DiscoveryReplySize);
        }
    }

    void modbusLineAnswersItsFramingAfterTheOther_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("transparent converter after 20 MBAP requests") << "rtu";
        QTest::newRow("gateway after 20 RTU requests") << "tcp";
    }

    // Automatic framing asks the other framing first on the same connection: a serial
    // line drops the requests it cannot read and reads the next one afresh, and so does
    // a gateway.
    void modbusLineAnswersItsFramingAfterTheOther()
    {
        QFETCH(QString, line);
        // The line is set up for one framing, and the 20 requests sent ahead use the other.
        const Framing framing = line == u"rtu" ? Framing::Rtu : Framing::Tcp;
        const Framing other = framing == Framing::Rtu ? Framing::Tcp : Framing::Rtu;
        const SimHost host = testSims().at(0);
        SimulatorProcess sim(host,
                             {"--name", "CONV-A", "--mac", "00-1A-2B-3C-4D-5E", "--port", "4001", "--modbus", line,
                              "--modbus-analyzers", "3,7", "--modbus-no-serial-delay", "--quiet"});
        QVERIFY2(sim.isReady(), qPrintable(sim.errorText()));
        const Fd connection(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        QVERIFY(connectTo(connection.get(), host.ip, 4001));
        // Counts on across both framings: the unanswered requests take 1 to 20 and the answered
        // ones 21 to 24. A TCP reply to an earlier request would thus carry the wrong id.
        quint16 transaction = 0;
        for (int request = 0; request < 20; ++request)
            QVERIFY(sendAll(connection.get(), frameFor(other, ++transaction, 3, presenceRequest())));
        // Each is answered alone, as the first thing that comes back: nothing answered the others.
        for (const int unit : {3, 7, 3, 7}) {
            // Asks the two units set up with --modbus-analyzers in turn and each of them twice, so
            // the line must also cope with a change of unit on the same connection.
            const QByteArray request = frameFor(framing, ++transaction, quint8(unit), presenceRequest());
            QVERIFY(sendAll(connection.get(), request));
            const FrameScan reply = readReply(connection.get(), framing, transaction, request);
            QVERIFY2(reply.kind == FrameScan::Kind::Frame, qPrintable(QStringLiteral("number %1: no reply").arg(unit)));
            QCOMPARE(int(reply.unit), unit);
            QCOMPARE(reply.pdu.functionCode(), QModbusPdu::ReadHoldingRegisters);
        }
    }
};

// Provides main() with a QCoreApplication and no GUI, which is enough for the sockets, the
// processes and QTest::qWait().
QTEST_GUILESS_MAIN(SimulatorTest)
#include "SimulatorTest.moc"
