#include "SimSettings.h"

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

constexpr int NameSize = 15;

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

[[noreturn]] void usageError(const QString& message)
{
    std::fprintf(stderr, "ostrik-sim: %s\n", qPrintable(message));
    std::exit(2);
}

// Command-line values win over the --config file's key=value lines.
class SettingSource
{
public:
    SettingSource(const QCommandLineParser& parser, QHash<QString, QString> fileValues)
        : m_parser(parser)
        , m_fileValues(std::move(fileValues))
    {
    }

    std::optional<QString> value(const QString& key) const
    {
        if (m_parser.isSet(key))
            return m_parser.value(key);
        if (const auto it = m_fileValues.constFind(key); it != m_fileValues.constEnd())
            return *it;
        return std::nullopt;
    }

    bool flag(const QString& key) const
    {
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
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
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
    const qulonglong value = text.trimmed().toULongLong(&ok, 0);
    if (!ok || value > maximum)
        usageError(QStringLiteral("--%1 needs a number from 0 to %2, not \"%3\"").arg(key).arg(maximum).arg(text));
    return value;
}

QByteArray hexBytes(const QString& key, const QString& text)
{
    QString digits = text;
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
    field.resize(NameSize, '\0');
    return field;
}

QByteArray latin1Name(const QString& key, const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            usageError(QStringLiteral("--%1: \"%2\" is not Latin-1").arg(key, text));
    }
    return nameField(key, text.toLatin1());
}

std::optional<QByteArray> nameOption(const SettingSource& source, const QString& textKey, const QString& hexKey)
{
    if (const auto raw = source.value(hexKey))
        return nameField(hexKey, hexBytes(hexKey, *raw));
    if (const auto text = source.value(textKey))
        return latin1Name(textKey, *text);
    return std::nullopt;
}

QByteArray macBytes(const QString& text)
{
    const QByteArray bytes = hexBytes(QStringLiteral("mac"), text);
    if (bytes.size() != 6)
        usageError(QStringLiteral("--mac needs six bytes such as 00-1A-2B-3C-4D-5E, not \"%1\"").arg(text));
    return bytes;
}

TcpMode tcpMode(const QString& text)
{
    for (const auto& [mode, name] : TcpModeNames) {
        if (text == QLatin1String(name))
            return mode;
    }
    QStringList names;
    for (const auto& entry : TcpModeNames)
        names << QLatin1String(entry.second);
    usageError(QStringLiteral("--tcp needs one of %1, not \"%2\"").arg(names.join(u", "), text));
}

void addOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Plays one Ethernet-to-serial converter: answers discovery datagrams on UDP and the "
                       "configuration request on TCP. Prints \"ready\" once its sockets are bound."));
    parser.addHelpOption();
    const auto option = [&](const char* name, const char* description, const char* valueName = nullptr) {
        if (valueName)
            parser.addOption({QLatin1String(name), QLatin1String(description), QLatin1String(valueName)});
        else
            parser.addOption({QLatin1String(name), QLatin1String(description)});
    };
    option("config", "Read key=value settings (option names without --) from FILE.", "FILE");
    option("name", "Device name, up to 15 Latin-1 characters (default SIM).", "TEXT");
    option("name-hex", "Device name as up to 15 raw bytes in hex, zero-padded.", "HEX");
    option("config-name", "Name in the configuration reply (default: --name).", "TEXT");
    option("config-name-hex", "Name in the configuration reply as raw bytes in hex.", "HEX");
    option("mac", "MAC address (default 00-1A-2B-3C-4D-5E).", "MAC");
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
    option("flood", "Answer the first discovery request with COUNT replies.", "COUNT");
    option("flood-macs", "Cycle the flood replies over M MACs counted up from --mac (default 1).", "M");
    option("tcp",
           "Configuration behaviour: normal, refuse, silent, close, reset, reply-close, short, long, "
           "split, late, other-ip, other-mac, flood, close-at-once, reset-at-once (default normal).",
           "MODE");
}

} // namespace

QString tcpModeName(TcpMode mode)
{
    for (const auto& [entryMode, name] : TcpModeNames) {
        if (entryMode == mode)
            return QLatin1String(name);
    }
    return QStringLiteral("?");
}

SimSettings parseSettings(const QStringList& arguments)
{
    QCommandLineParser parser;
    addOptions(parser);
    parser.process(arguments);
    if (!parser.positionalArguments().isEmpty())
        usageError(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

    const SettingSource source(parser,
                               parser.isSet(QStringLiteral("config"))
                                   ? readConfigFile(parser.value(QStringLiteral("config")))
                                   : QHash<QString, QString>());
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

    SimSettings settings;
    settings.name = nameOption(source, QStringLiteral("name"), QStringLiteral("name-hex"))
                        .value_or(nameField(QStringLiteral("name"), "SIM"));
    settings.configName
        = nameOption(source, QStringLiteral("config-name"), QStringLiteral("config-name-hex")).value_or(settings.name);
    settings.mac = macBytes(source.value(QStringLiteral("mac")).value_or(QStringLiteral("00-1A-2B-3C-4D-5E")));
    settings.trailer = hexBytes(QStringLiteral("trailer"),
                                source.value(QStringLiteral("trailer")).value_or(QStringLiteral("A5A5A5A5")));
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
    settings.floodMacs = std::max(1, countValue("flood-macs", settings.floodMacs));
    if (const auto mode = source.value(QStringLiteral("tcp")))
        settings.tcpMode = tcpMode(*mode);
    return settings;
}

} // namespace ostrik::sim
