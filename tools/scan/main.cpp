// ostrik-scan: stock-taking of the converters from the command line.

#include "Ipv4.h"
#include "LocalAddresses.h"
#include "ScanOptions.h"
#include "ScanRun.h"
#include "TerminalText.h"

#include <QCoreApplication>
#include <QNetworkInterface>

#include <cstdio>
#include <unistd.h>

namespace {

// Addresses that do not parse as IPv4 are left out, so the list can be shorter than the machine's
// own or empty.
QList<ostrik::scan::Ipv4Address> machineAddresses()
{
    QList<ostrik::scan::Ipv4Address> addresses;
    for (const QString& text : ostrik::localIpv4Addresses()) {
        if (const auto address = ostrik::scan::Ipv4Address::fromText(text))
            addresses.append(*address);
    }
    return addresses;
}

// The interfaces a broadcast can go out of, with each IPv4 address.
QList<ostrik::scan::LocalInterface> broadcastInterfaces()
{
    using ostrik::scan::Ipv4Address;
    QList<ostrik::scan::LocalInterface> interfaces;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        // An interface must pass all three tests: up, not loopback and able to broadcast.
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack)
            || !flags.testFlag(QNetworkInterface::CanBroadcast))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const auto address = Ipv4Address::fromText(entry.ip().toString());
            const auto broadcast = Ipv4Address::fromText(entry.broadcast().toString());
            // An entry counts only when its own address and its broadcast address both parse as
            // IPv4. An interface with two such entries is listed twice under the same name.
            if (address && broadcast)
                interfaces.append({interface.name(), *address, entry.prefixLength(), *broadcast});
        }
    }
    return interfaces;
}

} // namespace

int main(int argc, char* argv[])
{
    using namespace ostrik::scan;

    // The application object has to exist before QCoreApplication::arguments() is called below.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrik-scan"));

    // What the parser needs to know of the machine is gathered here and passed in. isatty()
    // returns 1 only for a terminal, so output to a pipe or a file gives false.
    const CommandLine commandLine = parseCommandLine(
        QCoreApplication::arguments(), {machineAddresses(), ::isatty(STDOUT_FILENO) == 1, broadcastInterfaces()});
    switch (commandLine.action) {
    case CommandLine::Action::ShowHelp:
    case CommandLine::Action::ShowVersion:
    case CommandLine::Action::ShowInterfaces:
        writeTo(stdout, commandLine.text);
        return ExitRan;
    case CommandLine::Action::BadUsage:
        // Usage errors go to stderr, which keeps them out of output that is piped on.
        writeTo(stderr, QStringLiteral("ostrik-scan: %1\n").arg(commandLine.text));
        return ExitBadUsage;
    case CommandLine::Action::Run:
        // Run alone leaves the switch; the other actions have returned their exit code by then.
        break;
    }
    return runScan(commandLine.options);
}
