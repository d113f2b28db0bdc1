// A flood of discovery replies, 100,000 distinct MACs from one address, as a broken or
// hostile device can send them, in the private test network:
//  - take: the stock-taking workflow (Survey, on a scratch registry) collecting them:
//    the replies taken and those the system dropped, the time from the first reply taken
//    to the last, and the event loop's longest stall meanwhile;
//  - stop: ostrik-scan --wait 5 under the same flood, sent SIGTERM while the replies come,
//    as the wait ends and while the result is being made: the time from the signal to
//    the program's end.
//
//   bash tests/netns/testnet.sh 1 -- build/bench/flood_bench

#include "StallProbe.h"
#include "TestNetwork.h"

#include "ConverterView.h"
#include "Survey.h"
#include "data.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace ostrik;

namespace {

constexpr int FloodCount = 100000;
constexpr int WaitMs = 5000;

QString environmentOr(const char* name, const char* fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}

QString loadText()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(u' ', 0, 2) : QString();
}

} // namespace

class FloodBench : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void take();
    void stop_data();
    void stop();

private:
    void startFlood();
    bool flooded() const;

    QTemporaryDir m_folder;
    QString m_log;
    std::unique_ptr<SimulatorProcess> m_sim;
};

void FloodBench::initTestCase()
{
    OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK();
    QVERIFY(!testSims().isEmpty());
    qputenv("OSTRIK_SIMULATOR", environmentOr("OSTRIK_SIMULATOR", OSTRIK_DEFAULT_SIMULATOR).toLocal8Bit());
}

void FloodBench::startFlood()
{
    m_sim.reset();
    m_log = m_folder.filePath(QStringLiteral("flood-%1.log").arg(QDateTime::currentMSecsSinceEpoch()));
    m_sim = std::make_unique<SimulatorProcess>(testSims().at(0),
                                               QStringList{"--name", "FLOOD", "--mac", "00-1A-00-00-00-00", "--flood",
                                                           QString::number(FloodCount), "--flood-macs",
                                                           QString::number(FloodCount)},
                                               5000, m_log);
    QVERIFY2(m_sim->isReady(), qPrintable(m_sim->errorText()));
}

bool FloodBench::flooded() const
{
    QFile file(m_log);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains("flooded");
}

void FloodBench::take()
{
    startFlood();
    QFile schema(QStringLiteral(OSTRIK_SCHEMA_FILE));
    QVERIFY(schema.open(QIODevice::ReadOnly));
    TDM registry;
    registry.connectToScratch(QString::fromUtf8(schema.readAll()));
    registry.openViews();

    Survey survey(registry.converters());
    int taken = 0;
    QElapsedTimer clock;
    qint64 firstMs = -1;
    qint64 lastMs = -1;
    QObject::connect(&survey, &Survey::converterFound, [&](qint64) {
        if (firstMs < 0)
            firstMs = clock.elapsed();
        lastMs = clock.elapsed();
        ++taken;
    });
    SurveyPlan plan;
    plan.broadcastFrom = {toolIp()};
    plan.wait = std::chrono::milliseconds(WaitMs);
    QSignalSpy finished(&survey, &Survey::finished);
    StallProbe stalls(std::chrono::milliseconds(10));
    const QString loadBefore = loadText();
    clock.start();
    stalls.start();
    survey.start(plan);
    QVERIFY(finished.wait(WaitMs + 120000));
    stalls.stop();
    qInfo("take: %d replies taken, %llu dropped by the system, %d converters held (bound %d); first to last reply "
          "taken %lld ms; longest event-loop stall %lld ms (10 ms timer); load %s before, %s after",
          taken, static_cast<unsigned long long>(survey.repliesDroppedBySystem()), int(survey.converters().size()),
          plan.maxConverters, lastMs - firstMs, stalls.worstMs(), qPrintable(loadBefore), qPrintable(loadText()));
    QVERIFY(survey.converters().size() <= plan.maxConverters);
}

void FloodBench::stop_data()
{
    QTest::addColumn<int>("afterStartMs"); // 0: as soon as the flood was sent
    QTest::newRow("while the replies come") << 0;
    QTest::newRow("as the wait ends") << WaitMs + 50;
    QTest::newRow("while the result is made") << WaitMs + 400;
    QTest::newRow("later while the result is made") << WaitMs + 900;
}

void FloodBench::stop()
{
    QFETCH(int, afterStartMs);
    startFlood();
    const QString output = m_folder.filePath(QStringLiteral("flood.json"));
    QProcess scan;
    scan.start(QStringLiteral(OSTRIK_DEFAULT_SCAN_PROGRAM), {"--from", toolIp(), "--wait", QString::number(WaitMs / 1000),
                                                             "--format", "json", "--output", output, "--quiet"});
    QVERIFY(scan.waitForStarted());
    QElapsedTimer sinceStart;
    sinceStart.start();
    QTRY_VERIFY_WITH_TIMEOUT(flooded(), 60000);
    if (sinceStart.elapsed() < afterStartMs)
        QTest::qWait(int(afterStartMs - sinceStart.elapsed()));
    if (scan.state() == QProcess::NotRunning) {
        qInfo("stop at %lld ms: the run had ended by itself", sinceStart.elapsed());
        return;
    }
    const QString load = loadText();
    const qint64 sentAt = sinceStart.elapsed();
    QElapsedTimer toExit;
    toExit.start();
    QCOMPARE(::kill(pid_t(scan.processId()), SIGTERM), 0);
    QVERIFY(scan.waitForFinished(30000));
    qInfo("stop: SIGTERM %lld ms after the start, exit %d after %lld ms; load %s", sentAt, scan.exitCode(),
          toExit.elapsed(), qPrintable(load));
}

QTEST_GUILESS_MAIN(FloodBench)
#include "flood_bench.moc"
