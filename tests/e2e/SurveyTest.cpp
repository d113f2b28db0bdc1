// The stock-taking survey with no window, against the window's own workflow: with one
// lane it reads the converters in the window's order with the window's timing; with
// several, all lanes start together and each takes the next converter as soon as its
// exchange has ended, every converter exactly once. In a private test network with
// simulated converters on the tool's segment and a site of many addresses there.

#include "Survey.h"
#include "ConverterView.h"
#include "RegistryFile.h"
#include "TestNetwork.h"
#include "ToolState.h"
#include "data.h"

#include <QElapsedTimer>
#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

struct Converter
{
    const char* mac;
    const char* tcpMode;
    int minMs; // how long its exchange takes: never shorter than the waits,
    int maxMs; // with room for a busy machine
};

// In simulator order (10.77.0.11, .12, ...).
const Converter Converters[] = {
    {"00-1A-2B-00-00-01", "normal", 1390, 2400},
    {"00-1A-2B-00-00-02", "silent", 1090, 2000},
    {"00-1A-2B-00-00-03", "refuse", 190, 1100},
    {"00-1A-2B-00-00-04", "close", 1390, 2400},
};
constexpr int ConverterCount = int(std::size(Converters));

// Registered before the scan in this ID order, which is neither the order of their
// addresses nor of their replies: both workflows must poll in it.
const int RegisteredOrder[] = {3, 1, 4, 2};

// Exchanges as they began and ended, by converter, on one clock.
struct ExchangeLog
{
    struct Exchange
    {
        qint64 converterId = -1;
        qint64 startMs = -1;
        qint64 endMs = -1;
    };

    QList<Exchange> exchanges; // in the order they began
    QElapsedTimer clock;

    template <typename Workflow>
    void follow(Workflow& workflow)
    {
        clock.start();
        QObject::connect(&workflow, &Workflow::exchangeStarted, [this](qint64 id) {
            exchanges.append({id, clock.elapsed(), -1});
        });
        QObject::connect(&workflow, &Workflow::exchangeFinished, [this](qint64 id) {
            for (Exchange& exchange : exchanges) {
                if (exchange.converterId == id && exchange.endMs < 0)
                    exchange.endMs = clock.elapsed();
            }
        });
    }

    int mostAtOnce() const
    {
        int most = 0;
        for (const Exchange& exchange : exchanges) {
            const auto running = std::count_if(exchanges.cbegin(), exchanges.cend(), [&](const Exchange& other) {
                return other.startMs <= exchange.startMs && other.endMs > exchange.startMs;
            });
            most = std::max(most, int(running));
        }
        return most;
    }
};

QString registrations()
{
    QString sql;
    for (int id = 1; id <= ConverterCount; ++id) {
        sql += QStringLiteral("insert into converter (ID, MacAddress) values (%1, '%2');")
                   .arg(id)
                   .arg(QLatin1String(Converters[RegisteredOrder[id - 1] - 1].mac));
    }
    return sql;
}

std::unique_ptr<TDM> openRegistry(const QString& path)
{
    auto registry = std::make_unique<TDM>();
    registry->connectTo(path);
    registry->runReset();
    registry->openViews();
    return registry;
}

// A broadcast from the tool's address, a wait of a second, then the configuration reads
// on that many lanes.
SurveyPlan readingPlan(int lanes)
{
    SurveyPlan plan;
    plan.broadcastFrom = {toolIp()};
    plan.wait = std::chrono::milliseconds(1000);
    plan.readConfig = true;
    plan.lanes = lanes;
    return plan;
}

QString macOf(ConverterView& converters, qint64 id)
{
    return converters.value(converters.positionOfId(id), ConverterColumn::MacAddress).toString();
}

} // namespace

class SurveyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void oneLaneReadsAsTheWindowDoes();
    void lanesStartTogetherAndEachTakesTheNextConverter();
};

void SurveyTest::initTestCase()
{
    OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK();
    QCOMPARE(testSims().size(), ConverterCount);
    QVERIFY(site().count >= 12);
}

