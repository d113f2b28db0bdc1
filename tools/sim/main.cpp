// ostrik-sim: one simulated Ethernet-to-serial converter, for the tests' private networks.

#include "ConfigResponder.h"
#include "DiscoveryResponder.h"
#include "SimLog.h"
#include "SimSettings.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so the sockets close in order.
void quitOnStopSignals(QCoreApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte = 0;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        ostrik::sim::logLine(QStringLiteral("stopping"));
        app.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char* argv[])
{
    using namespace ostrik::sim;

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrik-sim"));
    const SimSettings settings = parseSettings(QCoreApplication::arguments());
    quitOnStopSignals(app);

    DiscoveryResponder discovery(settings);
    ConfigResponder configuration(settings);
    if ((settings.discovery && !discovery.listen()) || !configuration.listen())
        return 1;

    const QString discoveryText = settings.discovery ? QStringLiteral("discovery on UDP %1").arg(settings.udpPort)
                                                     : QStringLiteral("no discovery");
    logLine(QStringLiteral("converter %1, %2, mode %3 on TCP %4")
                .arg(hexText(settings.mac), discoveryText, tcpModeName(settings.tcpMode))
                .arg(settings.tcpPort));
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return app.exec();
}
