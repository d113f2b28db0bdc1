// Completing the register in the window, on a large site (offscreen):
//  - "Import Register..." of 10,000 converters and 50,000 analyzers from two CSV files
//    into an empty registry, from the files chosen to the grids showing the result (the
//    review answered at once), against the same import by ostrik-registry from its start
//    to its end; with the window's longest event-loop stall and the transactions written;
//  - "Register All Found Analyzers" over 1,000 converters with 3 numbers each that
//    answered and that no row registers: from OK in the review to the grids showing the
//    3,000 new rows.
//
// The tool binds its start-up port, so it runs in a network namespace of its own:
//   unshare -n -- build/bench/register_window_bench [--runs N]

#include "StallProbe.h"
#include "ToolFixture.h"

#include "AnalyzerView.h"
#include "ConverterView.h"
#include "Sqlite.h"
#include "data.h"
#include "uMain.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

// These counts fix the size of both halves of the benchmark: 10,000 converters times 5 analyzers
// gives the 50,000 analyzer rows of the import, and 1,000 converters are seeded for the
// registration.
constexpr int SiteConverters = 10000;
constexpr int AnalyzersEach = 5;
constexpr int FoundConverters = 1000;
constexpr auto ProbePeriod = std::chrono::milliseconds(5);

// SQLite calls this hook at each commit on the connection. It must return 0, because any other
// value turns the commit into a rollback.
int countCommit(void* commits)
{
    ++*static_cast<int*>(commits);
    return 0;
}

// Puts the number in the last three octets, so 300 (0x12C) gives 02-10-00-00-01-2C. The texts stay
// distinct below 2^24.
QString macOf(int converter)
{
    return QString::asprintf("02-10-00-%02X-%02X-%02X", converter >> 16, (converter >> 8) & 0xff, converter & 0xff);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Opening truncates an existing file. A short write counts as a failure too, since a cut-off
    // CSV file would make both imports measure less work.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The two files as the import benchmark writes them.
void writeSite(const QString& converters, const QString& analyzers)
{
    QByteArray c = "mac,ip,name,port,serial\r\n";
    QByteArray a = "converter_mac,modbus_no,name,ctrf,description\r\n";
    for (int n = 0; n < SiteConverters; ++n) {
        const QByteArray mac = macOf(n).toLatin1();
        c += mac
            + QString::asprintf(",10.1.%d.%d,\"PUMP-%05d, hall %d\",502,\"9.600,8,N,1\"\r\n", n / 250, n % 250 + 1, n, n % 7)
                  .toLatin1();
        // An analyzer row repeats its converter's MAC, which is what ties the two files together.
        // The numbers 1 to 5 are unique within a converter.
        for (int k = 1; k <= AnalyzersEach; ++k)
            a += mac + QString::asprintf(",%d,Analyzer %d-%d,100/5,feeder %d on the north side\r\n", k, n, k, k).toLatin1();
    }
    writeFile(converters, c);
    writeFile(analyzers, a);
}

// Runs `answer` once the modal window of that object name is shown.
void whenShown(const QString& objectName, std::function<void(QWidget*)> answer)
{
    // This must be called before the dialog is opened: a modal dialog holds its caller in a nested
    // event loop, and only a timer already running can act from inside it.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, objectName, answer] {
        QWidget* shown = QApplication::activeModalWidget();
        if (!shown || !shown->isVisible() || shown->objectName() != objectName)
            return;
        // Stopped before the answer runs, because the answer may open another dialog whose event
        // loop would fire this timer again. deleteLater() leaves the timer, and the lambda with
        // its captures, alive until control is back in the loop that fired it.
        poll->stop();
        poll->deleteLater();
        answer(shown);
    });
    poll->start(1);
}

// The dialog must have a button of this object name, as the result of findChild() is used
// directly. The button's directly connected slots run before click() returns.
void click(QWidget* dialog, const char* name)
{
    dialog->findChild<QPushButton*>(QString::fromLatin1(name))->click();
}

// The results of one run. registerAllFound() leaves the idle stall, the stall's end and the review
// time at 0.
struct Figures
{
    double ms = 0;      // the measured span
    double stallMs = 0; // the window's longest stall beyond the probe's period
    double idleStallMs = 0; // the same over a second of the idle window just before: the machine's share
    double stallEndMs = 0;  // when the longest stall ended, since the start
    double reviewMs = 0;    // when the review was shown, since the start
    int commits = 0;
    int converters = 0; // rows the views show afterwards
    int analyzers = 0;
};

