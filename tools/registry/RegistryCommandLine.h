#pragma once

#include <QString>
#include <QStringList>

// The command line of ostrik-registry: one command per job, each with its options.
namespace ostrik::registrytool {

inline constexpr int ExitRan = 0;
inline constexpr int ExitFailed = 1; // the file could not be used, or an import had errors
inline constexpr int ExitBadUsage = 2;

enum class Command { Init, Import, Export, Adopt };
enum class ReportFormat { Table, Csv, Json, Xlsx }; // Xlsx: export only

struct RegistryCommand
{
    Command command = Command::Init;
    QString registryFile;
    QString convertersCsv; // import: the files (CSV or workbooks); empty when not given
    QString analyzersCsv;
    QString sheet;                 // import: the workbooks' sheet to read; empty: by the table's name
    bool exportConverters = false; // export: which table
    bool exportAnalyzers = false;  // export: both only with --format xlsx (a sheet each)
    bool dryRun = false;
    bool removeMissing = false;
    bool overwrite = false;
    bool adoptAnalyzers = false; // adopt: analyzer rows for the numbers that answered
    bool verbose = false; // import, adopt: every row on a terminal too
    ReportFormat format = ReportFormat::Table;
    QString outputFile; // export: empty for standard output
};

struct CommandLine
{
    enum class Action { Run, ShowHelp, ShowVersion, BadUsage };

    Action action = Action::BadUsage;
    RegistryCommand command; // for Run
    // For ShowHelp and ShowVersion the text for standard output; for BadUsage the
    // one-line message without the program's name.
    QString text;
};

// `arguments` as the program got them, its own name first.
CommandLine parseCommandLine(const QStringList& arguments);

} // namespace ostrik::registrytool
