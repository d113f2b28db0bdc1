/*
 * Turns the program's arguments into a CommandLine: options to run with, a text to show, or a
 * usage message. One table of options feeds the parser, the help and the list of names. After
 * parsing, the options that just show something are answered first, and checkedOptions() then
 * reads the rest through one small function per option or kind of value. Those functions throw
 * Failure on a bad value, and parseCommandLine() turns that into the message, so a run starts only
 * with options that have all been checked. The texts for the interface list and for lost replies
 * are made here too.
 */
#include "ScanOptions.h"

#include "Failure.h"
#include "FileIdentity.h"
#include "TerminalText.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

#ifndef OSTRIK_VERSION
// Stands in when the build defines no version. It must be a string literal, because QStringLiteral
// is applied to it below.
#define OSTRIK_VERSION "unknown"
#endif

namespace ostrik::scan {

namespace {

const QString ProgramName = QStringLiteral("ostrik-scan");

// One option as the parser and the help need it. Names are without dashes, and the last one is the
// long name that optionNames() gives out.
struct OptionSpec
{
    QStringList names;
    QString valueName; // empty for a switch
    QString description;
};

// The one place where options are declared. A new option also needs code that reads it, and its
// place in the usage lines of helpText(), which are written by hand. The defaults named in the
// descriptions are text as well and have to follow the real ones.
const QList<OptionSpec>& optionSpecs()
{
    static const QList<OptionSpec> specs{
        {{"from"},
         "ADDRESS",
         "Broadcast the discovery request from this local IPv4 address, or from every address of "
         "this interface, such as eth0 (repeatable). Without --from and --sweep: from every local "
         "address that is up."},
        {{"sweep"},
         "CIDR",
         "Send the discovery request to every host address of this range, such as 10.2.0.0/24, "
         "for converters behind routers (repeatable)."},
        {{"rate"}, "N", "Send at most N sweep requests per second (default 1000)."},
        {{"retries"},
         "N",
         "Broadcast the discovery request N more times, 0.5 s apart (default 1: twice in all); "
         "a converter that answers each is found once."},
        {{"force"}, "", "Allow a sweep range larger than a /16."},
        {{"wait"},
         "SECONDS",
         "Collect replies for SECONDS after the first broadcast or the last sweep request (default 3)."},
        {{"config"}, "", "Read the configuration of every converter found, over TCP port 9760."},
        {{"parallel"}, "N", "Read configurations and search for analyzers on up to N lanes at once (default 64)."},
        {{"pace"},
         "PACE",
         "window: the window's fixed waits in every configuration read (default); fast: no fixed waits, the same "
         "time-outs, each reply taken as soon as it is in."},
        {{"analyzers"}, "", "Find the MODBUS analyzers behind every converter found (implies --config)."},
        {{"units"}, "LIST", "MODBUS numbers to ask, such as 1-32 or 1-10,100 (default 1-247)."},
        {{"framing"}, "FRAMING", "auto, tcp (MBAP) or rtu (RTU frames over TCP) (default auto)."},
        {{"unit-timeout"}, "MS", "Wait MS milliseconds for each number's reply (default 250)."},
        {{"identify"}, "", "Read the device identification of every analyzer that answers."},
        {{"registry"}, "FILE", "Record what was found in this existing registry file."},
        {{"compare"}, "", "Compare the registry with what was found (needs --registry)."},
        {{"format"}, "FORMAT", "table, csv or json (default: table on a terminal, else csv)."},
        {{"output"}, "FILE", "Write the result to FILE instead of standard output (\"-\": standard output)."},
        {{"quiet"}, "", "Show no progress on standard error."},
        {{"list-interfaces"}, "", "List the interfaces --from can name, with their addresses, and exit."},
        {{"h", "help"}, "", "Show this help and exit."},
        {{"version"}, "", "Show the version and exit."},
    };
    return specs;
}

QString optionSynopsis(const OptionSpec& spec)
{
    QStringList names;
    // One letter takes one dash, longer names two, so the names h and help become "-h, --help".
    for (const QString& name : spec.names)
        names.append(name.size() == 1 ? u'-' + name : QStringLiteral("--") + name);
    QString synopsis = names.join(QStringLiteral(", "));
    // The value's name follows the last name, as in "--rate N"; a switch has none and ends there.
    if (!spec.valueName.isEmpty())
        synopsis += u' ' + spec.valueName;
    return synopsis;
}

// The words of `text` in lines of at most `width` characters, each but the first
// indented by `indent` blanks.
QString wrapped(const QString& text, qsizetype width, qsizetype indent)
{
    QString out;
    // Counts the characters of the current line without the indent, so width is the room for words
    // alone.
    qsizetype lineLength = 0;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        // The 1 is the blank before the word. With a width of 10, "wait three" fits exactly, and
        // "seconds" goes to the next line. A word longer than width is not split: it stands whole
        // on a line of its own.
        if (lineLength > 0 && lineLength + 1 + word.size() > width) {
            out += u'\n' + QString(indent, u' ');
            // Zero marks a fresh line, so the word that follows gets neither a blank before it nor
            // another break.
            lineLength = 0;
        } else if (lineLength > 0) {
            out += u' ';
            ++lineLength;
        }
        out += word;
        lineLength += word.size();
    }
    return out;
}

QString helpText()
{
    constexpr qsizetype LineWidth = 79;
    // The line breaks and blanks here are set by hand; the wrapping below applies to the option
    // descriptions alone.
    QString text = QStringLiteral("Usage: ostrik-scan [--from ADDRESS]... [--sweep CIDR]... [--rate N] [--force]\n"
                                  "                   [--retries N] [--wait SECONDS] [--config] [--parallel N]\n"
                                  "                   [--pace window|fast] [--registry FILE]\n"
                                  "                   [--analyzers [--units LIST] [--framing auto|tcp|rtu]\n"
                                  "                   [--unit-timeout MS] [--identify]]\n"
                                  "                   [--compare] [--format table|csv|json] [--output FILE]\n"
                                  "                   [--quiet]\n"
                                  "Finds the Ostrik Ethernet converters on the network, reads their configuration\n"
                                  "and compares them with the registry.\n"
                                  "\n"
                                  "Options:\n");
    // A first pass finds the widest synopsis, so that all descriptions start in the same column.
    qsizetype width = 0;
    for (const OptionSpec& spec : optionSpecs())
        width = std::max(width, optionSynopsis(spec).size());
    // Two blanks before the synopsis and two after it. The widest synopses have 17 characters, so
    // the descriptions start after 21 and have 58 of the 79 left.
    const qsizetype indent = 2 + width + 2;
    for (const OptionSpec& spec : optionSpecs()) {
        // The last argument repeats the column, so that the wrapped lines stand under the first
        // one.
        text += QStringLiteral("  ") + optionSynopsis(spec).leftJustified(width) + QStringLiteral("  ")
            + wrapped(spec.description, LineWidth - indent, indent) + u'\n';
    }
    // These numbers are what scripts rely on; they have to agree with what the program really
    // returns.
    text += QStringLiteral("\nExit status:\n"
                           "  0    the result is complete (address conflicts, analyzers that could not be\n"
                           "       searched, late and busy numbers are shown, with a warning)\n"
                           "  1    it could not run, or the result is incomplete (one line a cause on\n"
                           "       standard error; the result is still written): a reply was lost, a read\n"
                           "       failed here, the registry refused a finding, an analyzer search was cut\n"
                           "       short (closed, reset, stopped), or more converters answered than a run\n"
                           "       holds\n"
                           "  2    bad usage, nothing was sent\n"
                           "  129  ended by SIGHUP before the result was written (nothing written)\n"
                           "  130  ended by SIGINT (Ctrl+C) before the result was written (nothing written)\n"
                           "  143  ended by SIGTERM before the result was written (nothing written)\n");
    return text;
}

// Digits only, from min to max.
std::optional<qint64> wholeNumber(const QString& text, qint64 min, qint64 max)
{
    // Ten digits fit a qint64 with ease, so the conversion below cannot overflow. Leading zeros
    // are allowed and count towards the ten.
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    // Checked by hand because toLongLong() would also take a sign; "+5" and "-1" are refused here.
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const qint64 number = text.toLongLong();
    return number >= min && number <= max ? std::optional(number) : std::nullopt;
}

// A single option takes one value: given twice it is refused, as a script that says
// --format csv --format json or names two registries means something it did not get.
// Every value given is checked first, so that the message names a mistyped one.
template <typename Value, typename Check>
Value lastChecked(const QCommandLineParser& parser, const QString& name, Value byDefault, Check check)
{
    Value value = byDefault;
    // Empty when the option was not given; the default then goes back without passing through
    // check.
    const QStringList values = parser.values(name);
    // With --rate 5 --rate x the message is about x not being a number, and not about the option
    // being given twice. The check either returns the value or throws.
    for (const QString& text : values)
        value = check(text);
    if (values.size() > 1)
        throw Failure(
            QStringLiteral("--%1 given more than once (%2): it takes one value").arg(name, values.join(u", ")));
    return value;
}

// The range holds for typed values; byDefault is returned as it is. Callers narrow the result to a
// smaller type, so max has to fit that type.
qint64 numberOption(const QCommandLineParser& parser, const QString& name, qint64 min, qint64 max, qint64 byDefault)
{
    return lastChecked(parser, name, byDefault, [&](const QString& value) {
        const auto number = wholeNumber(value, min, max);
        if (!number)
            throw Failure(
                QStringLiteral("--%1 %2: not a whole number from %3 to %4").arg(name, value).arg(min).arg(max));
        return *number;
    });
}

std::chrono::milliseconds waitOption(const QCommandLineParser& parser)
{
    // Up to four digits, then optionally a point with one to three more: "3", "0.5" and "2.125"
    // match, while ".5", "3." and "1,5" do not. It is static, so the pattern is built once and the
    // lambda can use it without capturing it.
    static const QRegularExpression seconds(QStringLiteral("^([0-9]{1,4})(?:\\.([0-9]{1,3}))?$"));
    const auto check = [](const QString& value) {
        const QRegularExpressionMatch match = seconds.match(value);
        // The fraction is padded to three digits before it is read: "0.5" gives "500" and so 500
        // ms, and "3.05" gives "050" and so 3050 ms. Without a fraction the padding gives "000".
        const qint64 milliseconds = match.hasMatch()
            ? match.captured(1).toLongLong() * 1000 + match.captured(2).leftJustified(3, u'0').toLongLong()
            : -1;
        // The -1 of a text that did not match ends up here too, so both kinds of bad value share
        // one message. The upper limit itself is allowed.
        if (milliseconds < 0 || milliseconds > MaxWaitSeconds * 1000) {
            throw Failure(QStringLiteral("--wait %1: not a number of seconds from 0 to %2, such as 3 or 0.5")
                              .arg(value)
                              .arg(MaxWaitSeconds));
        }
        return std::chrono::milliseconds(milliseconds);
    };
    return lastChecked(parser, QStringLiteral("wait"), std::chrono::milliseconds(std::chrono::seconds(3)), check);
}

// The addresses of an interface named by --from; none when no interface has that name.
QList<Ipv4Address> interfaceAddresses(const QString& name, const QList<LocalInterface>& interfaces)
{
    QList<Ipv4Address> addresses;
    // An interface appears once for each of its addresses, so the loop goes on after the first
    // match. The name has to match exactly.
    for (const LocalInterface& interface : interfaces) {
        if (interface.name == name)
            addresses.append(interface.address);
    }
    return addresses;
}

QList<Ipv4Address> fromOption(const QCommandLineParser& parser, const CommandLineContext& context)
{
    const QList<Ipv4Address>& localAddresses = context.localAddresses;
    // Kept in the order given and without repeats, so naming an address and also its interface
    // does not list it twice. Empty means that --from was not used.
    QList<Ipv4Address> addresses;
    for (const QString& value : parser.values(QStringLiteral("from"))) {
        // Read as an address first; only a text that is none is looked up as an interface name.
        const auto address = Ipv4Address::fromText(value);
        if (!address) {
            const QList<Ipv4Address> ofInterface = interfaceAddresses(value, context.interfaces);
            // An unknown name and a mistyped address cannot be told apart here, so the message
            // covers both.
            if (ofInterface.isEmpty()) {
                throw Failure(QStringLiteral("--from %1: not an IPv4 address, such as 192.168.1.10, nor an interface "
                                             "with one (--list-interfaces shows them)")
                                  .arg(value));
            }
            for (const Ipv4Address& each : ofInterface) {
                if (!addresses.contains(each))
                    addresses.append(each);
            }
            // The rest of the loop needs a parsed address, which an interface name does not have.
            continue;
        }
        // Addresses reached through an interface name come from the context's own list and skip
        // this test.
        if (!localAddresses.contains(*address))
            throw Failure(QStringLiteral("--from %1: not an IPv4 address of this machine").arg(value));
        if (!addresses.contains(*address))
            addresses.append(*address);
    }
    return addresses;
}

// What a range must not hold: a sweep sends to host addresses one by one, and these are
// none (the limited broadcast, "this network", and multicast groups).
QString addressesNoSweepMayHold(const Ipv4Range& range)
{
    const auto overlaps = [&range](quint32 first, int prefixLength) {
        const int shorter = std::min(prefixLength, range.prefixLength);
        // A zero prefix gets its own case because a shift by 32 is undefined for 32 bits; with
        // mask 0 the range overlaps everything.
        const quint32 mask = shorter == 0 ? 0 : ~quint32(0) << (32 - shorter);
        return (range.network.value & mask) == (first & mask);
    };
    if (overlaps(0xFFFFFFFFu, 32))
        return QStringLiteral("holds 255.255.255.255, the broadcast address");
    if (overlaps(0x00000000u, 8))
        return QStringLiteral("holds addresses of 0.0.0.0/8, which are no hosts");
    if (overlaps(0xE0000000u, 4))
        return QStringLiteral("holds multicast addresses (224.0.0.0/4)");
    // An empty text means that the range may be swept.
    return {};
}

QList<Ipv4Range> sweepOption(const QCommandLineParser& parser, bool force)
{
    // Ranges are kept as given, in order, even when they overlap; joining them is left to
    // SweepHosts.
    QList<Ipv4Range> ranges;
    for (const QString& value : parser.values(QStringLiteral("sweep"))) {
        const auto range = Ipv4Range::fromText(value);
        if (!range)
            throw Failure(QStringLiteral("--sweep %1: not an IPv4 range, such as 10.2.0.0/24").arg(value));
        // A smaller prefix is a larger range: with the limit at 16, a /16 passes and a /15 with
        // its 131072 addresses needs --force.
        if (range->prefixLength < LargestSweepWithoutForce && !force) {
            throw Failure(QStringLiteral("--sweep %1: larger than a /%2 (%3 addresses); add --force to sweep it")
                              .arg(value)
                              .arg(LargestSweepWithoutForce)
                              .arg(range->addressCount()));
        }
        // Tested whether or not --force is given: it lifts the limit on size, not this one.
        if (const QString held = addressesNoSweepMayHold(*range); !held.isEmpty())
            throw Failure(QStringLiteral("--sweep %1: %2; a sweep sends to host addresses only").arg(value, held));
        ranges.append(*range);
    }
    return ranges;
}

// An empty name is refused, so an empty result can stand for an option that was not given.
QString fileOption(const QCommandLineParser& parser, const QString& name)
{
    return lastChecked(parser, name, QString(), [&](const QString& value) {
        if (value.isEmpty())
            throw Failure(QStringLiteral("--%1: the file name is empty").arg(name));
        return value;
    });
}

Pace paceOption(const QCommandLineParser& parser)
{
    // The words are compared exactly, so "Fast" is refused. The default has to be the pace that
    // the help names.
    return lastChecked(parser, QStringLiteral("pace"), Pace::Window, [](const QString& value) {
        if (value == QLatin1String("window"))
            return Pace::Window;
        if (value == QLatin1String("fast"))
            return Pace::Fast;
        throw Failure(QStringLiteral("--pace %1: not one of window, fast").arg(value));
    });
}

OutputFormat formatOption(const QCommandLineParser& parser, bool toTerminal)
{
    // A person at a terminal gets the table, a pipe or a file gets CSV; a --format that was given
    // overrides both.
    const OutputFormat byDefault = toTerminal ? OutputFormat::Table : OutputFormat::Csv;
    return lastChecked(parser, QStringLiteral("format"), byDefault, [](const QString& value) {
        if (value == QLatin1String("table"))
            return OutputFormat::Table;
        if (value == QLatin1String("csv"))
            return OutputFormat::Csv;
        if (value == QLatin1String("json"))
            return OutputFormat::Json;
        throw Failure(QStringLiteral("--format %1: not one of table, csv, json").arg(value));
    });
}

// The same file whatever the paths say (a link to it or to its folder, another name of
// it), or, for files that do not exist yet, the same path.
bool sameFile(const QString& a, const QString& b)
{
    // The first test settles files that exist, whatever they are called. The second compares the
    // absolute, cleaned paths as text, so "out/../site.db" and "site.db" are the same before
    // either is there.
    return isSameExistingFile(a, b)
        || QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

ScanOptions checkedOptions(const QCommandLineParser& parser, const CommandLineContext& context)
{
    // Starts from the defaults of ScanOptions, which are passed on as byDefault below. When
    // several options are bad, the order of these calls decides which one is reported.
    ScanOptions options;
    // Read before the sweeps, whose size check depends on it.
    options.force = parser.isSet(QStringLiteral("force"));
    options.fromAddresses = fromOption(parser, context);
    options.sweeps = sweepOption(parser, options.force);
    // The cast comes after the range check, so it narrows a number between 1 and MaxRate.
    options.rate = quint32(numberOption(parser, QStringLiteral("rate"), 1, MaxRate, options.rate));
    options.retries = int(numberOption(parser, QStringLiteral("retries"), 0, MaxRetries, options.retries));
    options.wait = waitOption(parser);
    // Has to come before readConfig, which follows from it.
    options.analyzers = analyzerOptions(parser);
    // The analyzer search needs what the configuration read provides, such as the port, so
    // --analyzers turns the read on by itself.
    options.readConfig = parser.isSet(QStringLiteral("config")) || options.analyzers.enabled;
    options.parallel = int(numberOption(parser, QStringLiteral("parallel"), 1, MaxParallel, options.parallel));
    options.pace = paceOption(parser);
    options.registryFile = fileOption(parser, QStringLiteral("registry"));
    options.compare = parser.isSet(QStringLiteral("compare"));
    // Tested after the registry option has been read; an empty name means that there is nothing to
    // compare with.
    if (options.compare && options.registryFile.isEmpty())
        throw Failure(QStringLiteral("--compare needs --registry FILE"));
    options.outputFile = fileOption(parser, QStringLiteral("output"));
    // Cleared before the tests below, so that "-" is neither compared with the registry file nor
    // taken for a file when the terminal is considered.
    if (options.outputFile == QLatin1String("-"))
        options.outputFile.clear(); // standard output, as the usual tools read "-"
    // Writing the result there would replace the registry with it, so the run is refused before
    // anything is opened.
    if (!options.outputFile.isEmpty() && !options.registryFile.isEmpty()
        && sameFile(options.outputFile, options.registryFile))
        throw Failure(QStringLiteral("--output %1: that is the registry file").arg(options.outputFile));
    // A terminal on standard output does not matter when the result goes to a file. This is
    // settled before the format, whose default depends on it.
    options.outputToTerminal = options.outputFile.isEmpty() && context.stdoutIsTerminal;
    options.format = formatOption(parser, options.outputToTerminal);
    options.quiet = parser.isSet(QStringLiteral("quiet"));
    return options;
}

// The message quotes what was typed; whatever that holds, it reaches the terminal escaped.
CommandLine badUsage(const QString& message)
{
    // The options are left at their defaults; with this action the text is what counts.
    return {CommandLine::Action::BadUsage, {}, escapedForTerminal(message)};
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments, const CommandLineContext& context)
{
    QCommandLineParser parser;
    // An empty value name makes a switch, which takes no value.
    for (const OptionSpec& spec : optionSpecs())
        parser.addOption(QCommandLineOption(spec.names, spec.description, spec.valueName));

    // parse() reports a mistake and leaves the reaction to the caller, where process() would print
    // and end the program itself.
    if (!parser.parse(arguments)) {
        QString message = parser.errorText(); // "Unknown option 'x'.", "Missing value after '--rate'."
        // The final full stop goes, as the program's own messages have none.
        if (message.endsWith(u'.'))
            message.chop(1);
        return badUsage(message);
    }
    // Help, the interface list and the version come before any value is checked, so "--help --rate
    // x" still shows the help. If several are given, the first one tested here wins.
    if (parser.isSet(QStringLiteral("help")))
        return {CommandLine::Action::ShowHelp, {}, helpText()};
    if (parser.isSet(QStringLiteral("list-interfaces")))
        return {CommandLine::Action::ShowInterfaces, {}, interfaceListText(context.interfaces)};
    if (parser.isSet(QStringLiteral("version")))
        return {CommandLine::Action::ShowVersion, {}, ProgramName + u' ' + QStringLiteral(OSTRIK_VERSION) + u'\n'};
    // No option takes bare words, so one is a mistake, such as a value left behind by a mistyped
    // option. The first is named.
    if (!parser.positionalArguments().isEmpty())
        return badUsage(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    // Just Failure is turned into a usage message; any other exception passes on to the caller.
    try {
        return {CommandLine::Action::Run, checkedOptions(parser, context), {}};
    } catch (const Failure& bad) {
        return badUsage(bad.text());
    }
}

// One line per address, in the order given and with the columns lined up; an empty list gives an
// empty text.
QString interfaceListText(const QList<LocalInterface>& interfaces)
{
    qsizetype nameWidth = 0;
    qsizetype addressWidth = 0;
    for (const LocalInterface& interface : interfaces) {
        nameWidth = std::max(nameWidth, interface.name.size());
        addressWidth = std::max(addressWidth,
                                (interface.address.text() + u'/' + QString::number(interface.prefixLength)).size());
    }
    QString text;
    for (const LocalInterface& interface : interfaces) {
        const QString address = interface.address.text() + u'/' + QString::number(interface.prefixLength);
        // The name comes from the system and is escaped before it reaches the terminal; the
        // addresses are made here from numbers.
        text += escapedForTerminal(interface.name).leftJustified(nameWidth) + QStringLiteral("  ")
            + address.leftJustified(addressWidth) + QStringLiteral("  broadcast ") + interface.broadcast.text() + u'\n';
    }
    return text;
}

QStringList optionNames()
{
    QStringList names;
    // The last name is the long one, so h and help give "help". The names come without dashes and
    // in the order of the table.
    for (const OptionSpec& spec : optionSpecs())
        names.append(spec.names.last());
    return names;
}

// The advice depends on what may have filled the queue: a sweep's replies come at about the pace
// of its requests, which --rate sets, while that option does nothing for a broadcast.
QString droppedRepliesText(quint64 dropped, bool swept)
{
    // A broadcast's replies come all at once, whatever --rate says: only the room the
    // system gives the socket's receive queue holds more of them.
    return QStringLiteral("%1 datagrams that reached this machine were dropped by the system before they were read "
                          "(its receive queue was full): replies may be missing; %2")
        .arg(dropped)
        .arg(swept ? QStringLiteral("try a lower --rate")
                   : QStringLiteral("run it again (the program asks for a receive queue of 8 MB, which the system's "
                                    "net.core.rmem_max limits unless it runs with CAP_NET_ADMIN)"));
}

} // namespace ostrik::scan