// Measures one import through the window. Triggering the action shows the file dialog, whose
// answer fills in the paths and starts the clock; the review's answer then applies it. The clock
// is read after trigger() returns, so the figure holds only while the action runs its dialogs
// inside that call.
Figures windowImport(const QString& converters, const QString& analyzers)
{
    ToolFixture tool;
    if (tool.start() != 0)
        qFatal("the tool did not start");
    QWidget* window = tool.program->fMain();
    if (!QTest::qWaitForWindowExposed(window))
        qFatal("the window was not shown");
    Figures figures;
    sqlite3_commit_hook(tool.program->dm().database().handle(), countCommit, &figures.commits);
    StallProbe probe(ProbePeriod);
    probe.start();
    QTest::qWait(1000);
    probe.stop();
    // Copied out here because the same probe is started again for the import.
    figures.idleStallMs = double(probe.worstMs());
    QElapsedTimer timer;
    whenShown(QStringLiteral("fImportRegister"), [&](QWidget* files) {
        files->findChild<QLineEdit*>(QStringLiteral("eConvertersFile"))->setText(converters);
        files->findChild<QLineEdit*>(QStringLiteral("eAnalyzersFile"))->setText(analyzers);
        // Armed before bGo is clicked, since that click may not return until the review is closed.
        whenShown(QStringLiteral("fChangeReview"), [&](QWidget* review) {
            figures.reviewMs = timer.nsecsElapsed() / 1e6;
            click(review, "bApply");
        });
        // Filling in the two paths stays outside the measured span.
        probe.start();
        timer.start();
        click(files, "bGo");
    });
    window->findChild<QAction*>(QStringLiteral("actImportRegister"))->trigger();
    QApplication::processEvents(); // the grids take the rows
    figures.ms = timer.nsecsElapsed() / 1e6;
    probe.stop();
    figures.stallMs = double(probe.worstMs());
    figures.stallEndMs = double(probe.worstEndMs());
    figures.converters = tool.program->dm().converters().rowCount();
    figures.analyzers = tool.program->dm().analyzers().rowCount();
    return figures;
}

// Times the command-line import as a whole process, its start included. The registry file is made
// before the clock starts.
double programImport(const QString& program, const QString& folder, const QString& converters, const QString& analyzers)
{
    const QString registry = makeRegistryFile(folder);
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, {"import", registry, "--converters", converters, "--analyzers", analyzers});
    // waitForFinished() also returns false when the program cannot be started, so that ends the
    // benchmark like a time-out of five minutes or a non-zero exit code.
    if (!process.waitForFinished(300000) || process.exitCode() != 0)
        qFatal("ostrik-registry import failed: %s", process.readAllStandardError().constData());
    const double ms = timer.nsecsElapsed() / 1e6;
    QFile::remove(registry);
    return ms;
}

Figures registerAllFound()
{
    // The recursive query counts i from 1 to 1000, and i = 1000 gets the MAC 02-20-00-00-03-E8.
    // arg() replaces only the lowest-numbered marker, %1, which leaves the %02X for SQLite's
    // printf; a second arg() would take them for markers.
    QString sql = QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) "
                                 "insert into converter (ID, MacAddress, DeviceNameReg) "
                                 "select i, printf('02-20-00-00-%02X-%02X', i >> 8, i & 255), 'Converter ' || i from n;")
                      .arg(FoundConverters);
    ToolFixture tool(ToolFixture::Registry::Fresh, sql);
    if (tool.start() != 0)
        qFatal("the tool did not start");
    QWidget* window = tool.program->fMain();
    if (!QTest::qWaitForWindowExposed(window))
        qFatal("the window was not shown");
    // What an analyzer search found in this run: 1-3 behind every converter.
    tool.program->dm().database().execute(QStringLiteral("update converter set MODBUSDisc='1-3'"));
    // The update above went straight to the database, so the view has to read the rows again
    // before the action uses them.
    tool.program->dm().converters().reload();
    Figures figures;
    // Set after the update, so that the preparation is not counted among the transactions.
    sqlite3_commit_hook(tool.program->dm().database().handle(), countCommit, &figures.commits);
    StallProbe probe(ProbePeriod);
    QElapsedTimer timer;
    // The clock starts at the click on OK, so the work of building the review is left out, unlike
    // in windowImport().
    whenShown(QStringLiteral("fChangeReview"), [&](QWidget* review) {
        probe.start();
        timer.start();
        click(review, "bApply");
    });
    window->findChild<QAction*>(QStringLiteral("actRegisterAllFoundAnalyzers"))->trigger();
    QApplication::processEvents();
    figures.ms = timer.nsecsElapsed() / 1e6;
    probe.stop();
    figures.stallMs = double(probe.worstMs());
    figures.converters = tool.program->dm().converters().rowCount();
    figures.analyzers = tool.program->dm().analyzers().rowCount();
    return figures;
}

