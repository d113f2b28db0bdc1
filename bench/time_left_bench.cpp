// How true ostrik-scan's time left is: runs --config --analyzers on mixed sites of
// simulated converters (lines whose absent numbers stay silent, gateways that answer them
// at once with exception 0x0B, lines whose MODBUS port refuses): a site of 40 converters of
// one kind and 12 converters of their own of the two others, their replies coming in no
// set order; with standard error on a terminal of its own, and reads every progress line as it comes. Each "about N left"
// shown once the first converter has been asked for 2 s is set against the time that was
// really left until the program ended; the worst ratios, shown over real, are reported
// (goal: within 0.5 and 2). Shown times are whole seconds rounded up, so only the moments
// with 2 s or more really left are counted. TIME_LEFT_BENCH_EVERY=1 prints every moment.
//
//   bash tests/netns/testnet.sh --site 40 12 -- build/bench/time_left_bench

#include "TestNetwork.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace ostrik;

namespace {

constexpr int SiteConverters = 40;
constexpr int OwnConverters = 12;

QString environmentOr(const char* name, const char* fallback)
{
    return qEnvironmentVariable(name, QString::fromLocal8Bit(fallback));
}

// "45 s", "4 min 10 s", "2 h 05 min" in seconds; -1 when it is none of them.
qint64 secondsOf(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^(?:(\\d+) h )?(?:(\\d+) min)? ?(?:(\\d+) s)?$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return -1;
    return match.captured(1).toLongLong() * 3600 + match.captured(2).toLongLong() * 60 + match.captured(3).toLongLong();
}

struct Shown
{
    qint64 atMs = 0;
    qint64 leftSeconds = 0;
};

} // namespace

class TimeLeftBench : public QObject
{
    Q_OBJECT

private slots:
    void mixedSites_data();
    void mixedSites();
};

void TimeLeftBench::mixedSites_data()
{
    QTest::addColumn<QString>("siteKind");     // the site's 40 converters
    QTest::addColumn<QStringList>("ownKinds"); // the others, taken in turn
    QTest::addColumn<int>("lanes");
    QTest::newRow("40 silent numbers, 6 fast gateways, 6 refused, --parallel 8")
        << "silent" << QStringList{"0x0b", "refused"} << 8;
    QTest::newRow("40 fast gateways, 6 silent numbers, 6 refused, --parallel 16")
        << "0x0b" << QStringList{"silent", "refused"} << 16;
}

