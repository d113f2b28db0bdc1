#pragma once

// The private test network that tests/netns/testnet.sh builds for a test: the
// test runs in the tool namespace (10.77.0.1), each simulated converter in a
// namespace of its own. Every test that scans, polls or sends to anything but
// loopback starts with OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK().

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>

#include <optional>

#include <csignal>
#include <sys/stat.h>

namespace ostrik {

struct SimHost
{
    QString ns; // network namespace name, for ip netns exec
    QString ip; // its address on the test network
};

namespace testnet_detail {

struct FileId
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

inline std::optional<FileId> fileId(const QByteArray& path)
{
    struct stat status = {};
    if (::stat(path.constData(), &status) != 0)
        return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

} // namespace testnet_detail

// Empty when this thread runs inside a private test network; otherwise why not.
// Inside means: OSTRIK_TESTNET=1, this thread's network namespace is the tool
// namespace that testnet.sh mounted under /run/netns, and it is not the one of
// process 1 (where that can be read at all; some machines hide it).
inline QString privateTestNetworkProblem()
{
    using testnet_detail::fileId;
    if (qgetenv("OSTRIK_TESTNET") != "1")
        return QStringLiteral("not inside a private test network (OSTRIK_TESTNET is not 1): "
                              "run this test through tests/netns/testnet.sh, as ctest does");
    const QByteArray prefix = qgetenv("OSTRIK_TESTNET_PREFIX");
    if (!QRegularExpression(QStringLiteral("^odm[0-9]+$")).match(QString::fromLatin1(prefix)).hasMatch())
        return QStringLiteral("OSTRIK_TESTNET_PREFIX is not a prefix of testnet.sh");
    const auto own = fileId("/proc/thread-self/ns/net");
    if (!own)
        return QStringLiteral("cannot read this thread's network namespace");
    if (own != fileId("/run/netns/" + prefix + "-tool"))
        return QStringLiteral("this thread is not in the test network's tool namespace %1-tool")
            .arg(QString::fromLatin1(prefix));
    if (own == fileId("/proc/1/ns/net"))
        return QStringLiteral("this thread is in the machine's own network namespace");
    return {};
}

inline bool insidePrivateTestNetwork()
{
    return privateTestNetworkProblem().isEmpty();
}

// Fails the current test function (use it in initTestCase to stop them all)
// unless it runs inside a private test network.
#define OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK()                                                                          \
    do {                                                                                                               \
        const QString ostrikNetworkProblem = ::ostrik::privateTestNetworkProblem();                                    \
        if (!ostrikNetworkProblem.isEmpty())                                                                           \
            QFAIL(qPrintable(ostrikNetworkProblem));                                                                   \
    } while (false)

inline QString toolIp()
{
    return QString::fromLocal8Bit(qgetenv("OSTRIK_TESTNET_TOOL_IP"));
}

inline QString environmentText(const char* name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

// "ns=ip ns=ip ..." as testnet.sh exports its converter namespaces.
inline QList<SimHost> hostList(const char* variable)
{
    QList<SimHost> hosts;
    for (const QString& entry : environmentText(variable).split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype equals = entry.indexOf(u'=');
        if (equals > 0)
            hosts.append({entry.first(equals), entry.sliced(equals + 1)});
    }
    return hosts;
}

// The simulator namespaces in order: s1 (10.77.0.11), s2 (10.77.0.12), ...
inline QList<SimHost> testSims()
{
    return hostList("OSTRIK_TESTNET_SIMS");
}

// Behind the router (--routed): r1 (10.78.0.11), ...
inline QList<SimHost> routedSims()
{
    return hostList("OSTRIK_TESTNET_ROUTED_SIMS");
}

// On the tool's second segment (--second-segment): t1 (10.79.0.11), ...
inline QList<SimHost> secondSegmentSims()
{
    return hostList("OSTRIK_TESTNET_SECOND_SIMS");
}

inline QString addressPlus(const QString& address, int step)
{
    return QHostAddress(QHostAddress(address).toIPv4Address() + quint32(step)).toString();
}

// A namespace with many consecutive addresses, for one simulator playing a site.
struct Site
{
    SimHost host; // its namespace and first address
    int count = 0;

    QString address(int number) const { return addressPlus(host.ip, number - 1); }

    QStringList arguments(int converters, const QStringList& more = {}) const
    {
        return QStringList{"--first-address", host.ip, "--count", QString::number(converters), "--quiet"} + more;
    }
};

// On the tool's segment (--site).
inline Site site()
{
    return {{environmentText("OSTRIK_TESTNET_SITE_NS"), environmentText("OSTRIK_TESTNET_SITE_FIRST_IP")},
            environmentText("OSTRIK_TESTNET_SITE_COUNT").toInt()};
}

// Behind the router (--routed-site).
inline Site routedSite()
{
    return {{environmentText("OSTRIK_TESTNET_ROUTED_SITE_NS"), environmentText("OSTRIK_TESTNET_ROUTED_SITE_FIRST_IP")},
            environmentText("OSTRIK_TESTNET_ROUTED_SITE_COUNT").toInt()};
}

// One ostrik-sim ($OSTRIK_SIMULATOR) running in a simulator namespace, from
// construction until stop() or destruction. Its log goes to the test's stderr, or to
// logFile when one is given (to count what it saw).
//
//     SimulatorProcess sim(testSims().at(0), {"--name", "CONV-A", "--tcp", "late"});
//     QVERIFY2(sim.isReady(), qPrintable(sim.errorText()));
class SimulatorProcess
{
public:
    SimulatorProcess(const SimHost& host, const QStringList& arguments, int readyTimeoutMs = 5000,
                     const QString& logFile = {})
    {
        const QString simulator = QString::fromLocal8Bit(qgetenv("OSTRIK_SIMULATOR"));
        if (simulator.isEmpty()) {
            m_error = QStringLiteral("OSTRIK_SIMULATOR is not set");
            return;
        }
        if (logFile.isEmpty())
            m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        else
            m_process.setStandardErrorFile(logFile);
        m_process.start(QStringLiteral("ip"),
                        QStringList{QStringLiteral("netns"), QStringLiteral("exec"), host.ns, simulator} + arguments);
        m_ready = waitForReadyLine(readyTimeoutMs);
        if (!m_ready)
            stop();
    }

    ~SimulatorProcess() { stop(); }

    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    bool isReady() const { return m_ready; }
    QString errorText() const { return m_error; }

    // Stops its process and lets it go on (SIGSTOP, SIGCONT to its own PID): a converter
    // too busy to take a connection, while the kernel still accepts it and takes its bytes.
    [[nodiscard]] bool pause() { return signal(SIGSTOP); }
    [[nodiscard]] bool resume() { return signal(SIGCONT); }

    // Ends it (SIGTERM to its own PID, SIGKILL if it lingers) and waits for it.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

private:
    bool signal(int number)
    {
        return m_process.state() == QProcess::Running && ::kill(pid_t(m_process.processId()), number) == 0;
    }

    bool waitForReadyLine(int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            while (m_process.canReadLine()) {
                if (m_process.readLine().trimmed() == "ready")
                    return true;
            }
            if (m_process.state() == QProcess::NotRunning)
                break;
            m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        m_error = m_process.state() == QProcess::NotRunning
            ? QStringLiteral("the simulator ended before it was ready (%1, exit code %2)")
                  .arg(m_process.errorString())
                  .arg(m_process.exitCode())
            : QStringLiteral("the simulator was not ready within %1 ms").arg(timeoutMs);
        return false;
    }

    QProcess m_process;
    bool m_ready = false;
    QString m_error;
};

namespace testnet_detail {

inline bool runSilence(const QStringList& arguments)
{
    const QString script = QString::fromLocal8Bit(qgetenv("OSTRIK_TESTNET_SILENCE"));
    if (script.isEmpty())
        return false;
    return QProcess::execute(QStringLiteral("bash"), QStringList{script} + arguments) == 0;
}

} // namespace testnet_detail

// From now on TCP packets to port 9760 of that simulator's namespace are
// dropped on arrival: connection attempts get no answer at all (not even a
// refusal). Discovery keeps working. False when the filter could not be set.
[[nodiscard]] inline bool makeSilent(const SimHost& sim)
{
    return testnet_detail::runSilence({sim.ns});
}

[[nodiscard]] inline bool endSilence(const SimHost& sim)
{
    return testnet_detail::runSilence({QStringLiteral("--undo"), sim.ns});
}

// Silences the configuration port of some addresses of a site; endSiteSilence lifts it.
[[nodiscard]] inline bool silenceAddresses(const QString& ns, const QStringList& addresses)
{
    return testnet_detail::runSilence(QStringList{ns, QStringLiteral("9760")} + addresses);
}

[[nodiscard]] inline bool endSiteSilence(const QString& ns)
{
    return testnet_detail::runSilence({QStringLiteral("--undo"), ns});
}

} // namespace ostrik