// Sorts its own copy, so the caller's list keeps the order of the runs. An even count gives the
// upper of the two middle values: 10, 20, 30, 40 gives 30.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    // Has to come before QApplication is constructed, which picks the platform plugin. A platform
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("OSTRIK_FRESH_REGISTRY",
            qEnvironmentVariable("OSTRIK_FRESH_REGISTRY", OSTRIK_DEFAULT_FRESH_REGISTRY).toLocal8Bit());
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption runsOption("runs", "Runs of each (default 5); the medians are reported.", "N", "5");
    parser.addOption(runsOption);
    parser.process(application);
    // Text that is not a number converts to 0, so "--runs abc" makes one run. At least one run
    // also keeps the lists non-empty for the max_element() calls below, whose results are
    // dereferenced.
    const int runs = std::max(1, parser.value(runsOption).toInt());
    if (!bringLoopbackUp()) {
        std::fprintf(stderr, "register_window_bench: run it in a network namespace of its own: unshare -n -- %s\n", argv[0]);
        return 2;
    }
    const QString program = qEnvironmentVariable("OSTRIK_REGISTRY_PROGRAM", OSTRIK_DEFAULT_REGISTRY_PROGRAM);

    QTemporaryDir folder;
    const QString converters = folder.filePath(QStringLiteral("converters.csv"));
    const QString analyzers = folder.filePath(QStringLiteral("analyzers.csv"));
    // Written once, so that every run of both imports reads the same two files.
    writeSite(converters, analyzers);

    QList<double> windowMs, programMs, stalls, idleStalls, foundMs, foundStalls;
    // The row and transaction counts printed at the end come from the last run alone, while the
    // times are medians over all runs.
    Figures last, lastFound;
    for (int run = 0; run < runs; ++run) {
        last = windowImport(converters, analyzers);
        std::printf("run %d: Import Register... %.0f ms, longest stall %.0f ms ending at %.0f ms (the review shown at "
                    "%.0f ms)\n",
                    run + 1, last.ms, last.stallMs, last.stallEndMs, last.reviewMs);
        windowMs.append(last.ms);
        stalls.append(last.stallMs);
        idleStalls.append(last.idleStallMs);
        // A new folder for each run, removed with its contents at the end of the iteration.
        QTemporaryDir programFolder;
        programMs.append(programImport(program, programFolder.path(), converters, analyzers));
        lastFound = registerAllFound();
        foundMs.append(lastFound.ms);
        foundStalls.append(lastFound.stallMs);
    }
    const double window = median(windowMs);
    const double byProgram = median(programMs);
    // The ratio is that of the two medians, not the median of each run's ratio.
    std::printf("Import Register..., %d converters and %d analyzers: %.0f ms in the window vs %.0f ms by ostrik-registry, "
                "ratio %.2f (goal <= 1.5); window stall: longest %.0f ms, median of runs %.0f ms (goal <= 100); "
                "idle window over 1 s before it: longest %.0f ms, median %.0f ms; "
                "%d transaction(s); the views show %d converters and %d analyzers\n",
                SiteConverters, SiteConverters * AnalyzersEach, window, byProgram, window / byProgram,
                *std::max_element(stalls.cbegin(), stalls.cend()), median(stalls),
                *std::max_element(idleStalls.cbegin(), idleStalls.cend()), median(idleStalls), last.commits, last.converters,
                last.analyzers);
    std::printf("Register All Found Analyzers, %d converters x 3 numbers: %.0f ms from OK to the grids (goal <= 500); "
                "window stall %.0f ms; %d transaction(s); the view shows %d analyzers\n",
                FoundConverters, median(foundMs), median(foundStalls), lastFound.commits, lastFound.analyzers);
    std::printf("runs: %d; load: ", runs);
    // Where this file cannot be opened, the load is left blank and the figures above still stand.
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (loadavg.open(QIODevice::ReadOnly))
        std::printf("%s", loadavg.readAll().constData());
    return 0;
}
