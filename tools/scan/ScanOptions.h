#pragma once

#include "AnalyzerOptions.h"
#include "Ipv4.h"
#include "LaneLimit.h"
#include "ScanOutput.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

// The command line of ostrik-scan, read and checked before anything is sent.
namespace ostrik::scan {

inline constexpr int ExitRan = 0;    // it ran and its result is complete, whatever it found
inline constexpr int ExitFailed = 1; // it could not run (bind, file), or its result is incomplete
inline constexpr int ExitBadUsage = 2;

inline constexpr int LargestSweepWithoutForce = 16; // prefix length of the largest range
inline constexpr quint32 MaxRate = 1'000'000;
inline constexpr int MaxParallel = 1024;
inline constexpr int MaxWaitSeconds = 3600;
inline constexpr int MaxRetries = 10;

// How the configuration reads wait: the window's fixed waits (200 ms before connecting,
// 200 ms after, 1000 ms after the request), or none, with the same time-outs.
enum class Pace { Window, Fast };

struct ScanOptions
{
    QList<Ipv4Address> fromAddresses; // each once, in the order given
    QList<Ipv4Range> sweeps;          // as given; SweepHosts sends each address once
    quint32 rate = 1000;              // sweep requests per second
    int retries = 1;                  // the broadcast sent again, 0.5 s apart
    bool force = false;
    std::chrono::milliseconds wait{3000};
    bool readConfig = false;
    int parallel = DefaultLanes;
    Pace pace = Pace::Window;
    QString registryFile; // empty: no registry
    bool compare = false;
    OutputFormat format = OutputFormat::Csv;
    QString outputFile;            // empty: standard output
    bool outputToTerminal = false; // the output goes to a terminal: escape texts
    bool quiet = false;
    AnalyzerOptions analyzers;

    // Neither --from nor --sweep: broadcast from every local IPv4 address that is up
    // and not loopback, each on its own interface.
    bool fromEveryLocalAddress() const { return fromAddresses.isEmpty() && sweeps.isEmpty(); }
};

// What standard error says of datagrams the system dropped before they were read:
// "... try a lower --rate" where --rate paces them (a sweep), else what may help there.
QString droppedRepliesText(quint64 dropped, bool swept);

// A local interface a broadcast can go out of: up, not loopback, with an IPv4 address.
struct LocalInterface
{
    QString name; // such as eth0
    Ipv4Address address;
    int prefixLength = 32;
    Ipv4Address broadcast;
};

// What the command line is checked against; tests give their own.
struct CommandLineContext
{
    QList<Ipv4Address> localAddresses; // this machine's IPv4 addresses
    bool stdoutIsTerminal = false;
    QList<LocalInterface> interfaces; // for --from NAME and --list-interfaces
};

// "eth0  10.77.0.1/24  broadcast 10.77.0.255", one line an address, the names aligned.
QString interfaceListText(const QList<LocalInterface>& interfaces);

struct CommandLine
{
    enum class Action { Run, ShowHelp, ShowVersion, ShowInterfaces, BadUsage };

    Action action = Action::BadUsage;
    ScanOptions options; // for Run
    // For ShowHelp, ShowVersion and ShowInterfaces the text for standard output; for BadUsage the
    // one-line message (naming the option and the cause) without the program's name.
    QString text;

    int exitStatus() const { return action == Action::BadUsage ? ExitBadUsage : ExitRan; }
};

// `arguments` as the program got them, its own name first.
CommandLine parseCommandLine(const QStringList& arguments, const CommandLineContext& context);

// The long names of every option ("from", "sweep", ...), in the order --help lists them.
QStringList optionNames();

} // namespace ostrik::scan
