/*
 * Turns the command line and an optional key=value file into a checked SimPlan, or ends the
 * process with a message. parseSettings() drives it: the parser reads the arguments, SettingSource
 * lays them over the file's values, and small converters check each text and return typed values.
 * The result is one SimSettings, which is either the plan's sole converter or, with
 * --first-address, the template that expandSite() receives together with a SiteLayout. The checks
 * report through usageError(), which does not return, so the code after a check can rely on it.
 */
#include "SimSettings.h"

#include "UnitList.h"

#include "SitePlan.h"

#include <QCommandLineParser>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace ostrik::sim {

namespace {

// Name fields are padded to this length, and discoveryReply() depends on it to place the MAC at
// byte 15. The limit is also spelled out in nameField()'s message and in the help text.
constexpr int NameSize = 15;

// Searched in both directions, by answerTo() for the text and by answerToName() for the value. The
// names are repeated by hand in answerTo()'s message and in the option's help, so a new value
// needs changes there too.
constexpr std::array<std::pair<AnswerTo, const char*>, 3> AnswerToNames = {{
    {AnswerTo::Unicast, "unicast"},
    {AnswerTo::Broadcast, "broadcast"},
    {AnswerTo::Directed, "directed"},
}};

// The names tcpMode() accepts, in --tcp as well as --tcp-at, and tcpModeName() returns. The size
// 15 is part of the type: one entry more fails to compile, while a size larger than the list
// leaves entries with a null name. tcpMode()'s error text is built from this table, but the help
// for --tcp spells the names out.
constexpr std::array<std::pair<TcpMode, const char*>, 15> TcpModeNames = {{
    {TcpMode::Normal, "normal"},
    {TcpMode::Refuse, "refuse"},
    {TcpMode::Silent, "silent"},
    {TcpMode::Close, "close"},
    {TcpMode::Reset, "reset"},
    {TcpMode::ReplyClose, "reply-close"},
    {TcpMode::Short, "short"},
    {TcpMode::Long, "long"},
    {TcpMode::Split, "split"},
    {TcpMode::Late, "late"},
    {TcpMode::OtherIp, "other-ip"},
    {TcpMode::OtherMac, "other-mac"},
    {TcpMode::Flood, "flood"},
    {TcpMode::CloseAtOnce, "close-at-once"},
    {TcpMode::ResetAtOnce, "reset-at-once"},
}};

// Command-line values win over the --config file's key=value lines.
class SettingSource
{
public:
    // The parser is kept by reference and must outlive this object; the file's values are moved
    // in.
    SettingSource(const QCommandLineParser& parser, QHash<QString, QString> fileValues)
        : m_parser(parser)
        , m_fileValues(std::move(fileValues))
    {
    }

    // Nothing means that neither source has the key, which lets the caller apply its own default.
    // A key given with empty text, such as "name=", still counts as given and returns an empty
    // string.
    std::optional<QString> value(const QString& key) const
    {
        if (m_parser.isSet(key))
            return m_parser.value(key);
        if (const auto it = m_fileValues.constFind(key); it != m_fileValues.constEnd())
            return *it;
        return std::nullopt;
    }

    // A repeatable option; in the file, one line holds the values apart by blanks.
    QStringList values(const QString& key) const
    {
        // The two sources are not merged: one --tcp-at on the command line hides the file's whole
        // tcp-at line. A missing key yields an empty string and so an empty list.
        if (m_parser.isSet(key))
            return m_parser.values(key);
        return m_fileValues.value(key).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    }

    bool flag(const QString& key) const
    {
        // Presence on the command line is enough, so the command line can turn a file's flag on
        // but not off. From the file only 1, true and yes count, in any letter case; a missing key
        // or other text means false.
        if (m_parser.isSet(key))
            return true;
        const auto text = m_fileValues.value(key).trimmed().toLower();
        return text == QLatin1String("1") || text == QLatin1String("true") || text == QLatin1String("yes");
    }

private:
    const QCommandLineParser& m_parser;
    QHash<QString, QString> m_fileValues;
};

QHash<QString, QString> readConfigFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        usageError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    QHash<QString, QString> values;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        // A # starts a comment only at the beginning of a line; after a value it belongs to the
        // value.
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // Only the first = separates, so "name=a=b" gives the key "name" and the value "a=b". When
        // a key is repeated, the later line replaces the earlier one.
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            values.insert(line, QStringLiteral("1")); // a bare key is a flag
        else
            values.insert(line.first(equals).trimmed(), line.sliced(equals + 1).trimmed());
    }
    return values;
}

