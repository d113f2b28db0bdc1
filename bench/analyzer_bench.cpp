// Times ostrik-scan finding the analyzers behind a site of 200 simulated converters
// (each with 3 analyzers among the numbers 1-32, behind a MODBUS TCP gateway at 9600
// baud) with --config --analyzers --units 1-32 --parallel 64 --pace fast, from the
// program's start to the JSON written. Each converter's numbers are asked one after the
// other on one connection, so 200 converters on 64 lanes take ceil(200 / 64) = 4 rounds
// of one converter's search whatever the schedule: the floor is 4 times (29 time-outs of
// 250 ms and 3 replies at the simulated serial speed). The discovery wait, the reads and
// the searches overlap; they count against that floor. Once with --framing tcp and once
// with the default auto framing, side by side in one run, with the absent numbers
// silent; then with the gateway answering them with exception 0x0B. It checks that every
// converter's numbers were found exactly: no false positive, no false negative.
//
//   bash tests/netns/testnet.sh --site 200 0 -- build/bench/analyzer_bench

#include "SiteAnalyzers.h"
#include "TestNetwork.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace ostrik;

namespace {

constexpr int Converters = 200;
constexpr int AnalyzersEach = 3;
constexpr int Units = 32;
constexpr int Lanes = 64;
constexpr double UnitTimeoutMs = 250;
// A reply at 9600 baud, 11 bits a character, as the simulator delays it: the 8-character
// request (10 ms, rounded up), 2 ms for the device, the 7-character reply (9 ms), and the
// line's quiet time before the next request.
constexpr double ReplyMs = 22;
// The goals against the floor of whole rounds, by framing.
constexpr double TcpGoal = 1.05;
constexpr double AutoGoal = 1.15;
// The gateway's 0x0B for an absent number: the request, its own 100 ms wait, the reply.
constexpr double GatewayAbsentMs = 10 + 2 + 100 + 9;
const QString FirstMac = QStringLiteral("00-1A-2B-3C-4D-5E");

// The analyzers the simulator gives converter n of the site.
QList<int> siteAnalyzers(int number)
{
    QList<int> range;
    for (int unit = 1; unit <= Units; ++unit)
        range.append(unit);
    return sim::siteAnalyzers(number, AnalyzersEach, range);
}

QString environmentOr(const char* name, const char* fallback)
{
    return qEnvironmentVariable(name, QString::fromLocal8Bit(fallback));
}

} // namespace

class AnalyzerBench : public QObject
{
    Q_OBJECT

private slots:
    void siteOfTwoHundredConverters_data();
    void siteOfTwoHundredConverters();
};

void AnalyzerBench::siteOfTwoHundredConverters_data()
{
    QTest::addColumn<QString>("absent");
    QTest::addColumn<QString>("framing");
    QTest::newRow("absent numbers silent, --framing tcp") << "silent" << "tcp";
    QTest::newRow("absent numbers silent, --framing auto") << "silent" << "auto";
    QTest::newRow("absent numbers answered 0x0B, --framing tcp") << "0x0b" << "tcp";
}

void AnalyzerBench::siteOfTwoHundredConverters()
{
    QFETCH(QString, absent);
    QFETCH(QString, framing);
    qputenv("OSTRIK_SIMULATOR", environmentOr("OSTRIK_SIMULATOR", OSTRIK_DEFAULT_SIMULATOR).toLocal8Bit());
    const QString program = environmentOr("OSTRIK_SCAN_PROGRAM", OSTRIK_DEFAULT_SCAN_PROGRAM);
    OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK();
    const Site site = ostrik::site();
    QVERIFY2(site.count >= Converters, "run it with testnet.sh --site 200");

    SimulatorProcess converters(site.host,
                                site.arguments(Converters, {"--mac", FirstMac, "--modbus", "tcp", "--modbus-per-converter",
                                                            QString::number(AnalyzersEach), "--modbus-range",
                                                            QStringLiteral("1-%1").arg(Units), "--modbus-absent",
                                                            absent}),
                                60000);
    QVERIFY2(converters.isReady(), qPrintable(converters.errorText()));

    QProcess scan;
    scan.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    QStringList arguments{"--from",     toolIp(), "--config", "--analyzers",           "--units",
                          QStringLiteral("1-%1").arg(Units), "--parallel", QString::number(Lanes), "--pace",
                          "fast",       "--format", "json",     "--quiet"};
    if (framing != QLatin1String("auto"))
        arguments += {"--framing", framing};
    scan.start(program, arguments);
    QVERIFY(scan.waitForFinished(600000));
    const qint64 tookMs = clock.elapsed();
    QCOMPARE(scan.exitCode(), 0);

    const QJsonArray records = QJsonDocument::fromJson(scan.readAllStandardOutput()).array();
    QCOMPARE(records.size(), Converters);
    int falsePositives = 0;
    int falseNegatives = 0;
    for (const QJsonValue& value : records) {
        const QJsonObject record = value.toObject();
        const int number = int(QHostAddress(record.value("ip").toString()).toIPv4Address()
                                - QHostAddress(site.host.ip).toIPv4Address())
            + 1;
        QList<int> found;
        for (const QJsonValue& unit : record.value("analyzers").toArray())
            found.append(unit.toInt());
        const QList<int> expected = siteAnalyzers(number);
        for (const int unit : found)
            falsePositives += expected.contains(unit) ? 0 : 1;
        for (const int unit : expected)
            falseNegatives += found.contains(unit) ? 0 : 1;
        QCOMPARE(record.value("analyzer_status").toString(), QStringLiteral("done"));
    }

    const double absentMs = absent == QLatin1String("silent") ? UnitTimeoutMs : GatewayAbsentMs;
    const double searchMs = (Units - AnalyzersEach) * absentMs + AnalyzersEach * ReplyMs;
    const int rounds = (Converters + Lanes - 1) / Lanes; // whole converters per lane
    const double floorMs = rounds * searchMs;
    // The goals are set for the silent numbers.
    const QString goal = absent == QLatin1String("silent")
        ? QStringLiteral(" (goal at most %1)").arg(framing == QLatin1String("auto") ? AutoGoal : TcpGoal, 0, 'f', 2)
        : QString();
    qInfo("%s, --framing %s: %.2f s; floor of %d rounds of one converter's search %.2f s, ratio %.3f%s; false "
          "positives %d, false negatives %d",
          qPrintable(absent), qPrintable(framing), tookMs / 1000.0, rounds, floorMs / 1000.0, tookMs / floorMs,
          qPrintable(goal), falsePositives, falseNegatives);
    QCOMPARE(falsePositives, 0);
    QCOMPARE(falseNegatives, 0);
}

QTEST_GUILESS_MAIN(AnalyzerBench)
#include "analyzer_bench.moc"
