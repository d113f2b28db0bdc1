// The tool's start-up on a large site against start-up on an empty registry: from
// launching the program to its main window painted (offscreen), with a registry of
// 10,000 converters and 50,000 analyzers and with a fresh one; and the resident memory
// of the tool once its window is shown, in both cases. Each start is a process of its
// own, on a fresh copy of its registry file.
//
// The tool binds its start-up port, so it runs in a network namespace of its own:
//   unshare -n -- build/bench/startup_bench [--runs N]

#include "OwnNamespace.h"
#include "RegistryFile.h"

#include "Program.h"
#include "uMain.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

// The report prints these two counts, but the SQL in fillSite has 10000 and 50000 written out,
// also in its % 10000, so the figures must be changed together.
constexpr int SiteConverters = 10000;
constexpr int SiteAnalyzers = 50000;
constexpr const char* ChildOption = "--start-tool-in";

void check(sqlite3* db, int result)
{
    if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW)
        qFatal("sqlite: %s", sqlite3_errmsg(db));
}

// Converters with every column filled, as a run leaves them, and analyzers spread over them.
void fillSite(const QString& path)
{
    sqlite3* db = nullptr;
    check(db, sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr));
    check(db, sqlite3_exec(db, "begin", nullptr, nullptr, nullptr));
    // The odd multiplier keeps the low 32 bits of the product different for each i, so no two
    // converters share a MAC: i = 1 gives 00-1A-9E-37-79-B1. The address carries i in its last two
    // bytes: i = 10000 gives 10.0.39.16.
    check(db,
          sqlite3_exec(db,
                       "with recursive n(i) as (select 1 union all select i + 1 from n where i < 10000)"
                       " insert into converter select i, printf('00-1A-%02X-%02X-%02X-%02X', (i * 2654435761 >> 24)"
                       " & 255, (i * 2654435761 >> 16) & 255, (i * 2654435761 >> 8) & 255, i * 2654435761 & 255),"
                       " 'Reg' || i, 'Act' || i, '192.168.0.1', printf('10.0.%d.%d', i / 256, i % 256), 1,"
                       " '9.600,8,N,1', '9.600,8,N,1', 502, 502, '', 'Connected' from n",
                       nullptr, nullptr, nullptr));
    // 31 and 10000 have no common factor, so each converter gets exactly five analyzers, with five
    // different numbers from 1 to 247. Converter 32 gets i = 1, 10001, 20001, 30001 and 40001,
    // numbered 2, 122, 242, 115 and 235.
    check(db,
          sqlite3_exec(db,
                       "with recursive n(i) as (select 1 union all select i + 1 from n where i < 50000)"
                       " insert into analyzer select i, 1 + (i * 31) % 10000, 'Meter' || i, i % 247 + 1, '100/5',"
                       " '100/5', 'feeder ' || (i % 40) from n",
                       nullptr, nullptr, nullptr));
    check(db, sqlite3_exec(db, "commit", nullptr, nullptr, nullptr));
    sqlite3_close(db);
}

// Reads the calling process's own figure, so it has to run in the child; -1 means it could not be
// read.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Notes the first paint of anything in the main window.
class FirstPaint : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Installed on the application, the filter sees events before their receivers do, so the
        // flag is set just ahead of the painting. A child widget counts through window(), while a
        // separate dialog is its own window and does not.
        if (event->type() == QEvent::Paint) {
            if (const auto* widget = qobject_cast<QWidget*>(watched); widget && qobject_cast<TfMain*>(widget->window()))
                painted = true;
        }
        return false;
    }
};

// The child: the tool itself, in the folder that holds its registry file.
int startTool(int argc, char* argv[], const QString& folder)
{
    // Started ahead of QApplication, so the time in the program includes Qt's own set-up but not
    // the loading of the process.
    QElapsedTimer sinceMain;
    sinceMain.start();
    if (!QDir::setCurrent(folder))
        return 2;
    QApplication application(argc, argv);
    FirstPaint firstPaint;
    // The filter must be in place before the program starts, or the first paint could pass unseen
    // and the loop below would go on waiting.
    application.installEventFilter(&firstPaint);
    Program program;
    if (program.start() != 0)
        return 1;
    while (!firstPaint.painted)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents(); // the paint that began is done
    std::printf("shown %lld %lld\n", sinceMain.elapsed(), residentKiB());
    // Standard output is a pipe here and therefore buffered; without the flush the line would
    // reach launch() only at exit, and the tool's shutdown would count as start-up.
    std::fflush(stdout);
    return 0;
}