qulonglong number(const QString& key, const QString& text, qulonglong maximum)
{
    bool ok = false;
    // Base 0 lets the prefix choose: 0x1F is 31, and a leading zero means octal, so 010 is 8.
    // Callers narrow the result to smaller types, so the maximum they pass must fit the type they
    // cast to.
    const qulonglong value = text.trimmed().toULongLong(&ok, 0);
    if (!ok || value > maximum)
        usageError(QStringLiteral("--%1 needs a number from 0 to %2, not \"%3\"").arg(key).arg(maximum).arg(text));
    return value;
}

QByteArray hexBytes(const QString& key, const QString& text)
{
    QString digits = text;
    // Separators are dropped wherever they stand, so 00-1A-2B, 00:1A:2B and 001A2B all give three
    // bytes. The digits are checked first because QByteArray::fromHex() skips characters it does
    // not know instead of failing. Empty text gives no bytes; callers that need a certain size
    // test it themselves.
    digits.remove(QRegularExpression(QStringLiteral("[\\s:\\-]")));
    if (digits.size() % 2 != 0 || digits.contains(QRegularExpression(QStringLiteral("[^0-9A-Fa-f]"))))
        usageError(QStringLiteral("--%1 needs hexadecimal bytes, not \"%2\"").arg(key, text));
    return QByteArray::fromHex(digits.toLatin1());
}

QByteArray nameField(const QString& key, const QByteArray& bytes)
{
    if (bytes.size() > NameSize)
        usageError(QStringLiteral("--%1 holds %2 bytes; a device name has at most 15").arg(key).arg(bytes.size()));
    QByteArray field = bytes;
    // "SIM" becomes 53 49 4D followed by twelve zero bytes. Input that is too long has been
    // refused above, so this never cuts a name.
    field.resize(NameSize, '\0');
    return field;
}

// Raw hex wins when both forms are given, whichever source each came from. Nothing is returned
// when neither is, so the caller can choose between a fixed default and another field.
std::optional<QByteArray> nameOption(const std::optional<QString>& text, const std::optional<QString>& hex,
                                     const QString& textKey)
{
    const QString hexKey = textKey + QLatin1String("-hex");
    if (hex)
        return nameField(hexKey, hexBytes(hexKey, *hex));
    if (text)
        return latin1NameField(textKey, *text);
    return std::nullopt;
}

QByteArray macBytes(const QString& text)
{
    const QByteArray bytes = hexBytes(QStringLiteral("mac"), text);
    if (bytes.size() != 6)
        usageError(QStringLiteral("--mac needs six bytes such as 00-1A-2B-3C-4D-5E, not \"%1\"").arg(text));
    return bytes;
}

TcpMode tcpMode(const QString& text, const QString& key = QStringLiteral("tcp"))
{
    for (const auto& [mode, name] : TcpModeNames) {
        if (text == QLatin1String(name))
            return mode;
    }
    QStringList names;
    for (const auto& entry : TcpModeNames)
        names << QLatin1String(entry.second);
    usageError(QStringLiteral("--%1 needs one of %2, not \"%3\"").arg(key, names.join(u", "), text));
}

AnswerTo answerTo(const QString& text)
{
    for (const auto& [value, name] : AnswerToNames) {
        if (text == QLatin1String(name))
            return value;
    }
    usageError(QStringLiteral("--answer-to needs unicast, broadcast or directed, not \"%1\"").arg(text));
}

