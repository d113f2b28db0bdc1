/*
 * Turns the program's arguments into a CommandLine: a checked command to run, a help or version
 * text to show, or the text of a usage error. The first argument picks an entry of the command
 * table, and that entry decides which options a new parser knows. After parsing, checkCommand()
 * copies the options into the RegistryCommand and tests what they need and exclude. Nothing here
 * prints, exits or opens a file, and the first problem found ends the work.
 */
#include "RegistryCommandLine.h"

#include <QCommandLineParser>

#include <optional>

namespace ostrik::registrytool {

namespace {

// Used for the version line and a command's help. Usage and the "no command" message spell the
// name out themselves and have to be changed along with it.
const QString Program = QStringLiteral("ostrik-registry");

// Written by hand, not made from the options below: an option added, renamed or dropped in
// CommandOptions has to be changed here as well.
const QString Usage = QStringLiteral(
    "Usage: ostrik-registry COMMAND FILE [options]\n"
    "Makes a registry file, imports registered values from spreadsheet files, exports\n"
    "them, and adopts what ostrik-scan recorded as the registered values.\n"
    "\n"
    "Commands:\n"
    "  init FILE                      make a new registry file (never over an existing one)\n"
    "  import FILE [--converters SPREADSHEET] [--analyzers SPREADSHEET] [--sheet NAME]\n"
    "              [--dry-run] [--remove-missing] [--format table|csv|json] [--verbose]\n"
    "                                 import registered values from CSV, .xlsx or .ods\n"
    "                                 files; any error changes nothing\n"
    "  export FILE (--converters | --analyzers) [--format csv|json|xlsx] [--output OUT]\n"
    "                                 write the registered values under the import's keys\n"
    "                                 (xlsx: both tables at once, a sheet each)\n"
    "  adopt FILE [--overwrite | --analyzers] [--dry-run] [--format table|csv|json]\n"
    "             [--verbose]\n"
    "                                 the actual values a scan recorded become the\n"
    "                                 registered values where those are empty; with\n"
    "                                 --analyzers, the numbers that answered become\n"
    "                                 analyzer rows where no row registers them\n"
    "\n"
    "ostrik-registry COMMAND --help tells a command's options.\n"
    "Exit status: 0 done, 1 the file could not be used or the import had errors,\n"
    "2 bad usage.\n");

// One command as typed, as the code knows it, and as its own help describes it. Plain char
// pointers let the table be constexpr; they are read as Latin-1.
struct CommandName
{
    const char* name;
    Command command;
    const char* description;
};

// A new command needs an entry here, a case in addOptionsOf() and in checkCommand(), and its name
// in the two messages of parseCommandLine() that list the commands.
constexpr CommandName Commands[] = {
    {"init", Command::Init, "Makes a new registry file with the tool's tables."},
    {"import", Command::Import,
     "Imports registered values of converters and analyzers from spreadsheet files (CSV, .xlsx, .ods)."},
    {"export", Command::Export, "Writes the registered values of converters or analyzers as CSV, JSON or a workbook."},
    {"adopt", Command::Adopt, "Makes the actual values a scan recorded the registered values."},
};

CommandLine badUsage(const QString& text)
{
    return {CommandLine::Action::BadUsage, {}, text};
}

// Reports may be a table but not a workbook, and exports the other way round; tableAllowed tells
// which is meant. "xlsx" for a report thus falls through to nullopt, as does "CSV", since the case
// has to match.
std::optional<ReportFormat> formatNamed(const QString& name, bool tableAllowed)
{
    if (name == QLatin1String("xlsx") && !tableAllowed)
        return ReportFormat::Xlsx;
    if (name == QLatin1String("table") && tableAllowed)
        return ReportFormat::Table;
    if (name == QLatin1String("csv"))
        return ReportFormat::Csv;
    if (name == QLatin1String("json"))
        return ReportFormat::Json;
    return std::nullopt;
}

// The options of all commands together. Some names stand here more than once ("analyzers" three
// times, "converters" and "format" twice) with different meanings, so one parser may get only one
// option of each name, and may be asked only about the one it got.
struct CommandOptions
{
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help.")};
    // The third argument, the value's name, is what makes an option take a value; those without it
    // are mere flags.
    QCommandLineOption importConverters{QStringLiteral("converters"),
                                        QStringLiteral("Converters to import: mac, ip, name, port, serial."),
                                        QStringLiteral("SPREADSHEET")};
    QCommandLineOption importAnalyzers{QStringLiteral("analyzers"),
                                       QStringLiteral("Analyzers to import: converter_mac, modbus_no, name, ctrf, "
                                                      "description."),
                                       QStringLiteral("SPREADSHEET")};
    QCommandLineOption sheet{QStringLiteral("sheet"),
                             QStringLiteral("The sheet of the workbooks to read (else the one named converters or "
                                            "analyzers, else the first)."),
                             QStringLiteral("NAME")};
    // A flag here, though import's option of the same name takes a file. In "export F --converters
    // x" the x is therefore a second FILE and is refused as one too many.
    QCommandLineOption exportConverters{QStringLiteral("converters"), QStringLiteral("Exports the converters.")};
    QCommandLineOption exportAnalyzers{QStringLiteral("analyzers"), QStringLiteral("Exports the analyzers.")};
    QCommandLineOption dryRun{QStringLiteral("dry-run"), QStringLiteral("Reports the changes and makes none.")};
    QCommandLineOption verbose{QStringLiteral("verbose"),
                               QStringLiteral("Lists every row in the report on a terminal too (else the first of each "
                                              "kind).")};
    QCommandLineOption removeMissing{QStringLiteral("remove-missing"),
                                     QStringLiteral("Removes the analyzers of the converters the analyzer file names "
                                                    "that it does not list.")};
    QCommandLineOption adoptAnalyzers{QStringLiteral("analyzers"),
                                      QStringLiteral("Adds an analyzer row for each MODBUS number that answered and "
                                                     "that no analyzer row of its converter registers.")};
    QCommandLineOption overwrite{QStringLiteral("overwrite"),
                                 QStringLiteral("Replaces registered values that differ, not only empty ones.")};
    // With a default, value() gives "table" when the option is absent, so formatNamed() gets a
    // valid word without a check for a missing one. The export's option does the same with "csv".
    QCommandLineOption reportFormat{QStringLiteral("format"),
                                    QStringLiteral("The report as table (the default), csv or json."),
                                    QStringLiteral("FORMAT"), QStringLiteral("table")};
    QCommandLineOption exportFormat{QStringLiteral("format"), QStringLiteral("csv (the default), json or xlsx."),
                                    QStringLiteral("FORMAT"), QStringLiteral("csv")};
    QCommandLineOption output{QStringLiteral("output"),
                              QStringLiteral("Writes to OUT (whole or not at all) instead of standard output."),
                              QStringLiteral("OUT")};
};

void addOptionsOf(Command command, QCommandLineParser& parser, const CommandOptions& options)
{
    // Only the options of the chosen command are made known, so one that belongs to another
    // command, as in "init F --dry-run", already fails in parse() as unknown.
    parser.addOption(options.help);
    switch (command) {
    case Command::Init:
        break;
    case Command::Import:
        parser.addOptions(
            {options.importConverters, options.importAnalyzers, options.sheet, options.dryRun, options.removeMissing,
             options.reportFormat, options.verbose});
        break;
    case Command::Export:
        parser.addOptions({options.exportConverters, options.exportAnalyzers, options.exportFormat, options.output});
        break;
    case Command::Adopt:
        parser.addOptions({options.overwrite, options.adoptAnalyzers, options.dryRun, options.reportFormat, options.verbose});
        break;
    }
}

// Options that the command cannot do without, and those that exclude each other.
std::optional<QString> checkCommand(RegistryCommand& command, const QCommandLineParser& parser,
                                    const CommandOptions& options)
{
    // Gives back the first problem as text, or nullopt when there is none. The command is filled
    // on the way, so after a problem it may be half filled and must not be run.
    switch (command.command) {
    // Leaves before the format is looked up at the end, because init's parser has no --format
    // option.
    case Command::Init:
        return std::nullopt;
    case Command::Import: {
        // Despite their names, these two hold whatever file name was given, .xlsx and .ods
        // included. One that was not given stays empty.
        command.convertersCsv = parser.value(options.importConverters);
        command.analyzersCsv = parser.value(options.importAnalyzers);
        if (!parser.isSet(options.importConverters) && !parser.isSet(options.importAnalyzers))
            return QStringLiteral("import: give --converters SPREADSHEET, --analyzers SPREADSHEET or both");
        for (const QCommandLineOption* option : {&options.importConverters, &options.importAnalyzers}) {
            // "--converters=" sets the option with an empty value, which would otherwise look the
            // same in the command as an option not given.
            if (parser.isSet(*option) && parser.value(*option).isEmpty())
                return QStringLiteral("--%1: the file name is empty").arg(option->names().constFirst());
            // value() gives only the last of several, so with "--converters a.csv --converters
            // b.csv" the first file would be dropped without a word.
            if (parser.values(*option).size() > 1)
                return QStringLiteral("--%1 is given more than once").arg(option->names().constFirst());
        }
        command.verbose = parser.isSet(options.verbose);
        command.sheet = parser.value(options.sheet);
        // An empty name stands for "choose the sheet by the rule in the help", so a given but
        // empty one is refused instead of being taken for that.
        if (parser.isSet(options.sheet) && command.sheet.isEmpty())
            return QStringLiteral("--sheet: the sheet's name is empty");
        command.dryRun = parser.isSet(options.dryRun);
        command.removeMissing = parser.isSet(options.removeMissing);
        // Which analyzers are missing can only be told from an analyzer file; a converter file
        // alone gives nothing to compare with.
        if (command.removeMissing && !parser.isSet(options.importAnalyzers))
            return QStringLiteral("--remove-missing removes analyzers and needs --analyzers SPREADSHEET");
        break;
    }
    case Command::Export:
        command.exportConverters = parser.isSet(options.exportConverters);
        command.exportAnalyzers = parser.isSet(options.exportAnalyzers);
        if (!command.exportConverters && !command.exportAnalyzers)
            return QStringLiteral("export: give either --converters or --analyzers");
        // Two tables fit only in a workbook. The word is compared as typed, before it is checked:
        // both flags with "--format pdf" get this message, not the one about unknown formats. A
        // single flag passes with each of the three formats.
        if (command.exportConverters && command.exportAnalyzers && parser.value(options.exportFormat) != u"xlsx")
            return QStringLiteral("export: give either --converters or --analyzers (both only with --format xlsx)");
        command.outputFile = parser.value(options.output);
        // Without --output the name stays empty, which means standard output, so an empty name
        // that was given has to be told apart by isSet().
        if (parser.isSet(options.output) && command.outputFile.isEmpty())
            return QStringLiteral("--output: the file name is empty");
        break;
    case Command::Adopt:
        command.overwrite = parser.isSet(options.overwrite);
        command.adoptAnalyzers = parser.isSet(options.adoptAnalyzers);
        command.dryRun = parser.isSet(options.dryRun);
        command.verbose = parser.isSet(options.verbose);
        // The two flags choose different kinds of adoption, converter values or analyzer rows, so
        // neither could be followed without ignoring the other.
        if (command.overwrite && command.adoptAnalyzers)
            return QStringLiteral("--overwrite replaces converter values and does not go with --analyzers");
        break;
    }
    // The export and the reports have separate --format options with their own defaults and words,
    // and the parser knows just one of them.
    const bool isExport = command.command == Command::Export;
    const QString formatName = parser.value(isExport ? options.exportFormat : options.reportFormat);
    const std::optional<ReportFormat> format = formatNamed(formatName, !isExport);
    if (!format) {
        // formatNamed() says only that the word did not fit, so the message lists the words this
        // command takes.
        return isExport ? QStringLiteral("--format: \"%1\" is not csv, json or xlsx").arg(formatName)
                        : QStringLiteral("--format: \"%1\" is not table, csv or json").arg(formatName);
    }
    command.format = *format;
    return std::nullopt;
}

QString commandHelp(const CommandName& name, QCommandLineParser& parser)
{
    // The parser names the program by the path it was started by, without the command.
    QString help = parser.helpText();
    // Only the text before the first newline is replaced, so the description and the option list
    // that follow stay as the parser made them. For import the line becomes "Usage:
    // ostrik-registry import FILE [options]".
    const qsizetype firstLineEnd = help.indexOf(u'\n');
    help.replace(0, firstLineEnd, QStringLiteral("Usage: %1 %2 FILE [options]").arg(Program, QLatin1String(name.name)));
    return help;
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments)
{
    // Leaves out the program's own path. An empty argument list gives an empty rest too and ends
    // at the next check, so constFirst() further down has an element to take.
    const QStringList rest = arguments.mid(1);
    if (rest.isEmpty())
        return badUsage(QStringLiteral("no command; ostrik-registry --help lists them"));
    const QString first = rest.constFirst();
    // These words mean the general help only in first place; after a command, --help is an option
    // of that command's parser.
    if (first == QLatin1String("--help") || first == QLatin1String("-h") || first == QLatin1String("help"))
        return {CommandLine::Action::ShowHelp, {}, Usage};
    if (first == QLatin1String("--version") || first == QLatin1String("-v"))
        return {CommandLine::Action::ShowVersion, {}, QStringLiteral("%1 %2\n").arg(Program, QStringLiteral(OSTRIK_VERSION))};
    const auto* name = std::find_if(std::begin(Commands), std::end(Commands),
                                    [&](const CommandName& candidate) { return first == QLatin1String(candidate.name); });
    if (name == std::end(Commands)) {
        // For "--dry-run import F" the order is the mistake, so the message says that instead of
        // calling the option an unknown command.
        if (first.startsWith(u'-'))
            return badUsage(QStringLiteral("%1: the command comes first (init, import, export or adopt)").arg(first));
        return badUsage(QStringLiteral("unknown command \"%1\" (init, import, export or adopt)").arg(first));
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(name->description));
    // "-verbose" is read as --verbose; by default the parser would take it as a row of one-letter
    // options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The registry file."));
    const CommandOptions options;
    addOptionsOf(name->command, parser, options);
    // The parser expects the program's name first, and the command word is taken out, or it would
    // count as the FILE. parse() reports an error by its result, where process() would end the
    // program itself.
    if (!parser.parse(QStringList{arguments.constFirst()} + rest.mid(1)))
        return badUsage(QStringLiteral("%1: %2").arg(QLatin1String(name->name), parser.errorText()));
    // Asked before FILE and the needed options are checked, so "import --help" works alone. An
    // unknown option beside it is still an error, since parsing comes first.
    if (parser.isSet(options.help))
        return {CommandLine::Action::ShowHelp, {}, commandHelp(*name, parser)};

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return badUsage(QStringLiteral("%1: the registry FILE is missing").arg(QLatin1String(name->name)));
    // Often an unquoted name with a space in it: "my registry.db" arrives as two arguments, and
    // the message names the second.
    if (positional.size() > 1)
        return badUsage(QStringLiteral("%1: one registry FILE only; \"%2\" is one too many")
                            .arg(QLatin1String(name->name), positional[1]));
    if (positional[0].isEmpty())
        return badUsage(QStringLiteral("%1: the registry file name is empty").arg(QLatin1String(name->name)));

    RegistryCommand command;
    command.command = name->command;
    command.registryFile = positional[0];
    // The command goes out with Action::Run only when this finds nothing; in the other results it
    // stays a default one.
    if (const std::optional<QString> problem = checkCommand(command, parser, options))
        return badUsage(*problem);
    return {CommandLine::Action::Run, command, {}};
}

} // namespace ostrik::registrytool
