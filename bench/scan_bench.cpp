// Times ostrik-scan taking stock of a site of 1,000 simulated converters (950 that
// answer, 50 that do not answer the connection) with --config --parallel 64, from the
// start of the program to its end (discovery, the 3 s wait, the last configuration
// read, the result written), against the floor that the waits set: the 3 s wait plus
// every converter's exchange (1.4 s for one that answers, 1.1 s for one that does not)
// spread over the 64 lanes. Beside it the window's floor for the same site, one
// converter after the other. Once with the registry of the run in memory (no
// --registry), once recording into a fresh registry file. It checks that every converter
// was recorded once and that every converter that listens was connected to exactly once.
// The reads start as the replies come, during the wait: the floor is the reads alone
// over the lanes, goal at most 1.05 times it. Then the same with --pace fast --wait 1,
// whose goal is the whole site in at most 1.3 times the 1 s wait.
//
//   bash tests/netns/testnet.sh --site 1000 0 -- build/bench/scan_bench

#include "CsvReader.h"
#include "RegistryFile.h"
#include "TestNetwork.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

constexpr int Converters = 1000;
constexpr int SilentEvery = 20; // converters 20, 40, ..., 1000: 50 silent
constexpr int Lanes = 64;
constexpr double WaitMs = 3000;
constexpr double AnsweringMs = 1400; // 200 + 200 + 1000 ms of waits, the reply there at once
constexpr double SilentMs = 1100;    // 200 ms, then the 900 ms connect time-out
constexpr double FastGoalMs = 1300;  // --pace fast --wait 1, from start to the output written

bool isSilent(int number)
{
    return number % SilentEvery == 0;
}

QString environmentOr(const char* name, const char* fallback)
{
    return qEnvironmentVariable(name, QString::fromLocal8Bit(fallback));
}

} // namespace

class ScanBench : public QObject
{
    Q_OBJECT

private slots:
    void siteOfAThousandConverters_data();
    void siteOfAThousandConverters();
};

void ScanBench::siteOfAThousandConverters_data()
{
    QTest::addColumn<bool>("intoRegistryFile");
    QTest::addColumn<bool>("fast");
    QTest::newRow("registry in memory") << false << false;
    QTest::newRow("into a registry file") << true << false;
    QTest::newRow("fast pace, --wait 1, registry in memory") << false << true;
    QTest::newRow("fast pace, --wait 1, into a registry file") << true << true;
}