quint32 ipv4Address(const QString& key, const QString& text)
{
    const QHostAddress address(text.trimmed());
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        usageError(QStringLiteral("--%1 needs an IPv4 address, not \"%2\"").arg(key, text));
    return address.toIPv4Address();
}

// A fraction from 0 to 1, or a percentage such as 5%.
double share(const QString& key, const QString& text)
{
    QString digits = text.trimmed();
    double scale = 1.0;
    if (digits.endsWith(u'%')) {
        digits.chop(1);
        scale = 100.0;
    }
    bool ok = false;
    const double value = digits.toDouble(&ok) / scale;
    if (!ok || !(value >= 0.0 && value <= 1.0))
        usageError(QStringLiteral("--%1 needs a share from 0 to 1 (or 0% to 100%), not \"%2\"").arg(key, text));
    return value;
}

// Converter numbers such as 3,7,10-12, each from 1 to count.
QList<int> numberList(const QString& key, const QString& text, int count)
{
    QList<int> numbers;
    const auto bad = [&] {
        usageError(QStringLiteral("--%1 needs converter numbers from 1 to %2 such as 3,7,10-12, not \"%3\"")
                       .arg(key)
                       .arg(count)
                       .arg(text));
    };
    for (const QString& part : text.split(u',')) {
        // A single number splits into one part, which then serves as both ends: 7 gives the run 7
        // to 7. An empty part, as in "3,,7", fails the conversion below.
        const QStringList ends = part.split(u'-');
        if (ends.size() > 2)
            bad();
        bool firstOk = false;
        bool lastOk = false;
        const int first = ends.first().trimmed().toInt(&firstOk);
        const int last = ends.last().trimmed().toInt(&lastOk);
        if (!firstOk || !lastOk || first < 1 || last > count || first > last)
            bad();
        // Order and duplicates are kept: 3,1-3 gives 3, 1, 2, 3. The check of last against count
        // has already bounded the run.
        for (int number = first; number <= last; ++number)
            numbers << number;
    }
    return numbers;
}

ModeAssignment modeAssignment(const QString& text, int count)
{
    const qsizetype colon = text.indexOf(u':');
    // Position 0 is refused too, since it means an empty mode before the colon. refuse:3,7,10-12
    // gives TcpMode::Refuse with 3, 7, 10, 11 and 12.
    if (colon <= 0)
        usageError(QStringLiteral("--tcp-at needs MODE:NUMBERS such as refuse:3,7,10-12, not \"%1\"").arg(text));
    return {tcpMode(text.first(colon), QStringLiteral("tcp-at")),
            numberList(QStringLiteral("tcp-at"), text.sliced(colon + 1), count)};
}

// parseUnitList() knows nothing of the option it parses for, so the option's name is put before
// its error text here to tell the user which list was wrong.
QList<int> unitListOption(const QString& key, const QString& text)
{
    QString error;
    const auto units = parseUnitList(text, &error);
    if (!units)
        usageError(QStringLiteral("--%1: %2").arg(key, error));
    return *units;
}

