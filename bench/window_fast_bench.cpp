// The window's fast commands against the command line, side by side in one run inside
// the private test network, offscreen:
//
// - "Get Config (Parallel)" of a site of 1,000 converters (950 answering, 50 not
//   answering the connection), from the menu command to the grids showing every row's
//   status and the progress window closed, against `ostrik-scan --config --parallel 64
//   --pace fast` reading the same site from its start to its end (once with its default
//   3 s discovery wait, once with --wait 1), in three alternating rounds. Every converter
//   the command line reads as "Connected" must read so in the window, and no other.
// - "Find Analyzers" over 64 converters with numbers 1-32 (3 analyzers each, absent
//   numbers silent, MODBUS TCP framing, the default 250 ms wait): first "Find Analyzers
//   on This Converter" on one converter alone, then "Find Analyzers..." over all 64 on
//   the window's lanes; beside it the same search workflow on one lane per converter.
//   Every converter's numbers must be found exactly.
//
//   QT_QPA_PLATFORM=offscreen bash tests/netns/testnet.sh --site 1000 0 -- build/bench/window_fast_bench

#include "CsvReader.h"
#include "NetworkTool.h"
#include "SiteAnalyzers.h"
#include "StallProbe.h"

#include "AnalyzerSearch.h"
#include "AnalyzerSearchChoices.h"
#include "ConverterView.h"
#include "ParallelPoll.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QScopeGuard>

#include <algorithm>
#include <numeric>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

constexpr int SiteConverters = 1000;
constexpr int SilentEvery = 20; // converters 20, 40, ..., 1000: 50 silent
constexpr int CommandLineLanes = 64;
constexpr int Rounds = 3;
constexpr double ParallelGoal = 1.5;

constexpr int SearchConverters = 64;
constexpr int AnalyzersEach = 3;
constexpr int Units = 32;
constexpr double SearchGoal = 1.1;
const QString FirstMac = QStringLiteral("00-1A-2B-3C-4D-5E");

QString environmentOr(const char* name, const char* fallback)
{
    return qEnvironmentVariable(name, QString::fromLocal8Bit(fallback));
}

// The analyzers the simulator gives converter n of the site.
QList<int> siteAnalyzers(int number)
{
    QList<int> range;
    for (int unit = 1; unit <= Units; ++unit)
        range.append(unit);
    return sim::siteAnalyzers(number, AnalyzersEach, range);
}

double median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? 0.0 : n % 2 ? double(values[n / 2]) : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(u' ', 0, 2)
                                          : QStringLiteral("unknown");
}

QStringList joined(const QList<int>& numbers)
{
    QStringList texts;
    for (const int number : numbers)
        texts.append(QString::number(number));
    return texts;
}

// Each exchange's time, from its start to its end, by converter.
class ExchangeTimes
{
public:
    explicit ExchangeTimes(ToolState& toolState)
    {
        m_connections.append(QObject::connect(&toolState, &ToolState::exchangeStarted,
                                              [this](qint64 id) { m_clocks[id].start(); }));
        m_connections.append(QObject::connect(&toolState, &ToolState::exchangeFinished,
                                              [this](qint64 id) { m_ms[id] = m_clocks[id].elapsed(); }));
    }
    ~ExchangeTimes()
    {
        for (const QMetaObject::Connection& connection : std::as_const(m_connections))
            QObject::disconnect(connection);
    }

    double totalMs() const
    {
        double total = 0;
        for (const qint64 ms : m_ms)
            total += double(ms);
        return total;
    }

