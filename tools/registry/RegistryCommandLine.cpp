#include "RegistryCommandLine.h"

#include <QCommandLineParser>

#include <optional>

namespace ostrik::registrytool {

namespace {

const QString Program = QStringLiteral("ostrik-registry");

const QString Usage = QStringLiteral(
    "Usage: ostrik-registry COMMAND FILE [options]\n"
    "Makes a registry file, imports registered values from spreadsheet files, exports\n"
    "them, and adopts what ostrik-scan recorded as the registered values.\n"
    "\n"
    "Commands:\n"
    "  init FILE                      make a new registry file (never over an existing one)\n"
    "  import FILE [--converters CSV] [--analyzers CSV] [--dry-run] [--remove-missing]\n"
    "              [--format table|csv|json]\n"
    "                                 import registered values; any error changes nothing\n"
    "  export FILE (--converters | --analyzers) [--format csv|json] [--output OUT]\n"
    "                                 write the registered values under the import's keys\n"
    "  adopt FILE [--overwrite | --analyzers] [--dry-run] [--format table|csv|json]\n"
    "                                 the actual values a scan recorded become the\n"
    "                                 registered values where those are empty; with\n"
    "                                 --analyzers, the numbers that answered become\n"
    "                                 analyzer rows where no row registers them\n"
    "\n"
    "ostrik-registry COMMAND --help tells a command's options.\n"
    "Exit status: 0 done, 1 the file could not be used or the import had errors,\n"
    "2 bad usage.\n");

struct CommandName
{
    const char* name;
    Command command;
    const char* description;
};

constexpr CommandName Commands[] = {
    {"init", Command::Init, "Makes a new registry file with the tool's tables."},
    {"import", Command::Import, "Imports registered values of converters and analyzers from CSV files."},
    {"export", Command::Export, "Writes the registered values of converters or analyzers as CSV or JSON."},
    {"adopt", Command::Adopt, "Makes the actual values a scan recorded the registered values."},
};

CommandLine badUsage(const QString& text)
{
    return {CommandLine::Action::BadUsage, {}, text};
}

std::optional<ReportFormat> formatNamed(const QString& name, bool tableAllowed)
{
    if (name == QLatin1String("table") && tableAllowed)
        return ReportFormat::Table;
    if (name == QLatin1String("csv"))
        return ReportFormat::Csv;
    if (name == QLatin1String("json"))
        return ReportFormat::Json;
    return std::nullopt;
}

struct CommandOptions
{
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help.")};
    QCommandLineOption importConverters{QStringLiteral("converters"),
                                        QStringLiteral("Converters to import: mac, ip, name, port, serial."),
                                        QStringLiteral("CSV")};
    QCommandLineOption importAnalyzers{QStringLiteral("analyzers"),
                                       QStringLiteral("Analyzers to import: converter_mac, modbus_no, name, ctrf, "
                                                      "description."),
                                       QStringLiteral("CSV")};
    QCommandLineOption exportConverters{QStringLiteral("converters"), QStringLiteral("Exports the converters.")};
    QCommandLineOption exportAnalyzers{QStringLiteral("analyzers"), QStringLiteral("Exports the analyzers.")};
    QCommandLineOption dryRun{QStringLiteral("dry-run"), QStringLiteral("Reports the changes and makes none.")};
    QCommandLineOption removeMissing{QStringLiteral("remove-missing"),
                                     QStringLiteral("Removes the analyzers of the converters the analyzer file names "
                                                    "that it does not list.")};
    QCommandLineOption adoptAnalyzers{QStringLiteral("analyzers"),
                                      QStringLiteral("Adds an analyzer row for each MODBUS number that answered and "
                                                     "that no analyzer row of its converter registers.")};
    QCommandLineOption overwrite{QStringLiteral("overwrite"),
                                 QStringLiteral("Replaces registered values that differ, not only empty ones.")};
    QCommandLineOption reportFormat{QStringLiteral("format"),
                                    QStringLiteral("The report as table (the default), csv or json."),
                                    QStringLiteral("FORMAT"), QStringLiteral("table")};
    QCommandLineOption exportFormat{QStringLiteral("format"), QStringLiteral("csv (the default) or json."),
                                    QStringLiteral("FORMAT"), QStringLiteral("csv")};
    QCommandLineOption output{QStringLiteral("output"),
                              QStringLiteral("Writes to OUT (whole or not at all) instead of standard output."),
                              QStringLiteral("OUT")};
};

void addOptionsOf(Command command, QCommandLineParser& parser, const CommandOptions& options)
{
    parser.addOption(options.help);
    switch (command) {
    case Command::Init:
        break;
    case Command::Import:
        parser.addOptions(
            {options.importConverters, options.importAnalyzers, options.dryRun, options.removeMissing, options.reportFormat});
        break;
    case Command::Export:
        parser.addOptions({options.exportConverters, options.exportAnalyzers, options.exportFormat, options.output});
        break;
    case Command::Adopt:
        parser.addOptions({options.overwrite, options.adoptAnalyzers, options.dryRun, options.reportFormat});
        break;
    }
}

// Options that the command cannot do without, and those that exclude each other.
std::optional<QString> checkCommand(RegistryCommand& command, const QCommandLineParser& parser,
                                    const CommandOptions& options)
{
    switch (command.command) {
    case Command::Init:
        return std::nullopt;
    case Command::Import: {
        command.convertersCsv = parser.value(options.importConverters);
        command.analyzersCsv = parser.value(options.importAnalyzers);
        if (!parser.isSet(options.importConverters) && !parser.isSet(options.importAnalyzers))
            return QStringLiteral("import: give --converters CSV, --analyzers CSV or both");
        for (const QCommandLineOption* option : {&options.importConverters, &options.importAnalyzers}) {
            if (parser.isSet(*option) && parser.value(*option).isEmpty())
                return QStringLiteral("--%1: the file name is empty").arg(option->names().constFirst());
            if (parser.values(*option).size() > 1)
                return QStringLiteral("--%1 is given more than once").arg(option->names().constFirst());
        }
        command.dryRun = parser.isSet(options.dryRun);
        command.removeMissing = parser.isSet(options.removeMissing);
        if (command.removeMissing && !parser.isSet(options.importAnalyzers))
            return QStringLiteral("--remove-missing removes analyzers and needs --analyzers CSV");
        break;
    }
    case Command::Export:
        if (parser.isSet(options.exportConverters) == parser.isSet(options.exportAnalyzers))
            return QStringLiteral("export: give either --converters or --analyzers");
        command.exportConverters = parser.isSet(options.exportConverters);
        command.outputFile = parser.value(options.output);
        if (parser.isSet(options.output) && command.outputFile.isEmpty())
            return QStringLiteral("--output: the file name is empty");
        break;
    case Command::Adopt:
        command.overwrite = parser.isSet(options.overwrite);
        command.adoptAnalyzers = parser.isSet(options.adoptAnalyzers);
        command.dryRun = parser.isSet(options.dryRun);
        if (command.overwrite && command.adoptAnalyzers)
            return QStringLiteral("--overwrite replaces converter values and does not go with --analyzers");
        break;
    }
    const bool isExport = command.command == Command::Export;
    const QString formatName = parser.value(isExport ? options.exportFormat : options.reportFormat);
    const std::optional<ReportFormat> format = formatNamed(formatName, !isExport);
    if (!format) {
        return isExport ? QStringLiteral("--format: \"%1\" is neither csv nor json").arg(formatName)
                        : QStringLiteral("--format: \"%1\" is not table, csv or json").arg(formatName);
    }
    command.format = *format;
    return std::nullopt;
}

QString commandHelp(const CommandName& name, QCommandLineParser& parser)
{
    // The parser names the program by the path it was started by, without the command.
    QString help = parser.helpText();
    const qsizetype firstLineEnd = help.indexOf(u'\n');
    help.replace(0, firstLineEnd, QStringLiteral("Usage: %1 %2 FILE [options]").arg(Program, QLatin1String(name.name)));
    return help;
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments)
{
    const QStringList rest = arguments.mid(1);
    if (rest.isEmpty())
        return badUsage(QStringLiteral("no command; ostrik-registry --help lists them"));
    const QString first = rest.constFirst();
    if (first == QLatin1String("--help") || first == QLatin1String("-h") || first == QLatin1String("help"))
        return {CommandLine::Action::ShowHelp, {}, Usage};
    if (first == QLatin1String("--version") || first == QLatin1String("-v"))
        return {CommandLine::Action::ShowVersion, {}, QStringLiteral("%1 %2\n").arg(Program, QStringLiteral(OSTRIK_VERSION))};
    const auto* name = std::find_if(std::begin(Commands), std::end(Commands),
                                    [&](const CommandName& candidate) { return first == QLatin1String(candidate.name); });
    if (name == std::end(Commands)) {
        if (first.startsWith(u'-'))
            return badUsage(QStringLiteral("%1: the command comes first (init, import, export or adopt)").arg(first));
        return badUsage(QStringLiteral("unknown command \"%1\" (init, import, export or adopt)").arg(first));
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(name->description));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The registry file."));
    const CommandOptions options;
    addOptionsOf(name->command, parser, options);
    if (!parser.parse(QStringList{arguments.constFirst()} + rest.mid(1)))
        return badUsage(QStringLiteral("%1: %2").arg(QLatin1String(name->name), parser.errorText()));
    if (parser.isSet(options.help))
        return {CommandLine::Action::ShowHelp, {}, commandHelp(*name, parser)};

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return badUsage(QStringLiteral("%1: the registry FILE is missing").arg(QLatin1String(name->name)));
    if (positional.size() > 1)
        return badUsage(QStringLiteral("%1: one registry FILE only; \"%2\" is one too many")
                            .arg(QLatin1String(name->name), positional[1]));
    if (positional[0].isEmpty())
        return badUsage(QStringLiteral("%1: the registry file name is empty").arg(QLatin1String(name->name)));

    RegistryCommand command;
    command.command = name->command;
    command.registryFile = positional[0];
    if (const std::optional<QString> problem = checkCommand(command, parser, options))
        return badUsage(*problem);
    return {CommandLine::Action::Run, command, {}};
}

} // namespace ostrik::registrytool