// Reads the MODBUS options that go into the settings themselves; --modbus-per-converter and
// --modbus-range belong to the site layout and are read in parseSettings(). The other options are
// checked even when --modbus is missing, so a mistake in one of them still ends the program.
ModbusSettings modbusSettings(const SettingSource& source)
{
    ModbusSettings modbus;
    const auto list = [&](const char* key) {
        const auto text = source.value(QLatin1String(key));
        return text ? unitListOption(QLatin1String(key), *text) : QList<int>();
    };
    if (const auto framing = source.value(QStringLiteral("modbus"))) {
        modbus.enabled = true;
        if (*framing == QLatin1String("tcp"))
            modbus.framing = Framing::Tcp;
        else if (*framing == QLatin1String("rtu"))
            modbus.framing = Framing::Rtu;
        else
            usageError(QStringLiteral("--modbus needs tcp or rtu, not \"%1\"").arg(*framing));
    }
    modbus.analyzers = list("modbus-analyzers");
    // The code is matched as text in any letter case, so 0x0B works but 11 does not.
    if (const auto absent = source.value(QStringLiteral("modbus-absent"))) {
        if (*absent == QLatin1String("silent"))
            modbus.absent = AbsentReply::Silent;
        else if (absent->toLower() == QLatin1String("0x0b"))
            modbus.absent = AbsentReply::Gateway;
        else
            usageError(QStringLiteral("--modbus-absent needs silent or 0x0b, not \"%1\"").arg(*absent));
    }
    modbus.serialDelay = !source.flag(QStringLiteral("modbus-no-serial-delay"));
    modbus.oneConnection = source.flag(QStringLiteral("modbus-one-connection"));
    modbus.everyNumber = source.flag(QStringLiteral("modbus-every-number"));
    modbus.echo = source.flag(QStringLiteral("modbus-echo"));
    modbus.busyNumbers = list("modbus-busy");
    if (const auto code = source.value(QStringLiteral("modbus-busy-code"))) {
        const int value = int(number(QStringLiteral("modbus-busy-code"), *code, 0xFF));
        // The comparison is made on the parsed number, so 0x0A is accepted as 10.
        if (value != 6 && value != 10)
            usageError(QStringLiteral("--modbus-busy-code needs 6 or 10, not \"%1\"").arg(*code));
        modbus.busyCode = QModbusPdu::ExceptionCode(value);
    }
    if (const auto count = source.value(QStringLiteral("modbus-busy-count")))
        modbus.busyCount = int(number(QStringLiteral("modbus-busy-count"), *count, 1000));
    if (const auto text = source.value(QStringLiteral("modbus-exception"))) {
        const qsizetype colon = text->indexOf(u':');
        // Zero stands for a missing colon, an empty code and a code of 0 alike, and all three get
        // the message below. 2:5,9 gives code 2 for the numbers 5 and 9; a code above 4 is refused
        // by number() with its own message.
        const int code = colon > 0 ? int(number(QStringLiteral("modbus-exception"), text->first(colon), 4)) : 0;
        if (code < 1)
            usageError(QStringLiteral("--modbus-exception needs CODE:LIST with a code from 1 to 4, not \"%1\"").arg(*text));
        modbus.exceptionCode = QModbusPdu::ExceptionCode(code);
        modbus.exceptionNumbers = unitListOption(QStringLiteral("modbus-exception"), text->sliced(colon + 1));
    }
    modbus.badCrcNumbers = list("modbus-bad-crc");
    modbus.otherNumbers = list("modbus-other-number");
    modbus.garbageNumbers = list("modbus-garbage");
    modbus.closeNumbers = list("modbus-close-at");
    modbus.resetNumbers = list("modbus-reset-at");
    if (const auto text = source.value(QStringLiteral("modbus-late"))) {
        const qsizetype colon = text->indexOf(u':');
        // As with the exception code, 0 marks a missing colon, an empty delay or a delay of zero.
        // 400:5,8 delays the numbers 5 and 8 by 400 ms.
        const int ms = colon > 0 ? int(number(QStringLiteral("modbus-late"), text->first(colon), 60000)) : 0;
        if (ms < 1)
            usageError(QStringLiteral("--modbus-late needs MS:LIST with a delay from 1 to 60000 ms, not \"%1\"").arg(*text));
        modbus.lateMs = ms;
        modbus.lateNumbers = unitListOption(QStringLiteral("modbus-late"), text->sliced(colon + 1));
    }
    if (const auto text = source.value(QStringLiteral("modbus-identity"))) {
        const QStringList parts = text->split(u',');
        // split() keeps empty parts, so "A,B," passes with an empty revision, while a comma inside
        // a name makes a fourth part and is refused.
        if (parts.size() != 3)
            usageError(QStringLiteral("--modbus-identity needs VENDOR,PRODUCT,REVISION, not \"%1\"").arg(*text));
        modbus.vendor = parts[0].toLatin1();
        modbus.product = parts[1].toLatin1();
        modbus.revision = parts[2].toLatin1();
    }
    return modbus;
}

