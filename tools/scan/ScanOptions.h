#pragma once

#include "AnalyzerOptions.h"
#include "Ipv4.h"
#include "ScanOutput.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

// The command line of ostrik-scan, read and checked before anything is sent.
namespace ostrik::scan {

inline constexpr int ExitRan = 0;    // it ran, whatever it found
inline constexpr int ExitFailed = 1; // it could not (bind, file)
inline constexpr int ExitBadUsage = 2;

inline constexpr int LargestSweepWithoutForce = 16; // prefix length of the largest range
inline constexpr quint32 MaxRate = 1'000'000;
inline constexpr int MaxParallel = 1024;
inline constexpr int MaxWaitSeconds = 3600;

struct ScanOptions
{
    QList<Ipv4Address> fromAddresses; // each once, in the order given
    QList<Ipv4Range> sweeps;          // as given; SweepHosts sends each address once
    quint32 rate = 1000;              // sweep requests per second
    bool force = false;
    std::chrono::milliseconds wait{3000};
    bool readConfig = false;
    int parallel = 32;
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

// What the command line is checked against; tests give their own.
struct CommandLineContext
{
    QList<Ipv4Address> localAddresses; // this machine's IPv4 addresses
    bool stdoutIsTerminal = false;
};

struct CommandLine
{
    enum class Action { Run, ShowHelp, ShowVersion, BadUsage };

    Action action = Action::BadUsage;
    ScanOptions options; // for Run
    // For ShowHelp and ShowVersion the text for standard output; for BadUsage the
    // one-line message (naming the option and the cause) without the program's name.
    QString text;

    int exitStatus() const { return action == Action::BadUsage ? ExitBadUsage : ExitRan; }
};

// `arguments` as the program got them, its own name first.
CommandLine parseCommandLine(const QStringList& arguments, const CommandLineContext& context);

// The long names of every option ("from", "sweep", ...), in the order --help lists them.
QStringList optionNames();

} // namespace ostrik::scan