struct Start
{
    double launchMs = 0; // from launching the process to the window painted
    double inProcessMs = 0;
    qint64 residentKiB = 0;
};

std::optional<Start> launch(const QString& program, const QString& registry, const QString& folder)
{
    // QFile::copy does not overwrite, so the file of the previous start has to go first.
    QFile::remove(QDir(folder).filePath(QStringLiteral("Data.db")));
    if (!QFile::copy(registry, QDir(folder).filePath(QStringLiteral("Data.db"))))
        qFatal("cannot copy the registry file");
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    tool.start(program, {QString::fromLatin1(ChildOption), folder});
    // Blocks until a whole line is there; the wait fails when the child ends or stays silent for
    // 60 s. Only the first line is read, so other output ahead of "shown" makes the start count as
    // failed.
    while (!tool.canReadLine() && tool.waitForReadyRead(60000)) { }
    const double launchMs = double(timer.nsecsElapsed()) / 1e6;
    const QList<QByteArray> words = tool.readLine().trimmed().split(' ');
    // The child must be gone before the next start, which binds the same port; the time was
    // already taken above.
    tool.waitForFinished(60000);
    if (words.size() != 3 || words[0] != "shown")
        return std::nullopt;
    return Start{launchMs, words[1].toDouble(), words[2].toLongLong()};
}

// Sorts its own copy. Seven values give the fourth smallest, an even count the upper of the middle
// two; the list must not be empty, which at least one run ensures.
template <typename Value>
Value median(QList<Value> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Has to come before the parser, which would reject the option, and before QCoreApplication,
    // since the child creates a QApplication and a process can hold only one.
    if (argc == 3 && qstrcmp(argv[1], ChildOption) == 0)
        return startTool(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption runsOption("runs", "Starts of each kind; the median is kept (default 7).", "N", "7");
    parser.addOption(runsOption);
    parser.process(application);
    // Text that is not a number converts to 0, and so gives one run.
    const int runs = std::max(1, parser.value(runsOption).toInt());
    if (!bringLoopbackUp()) {
        std::fprintf(stderr, "startup_bench: run it in a network namespace of its own: unshare -n -- %s\n", argv[0]);
        return 2;
    }

    qputenv("OSTRIK_FRESH_REGISTRY",
            qEnvironmentVariable("OSTRIK_FRESH_REGISTRY", OSTRIK_DEFAULT_FRESH_REGISTRY).toLocal8Bit());
    // The finished registries stay in files, and each start gets a copy in work, so what the tool
    // writes does not carry over to later starts.
    QTemporaryDir files, work;
    for (const char* kind : {"empty", "site"})
        QDir(files.path()).mkpath(QLatin1String(kind));
    const QString empty = makeRegistryFile(QDir(files.path()).filePath(QStringLiteral("empty")));
    const QString site = makeRegistryFile(QDir(files.path()).filePath(QStringLiteral("site")));
    fillSite(site);

    const QString program = QCoreApplication::applicationFilePath();
    QList<double> emptyMs, siteMs, emptyInMs, siteInMs;
    QList<qint64> emptyKiB, siteKiB;
    for (int run = 0; run < runs; ++run) {
        // The two kinds alternate, so a slow drift in the machine's load touches both medians
        // alike.
        const std::optional<Start> a = launch(program, empty, work.path());
        const std::optional<Start> b = launch(program, site, work.path());
        if (!a || !b) {
            std::fprintf(stderr, "startup_bench: the tool did not start\n");
            return 1;
        }
        emptyMs.append(a->launchMs);
        emptyInMs.append(a->inProcessMs);
        emptyKiB.append(a->residentKiB);
        siteMs.append(b->launchMs);
        siteInMs.append(b->inProcessMs);
        siteKiB.append(b->residentKiB);
    }
    std::printf("start-up to the window shown, median of %d starts each:\n", runs);
    std::printf("  empty registry: %.0f ms from launch (%.0f ms in the program), %lld KiB resident\n", median(emptyMs),
                median(emptyInMs), median(emptyKiB));
    std::printf("  %d converters and %d analyzers: %.0f ms from launch (%.0f ms in the program), %lld KiB resident\n",
                SiteConverters, SiteAnalyzers, median(siteMs), median(siteInMs), median(siteKiB));
    // Ratios of the medians, not medians of per-run ratios: 300 ms against 250 ms prints 1.20. The
    // goal is only printed; the exit code is 0 even when it is missed.
    std::printf("  ratio %.2f from launch (goal <= 1.2), %.2f in the program\n", median(siteMs) / median(emptyMs),
                median(siteInMs) / median(emptyInMs));
    return 0;
}