// The descriptions mention defaults, but none is registered with the parser: they apply only after
// both the command line and the file have been asked. A default changed in the settings or in the
// parsing code must be changed in the text here as well.
void addOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Plays one Ethernet-to-serial converter, or a site of many (--first-address): answers "
                       "discovery datagrams on UDP and the configuration request on TCP. Prints \"ready\" once "
                       "its sockets are bound.\n"
                       "\n"
                       "A site: converter n (1 .. --count) is at --first-address + n - 1, which must be an "
                       "address of this machine, with MAC --mac + n - 1 and the name --name with %n replaced "
                       "by n. It answers a discovery request sent to its own address, to 255.255.255.255 or "
                       "to its subnet's broadcast address, from its own address; its configuration port "
                       "listens on its own address and its reply carries that address. Silent converters "
                       "have no listener: make them silent with tests/netns/silence.sh, given their addresses "
                       "(--list shows them)."));
    parser.addHelpOption();
    // Without a valueName the parser treats the option as a flag and takes no argument for it.
    const auto option = [&](const char* name, const char* description, const char* valueName = nullptr) {
        if (valueName)
            parser.addOption({QLatin1String(name), QLatin1String(description), QLatin1String(valueName)});
        else
            parser.addOption({QLatin1String(name), QLatin1String(description)});
    };
    option("config", "Read key=value settings (option names without --) from FILE.", "FILE");
    option("name", "Device name, up to 15 Latin-1 characters (default SIM; on a site SIM-%n).", "TEXT");
    option("name-hex", "Device name as up to 15 raw bytes in hex, zero-padded (the same for every converter).", "HEX");
    option("config-name", "Name in the configuration reply (default: --name).", "TEXT");
    option("config-name-hex", "Name in the configuration reply as raw bytes in hex.", "HEX");
    option("mac", "MAC address (default 00-1A-2B-3C-4D-5E); on a site, converter 1's.", "MAC");
    option("config-mac", "MAC in the configuration reply (default: --mac), as a device claiming to be another.", "MAC");
    option("trailer", "The discovery reply's 4 last bytes in hex (default A5A5A5A5).", "HEX");
    option("filler", "Value of the configuration reply's uninterpreted bytes (default A5).", "HEX");
    option("ip", "IP address the configuration reply reports (default: the address the connection reached).",
           "A.B.C.D");
    option("dhcp", "DHCP byte (default 0).", "N");
    option("baud", "Baud-rate code (default 6).", "CODE");
    option("data-bits", "Data bits (default 8).", "N");
    option("parity", "Parity code (default 1).", "CODE");
    option("stop-bits", "Stop bits (default 1).", "N");
    option("port", "TCP port the configuration reply reports (default 502).", "N");
    option("udp-port", "Discovery port to listen on (default 30303).", "N");
    option("tcp-port", "Configuration port to listen on (default 9760).", "N");
    option("no-discovery", "Do not answer discovery requests.");
    option("discovery-repeat", "Answer each discovery request N times (default 1).", "N");
    option("answer-to",
           "Send the discovery reply to: unicast (the requester's address), broadcast "
           "(255.255.255.255) or directed (the broadcast address of the converter's subnet), "
           "always at the requester's port (default unicast).",
           "WHERE");
    option("flood", "Answer the first discovery request with COUNT replies (not on a site).", "COUNT");
    option("flood-macs", "Cycle the flood replies over M MACs counted up from --mac (default 1).", "M");
    option("tcp",
           "Configuration behaviour: normal, refuse, silent, close, reset, reply-close, short, long, "
           "split, late, other-ip, other-mac, flood, close-at-once, reset-at-once (default normal); "
           "on a site, of every converter that no other option gives a mode.",
           "MODE");
    option("first-address", "Play a site: converter 1's address; the others follow it.", "A.B.C.D");
    option("count", "Number of converters of the site (default 1).", "N");
    option("silent-share",
           "Share of the site's converters in the silent mode, a fraction (0.05) or a percentage (5%), "
           "rounded to whole converters and spread evenly: each pick sits in the middle of an equal run.",
           "SHARE");
    option("refuse-share", "Share in the refuse mode, spread evenly over the converters the silent share left.",
           "SHARE");
    option("tcp-at",
           "Give converters a mode by number, such as silent:3,7 or reset:10-12; repeatable, "
           "wins over the shares.",
           "MODE:NUMBERS");
    option("modbus",
           "Serve MODBUS on the TCP port the configuration reply reports (--port), framed tcp (MBAP, as a "
           "gateway) or rtu (RTU frames with CRC passed through, as a transparent converter).",
           "FRAMING");
    option("modbus-analyzers", "MODBUS numbers of the analyzers behind every converter, such as 1-3,7.", "LIST");
    option("modbus-per-converter", "On a site: N analyzers per converter, chosen per converter among --modbus-range.",
           "N");
    option("modbus-range", "The numbers --modbus-per-converter chooses from (default 1-32).", "LIST");
    option("modbus-absent", "What a number without an analyzer gets: silent (nothing) or 0x0b (gateway exception).",
           "REPLY");
    option("modbus-no-serial-delay", "Answer at once instead of taking the serial line's time at the baud rate.");
    option("modbus-one-connection", "Accept one MODBUS connection at a time; close any other at once.");
    option("modbus-every-number", "Every number answers, as a gateway set to answer for absent devices.");
    option("modbus-echo", "RTU: send each request back before its reply, as some converters do.");
    option("modbus-busy", "Numbers answered busy first on each connection (--modbus-busy-code, --modbus-busy-count).",
           "LIST");
    option("modbus-busy-code", "The busy exception: 10 (0x0A, path unavailable, default) or 6 (device busy).", "CODE");
    option("modbus-busy-count", "How many busy replies each of those numbers gives per connection (default 1).", "N");
    option("modbus-exception", "Analyzers that refuse the register with exception CODE (1-4), such as 2:5,9.",
           "CODE:LIST");
    option("modbus-bad-crc", "Numbers whose RTU replies carry a wrong CRC.", "LIST");
    option("modbus-other-number", "Numbers whose replies carry the next number instead of their own.", "LIST");
    option("modbus-garbage", "Numbers answered with bytes that are no MODBUS frame.", "LIST");
    option("modbus-close-at", "Close the connection when one of these numbers is asked.", "LIST");
    option("modbus-reset-at", "Reset the connection when one of these numbers is asked.", "LIST");
    option("modbus-late", "Numbers that answer MS milliseconds later than the line would, such as 400:5,8.", "MS:LIST");
    option("modbus-identity", "Device identification of every analyzer: VENDOR,PRODUCT,REVISION (default: refused).",
           "TEXT");
    option("list", "Print one line per converter before \"ready\": converter NUMBER ADDRESS MAC MODE NAME.");
    option("list-only", "Print those lines and end, without binding anything.");
    option("quiet", "No log line per datagram or connection; the start line and failures only.");
}

} // namespace

