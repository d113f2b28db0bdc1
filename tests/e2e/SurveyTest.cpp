// The stock-taking survey with no window, against the window's own workflow: with one
// lane it reads the converters one at a time with the window's timing, in the order
// their replies came; with several, the lanes start as the replies come and each takes
// the next converter as soon as its exchange has ended, every converter exactly once; a
// converter is read while the discovery wait goes on; at the fast pace a connection left
// unanswered moves beside its lane. In a private test network with
// simulated converters on the tool's segment and a site of many addresses there.

#include "Survey.h"
#include "AnalyzerSearch.h"
#include "ConverterView.h"
#include "LaneLimit.h"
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
#include <QTimer>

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
// addresses nor of their replies.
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
    void readsStartDuringTheWait();
    void analyzerSearchFollowsEachRead();
    void fastPaceMovesATurnBesideItsLane_data();
    void fastPaceMovesATurnBesideItsLane();
    void repeatedReplyKeepsTheConfigurationRead();
    void searchTimeLeftFollowsTheSlowLines();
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
    QList<qint64> replyOrder;
    QObject::connect(&survey, &Survey::converterFound, [&replyOrder](qint64 id) {
        if (!replyOrder.contains(id))
            replyOrder.append(id);
    });
    QSignalSpy finished(&survey, &Survey::finished);
    survey.start(readingPlan(1));
    QVERIFY(finished.wait(30000));
    QCOMPARE(survey.converters().size(), ConverterCount);
    QCOMPARE(survey.readsDone(), ConverterCount);

    // The same converters, one after the other in the order their replies came (the
    // window reads in the registry's order), each taking as long as it takes the window,
    // and the next begun as soon as one has ended.
    QCOMPARE(surveyLog.exchanges.size(), ConverterCount);
    QCOMPARE(windowLog.exchanges.size(), ConverterCount);
    QCOMPARE(surveyLog.mostAtOnce(), 1);
    QCOMPARE(replyOrder.size(), ConverterCount);
    for (int turn = 0; turn < ConverterCount; ++turn) {
        const ExchangeLog::Exchange& mine = surveyLog.exchanges.at(turn);
        QCOMPARE(mine.converterId, replyOrder.at(turn));
        QCOMPARE(windowLog.exchanges.at(turn).converterId, qint64(turn + 1));
        const QString mac = macOf(surveyRegistry->converters(), mine.converterId);
        const auto windowTurn
            = std::find_if(windowLog.exchanges.cbegin(), windowLog.exchanges.cend(), [&](const auto& exchange) {
                  return macOf(windowRegistry->converters(), exchange.converterId) == mac;
              });
        QVERIFY(windowTurn != windowLog.exchanges.cend());
        const ExchangeLog::Exchange& theWindows = *windowTurn;

        const Converter& converter = Converters[RegisteredOrder[mine.converterId - 1] - 1];
        QCOMPARE(mac, QLatin1String(converter.mac));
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

// One converter answers the first broadcast, another only a repeat of it: the first is
// read while the wait goes on, the other as soon as its reply is in, each once although
// the first answers every repeat too.
void SurveyTest::readsStartDuringTheWait()
{
    SimulatorProcess early(testSims().at(0), {"--mac", Converters[0].mac, "--tcp", "normal", "--quiet"});
    QVERIFY2(early.isReady(), qPrintable(early.errorText()));

    QTemporaryDir folder;
    const auto registry = openRegistry(makeRegistryFile(folder.path()));
    Survey survey(registry->converters());
    QStringList events;
    QHash<qint64, int> readsBegun;
    QObject::connect(&survey, &Survey::converterFound,
                     [&](qint64 id) { events.append(QStringLiteral("found %1").arg(id)); });
    QObject::connect(&survey, &Survey::exchangeStarted, [&](qint64 id) {
        events.append(QStringLiteral("read %1").arg(id));
        ++readsBegun[id];
    });
    QObject::connect(&survey, &Survey::discoveryEnded, [&] { events.append(QStringLiteral("wait over")); });
    QSignalSpy readStarted(&survey, &Survey::exchangeStarted);
    QSignalSpy finished(&survey, &Survey::finished);

    SurveyPlan plan = readingPlan(4);
    plan.rebroadcasts = 4;
    plan.rebroadcastInterval = std::chrono::milliseconds(1500);
    survey.start(plan);
    QVERIFY(readStarted.wait(5000));
    QCOMPARE(survey.phase(), Survey::Phase::Discovering);
    // Started only now: it hears a repeat of the broadcast, not the first. (The second
    // simulator's configuration port was silenced above.)
    SimulatorProcess late(testSims().at(2), {"--mac", Converters[1].mac, "--tcp", "normal", "--quiet"});
    QVERIFY2(late.isReady(), qPrintable(late.errorText()));
    QVERIFY(finished.wait(30000));

    QCOMPARE(survey.converters().size(), 2);
    const qint64 earlyId = survey.converters().at(0).id;
    const qint64 lateId = survey.converters().at(1).id;
    QCOMPARE(survey.converters().at(0).mac, QLatin1String(Converters[0].mac));
    QCOMPARE(survey.converters().at(1).mac, QLatin1String(Converters[1].mac));
    QCOMPARE(readsBegun.value(earlyId), 1);
    QCOMPARE(readsBegun.value(lateId), 1);
    QVERIFY2(events.count(QStringLiteral("found %1").arg(earlyId)) >= 2, qPrintable(events.join(u'|')));

    const auto at = [&events](const QString& event) { return events.indexOf(event); };
    const qsizetype waitOver = at(QStringLiteral("wait over"));
    QVERIFY(waitOver >= 0);
    QVERIFY2(at(QStringLiteral("read %1").arg(earlyId)) < waitOver, qPrintable(events.join(u'|')));
    QVERIFY2(at(QStringLiteral("found %1").arg(earlyId)) < at(QStringLiteral("read %1").arg(earlyId)),
             qPrintable(events.join(u'|')));
    QVERIFY2(at(QStringLiteral("read %1").arg(earlyId)) < at(QStringLiteral("found %1").arg(lateId)),
             qPrintable(events.join(u'|')));
    QVERIFY2(at(QStringLiteral("found %1").arg(lateId)) < at(QStringLiteral("read %1").arg(lateId)),
             qPrintable(events.join(u'|')));
    QVERIFY2(at(QStringLiteral("found %1").arg(lateId)) < waitOver, qPrintable(events.join(u'|')));
    for (const SurveyedConverter& converter : survey.converters()) {
        QVERIFY(converter.config.has_value());
        QCOMPARE(converter.config->reply, PollOutcome::Reply::Stored);
    }
}

// The analyzer search of a converter begins as soon as its own read has ended, on the
// lanes the reads share, while another converter's read still runs; each converter is
// searched once.
void SurveyTest::analyzerSearchFollowsEachRead()
{
    SimulatorProcess quick(testSims().at(0),
                           {"--mac", Converters[0].mac, "--tcp", "normal", "--modbus", "tcp", "--modbus-analyzers",
                            "1,2", "--modbus-absent", "0x0b", "--quiet"});
    QVERIFY2(quick.isReady(), qPrintable(quick.errorText()));
    // Its configuration reply comes too late: its read ends with the time-out.
    SimulatorProcess slow(testSims().at(3), {"--mac", Converters[3].mac, "--tcp", "late", "--quiet"});
    QVERIFY2(slow.isReady(), qPrintable(slow.errorText()));

    QTemporaryDir folder;
    const auto registry = openRegistry(makeRegistryFile(folder.path()));
    constexpr int Lanes = 4;
    LaneLimit limit(Lanes);
    Survey survey(registry->converters());
    AnalyzerSearch search(registry->converters(), Lanes);
    survey.setLaneLimit(&limit);
    search.setLaneLimit(&limit);
    ProbeSettings settings;
    settings.units = {1, 2, 3, 4};
    search.beginFollowing(settings);

    QStringList events;
    QHash<qint64, int> searched;
    int mostAtOnce = 0;
    QObject::connect(&survey, &Survey::exchangeFinished, [&](qint64 id) {
        events.append(QStringLiteral("read %1 ended").arg(id));
        for (const ProbeTarget& target : search.targets(id))
            search.follow(target);
    });
    QObject::connect(&search, &AnalyzerSearch::unitAsked, [&](qint64 id, int unit) {
        if (unit == 1)
            events.append(QStringLiteral("search %1 began").arg(id));
        mostAtOnce = std::max(mostAtOnce, limit.inUse());
    });
    QObject::connect(&search, &AnalyzerSearch::converterDone, [&](qint64 id) {
        events.append(QStringLiteral("search %1 ended").arg(id));
        ++searched[id];
    });
    QObject::connect(&survey, &Survey::finished, &search, &AnalyzerSearch::endFollowing);
    QSignalSpy searchFinished(&search, &AnalyzerSearch::finished);
    SurveyPlan plan = readingPlan(Lanes);
    plan.pace = ConfigExchange::Pace::Fast;
    survey.start(plan);
    QVERIFY(searchFinished.wait(30000));

    QCOMPARE(survey.converters().size(), 2);
    const auto idOf = [&](const char* mac) {
        for (const SurveyedConverter& converter : survey.converters()) {
            if (converter.mac == QLatin1String(mac))
                return converter.id;
        }
        return qint64(-1);
    };
    const qint64 quickId = idOf(Converters[0].mac);
    const qint64 slowId = idOf(Converters[3].mac);
    QCOMPARE(searched.value(quickId), 1);
    QCOMPARE(searched.value(slowId), 1);
    const auto at = [&events](const QString& event) { return events.indexOf(event); };
    const QString log = events.join(u'|');
    QVERIFY2(at(QStringLiteral("read %1 ended").arg(quickId)) < at(QStringLiteral("search %1 began").arg(quickId)),
             qPrintable(log));
    QVERIFY2(at(QStringLiteral("search %1 began").arg(quickId)) < at(QStringLiteral("read %1 ended").arg(slowId)),
             qPrintable(log));
    QVERIFY2(at(QStringLiteral("read %1 ended").arg(slowId)) < at(QStringLiteral("search %1 ended").arg(slowId)),
             qPrintable(log));
    QVERIFY(mostAtOnce <= Lanes);
    QCOMPARE(limit.inUse(), 0);
    QCOMPARE(search.findingFor(quickId)->answered, (QList<int>{1, 2}));
}

namespace {

// A survey at the fast pace on a single lane of a site swept one converter at a time, in
// the order given, far enough apart that each is found, and its read begun, before the
// next: each converter's read, and the order in which the reads began and ended.
struct OneLaneSweep
{
    QHash<int, PollOutcome> outcomes; // by the converter's number in the site
    QHash<int, int> readsBegun;
    QStringList events; // "began N" and "ended N", in their order
    int mostAtOnce = 0;

    int at(const QString& event) const { return int(events.indexOf(event)); }
    int began(int number) const { return at(QStringLiteral("began %1").arg(number)); }
    int ended(int number) const { return at(QStringLiteral("ended %1").arg(number)); }
    QString trace() const { return events.join(u'|'); }
};

void sweepOnOneLane(const Site& s, const QList<int>& order, OneLaneSweep& run)
{
    QTemporaryDir folder;
    const auto registry = openRegistry(makeRegistryFile(folder.path()));
    Survey survey(registry->converters());
    ExchangeLog log;
    log.follow(survey);
    QHash<qint64, int> numberOf;
    const auto number = [&](qint64 id) {
        if (!numberOf.contains(id)) {
            for (const SurveyedConverter& converter : survey.converters()) {
                for (int n : order) {
                    if (converter.id == id && s.address(n) == converter.ip)
                        numberOf.insert(id, n);
                }
            }
        }
        return numberOf.value(id, -1);
    };
    QObject::connect(&survey, &Survey::exchangeStarted, [&](qint64 id) {
        run.events.append(QStringLiteral("began %1").arg(number(id)));
        ++run.readsBegun[number(id)];
    });
    QObject::connect(&survey, &Survey::exchangeFinished,
                     [&](qint64 id) { run.events.append(QStringLiteral("ended %1").arg(number(id))); });
    QSignalSpy finished(&survey, &Survey::finished);

    SurveyPlan plan;
    plan.everyBroadcast = true;
    plan.sweepCount = quint64(order.size());
    plan.sweepTarget = [&](quint64 index) { return QHostAddress(s.address(order.at(qsizetype(index)))); };
    plan.sweepDueAfter = [](quint64 index) { return std::chrono::milliseconds(250) * qint64(index); };
    plan.wait = std::chrono::milliseconds(1000);
    plan.readConfig = true;
    plan.lanes = 1;
    plan.pace = ConfigExchange::Pace::Fast;
    survey.start(plan);
    QVERIFY(finished.wait(30000));

    QCOMPARE(survey.converters().size(), order.size());
    for (const SurveyedConverter& converter : survey.converters()) {
        QVERIFY(converter.config.has_value());
        QVERIFY(number(converter.id) > 0);
        run.outcomes.insert(number(converter.id), *converter.config);
    }
    run.mostAtOnce = log.mostAtOnce();
}

} // namespace

void SurveyTest::fastPaceMovesATurnBesideItsLane_data()
{
    QTest::addColumn<QString>("mode");        // of converters 1 and the other one of those
    QTest::addColumn<QList<int>>("inMode");   // swept, in order, with 1 to 4 answering
    QTest::addColumn<int>("ending");          // how their reads end (ConfigExchange::Ending)
    QTest::addColumn<QStringList>("inOrder"); // "A<B": the event A came before B

    // A converter that leaves the connection unanswered gives its lane to the next while its
    // attempt runs on beside it to the time-out; one lane holds at most one such attempt
    // beside it, so the second silent converter keeps the lane, and the converter after it
    // waits, until the first attempt has ended; then the second moves beside the lane.
    QTest::newRow("an attempt left unanswered")
        << "silent" << QList<int>{1, 3} << int(ConfigExchange::Ending::NoAnswer)
        << QStringList{"began 1<began 2", "ended 2<ended 1", "began 3<ended 1", "ended 1<began 4", "began 4<ended 3"};
    // A converter whose connection is made is asked and read beside its lane, which connects
    // to the next converter meanwhile; one lane holds at most one such read beside it, so the
    // second keeps the lane until the first read (running to its time-out) has ended.
    QTest::newRow("a read whose connection is made")
        << "late" << QList<int>{1, 2} << int(ConfigExchange::Ending::NoReply)
        << QStringList{"began 1<began 2", "began 2<ended 1", "ended 1<began 3", "began 3<began 4"};
}

// At the fast pace, on a single lane, swept one converter at a time in the order 1 to 4.
void SurveyTest::fastPaceMovesATurnBesideItsLane()
{
    QFETCH(QString, mode);
    QFETCH(QList<int>, inMode);
    QFETCH(int, ending);
    QFETCH(QStringList, inOrder);

    const Site s = site();
    const QList<int> order{1, 2, 3, 4};
    QStringList numbers;
    QStringList addresses;
    for (int number : inMode) {
        numbers.append(QString::number(number));
        addresses.append(s.address(number));
    }
    SimulatorProcess converters(
        s.host,
        s.arguments(int(order.size()), {"--mac", "02-00-00-00-02-01", "--tcp-at", mode + u':' + numbers.join(u',')}),
        20000);
    QVERIFY2(converters.isReady(), qPrintable(converters.errorText()));
    const bool silent = mode == QLatin1String("silent");
    if (silent)
        QVERIFY(silenceAddresses(s.host.ns, addresses));
    const auto speakAgain = qScopeGuard([&] {
        if (silent)
            QVERIFY(endSiteSilence(s.host.ns));
    });

    OneLaneSweep run;
    sweepOnOneLane(s, order, run);
    if (QTest::currentTestFailed())
        return;

    for (int number : order) {
        QCOMPARE(run.readsBegun.value(number), 1);
        // Their time-out and their status as ever.
        const PollOutcome& outcome = run.outcomes.value(number);
        QCOMPARE(int(outcome.ending), inMode.contains(number) ? ending : int(ConfigExchange::Ending::Received));
        QCOMPARE(outcome.reply, inMode.contains(number) ? PollOutcome::Reply::None : PollOutcome::Reply::Stored);
    }
    for (const QString& pair : inOrder) {
        const QStringList events = pair.split(u'<');
        QVERIFY2(run.at(events[0]) >= 0 && run.at(events[0]) < run.at(events[1]),
                 qPrintable(pair + QStringLiteral(": ") + run.trace()));
    }
    QCOMPARE(run.mostAtOnce, 2);
}

// A converter read at the fast pace before a repeat of the broadcast answers that repeat
// with the same reply: its row keeps the configuration read.
void SurveyTest::repeatedReplyKeepsTheConfigurationRead()
{
    SimulatorProcess quick(testSims().at(0), {"--mac", Converters[0].mac, "--tcp", "normal", "--quiet"});
    QVERIFY2(quick.isReady(), qPrintable(quick.errorText()));

    QTemporaryDir folder;
    const auto registry = openRegistry(makeRegistryFile(folder.path()));
    Survey survey(registry->converters());
    QStringList events;
    QObject::connect(&survey, &Survey::converterFound,
                     [&](qint64 id) { events.append(QStringLiteral("found %1").arg(id)); });
    QObject::connect(&survey, &Survey::exchangeFinished,
                     [&](qint64 id) { events.append(QStringLiteral("read %1").arg(id)); });
    QSignalSpy finished(&survey, &Survey::finished);
    SurveyPlan plan = readingPlan(4);
    plan.pace = ConfigExchange::Pace::Fast;
    plan.rebroadcasts = 2;
    plan.rebroadcastInterval = std::chrono::milliseconds(500);
    survey.start(plan);
    QVERIFY(finished.wait(30000));

    QCOMPARE(survey.converters().size(), 1);
    const SurveyedConverter& converter = survey.converters().first();
    QVERIFY(converter.config.has_value());
    QCOMPARE(converter.config->reply, PollOutcome::Reply::Stored);
    const QString trace = events.join(u'|');
    // Its read ended before the last reply came.
    QVERIFY2(events.indexOf(QStringLiteral("read %1").arg(converter.id))
                 < events.lastIndexOf(QStringLiteral("found %1").arg(converter.id)),
             qPrintable(trace));

    ConverterView& view = registry->converters();
    const int row = view.positionOfId(converter.id);
    QVERIFY(row >= 0);
    QCOMPARE(view.value(row, ConverterColumn::Status).toString(), QStringLiteral("Connected"));
    QVERIFY(!view.value(row, ConverterColumn::PortAct).isNull());
    QCOMPARE(view.value(row, ConverterColumn::PortAct).toLongLong(), qint64(converter.config->config->port));
    QCOMPARE(view.value(row, ConverterColumn::DHCPAct).toLongLong(), qint64(converter.config->config->dhcp));
    QCOMPARE(view.value(row, ConverterColumn::MODBUSParAct).toString(), converter.config->config->serialParams);
}

// The window's Find Analyzers: a line whose MODBUS port refuses ends at once, two lines
// whose absent numbers stay silent take seconds. From 2 s after the search began, the
// time left is there and within half and twice the time really left: the line that ended
// at once does not make the slow ones look overdue.
void SurveyTest::searchTimeLeftFollowsTheSlowLines()
{
    std::vector<std::unique_ptr<SimulatorProcess>> sims;
    for (int k = 0; k < 3; ++k) {
        QStringList arguments{"--mac", Converters[k].mac, "--tcp", "normal", "--quiet"};
        if (k > 0)
            arguments += {"--modbus", "tcp", "--modbus-analyzers", "1,2", "--modbus-absent", "silent"};
        sims.push_back(std::make_unique<SimulatorProcess>(testSims().at(k), arguments));
        QVERIFY2(sims.back()->isReady(), qPrintable(sims.back()->errorText()));
    }
    QTemporaryDir folder;
    const auto registry = openRegistry(makeRegistryFile(folder.path()));
    Survey survey(registry->converters());
    QSignalSpy surveyFinished(&survey, &Survey::finished);
    SurveyPlan plan = readingPlan(4);
    plan.pace = ConfigExchange::Pace::Fast;
    survey.start(plan);
    QVERIFY(surveyFinished.wait(30000));

    AnalyzerSearch search(registry->converters(), 4);
    ProbeSettings settings;
    settings.units.clear();
    for (int unit = 1; unit <= 24; ++unit)
        settings.units.append(unit);
    settings.framing = Framing::Tcp;
    QList<std::pair<qint64, qint64>> seen; // since the search began: the time left then
    QElapsedTimer clock;
    QTimer look;
    look.setInterval(200);
    QObject::connect(&look, &QTimer::timeout, [&] { seen.append({clock.elapsed(), search.millisecondsLeft()}); });
    QSignalSpy searchFinished(&search, &AnalyzerSearch::finished);
    clock.start();
    search.begin(search.targets(), settings);
    look.start();
    QVERIFY(searchFinished.wait(60000));
    const qint64 endMs = clock.elapsed();
    QCOMPARE(search.done(), 3);

    int looked = 0;
    for (const auto& [atMs, leftMs] : seen) {
        const qint64 reallyLeft = endMs - atMs;
        if (atMs < 2000 || reallyLeft < 1000)
            continue;
        ++looked;
        QVERIFY2(leftMs >= 0, qPrintable(QStringLiteral("none at %1 ms").arg(atMs)));
        const double ratio = double(leftMs) / double(reallyLeft);
        QVERIFY2(ratio >= 0.5 && ratio <= 2.0,
                 qPrintable(
                     QStringLiteral("%1 ms shown at %2 ms, %3 ms really left").arg(leftMs).arg(atMs).arg(reallyLeft)));
    }
    QVERIFY2(looked > 0, qPrintable(QStringLiteral("the search took %1 ms").arg(endMs)));
}

QTEST_GUILESS_MAIN(SurveyTest)
#include "SurveyTest.moc"