    // The mean of the converters that answered and of those that did not.
    QString summary(const ConverterView& view) const
    {
        QList<qint64> answered;
        QList<qint64> silent;
        for (auto each = m_ms.cbegin(); each != m_ms.cend(); ++each) {
            const bool connected = view.value(view.positionOfId(each.key()), ConverterColumn::Status).toString()
                == QStringLiteral("Connected");
            (connected ? answered : silent).append(each.value());
        }
        const auto mean = [](const QList<qint64>& values) {
            return values.isEmpty() ? 0.0 : std::accumulate(values.begin(), values.end(), 0.0) / values.size();
        };
        return QStringLiteral("%1 reads answered, %2 ms each on average; %3 not, %4 ms each")
            .arg(answered.size())
            .arg(mean(answered), 0, 'f', 1)
            .arg(silent.size())
            .arg(mean(silent), 0, 'f', 0);
    }

private:
    QHash<qint64, QElapsedTimer> m_clocks;
    QHash<qint64, qint64> m_ms;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace

class WindowFastBench : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void getConfigParallelOfAThousandConverters();
    void findAnalyzersOnSixtyFourConverters();

private:
    qint64 runCommandLine(const QStringList& extra, QHash<QString, QString>& statusByMac);
    // Triggers the command and waits for the commands to come back, the grids repainted
    // and the progress window closed; the milliseconds from the trigger to then, or from
    // where beforeTrigger starts the clock (a command that opens a dialog first).
    qint64 runToTheEnd(ToolFixture& tool, QAction* command, const char* progressName,
                       const std::function<void(QElapsedTimer&)>& beforeTrigger = {});

    QTemporaryDir m_settingsFolder;
};

void WindowFastBench::initTestCase()
{
    qputenv("OSTRIK_SIMULATOR", environmentOr("OSTRIK_SIMULATOR", OSTRIK_DEFAULT_SIMULATOR).toLocal8Bit());
    qputenv("OSTRIK_FRESH_REGISTRY",
            environmentOr("OSTRIK_FRESH_REGISTRY", OSTRIK_DEFAULT_FRESH_REGISTRY).toLocal8Bit());
    OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK();
    QVERIFY2(site().count >= SiteConverters, "run it with testnet.sh --site 1000");
    // The search's remembered choices go to a scratch store, not the user's.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsFolder.path());
}

qint64 WindowFastBench::runCommandLine(const QStringList& extra, QHash<QString, QString>& statusByMac)
{
    QTemporaryDir folder;
    const QString result = folder.filePath(QStringLiteral("site.csv"));
    QProcess scan;
    scan.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    scan.start(environmentOr("OSTRIK_SCAN_PROGRAM", OSTRIK_DEFAULT_SCAN_PROGRAM),
               QStringList{"--from", toolIp(), "--config", "--parallel", QString::number(CommandLineLanes), "--pace",
                           "fast", "--format", "csv", "--output", result, "--quiet"}
                   + extra);
    if (!scan.waitForFinished(120000) || scan.exitStatus() != QProcess::NormalExit || scan.exitCode() != 0)
        return -1;
    const qint64 tookMs = clock.elapsed();
    QFile file(result);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const CsvReading csv = readCsv(file.readAll());
    if (!csv.error.isEmpty() || csv.records.isEmpty())
        return -1;
    const QStringList header = csv.records.first();
    const qsizetype macColumn = header.indexOf(QStringLiteral("mac"));
    const qsizetype statusColumn = header.indexOf(QStringLiteral("status"));
    statusByMac.clear();
    for (const QStringList& record : csv.records.mid(1))
        statusByMac.insert(record.value(macColumn), record.value(statusColumn));
    return tookMs;
}

qint64 WindowFastBench::runToTheEnd(ToolFixture& tool, QAction* command, const char* progressName,
                                    const std::function<void(QElapsedTimer&)>& beforeTrigger)
{
    TfMain& window = *tool.program->fMain();
    const MainForm form(window);
    auto* progress = window.findChild<QDialog*>(QString::fromLatin1(progressName));
    if (!progress)
        return -1;
    QElapsedTimer clock;
    qint64 shownMs = -1;
    // Once the commands are back, the grid in view is painted with the rows as they are
    // now (the frozen picture's reset included) and the progress window has closed.
    const QMetaObject::Connection onEnd = connect(
        &tool.program->toolState(), &ToolState::commandsEnabledChanged, this, [&](bool enabled) {
            if (!enabled)
                return;
            QMetaObject::invokeMethod(
                this,
                [&] {
                    for (QTableView* grid : {form.DBGrid3, form.DBGrid4}) {
                        if (grid->isVisible())
                            grid->viewport()->repaint();
                    }
                    if (!progress->isVisible())
                        shownMs = clock.elapsed();
                },
                Qt::QueuedConnection);
        });
    if (beforeTrigger)
        beforeTrigger(clock);
    else
        clock.start();
    command->trigger();
    [&] { QTRY_VERIFY_WITH_TIMEOUT(shownMs >= 0, 600000); }();
    disconnect(onEnd);
    return shownMs;
}