// Ends the process with status 2 and never comes back. Callers depend on that: after a failed
// check they go on without a return, as unitListOption() does when it dereferences its optional.
// Destructors of local objects do not run.
void usageError(const QString& message)
{
    std::fprintf(stderr, "ostrik-sim: %s\n", qPrintable(message));
    std::exit(2);
}

QByteArray latin1NameField(const QString& option, const QString& text)
{
    // Checked before toLatin1(), which would replace a character outside Latin-1 instead of
    // failing. U+00E9 passes as the single byte E9, while U+20AC is refused. One character is then
    // one byte, so nameField()'s limit of 15 bytes is also 15 characters.
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            usageError(QStringLiteral("--%1: \"%2\" is not Latin-1").arg(option, text));
    }
    return nameField(option, text.toLatin1());
}

QString tcpModeName(TcpMode mode)
{
    for (const auto& [entryMode, name] : TcpModeNames) {
        if (entryMode == mode)
            return QLatin1String(name);
    }
    return QStringLiteral("?");
}

QString answerToName(AnswerTo answerTo)
{
    for (const auto& [value, name] : AnswerToNames) {
        if (value == answerTo)
            return QLatin1String(name);
    }
    return QStringLiteral("?");
}

SimPlan parseSettings(const QStringList& arguments)
{
    QCommandLineParser parser;
    addOptions(parser);
    // process() handles --help and unknown options itself by printing and ending the program, so
    // what follows sees only declared options.
    parser.process(arguments);
    if (!parser.positionalArguments().isEmpty())
        usageError(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

    // The file's path is taken from the command line alone, so a "config" key inside the file has
    // no effect and files do not chain.
    const SettingSource source(parser,
                               parser.isSet(QStringLiteral("config"))
                                   ? readConfigFile(parser.value(QStringLiteral("config")))
                                   : QHash<QString, QString>());
    // These helpers return the fallback unchanged when neither source has the key; passing the
    // field itself as the fallback keeps its default. The maximum given to number() fits each
    // target type, so the casts cannot wrap.
    const auto byteValue = [&](const char* key, quint8 fallback) {
        const auto text = source.value(QLatin1String(key));
        return text ? quint8(number(QLatin1String(key), *text, 0xFF)) : fallback;
    };
    const auto portValue = [&](const char* key, quint16 fallback) {
        const auto text = source.value(QLatin1String(key));
        return text ? quint16(number(QLatin1String(key), *text, 0xFFFF)) : fallback;
    };
    const auto countValue = [&](const char* key, int fallback) {
        const auto text = source.value(QLatin1String(key));
        return text ? int(number(QLatin1String(key), *text, 1'000'000)) : fallback;
    };

    // On a site the text names are patterns, checked once they are expanded.
    const auto first = source.value(QStringLiteral("first-address"));
    // With --first-address this hides the text options, so the name below becomes the hex bytes or
    // "SIM", and a pattern such as SIM-%n goes into the layout further down instead.
    const auto nameText
        = [&](const char* key) { return first ? std::optional<QString>() : source.value(QLatin1String(key)); };
    SimSettings settings;
    settings.name = nameOption(nameText("name"), source.value(QStringLiteral("name-hex")), QStringLiteral("name"))
                        .value_or(nameField(QStringLiteral("name"), "SIM"));
    // Must come after the name, whose finished field is the fallback here.
    settings.configName = nameOption(nameText("config-name"), source.value(QStringLiteral("config-name-hex")),
                                     QStringLiteral("config-name"))
                              .value_or(settings.name);
    settings.mac = macBytes(source.value(QStringLiteral("mac")).value_or(QStringLiteral("00-1A-2B-3C-4D-5E")));
    if (const auto configMac = source.value(QStringLiteral("config-mac")))
        settings.configMac = macBytes(*configMac);
    settings.trailer = hexBytes(QStringLiteral("trailer"),
                                source.value(QStringLiteral("trailer")).value_or(QStringLiteral("A5A5A5A5")));
    // discoveryReply() appends the trailer as it is, so another length would change the reply's 25
    // bytes.
    if (settings.trailer.size() != 4)
        usageError(QStringLiteral("--trailer needs exactly 4 bytes"));
    if (const auto filler = source.value(QStringLiteral("filler"))) {
        const QByteArray bytes = hexBytes(QStringLiteral("filler"), *filler);
        if (bytes.size() != 1)
            usageError(QStringLiteral("--filler needs exactly 1 byte"));
        settings.filler = quint8(bytes[0]);
    }
    if (const auto ip = source.value(QStringLiteral("ip"))) {
        const QHostAddress address(*ip);
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            usageError(QStringLiteral("--ip needs an IPv4 address, not \"%1\"").arg(*ip));
        settings.reportedIp = address;
    }
    settings.dhcp = byteValue("dhcp", settings.dhcp);
    settings.baudCode = byteValue("baud", settings.baudCode);
    settings.dataBits = byteValue("data-bits", settings.dataBits);
    settings.parityCode = byteValue("parity", settings.parityCode);
    settings.stopBits = byteValue("stop-bits", settings.stopBits);
    settings.reportedPort = portValue("port", settings.reportedPort);
    settings.udpPort = portValue("udp-port", settings.udpPort);
    settings.tcpPort = portValue("tcp-port", settings.tcpPort);
    settings.discovery = !source.flag(QStringLiteral("no-discovery"));
    settings.discoveryRepeat = countValue("discovery-repeat", settings.discoveryRepeat);
    settings.floodCount = countValue("flood", settings.floodCount);
    // 0 is raised to 1, so that there is at least one MAC to cycle through.
    settings.floodMacs = std::max(1, countValue("flood-macs", settings.floodMacs));
    if (const auto mode = source.value(QStringLiteral("tcp")))
        settings.tcpMode = tcpMode(*mode);
    if (const auto where = source.value(QStringLiteral("answer-to")))
        settings.answerTo = answerTo(*where);
    settings.modbus = modbusSettings(source);

    SimPlan plan;
    plan.quiet = source.flag(QStringLiteral("quiet"));
    plan.list = source.flag(QStringLiteral("list"));
    plan.listOnly = source.flag(QStringLiteral("list-only"));
    // Without a first address the plan is complete with one converter. Options that shape a site
    // are refused rather than ignored, whether they come from the command line or the file.
    if (!first) {
        for (const char* siteOption : {"count", "silent-share", "refuse-share", "tcp-at", "list", "list-only",
                                       "modbus-per-converter", "modbus-range"}) {
            if (source.value(QLatin1String(siteOption)))
                usageError(
                    QStringLiteral("--%1 is for a site and needs --first-address").arg(QLatin1String(siteOption)));
        }
        plan.converters.push_back(settings);
        return plan;
    }

    if (settings.floodCount > 0)
        usageError(QStringLiteral("--flood is for a single converter, not for a site"));
    if (settings.configMac)
        usageError(QStringLiteral("--config-mac is for a single converter, not for a site"));
    SiteLayout layout;
    layout.firstAddress = ipv4Address(QStringLiteral("first-address"), *first);
    // Set before --tcp-at is read below, which checks its converter numbers against this count. An
    // absent --count means 1; an explicit 0 gets through number() and is caught by the next check.
    layout.count = countValue("count", 1);
    if (layout.count < 1)
        usageError(QStringLiteral("--count needs at least 1 converter"));
    // With --name-hex the pattern keeps its default, and the fixed bytes are already in
    // settings.name.
    if (!source.value(QStringLiteral("name-hex")))
        layout.namePattern = source.value(QStringLiteral("name")).value_or(QStringLiteral("SIM-%n"));
    // Hex bytes leave both layout fields alone, and a text becomes a pattern of its own. With
    // neither, configNameFollowsName turns true, because settings.configName was filled above from
    // the fallback name and not from the name pattern.
    if (!source.value(QStringLiteral("config-name-hex"))) {
        layout.configNamePattern = source.value(QStringLiteral("config-name"));
        layout.configNameFollowsName = !layout.configNamePattern;
    }
    if (const auto text = source.value(QStringLiteral("silent-share")))
        layout.silentShare = share(QStringLiteral("silent-share"), *text);
    if (const auto text = source.value(QStringLiteral("refuse-share")))
        layout.refuseShare = share(QStringLiteral("refuse-share"), *text);
    // Each occurrence becomes one entry, in the order given: silent:3,7 and reset:10-12 make two.
    for (const QString& text : source.values(QStringLiteral("tcp-at")))
        layout.explicitModes << modeAssignment(text, layout.count);
    if (const auto text = source.value(QStringLiteral("modbus-per-converter")))
        layout.analyzersPerConverter = int(number(QStringLiteral("modbus-per-converter"), *text, HighestUnit));
    // The range is parsed even when --modbus-per-converter is absent, so a bad list is refused in
    // either case.
    layout.analyzerRange = unitListOption(QStringLiteral("modbus-range"),
                                          source.value(QStringLiteral("modbus-range")).value_or(QStringLiteral("1-32")));
    plan.site = true;
    plan.converters = expandSite(settings, layout);
    return plan;
}

} // namespace ostrik::sim