void SurveyTest::oneLaneReadsAsTheWindowDoes()
{
    std::vector<std::unique_ptr<SimulatorProcess>> sims;
    for (int k = 0; k < ConverterCount; ++k) {
        sims.push_back(std::make_unique<SimulatorProcess>(
            testSims().at(k), QStringList{"--mac", Converters[k].mac, "--tcp", Converters[k].tcpMode, "--quiet"}));
        QVERIFY2(sims.back()->isReady(), qPrintable(sims.back()->errorText()));
        if (QByteArray(Converters[k].tcpMode) == "silent")
            QVERIFY(makeSilent(testSims().at(k)));
    }

    // The window's workflow: scan, then Get Config.
    QTemporaryDir windowFolder;
    const auto windowRegistry = openRegistry(makeRegistryFile(windowFolder.path(), registrations()));
    ExchangeLog windowLog;
    {
        ToolState window(windowRegistry->converters());
        window.beginScan(toolIp());
        QTRY_VERIFY_WITH_TIMEOUT(window.commandsEnabled(), 10000);
        windowLog.follow(window);
        window.beginPoll();
        QTRY_VERIFY_WITH_TIMEOUT(window.commandsEnabled(), 30000);
    } // its listener stays bound to the scan's port until the workflow ends

    // The survey with one lane, on a registry of the same rows.
    QTemporaryDir surveyFolder;
    const auto surveyRegistry = openRegistry(makeRegistryFile(surveyFolder.path(), registrations()));
    Survey survey(surveyRegistry->converters());
    ExchangeLog surveyLog;
    surveyLog.follow(survey);
    QSignalSpy finished(&survey, &Survey::finished);
    survey.start(readingPlan(1));
    QVERIFY(finished.wait(30000));
    QCOMPARE(survey.converters().size(), ConverterCount);
    QCOMPARE(survey.readsDone(), ConverterCount);

    // The same converters in the same order, one after the other, each taking as long
    // as it takes the window, and the next begun as soon as one has ended.
    QCOMPARE(surveyLog.exchanges.size(), ConverterCount);
    QCOMPARE(windowLog.exchanges.size(), ConverterCount);
    QCOMPARE(surveyLog.mostAtOnce(), 1);
    for (int turn = 0; turn < ConverterCount; ++turn) {
        const ExchangeLog::Exchange& mine = surveyLog.exchanges.at(turn);
        const ExchangeLog::Exchange& theWindows = windowLog.exchanges.at(turn);
        const QString mac = macOf(surveyRegistry->converters(), mine.converterId);
        QCOMPARE(mac, macOf(windowRegistry->converters(), theWindows.converterId));
        QCOMPARE(mac, QLatin1String(Converters[RegisteredOrder[turn] - 1].mac));
        QCOMPARE(mine.converterId, qint64(turn + 1));

        const Converter& converter = Converters[RegisteredOrder[turn] - 1];
        const qint64 mineMs = mine.endMs - mine.startMs;
        const qint64 windowsMs = theWindows.endMs - theWindows.startMs;
        const QByteArray what = QByteArray(converter.tcpMode) + ": survey " + QByteArray::number(mineMs)
            + " ms, window " + QByteArray::number(windowsMs) + " ms";
        QVERIFY2(mineMs >= converter.minMs && mineMs <= converter.maxMs, what.constData());
        QVERIFY2(windowsMs >= converter.minMs && windowsMs <= converter.maxMs, what.constData());
        QVERIFY2(qAbs(mineMs - windowsMs) <= 800, what.constData());
        if (turn > 0) {
            const qint64 gap = mine.startMs - surveyLog.exchanges.at(turn - 1).endMs;
            QVERIFY2(gap >= 0 && gap <= 1000, qPrintable(QStringLiteral("%1 ms between two reads").arg(gap)));
        }
    }
}

void SurveyTest::lanesStartTogetherAndEachTakesTheNextConverter()
{
    constexpr int SiteCount = 12;
    constexpr int Lanes = 4;
    const Site s = site();
    // Converters 3, 7 and 11 never answer the connection; 5 refuses it.
    SimulatorProcess converters(
        s.host,
        s.arguments(SiteCount, {"--mac", "02-00-00-00-01-01", "--tcp-at", "silent:3,7,11", "--tcp-at", "refuse:5"}),
        20000);
    QVERIFY2(converters.isReady(), qPrintable(converters.errorText()));
    QVERIFY(silenceAddresses(s.host.ns, {s.address(3), s.address(7), s.address(11)}));
    const auto speakAgain = qScopeGuard([&] { QVERIFY(endSiteSilence(s.host.ns)); });

    QTemporaryDir folder;
    const auto registry = openRegistry(makeRegistryFile(folder.path()));
    Survey survey(registry->converters());
    ExchangeLog log;
    log.follow(survey);
    QSignalSpy finished(&survey, &Survey::finished);
    survey.start(readingPlan(Lanes));
    QVERIFY(finished.wait(30000));

    QCOMPARE(survey.converters().size(), SiteCount);
    QCOMPARE(survey.laneCount(), Lanes);
    QCOMPARE(log.exchanges.size(), SiteCount);
    QSet<qint64> each;
    for (const ExchangeLog::Exchange& exchange : log.exchanges) {
        each.insert(exchange.converterId);
        QVERIFY(exchange.endMs >= exchange.startMs);
    }
    QCOMPARE(each.size(), SiteCount);
    QCOMPARE(log.mostAtOnce(), Lanes);

    // Together: the first exchange of every lane begins at once.
    QVERIFY2(log.exchanges.at(Lanes - 1).startMs - log.exchanges.at(0).startMs <= 500,
             qPrintable(QStringLiteral("the lanes began %1 ms apart")
                            .arg(log.exchanges.at(Lanes - 1).startMs - log.exchanges.at(0).startMs)));
    // Every later exchange begins as soon as one has ended, not on a tick.
    QList<qint64> ends;
    for (const ExchangeLog::Exchange& exchange : log.exchanges)
        ends.append(exchange.endMs);
    std::sort(ends.begin(), ends.end());
    for (qsizetype turn = Lanes; turn < log.exchanges.size(); ++turn) {
        const qint64 freedAt = ends.at(turn - Lanes);
        const qint64 startMs = log.exchanges.at(turn).startMs;
        QVERIFY2(startMs >= freedAt && startMs - freedAt <= 700,
                 qPrintable(
                     QStringLiteral("exchange %1 began %2 ms after a lane was free").arg(turn).arg(startMs - freedAt)));
    }

    int connected = 0;
    for (const SurveyedConverter& converter : survey.converters()) {
        QVERIFY(converter.config.has_value());
        connected += converter.config->reply == PollOutcome::Reply::Stored ? 1 : 0;
    }
    QCOMPARE(connected, SiteCount - 4);
}

QTEST_GUILESS_MAIN(SurveyTest)
#include "SurveyTest.moc"