void WindowFastBench::getConfigParallelOfAThousandConverters()
{
    const Site site = ostrik::site();
    QStringList silentAt;
    QStringList silentAddresses;
    for (int number = SilentEvery; number <= SiteConverters; number += SilentEvery) {
        silentAt.append(QString::number(number));
        silentAddresses.append(site.address(number));
    }
    const int answering = SiteConverters - int(silentAt.size());
    SimulatorProcess converters(site.host,
                                site.arguments(SiteConverters, {"--tcp-at", QStringLiteral("silent:") + silentAt.join(u',')}),
                                60000);
    QVERIFY2(converters.isReady(), qPrintable(converters.errorText()));
    QVERIFY(silenceAddresses(site.host.ns, silentAddresses));

    // The silence is ended whatever fails, so that the search below reaches every address.
    const auto endSilence = qScopeGuard([&] { QVERIFY(endSiteSilence(site.host.ns)); });

    QList<qint64> windowMs;
    qint64 wideOnLanesMs = -1;
    QList<qint64> defaultWaitMs;
    QList<qint64> waitOneMs;
    QHash<QString, QString> commandLineStatus;
    for (int round = 1; round <= Rounds; ++round) {
        const QString loadBefore = loadAverage();
        QHash<QString, QString> defaultWaitStatus;
        defaultWaitMs.append(runCommandLine({}, defaultWaitStatus));
        QCOMPARE(defaultWaitStatus.size(), SiteConverters);
        waitOneMs.append(runCommandLine({"--wait", "1"}, commandLineStatus));
        QCOMPARE(commandLineStatus, defaultWaitStatus);
        QVERIFY(defaultWaitMs.last() > 0 && waitOneMs.last() > 0);

        // A window of its own each round: after its scan it keeps the discovery port bound.
        ToolFixture tool;
        QCOMPARE(tool.start(), 0);
        pressScanAndWait(tool);
        ConverterView& view = tool.program->dm().converters();
        QCOMPARE(view.rowCount(), SiteConverters);
        auto* command = tool.program->fMain()->findChild<QAction*>(QStringLiteral("actGetConfigParallel"));
        QVERIFY(command && command->isEnabled());
        QSet<qint64> idsBefore;
        for (int row = 0; row < view.rowCount(); ++row)
            idsBefore.insert(view.value(row, ConverterColumn::ID).toLongLong());

        QElapsedTimer readClock;
        qint64 readsEndedMs = -1;
        const QMetaObject::Connection onReadsEnded
            = connect(&tool.program->toolState().parallelPoll(), &ParallelPoll::finished, this,
                      [&] { readsEndedMs = readClock.elapsed(); });
        ExchangeTimes exchanges(tool.program->toolState());
        readClock.start();
        windowMs.append(runToTheEnd(tool, command, "dlgGetConfigParallel"));
        disconnect(onReadsEnded);
        qInfo("round %d: the last read ended after %lld ms; %s; their sum over %d lanes %.0f ms", round, readsEndedMs,
              qPrintable(exchanges.summary(view)), DefaultLanes, exchanges.totalMs() / DefaultLanes);
        QVERIFY(windowMs.last() > 0);
        QVERIFY(tool.messages.isEmpty());
        QCOMPARE(tool.program->toolState().parallelPoll().done(), SiteConverters);

        // The same converters, each "Connected" exactly where the command line read it so.
        QCOMPARE(view.rowCount(), SiteConverters);
        int connected = 0;
        for (int row = 0; row < view.rowCount(); ++row) {
            QVERIFY(idsBefore.contains(view.value(row, ConverterColumn::ID).toLongLong()));
            const QString mac = view.value(row, ConverterColumn::MacAddress).toString();
            const bool windowConnected = view.value(row, ConverterColumn::Status).toString() == "Connected";
            QVERIFY2(commandLineStatus.contains(mac), qPrintable(mac));
            QCOMPARE(windowConnected, commandLineStatus.value(mac) == QStringLiteral("Connected"));
            connected += windowConnected ? 1 : 0;
        }
        QCOMPARE(connected, answering);
        // The grid shows what the view holds.
        QCOMPARE(MainForm(*tool.program->fMain()).DBGrid3->model()->rowCount(), SiteConverters);
        // The same reads on as many lanes as the command line's, without the window's
        // command: the workflow alone, the view held still as the command holds it.
        if (round == Rounds) {
            ParallelPoll wide(view, CommandLineLanes);
            QSignalSpy wideFinished(&wide, &ParallelPoll::finished);
            QElapsedTimer wideClock;
            wideClock.start();
            view.freeze();
            wide.begin();
            QVERIFY(wideFinished.wait(60000));
            view.unfreeze();
            wideOnLanesMs = wideClock.elapsed();
            QCOMPARE(wide.done(), SiteConverters);
        }
        qInfo("round %d: window %lld ms; ostrik-scan --pace fast %lld ms, with --wait 1 %lld ms; load %s before, %s "
              "after",
              round, windowMs.last(), defaultWaitMs.last(), waitOneMs.last(), qPrintable(loadBefore),
              qPrintable(loadAverage()));
    }

    const double window = median(windowMs);
    qInfo("Get Config (Parallel) of %d answering and %d silent converters on %d lanes: median %.0f ms", answering,
          SiteConverters - answering, DefaultLanes, window);
    qInfo("ostrik-scan --config --parallel %d --pace fast: median %.0f ms, window ratio %.2f (goal at most %.1f)",
          CommandLineLanes, median(defaultWaitMs), window / median(defaultWaitMs), ParallelGoal);
    qInfo("the same with --wait 1: median %.0f ms, window ratio %.2f", median(waitOneMs), window / median(waitOneMs));
    qInfo("the window's reads on %d lanes (ParallelPoll alone, last round): %lld ms, ratio %.2f to --wait 1",
          CommandLineLanes, wideOnLanesMs, wideOnLanesMs / median(waitOneMs));
}

