// A first scan of a large site: a burst of discovery replies from converters the
// registry has never seen, taken by the whole tool with its window shown (offscreen).
//  - append: the burst through the real listener, registry and grids, from the first
//    datagram sent to the last row stored, against the same number of bare SQLite
//    INSERTs on the same kind of file with the same connection settings, in as many
//    transactions as the tool used;
//  - window stall: the longest time the window's event loop did not come round while
//    the burst was taken (a repeating timer that records its own lateness).
//
// It binds and sends on loopback only, in a network namespace of its own:
//   unshare -n -- build/bench/burst_bench [--replies N] [--direct]
// --direct hands the replies to the datagram handler without sockets, first from new
// converters and then from the same ones under new names (the cost of one reply, for
// profiling).

#include "DiscoveryDatagrams.h"
#include "StallProbe.h"
#include "ToolFixture.h"

#include "ConverterView.h"
#include "DatagramListener.h"
#include "Sqlite.h"
#include "StoreBatch.h"
#include "data.h"
#include "uMain.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTimer>

#include <sqlite3.h>

#include <cstdio>
#include <thread>

#include <arpa/inet.h>
#include <ctime>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

const QHostAddress ToolAddress(QStringLiteral("127.0.0.1"));
const QHostAddress ConverterAddress(QStringLiteral("127.0.0.2"));
constexpr std::chrono::milliseconds ProbePeriod{5};

QByteArray macBytes(int n)
{
    return numberedMac(QByteArray::fromHex("02BE"), quint32(n));
}

QByteArray discoveryReply(int n, const QByteArray& prefix = "SITE-")
{
    return ostrik::testing::discoveryReply(prefix + QByteArray::number(n), macBytes(n));
}

QString macText(int n)
{
    return ostrik::testing::macText(macBytes(n));
}

// Sends the burst from the converters' address to the tool's start-up binding.
void sendBurst(int replies)
{
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(ConverterAddress.toIPv4Address());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(DatagramListener::StartupPort);
    to.sin_addr.s_addr = htonl(ToolAddress.toIPv4Address());
    if (sender < 0 || ::bind(sender, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)
        qFatal("cannot bind the sender");
    for (int n = 0; n < replies; ++n) {
        const QByteArray datagram = discoveryReply(n);
        if (::sendto(sender, datagram.constData(), std::size_t(datagram.size()), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to)
            != datagram.size())
            qFatal("cannot send");
    }
    ::close(sender);
}

int countCommit(void* commits)
{
    ++*static_cast<int*>(commits);
    return 0;
}

void check(sqlite3* db, int result)
{
    if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW)
        qFatal("sqlite: %s", sqlite3_errmsg(db));
}

