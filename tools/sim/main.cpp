// ostrik-sim: simulated Ethernet-to-serial converters, one or a whole site, for
// the tests' private networks.

#include "ConfigResponder.h"
#include "DiscoveryResponder.h"
#include "LocalAddresses.h"
#include "ModbusResponder.h"
#include "SimFrames.h"
#include "SimLog.h"
#include "SimSettings.h"
#include "SiteDiscovery.h"
#include "SitePlan.h"

#include <QCoreApplication>
#include <QMap>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Carries a stop signal from the handler, which writes to [1], to the event loop, which watches
// [0]. It is global because a signal handler gets no context of its own.
int signalPipe[2] = {-1, -1};

// Only async-signal-safe calls such as write() are allowed here, so logging and quitting are left
// to the notifier in the event loop.
extern "C" void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so the sockets close in order.
void quitOnStopSignals(QCoreApplication& app)
{
    // Without the pair no handler is installed, and the signals keep their previous action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte = 0;
        // The byte has to be taken out, or the descriptor stays readable and the notifier fires
        // again.
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        ostrik::sim::logLine(QStringLiteral("stopping"));
        app.quit();
    });
    // Handlers go in last, when the descriptor they write to exists.
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void printLine(const QString& line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    // Output to a pipe is buffered in blocks, so without the flush a process waiting for "ready"
    // might not see it while the simulator runs.
    std::fflush(stdout);
}

int runConverter(QCoreApplication& app, const ostrik::sim::SimSettings& settings)
{
    using namespace ostrik::sim;

    DiscoveryResponder discovery(settings);
    ConfigResponder configuration(settings);
    ModbusResponder modbus(settings);
    // Evaluation stops at the first listener that fails, and the process ends with code 1 without
    // printing "ready". The responders are locals, so they live until the event loop returns.
    if ((settings.discovery && !discovery.listen()) || !configuration.listen() || !modbus.listen())
        return 1;

    const QString discoveryText = settings.discovery ? QStringLiteral("discovery on UDP %1").arg(settings.udpPort)
                                                     : QStringLiteral("no discovery");
    logLine(QStringLiteral("converter %1, %2, mode %3 on TCP %4")
                .arg(hexText(settings.mac), discoveryText, tcpModeName(settings.tcpMode))
                .arg(settings.tcpPort));
    printLine(QStringLiteral("ready"));
    return app.exec();
}

// A listener per converter, a socket per session: a large site needs more
// descriptors than the usual soft limit of 1024.
bool raiseDescriptorLimit(size_t converters)
{
    // 1000 converters ask for 1512 descriptors, the extra 512 leaving room for sessions and the
    // process's own files.
    const rlim_t wanted = rlim_t(converters) + 512;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= wanted)
        return true;
    // The soft limit can rise only to the hard one without privileges. With 5000 converters and a
    // hard limit of 4096, the limit is still raised to 4096, but the result is false because 5512
    // were wanted.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= wanted;
}

QString siteSummary(const std::vector<ostrik::sim::SimSettings>& converters)
{
    using namespace ostrik::sim;

    // QMap sorts its keys, so the modes appear in name order.
    QMap<QString, int> modes;
    for (const SimSettings& converter : converters)
        ++modes[tcpModeName(converter.tcpMode)];
    QStringList modeTexts;
    for (auto it = modes.cbegin(); it != modes.cend(); ++it)
        modeTexts << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    // expandSite() counts addresses and MACs upwards, so the two ends describe the range; the
    // ports and discovery settings are copies of the base and can be read from the first.
    const SimSettings& first = converters.front();
    const SimSettings& last = converters.back();
    const QString discoveryText = first.discovery
        ? QStringLiteral("discovery on UDP %1, answers %2").arg(first.udpPort).arg(answerToName(first.answerTo))
        : QStringLiteral("no discovery");
    return QStringLiteral("site of %1 converters, %2 to %3, MACs %4 to %5, %6, TCP %7: %8")
        .arg(converters.size())
        .arg(first.address->toString(), last.address->toString(), macText(first.mac), macText(last.mac), discoveryText)
        .arg(first.tcpPort)
        .arg(modeTexts.join(u", "));
}

int runSite(QCoreApplication& app, const std::vector<ostrik::sim::SimSettings>& converters)
{
    using namespace ostrik::sim;

    // Not fatal: the site still starts if the listeners fit within the present limit.
    if (!raiseDescriptorLimit(converters.size()))
        logLine(QStringLiteral("cannot raise the open file limit for %1 converters; some listeners may fail")
                    .arg(converters.size()));
    const QHash<quint32, quint32> subnetBroadcasts = localSubnetBroadcasts();
    // Checked for the whole site before binding, so a missing address is reported by converter
    // number and no socket is opened.
    for (const SimSettings& converter : converters) {
        if (!subnetBroadcasts.contains(converter.address->toIPv4Address())) {
            logLine(QStringLiteral("converter %1: %2 is not an address of this machine")
                        .arg(converter.number)
                        .arg(converter.address->toString()));
            return 1;
        }
    }

    SiteDiscovery discovery(converters, subnetBroadcasts);
    if (converters.front().discovery && !discovery.listen())
        return 1;
    // Pointers keep each responder at a fixed place while the vectors grow; an early return
    // destroys those already started.
    std::vector<std::unique_ptr<ConfigResponder>> configuration;
    std::vector<std::unique_ptr<ModbusResponder>> modbus;
    for (const SimSettings& converter : converters) {
        configuration.push_back(std::make_unique<ConfigResponder>(converter));
        modbus.push_back(std::make_unique<ModbusResponder>(converter));
        if (!configuration.back()->listen() || !modbus.back()->listen())
            return 1;
    }
    logLine(siteSummary(converters));
    printLine(QStringLiteral("ready"));
    return app.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    using namespace ostrik::sim;

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrik-sim"));
    // A bad command line ends the process inside this call, with code 2.
    const SimPlan plan = parseSettings(QCoreApplication::arguments());
    setQuietLog(plan.quiet);
    if (plan.list || plan.listOnly) {
        for (const SimSettings& converter : plan.converters)
            printLine(converterListLine(converter));
    }
    if (plan.listOnly)
        return 0;
    // Installed before set-up: a signal that arrives before the event loop runs leaves its byte
    // waiting, and the loop quits soon after it starts.
    quitOnStopSignals(app);
    // The plan stays alive in main() until the run ends, as SiteDiscovery keeps a reference to its
    // converters.
    return plan.site ? runSite(app, plan.converters) : runConverter(app, plan.converters.front());
}