void WindowFastBench::findAnalyzersOnSixtyFourConverters()
{
    const Site site = ostrik::site();
    SimulatorProcess converters(site.host,
                                site.arguments(SearchConverters,
                                               {"--mac", FirstMac, "--modbus", "tcp", "--modbus-per-converter",
                                                QString::number(AnalyzersEach), "--modbus-range",
                                                QStringLiteral("1-%1").arg(Units), "--modbus-absent", "silent"}),
                                60000);
    QVERIFY2(converters.isReady(), qPrintable(converters.errorText()));
    const AnalyzerSearchChoices choices{QStringLiteral("1-%1").arg(Units), ProbeSettings::DefaultUnitTimeoutMs,
                                        QStringLiteral("tcp")};
    choices.remember();

    ToolFixture tool;
    QCOMPARE(tool.start(), 0);
    pressScanAndWait(tool);
    ConverterView& view = tool.program->dm().converters();
    QCOMPARE(view.rowCount(), SearchConverters);
    TfMain& window = *tool.program->fMain();
    const MainForm form(window);
    QVERIFY(runToTheEnd(tool, window.findChild<QAction*>("actGetConfigParallel"), "dlgGetConfigParallel") > 0);

    // Converter n of the site is the one at the site's n-th address.
    const auto siteNumber = [&](int row) {
        return int(QHostAddress(view.value(row, ConverterColumn::IPAddressAct).toString()).toIPv4Address()
                   - QHostAddress(site.host.ip).toIPv4Address())
            + 1;
    };
    // Converters whose numbers were not found exactly, each told.
    const auto wrongFindings = [&](const QList<int>& rows) {
        int wrong = 0;
        for (const int row : rows) {
            const QString expected = joined(siteAnalyzers(siteNumber(row))).join(QStringLiteral(", "));
            const QString found = view.value(row, ConverterColumn::MODBUSDisc).toString();
            if (found != expected) {
                ++wrong;
                qWarning("converter %d: found \"%s\", has %s", siteNumber(row), qPrintable(found), qPrintable(expected));
            }
        }
        return wrong;
    };
    const auto allRows = [&] {
        QList<int> rows;
        for (int row = 0; row < view.rowCount(); ++row)
            rows.append(row);
        return rows;
    };
    const auto clearFound = [&] {
        for (int row = 0; row < view.rowCount(); ++row)
            view.editAndStoreById(view.value(row, ConverterColumn::ID).toLongLong(),
                                  {{ConverterColumn::MODBUSDisc, QVariant()}});
    };

    // One converter alone, the highlighted one.
    form.DBGrid3->setCurrentIndex(form.DBGrid3->model()->index(0, 1));
    const qint64 oneId = view.currentId();
    const QString loadBeforeOne = loadAverage();
    const qint64 oneMs = runToTheEnd(tool, window.findChild<QAction*>("actFindAnalyzersHere"), "dlgFindAnalyzers");
    QVERIFY(oneMs > 0);
    QVERIFY(tool.messages.isEmpty());
    QCOMPARE(tool.program->toolState().analyzerSearch().total(), 1);
    const int wrongOne = wrongFindings({view.positionOfId(oneId)});
    const QString loadAfterOne = loadAverage();

    // All 64 through "Find Analyzers...", the choices confirmed as remembered; timed from Find.
    clearFound();
    const QString loadBeforeAll = loadAverage();
    StallProbe stalls(std::chrono::milliseconds(5));
    stalls.start();
    const qint64 allMs = runToTheEnd(
        tool, window.findChild<QAction*>("actFindAnalyzersChoose"), "dlgFindAnalyzers", [&](QElapsedTimer& clock) {
            QTimer::singleShot(0, this, [&clock] {
                auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                if (!dialog || dialog->objectName() != QStringLiteral("dlgAnalyzerSearch"))
                    return;
                QCOMPARE(dialog->findChild<QLineEdit*>("eNumbers")->text(), QStringLiteral("1-%1").arg(Units));
                QCOMPARE(dialog->findChild<QComboBox*>("cbFraming")->currentText(), QStringLiteral("tcp"));
                clock.start();
                dialog->findChild<QPushButton*>("bFind")->click();
            });
        });
    QVERIFY(allMs > 0);
    QVERIFY(tool.messages.isEmpty());
    QCOMPARE(tool.program->toolState().analyzerSearch().total(), SearchConverters);
    stalls.stop();
    const int wrongAll = wrongFindings(allRows());
    const QString loadAfterAll = loadAverage();

    // The same workflow with one lane for each converter, beside the window.
    clearFound();
    AnalyzerSearch wide(view, SearchConverters);
    QSignalSpy wideFinished(&wide, &AnalyzerSearch::finished);
    QElapsedTimer wideClock;
    wideClock.start();
    wide.begin(wide.targets(), *choices.settings());
    QVERIFY(wideFinished.wait(600000));
    const qint64 wideMs = wideClock.elapsed();
    const int wrongWide = wrongFindings(allRows());

    const int lanes = ToolState::AnalyzerLanes;
    qInfo("Find Analyzers on This Converter, numbers 1-%d: %lld ms (load %s before, %s after)", Units, oneMs,
          qPrintable(loadBeforeOne), qPrintable(loadAfterOne));
    qInfo("Find Analyzers... over %d converters on the window's %d lanes (%d rounds): %lld ms, ratio %.2f to one "
          "converter (goal at most %.1f; load %s before, %s after)",
          SearchConverters, lanes, (SearchConverters + lanes - 1) / lanes, allMs, double(allMs) / oneMs, SearchGoal,
          qPrintable(loadBeforeAll), qPrintable(loadAfterAll));
    qInfo("the window's longest event-loop stall during that search: %lld ms beyond the probe's %lld ms",
          stalls.worstMs(), stalls.periodMs());
    qInfo("the same search workflow on %d lanes: %lld ms, ratio %.2f to one converter (load %s after)",
          SearchConverters, wideMs, double(wideMs) / oneMs, qPrintable(loadAverage()));
    qInfo("converters not found exactly: %d of 1 alone, %d of %d in the window, %d of %d on %d lanes", wrongOne,
          wrongAll, SearchConverters, wrongWide, SearchConverters, SearchConverters);
    QCOMPARE(wrongOne + wrongAll + wrongWide, 0);
}

QTEST_MAIN(WindowFastBench)
#include "window_fast_bench.moc"
