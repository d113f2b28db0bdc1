// ostrik-scan under a flood of discovery replies: 100,000 distinct MACs from one address,
// as a broken or hostile device can send them, in a private test network. The run ends
// with a bounded result that says it is incomplete, and a stop is answered whenever it
// comes.

#include "TestNetwork.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace ostrik;

namespace {

constexpr int FloodCount = 100000;
constexpr int WaitSeconds = 2;
constexpr int RunHolds = 65536;

} // namespace

class ScanFloodTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void aFloodEndsWithABoundedResult();
    void aStopIsAnsweredDuringAFlood_data();
    void aStopIsAnsweredDuringAFlood();

private:
    // A flooding converter, started anew for each run: it floods the first request only.
    void startFlood();
    bool flooded() const;

    QTemporaryDir m_folder;
    QString m_log;
    std::unique_ptr<SimulatorProcess> m_sim;
};

void ScanFloodTest::initTestCase()
{
    OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK();
    QVERIFY(QFile::exists(environmentText("OSTRIK_SCAN_PROGRAM")));
    QVERIFY(!testSims().isEmpty());
}

void ScanFloodTest::startFlood()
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

bool ScanFloodTest::flooded() const
{
    QFile file(m_log);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains("flooded");
}

void ScanFloodTest::aFloodEndsWithABoundedResult()
{
    startFlood();
    const QString output = m_folder.filePath(QStringLiteral("flood.json"));
    QProcess scan;
    scan.start(environmentText("OSTRIK_SCAN_PROGRAM"), {"--from", toolIp(), "--wait", QString::number(WaitSeconds),
                                                        "--format", "json", "--output", output, "--quiet"});
    // Generous: a loaded machine; the bound is what matters, not the speed.
    QVERIFY(scan.waitForFinished(180000));
    QCOMPARE(scan.exitStatus(), QProcess::NormalExit);
    const QByteArray err = scan.readAllStandardError();
    // More replies than a run holds, or replies the system dropped: incomplete either way.
    QCOMPARE(scan.exitCode(), 1);
    QVERIFY2(err.contains("more converters answered than a run holds (65,536)") || err.contains("were dropped"),
             err.constData());
    QVERIFY2(err.contains("address conflict"), err.constData());
    // No sweep: --rate cannot help against a broadcast's replies, and is not proposed.
    QVERIFY2(!err.contains("--rate"), err.constData());

    QFile file(output);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray records = QJsonDocument::fromJson(file.readAll()).array();
    QVERIFY(records.size() > 1);
    QVERIFY(records.size() <= RunHolds);
    // Every converter is in conflict with all the others: a few named, the rest counted.
    const QJsonArray conflict = records.first().toObject().value("conflict").toArray();
    QCOMPARE(conflict.size(), records.size() > 4 ? 4 : records.size() - 1);
    if (records.size() > 4) {
        QCOMPARE(conflict.last().toString(),
                 QStringLiteral("and %1 more").arg(QLocale(QLocale::English).toString(records.size() - 1 - 3)));
    }
}

void ScanFloodTest::aStopIsAnsweredDuringAFlood_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("afterStartMs"); // 0: as soon as the flood was sent
    QTest::newRow("SIGTERM while the replies come") << int(SIGTERM) << 0;
    QTest::newRow("SIGTERM as the wait ends") << int(SIGTERM) << WaitSeconds * 1000 + 100;
    QTest::newRow("SIGINT after the wait") << int(SIGINT) << WaitSeconds * 1000 + 300;
    QTest::newRow("SIGHUP after the wait") << int(SIGHUP) << WaitSeconds * 1000 + 600;
}

void ScanFloodTest::aStopIsAnsweredDuringAFlood()
{
    QFETCH(int, signal);
    QFETCH(int, afterStartMs);
    startFlood();
    QTemporaryDir folder;
    const QString output = folder.filePath(QStringLiteral("flood.json"));
    QProcess scan;
    scan.start(environmentText("OSTRIK_SCAN_PROGRAM"), {"--from", toolIp(), "--wait", QString::number(WaitSeconds),
                                                        "--format", "json", "--output", output, "--quiet"});
    QVERIFY(scan.waitForStarted());
    QElapsedTimer sinceStart;
    sinceStart.start();
    QTRY_VERIFY_WITH_TIMEOUT(flooded(), 60000);
    // The moment is only aimed at: wherever it lands, the stop must be answered.
    if (sinceStart.elapsed() < afterStartMs)
        QTest::qWait(int(afterStartMs - sinceStart.elapsed()));
    if (scan.state() == QProcess::NotRunning) {
        // Too late on this machine: the run had ended by itself, with its result.
        qInfo("the run had ended before the stop was sent");
        QCOMPARE(scan.exitCode(), 1);
        QVERIFY(QFile::exists(output));
        return;
    }
    QCOMPARE(::kill(pid_t(scan.processId()), signal), 0);
    // Answered within a second on an idle machine (bench/flood_bench). A stop while the
    // replies come writes what was found, tens of thousands of converters here: that takes
    // seconds in the sanitizer build, so the bound is for a heavily loaded machine running it.
    QVERIFY(scan.waitForFinished(60000));
    QVERIFY2(scan.exitStatus() == QProcess::NormalExit,
             qPrintable(QStringLiteral("ended by signal %1").arg(scan.exitCode())));
    const QByteArray err = scan.readAllStandardError();
    if (scan.exitCode() == 1 && !err.contains("interrupted") && QFile::exists(output)) {
        // The stop came while the finished result was being written: the run ends with it.
        qInfo("the stop came as the result was being written");
        return;
    }
    if (scan.exitCode() == 128 + signal) {
        // The stop came while the result was being made: nothing is written then.
        QVERIFY2(err.contains("interrupted; no result was written"), err.constData());
        QCOMPARE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
        return;
    }
    // While the replies came or were recorded: what was found until then is written.
    QCOMPARE(scan.exitCode(), 1);
    QVERIFY2(err.contains("interrupted; the result holds what was found until then"), err.constData());
    QFile file(output);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(QJsonDocument::fromJson(file.readAll()).isArray());
}

QTEST_GUILESS_MAIN(ScanFloodTest)
#include "ScanFloodTest.moc"