void TimeLeftBench::mixedSites()
{
    QFETCH(QString, siteKind);
    QFETCH(QStringList, ownKinds);
    QFETCH(int, lanes);
    qputenv("OSTRIK_SIMULATOR", environmentOr("OSTRIK_SIMULATOR", OSTRIK_DEFAULT_SIMULATOR).toLocal8Bit());
    const QString program = environmentOr("OSTRIK_SCAN_PROGRAM", OSTRIK_DEFAULT_SCAN_PROGRAM);
    OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK();
    const Site site = ostrik::site();
    QVERIFY2(site.count >= SiteConverters, "run it with testnet.sh --site 40 12");
    const QList<SimHost> own = testSims();
    QVERIFY2(own.size() >= OwnConverters, "run it with testnet.sh --site 40 12");

    const auto modbus = [](const QString& kind) {
        return kind == QLatin1String("refused")
            ? QStringList()
            : QStringList{"--modbus", "tcp", "--modbus-analyzers", "1,2", "--modbus-absent", kind};
    };
    QTemporaryDir folder;
    QStringList logs{folder.filePath(QStringLiteral("site.log"))};
    std::vector<std::unique_ptr<SimulatorProcess>> sims;
    sims.push_back(
        std::make_unique<SimulatorProcess>(site.host,
                                           QStringList{"--first-address", site.host.ip, "--count",
                                                       QString::number(SiteConverters), "--mac", "02-00-00-00-10-01"}
                                               + modbus(siteKind),
                                           30000, logs.last()));
    QVERIFY2(sims.back()->isReady(), qPrintable(sims.back()->errorText()));
    for (int k = 0; k < OwnConverters; ++k) {
        logs.append(folder.filePath(QStringLiteral("own-%1.log").arg(k)));
        sims.push_back(std::make_unique<SimulatorProcess>(
            own.at(k),
            QStringList{"--mac", QStringLiteral("02-00-00-00-20-%1").arg(k + 1, 2, 10, QLatin1Char('0'))}
                + modbus(ownKinds.at(k % ownKinds.size())),
            30000, logs.last()));
        QVERIFY2(sims.back()->isReady(), qPrintable(sims.back()->errorText()));
    }

    // Standard error on a terminal 200 columns wide: the whole progress line shows.
    int controller = -1;
    int terminal = -1;
    winsize size{};
    size.ws_col = 200;
    size.ws_row = 24;
    QVERIFY(::openpty(&controller, &terminal, nullptr, nullptr, &size) == 0);
    QProcess scan;
    scan.setStandardOutputFile(QProcess::nullDevice());
    scan.setChildProcessModifier([terminal] { ::dup2(terminal, STDERR_FILENO); });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TERM"), QStringLiteral("dumb"));
    scan.setProcessEnvironment(environment);

    QElapsedTimer clock;
    clock.start();
    qint64 firstAskedMs = -1;
    QList<Shown> shown;
    QByteArray pending;
    static const QRegularExpression about(QStringLiteral("about (.+?) left"));
    QSocketNotifier notifier(controller, QSocketNotifier::Read);
    connect(&notifier, &QSocketNotifier::activated, this, [&] {
        char bytes[4096];
        const ssize_t got = ::read(controller, bytes, sizeof bytes);
        if (got <= 0) {
            notifier.setEnabled(false);
            return;
        }
        pending.append(bytes, got);
        qsizetype end;
        while ((end = pending.indexOf('\r', 1)) > 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end);
            const QRegularExpressionMatch match = about.match(line);
            if (match.hasMatch())
                shown.append({clock.elapsed(), secondsOf(match.captured(1))});
        }
    });
    QTimer logWatch;
    logWatch.setInterval(50);
    connect(&logWatch, &QTimer::timeout, this, [&] {
        for (const QString& log : logs) {
            QFile file(log);
            if (firstAskedMs < 0 && file.open(QIODevice::ReadOnly) && file.readAll().contains("modbus: number ")) {
                firstAskedMs = clock.elapsed();
                logWatch.stop();
            }
        }
    });
    logWatch.start();
    scan.start(program,
               {"--from", toolIp(), "--wait", "1", "--config", "--analyzers", "--units", "1-40", "--framing", "tcp",
                "--parallel", QString::number(lanes)});
    QVERIFY(scan.waitForStarted());
    ::close(terminal);
    QTRY_VERIFY_WITH_TIMEOUT(scan.state() == QProcess::NotRunning, 600000);
    const qint64 endMs = clock.elapsed();
    ::close(controller);
    QVERIFY(firstAskedMs >= 0);

    double lowest = 1e9;
    double highest = 0;
    int counted = 0;
    for (const Shown& sample : shown) {
        const qint64 reallyLeftMs = endMs - sample.atMs;
        if (sample.atMs < firstAskedMs + 2000 || reallyLeftMs < 2000 || sample.leftSeconds < 0)
            continue;
        const double ratio = double(sample.leftSeconds * 1000) / double(reallyLeftMs);
        if (qEnvironmentVariableIsSet("TIME_LEFT_BENCH_EVERY"))
            qInfo("at %.2f s: %lld s shown, %.2f s really left", sample.atMs / 1000.0, sample.leftSeconds,
                  reallyLeftMs / 1000.0);
        lowest = std::min(lowest, ratio);
        highest = std::max(highest, ratio);
        ++counted;
    }
    qInfo("%d converters on %d lanes, %.1f s; %d estimates from 2 s after the first number asked, shown/real "
          "from %.2f to %.2f (goal 0.5 to 2)",
          SiteConverters + OwnConverters, lanes, endMs / 1000.0, counted, lowest, highest);
    QVERIFY(counted > 0);
}

QTEST_GUILESS_MAIN(TimeLeftBench)
#include "time_left_bench.moc"