// The floor: the same rows as bare INSERTs, `transactions` commits spread evenly.
double bareInsertsMs(const QString& path, int replies, int transactions)
{
    sqlite3* db = nullptr;
    check(db, sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr));
    for (const QString& setting : TDM::connectionSettings())
        check(db, sqlite3_exec(db, setting.toUtf8().constData(), nullptr, nullptr, nullptr));
    sqlite3_stmt* insert = nullptr;
    check(db,
          sqlite3_prepare_v2(db,
                             "insert into converter (MacAddress,IPAddressAct,DeviceNameAct,MODBUSParAct,MODBUSDisc)"
                             " values (?,?,?,?,?)",
                             -1, &insert, nullptr));
    const int perTransaction = qMax(1, (replies + transactions - 1) / transactions);
    QElapsedTimer timer;
    timer.start();
    for (int n = 0; n < replies; ++n) {
        if (n % perTransaction == 0)
            check(db, sqlite3_exec(db, "begin", nullptr, nullptr, nullptr));
        const QByteArray mac = macText(n).toLatin1();
        const QByteArray ip = ConverterAddress.toString().toLatin1();
        const QByteArray name = QByteArray("SITE-") + QByteArray::number(n);
        sqlite3_bind_text(insert, 1, mac.constData(), int(mac.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, ip.constData(), int(ip.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, "", 0, SQLITE_STATIC);
        sqlite3_bind_text(insert, 5, "", 0, SQLITE_STATIC);
        check(db, sqlite3_step(insert));
        sqlite3_reset(insert);
        if (n % perTransaction == perTransaction - 1 || n == replies - 1)
            check(db, sqlite3_exec(db, "commit", nullptr, nullptr, nullptr));
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return ms;
}

double threadCpuUs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

// The replies handed to the datagram handler without sockets, 200 to a registry
// transaction with the event loop run between them: first from new converters, then
// from the same converters again. Prints the handler's processor time a reply.
bool handDirectly(ToolFixture& tool, int replies)
{
    ToolState& toolState = tool.program->toolState();
    ConverterView& converters = tool.program->dm().converters();
    const auto pass = [&](const char* what, const QByteArray& namePrefix, int reportEvery) {
        std::optional<StoreBatch> batch;
        double handlingUs = 0, passUs = 0;
        for (int n = 0; n < replies; ++n) {
            if (n % 200 == 0) {
                if (batch)
                    batch->commit();
                batch.reset();
                QCoreApplication::processEvents();
                batch.emplace(converters);
            }
            const double before = threadCpuUs();
            batch->run([&] { toolState.UDPServerUDPRead(ConverterAddress.toString(), discoveryReply(n, namePrefix)); });
            handlingUs += threadCpuUs() - before;
            if ((n + 1) % reportEvery == 0) {
                std::printf("%s, rows %6d: %.1f us of processor time a reply over the last %d\n", what,
                            converters.rowCount(), handlingUs / reportEvery, reportEvery);
                passUs += handlingUs;
                handlingUs = 0;
            }
        }
        batch->commit();
        std::printf("%s: %.1f us a reply on average\n", what, (passUs + handlingUs) / replies);
    };
    pass("new converters", "SITE-", 1000);
    const bool added = converters.rowCount() == replies;
    pass("known converters under new names", "RENAMED-", replies);
    return added && converters.rowCount() == replies;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("OSTRIK_FRESH_REGISTRY",
            qEnvironmentVariable("OSTRIK_FRESH_REGISTRY", OSTRIK_DEFAULT_FRESH_REGISTRY).toLocal8Bit());
    QApplication application(argc, argv);

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption repliesOption("replies", "Replies in the burst (default 10000).", "N", "10000");
    const QCommandLineOption directOption("direct", "Hand the replies to the handler directly (profiling).");
    parser.addOptions({repliesOption, directOption});
    parser.process(application);
    const int replies = parser.value(repliesOption).toInt();

    if (!parser.isSet(directOption) && !bringLoopbackUp()) {
        std::fprintf(stderr, "burst_bench: run it in a network namespace of its own: unshare -n -- %s\n", argv[0]);
        return 2;
    }

    ToolFixture tool;
    if (tool.start() != 0) {
        std::fprintf(stderr, "burst_bench: the tool did not start\n");
        return 1;
    }
    QWidget* window = tool.program->fMain();
    if (!QTest::qWaitForWindowExposed(window))
        qFatal("the window was not shown");
    ConverterView& converters = tool.program->dm().converters();
    int commits = 0;
    sqlite3_commit_hook(tool.program->dm().database().handle(), countCommit, &commits);

    StallProbe probe(ProbePeriod);
    QElapsedTimer timer;
    if (parser.isSet(directOption))
        return handDirectly(tool, replies) ? 0 : 1;

    // The burst comes from a thread of its own, as from the network: the window's
    // event loop runs while it arrives.
    probe.start();
    timer.start();
    qint64 sentMs = 0;
    std::thread sender([&] {
        sendBurst(replies);
        sentMs = timer.elapsed();
    });
    // A flood larger than the system's receive queue loses datagrams there: every reply
    // is a row or one of those the system dropped.
    const DatagramListener& listener = tool.program->toolState().UDPServer();
    const quint64 droppedBefore = listener.droppedBySystem();
    const auto dropped = [&] { return int(listener.droppedBySystem() - droppedBefore); };
    if (!waitFor([&] { return converters.rowCount() + dropped() >= replies; }, 600000))
        qFatal("only %d of %d rows after ten minutes", converters.rowCount(), replies);
    const double appendMs = double(timer.nsecsElapsed()) / 1e6;
    probe.stop();
    sender.join();
    const int rows = converters.rowCount();
    const qint64 stallMs = probe.worstMs();
    const StallProbe::Split stallSplit = probe.worstSplit();
    const QString registry = tool.registryPath;
    tool.stop();
    const QList<QVariantList> stored = queryRows(registry, QStringLiteral("select count(*) from converter"));
    const int storedRows = int(stored.value(0).value(0).toLongLong());

    QTemporaryDir floorFolder;
    const QString floorFile = makeRegistryFile(floorFolder.path());
    const double bareMs = bareInsertsMs(floorFile, replies, qMax(1, commits));

    std::printf("burst of %d replies from new MACs, sent in %lld ms; %d rows in the view and %d in the file; %d dropped "
                "by the system\n",
                replies, sentMs, rows, storedRows, replies - rows);
    std::printf("append: %.0f ms through the listener, registry and shown grids (%.1f us a reply, %d transactions);"
                " bare INSERTs %.0f ms (%.1f us); ratio %.2f (goal <= 2)\n",
                appendMs, appendMs * 1000 / replies, commits, bareMs, bareMs * 1000 / replies, appendMs / bareMs);
    std::printf("window stall: longest %lld ms beyond the probe's %d ms period (goal <= 100); of its %lld ms the"
                " window's thread ran %.0f ms, waited %.0f ms for a processor, and slept or was blocked %.0f ms\n",
                stallMs, int(ProbePeriod.count()), stallMs + ProbePeriod.count(), stallSplit.runningMs,
                stallSplit.waitingForProcessorMs,
                double(stallMs + ProbePeriod.count()) - stallSplit.runningMs - stallSplit.waitingForProcessorMs);
    return storedRows == rows ? 0 : 1;
}