void ScanBench::siteOfAThousandConverters()
{
    QFETCH(bool, intoRegistryFile);
    QFETCH(bool, fast);
    qputenv("OSTRIK_SIMULATOR", environmentOr("OSTRIK_SIMULATOR", OSTRIK_DEFAULT_SIMULATOR).toLocal8Bit());
    qputenv("OSTRIK_FRESH_REGISTRY",
            environmentOr("OSTRIK_FRESH_REGISTRY", OSTRIK_DEFAULT_FRESH_REGISTRY).toLocal8Bit());
    const QString program = environmentOr("OSTRIK_SCAN_PROGRAM", OSTRIK_DEFAULT_SCAN_PROGRAM);
    OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK();
    const Site site = ostrik::site();
    QVERIFY2(site.count >= Converters, "run it with testnet.sh --site 1000");

    QStringList silentAt;
    QStringList silentAddresses;
    for (int number = 1; number <= Converters; ++number) {
        if (isSilent(number)) {
            silentAt.append(QString::number(number));
            silentAddresses.append(site.address(number));
        }
    }
    const int silent = int(silentAt.size());
    const int answering = Converters - silent;

    QTemporaryDir folder;
    const QString simLog = folder.filePath(QStringLiteral("sim.log"));
    SimulatorProcess converters(site.host,
                                {"--first-address", site.host.ip, "--count", QString::number(Converters), "--tcp-at",
                                 QStringLiteral("silent:") + silentAt.join(u',')},
                                60000, simLog);
    QVERIFY2(converters.isReady(), qPrintable(converters.errorText()));
    QVERIFY(silenceAddresses(site.host.ns, silentAddresses));

    const QString result = folder.filePath(QStringLiteral("site.csv"));
    const QString registry = intoRegistryFile ? makeRegistryFile(folder.path()) : QString();
    QStringList arguments{"--from",   toolIp(), "--config", "--parallel", QString::number(Lanes),
                          "--format", "csv",    "--output", result,       "--quiet"};
    if (intoRegistryFile)
        arguments += {"--registry", registry};
    if (fast)
        arguments += {"--pace", "fast", "--wait", "1"};
    QProcess scan;
    scan.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    scan.start(program, arguments);
    QVERIFY(scan.waitForFinished(600000));
    const qint64 tookMs = clock.elapsed();
    QCOMPARE(scan.exitStatus(), QProcess::NormalExit);
    QCOMPARE(scan.exitCode(), 0);
    QVERIFY(endSiteSilence(site.host.ns));

    // Every converter recorded once, with the status its behaviour gives.
    QFile file(result);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const CsvReading csv = readCsv(file.readAll());
    QVERIFY2(csv.error.isEmpty(), qPrintable(csv.error));
    QCOMPARE(csv.records.size(), 1 + Converters);
    const QStringList header = csv.records.first();
    const qsizetype ipColumn = header.indexOf(QStringLiteral("ip"));
    const qsizetype macColumn = header.indexOf(QStringLiteral("mac"));
    const qsizetype statusColumn = header.indexOf(QStringLiteral("status"));
    QVERIFY(ipColumn >= 0 && macColumn >= 0 && statusColumn >= 0);
    QSet<QString> macs;
    QSet<QString> addresses;
    int connected = 0;
    for (const QStringList& record : csv.records.mid(1)) {
        macs.insert(record.value(macColumn));
        addresses.insert(record.value(ipColumn));
        const bool silentOne = silentAddresses.contains(record.value(ipColumn));
        QCOMPARE(record.value(statusColumn), silentOne ? QStringLiteral("no answer") : QStringLiteral("Connected"));
        connected += silentOne ? 0 : 1;
    }
    QCOMPARE(macs.size(), Converters);
    QCOMPARE(addresses.size(), Converters);
    QCOMPARE(connected, answering);

    // Every converter that listens was connected to exactly once.
    QHash<QString, int> connections;
    static const QRegularExpression connection(QStringLiteral("tcp: connection from \\S+ to ([0-9.]+),"));
    QFile log(simLog);
    QVERIFY(log.open(QIODevice::ReadOnly));
    for (const QString& line : QString::fromUtf8(log.readAll()).split(u'\n')) {
        if (const QRegularExpressionMatch match = connection.match(line); match.hasMatch())
            ++connections[match.captured(1)];
    }
    QCOMPARE(connections.size(), answering);
    for (auto each = connections.cbegin(); each != connections.cend(); ++each)
        QVERIFY2(each.value() == 1,
                 qPrintable(QStringLiteral("%1 connected %2 times").arg(each.key()).arg(each.value())));

    if (intoRegistryFile) {
        const QList<QVariantList> rows = queryRows(
            registry,
            QStringLiteral("select count(*), count(distinct MacAddress), sum(Status = 'Connected') from converter"));
        QCOMPARE(rows.value(0), (QVariantList{Converters, Converters, answering}));
    }

    if (fast) {
        qInfo("ostrik-scan --config --parallel %d --pace fast --wait 1%s, %d answering and %d silent converters: "
              "%lld ms (goal at most %.0f ms)",
              Lanes, intoRegistryFile ? " --registry" : "", answering, silent, tookMs, FastGoalMs);
        return;
    }
    const double exchangesMs = answering * AnsweringMs + silent * SilentMs;
    const double floorMs = std::max(WaitMs, exchangesMs / Lanes);
    const double windowFloorMs = WaitMs + exchangesMs;
    qInfo("ostrik-scan --config --parallel %d%s, %d answering and %d silent converters: %lld ms", Lanes,
          intoRegistryFile ? " --registry" : "", answering, silent, tookMs);
    qInfo("floor %.0f ms (%.0f ms of exchanges over %d lanes, the reads overlapping the 3 s wait), ratio %.3f "
          "(goal at most 1.05)",
          floorMs, exchangesMs, Lanes, tookMs / floorMs);
    qInfo("the window's floor for the same site, one converter after the other: %.0f ms (%.1f min), %.0fx as long",
          windowFloorMs, windowFloorMs / 60000, windowFloorMs / tookMs);
}

QTEST_GUILESS_MAIN(ScanBench)
#include "scan_bench.moc"
