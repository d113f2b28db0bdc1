// The three output formats of ostrik-scan, read back: JSON with QJsonDocument, CSV
// with a strict reader and with Python's csv module, the table for its escaping and
// alignment. Names carry everything that can come from the network or the registry.

#include "Csv.h"
#include "ScanOutput.h"
#include "CsvReader.h"
#include "TerminalText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTest>

using namespace ostrik::scan;
using namespace ostrik::testing;
using ostrik::fromSpreadsheetSafe;
using ostrik::spreadsheetSafe;

namespace {

// The ESC bytes at both ends must come out as the text \x1b wherever output is meant for a
// terminal, while the brackets, digits and letters between them stay as they are.
const QString Esc = QStringLiteral("\x1b[31mRED\x1b[0m");
// Cyrillic, Greek and CJK letters are printable, so each format must pass them on unescaped; the
// CJK ones also take two terminal columns each.
const QString NonLatin = QStringLiteral("Насос-Ω 泵站");
// U+202E turns the reading direction, so a terminal would show the tail "fdp.exe" as "exe.pdf". It
// is no control byte, which is why rawTerminalControls looks for it separately.
const QString Bidi = QStringLiteral("abc\u202Efdp.exe");
// U+009B is the one-character form of ESC [, so with "2J" it clears a screen. It is built from a
// QChar because in a literal "\x9B2J" the hex escape would take the 2 as a further digit.
const QString Csi = QString(QChar(0x9B)) + QStringLiteral("2J");

// Builds a reading that succeeded. The values are given in the member order of ConfigRead, and the
// last member is left empty.
ConfigRead connected(const QString& name, int dhcp, int port, const QString& serial)
{
    return {ConfigStatus::Connected, name, dhcp, port, serial, {}};
}

// Builds a reading that gave no values. Its zeros for dhcp and port are only fillers: the tests
// expect null in JSON and an empty field in CSV, never 0.
ConfigRead failed(ConfigStatus status)
{
    return {status, {}, 0, 0, {}, {}};
}

// Converters found with their configuration read (or tried).
QList<ConverterFound> foundWithConfig()
{
    // The tests pick these converters by position, so a new one belongs at the end.
    // comparisonLines uses the first three, and the record counts of 7 are these six and a header.
    return {
        {"00-1A-2B-3C-4D-01", "10.2.0.11", "PUMP, hall 2", connected("say \"hi\"", 1, 502, "9.600,8,N,1"), {}},
        {"00-1A-2B-3C-4D-02", "10.2.0.12", "line 1\r\nline 2", failed(ConfigStatus::NoAnswer), {}},
        {"00-1A-2B-3C-4D-03", "10.2.0.13", Esc, connected(Esc + "\x7f\t", 0, 65535, "Err bps12"), {}},
        {"00-1A-2B-3C-4D-04", "10.2.0.14", NonLatin, failed(ConfigStatus::Reset), {}},
        {"00-1A-2B-3C-4D-05", "10.2.0.15", Bidi, failed(ConfigStatus::OtherDevice), {}},
        {"00-1A-2B-3C-4D-06", "10.2.0.16", Csi + "C:\\path", connected(QString(), 255, 1, "57.600,8,E,2"), {}},
    };
}

// Gives the same six converters as a run that read no configuration: the optional is empty, which
// differs from a configuration that was tried and failed.
QList<ConverterFound> foundWithoutConfig()
{
    QList<ConverterFound> found = foundWithConfig();
    for (ConverterFound& converter : found)
        converter.config.reset();
    return found;
}

// Gives four lines, one for each possible outcome here: entry 1 differs, entry 2 matches, entry 3
// has no converter, and converter 03 has no entry.
QList<ComparisonLine> comparisonLines()
{
    // Entry 1 differs in address, name and port, but not in serial settings: "9600,8,N,1" and
    // "9.600,8,N,1" count as equal. The empty port and serial of entry 2 mean nothing is
    // registered there, so they cannot differ.
    const QList<RegistryEntry> registry{
        {1, "00-1A-2B-3C-4D-01", {"10.2.0.99", "PUMP, hall 2", "503", "9600,8,N,1"}},
        {2, "00-1A-2B-3C-4D-02", {"10.2.0.12", "line 1\r\nline 2", "", ""}},
        {3, "00-1A-2B-3C-4D-09", {"10.2.0.19", NonLatin, "502", "9600,8,N,1"}},
    };
    // Only three converters go in, so that exactly one of them, 03, is unknown to the registry.
    return compareWithRegistry(registry, foundWithConfig().mid(0, 3));
}

// Takes the keys from the columns in their order, as the order is part of what the tests check.
QStringList keys(const Sheet& sheet)
{
    QStringList keys;
    for (const OutputColumn& column : sheet.columns)
        keys.append(column.key);
    return keys;
}

// Parses what a format wrote. A parse error or a document that is no array gives an empty array
// and a warning with the reason, so the caller's size check is what fails the test.
QJsonArray jsonArray(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        qWarning("JSON not read back: %s", qPrintable(error.errorString()));
    return document.array();
}

// Bytes a terminal would act on: C0 controls but the line ends (LF, or CR LF as CSV
// ends its records), DEL, C1 controls as UTF-8, and the right-to-left override.
QString rawTerminalControls(const QByteArray& bytes)
{
    QStringList found;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar b = uchar(bytes[i]);
        // A CR counts as part of a line end only directly before LF: "a\rb" is reported as 0x0d at
        // 1. A name's own CR LF looks just the same here, so tableIsEscaped counts the lines as
        // well.
        const bool lineEnd = b == '\n' || (b == '\r' && bytes.mid(i + 1, 1) == "\n");
        if ((b < 0x20 && !lineEnd) || b == 0x7F)
            found.append(QStringLiteral("0x%1 at %2").arg(b, 2, 16, QLatin1Char('0')).arg(i));
        // UTF-8 writes U+0080 to U+009F as C2 80 to C2 9F, so Csi shows up as C2 9B. The upper
        // bound leaves out C2 A0 and above, which are printable Latin-1 characters.
        if (b == 0xC2 && i + 1 < bytes.size() && uchar(bytes[i + 1]) >= 0x80 && uchar(bytes[i + 1]) <= 0x9F)
            found.append(QStringLiteral("C1 at %1").arg(i));
    }
    if (bytes.contains("\xE2\x80\xAE"))
        found.append(QStringLiteral("U+202E"));
    // An empty string means nothing was found. Callers compare with QString(), so that a failure
    // prints each finding with its byte offset.
    return found.join(QStringLiteral(", "));
}

// Decodes strictly: bytes that are not UTF-8 give a marker text, which then fails the caller's
// comparison, instead of replacement characters that might pass unnoticed.
QString utf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The conversion to QString is what runs the decoder, so hasError() can be asked only after
    // it.
    const QString text = decoder(bytes);
    return decoder.hasError() ? QStringLiteral("<not UTF-8>") : text;
}

} // namespace

// Lets a whole Sheet be a column of test data, as the two _data methods for reading back use it.
// The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(ostrik::scan::Sheet)

class ScanOutputTest : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs the private slots in the order of their declaration. A slot ending in _data fills
    // the rows for the slot of the same name, which then runs once for each row.
    void keysAreFixedPerKindOfOutput();
    void jsonReadsBack_data();
    void jsonReadsBack();
    void jsonResultValues();
    void jsonComparisonValues();
    void csvReadsBack_data();
    void csvReadsBack();
    void csvOnTerminalIsEscaped();
    void tableIsEscaped();
    void tableIsAligned();
    void nothingFound();
    void terminalEscapes_data();
    void terminalEscapes();
    void displayWidths();
    void addressConflictsNamed();
    void aFloodOnOneAddressIsCountedNotListed();
    void numbersAreGroupedByThousands_data();
    void numbersAreGroupedByThousands();
    void csvNamesAreNoFormulas();
};

// Uses empty lists on purpose: the keys then come from the kind of output and the flag alone, and
// a reader of the output can rely on them even when nothing was found.
void ScanOutputTest::keysAreFixedPerKindOfOutput()
{
    QCOMPARE(keys(resultSheet({}, false)), (QStringList{"mac", "ip", "name", "conflict"}));
    QCOMPARE(keys(resultSheet({}, true)),
             (QStringList{"mac", "ip", "name", "status", "config_name", "dhcp", "port", "serial", "conflict"}));
    const QStringList comparison{"result",   "mac",      "fields",   "ip_reg",     "ip_act",    "name_reg",
                                 "name_act", "port_reg", "port_act", "serial_reg", "serial_act"};
    QCOMPARE(keys(comparisonSheet({}, false)), (comparison + QStringList{"conflict"}));
    // Reading the configuration adds the status before the conflict, so the conflict stays the
    // last column in both forms.
    QCOMPARE(keys(comparisonSheet({}, true)), (comparison + QStringList{"status", "conflict"}));
}

// Covers both kinds of sheet, with and without the configuration. The two comparison rows use the
// same lines, so only the flag makes their columns differ.
void ScanOutputTest::jsonReadsBack_data()
{
    QTest::addColumn<Sheet>("sheet");

    QTest::newRow("found") << resultSheet(foundWithoutConfig(), false);
    QTest::newRow("found, configuration read") << resultSheet(foundWithConfig(), true);
    QTest::newRow("comparison") << comparisonSheet(comparisonLines(), false);
    QTest::newRow("comparison, configuration read") << comparisonSheet(comparisonLines(), true);
}

// Every object has exactly the sheet's keys, in its order, and every cell reads back as it was.
void ScanOutputTest::jsonReadsBack()
{
    QFETCH(Sheet, sheet);

    const QByteArray bytes = jsonText(sheet);
    // JSON gets no separate form for terminals, so its own escaping has to keep raw controls out.
    QCOMPARE(rawTerminalControls(bytes), QString());
    const QJsonArray array = jsonArray(bytes);
    QCOMPARE(array.size(), sheet.rows.size());

    const QStringList sheetKeys = keys(sheet);
    // QJsonObject gives its keys sorted and so loses their order in the text. The sorted list
    // checks that the set is complete; the order is checked on the text itself.
    QStringList sortedKeys = sheetKeys;
    sortedKeys.sort();
    // Finds the keys by the colon straight after the closing quote. A string value cannot match,
    // since it is followed by a comma or a brace and a quote inside it is preceded by a backslash.
    static const QRegularExpression key(QStringLiteral("\"([a-z_]+)\":"));
    const QStringList lines = utf8(bytes).split(u'\n');
    for (qsizetype r = 0; r < array.size(); ++r) {
        const QJsonObject object = array[r].toObject();
        QCOMPARE(object.keys(), sortedKeys);
        QStringList inOrder;
        // The array's opening bracket has a line to itself and each object takes one line, so
        // object r stands on line r + 1.
        for (const QRegularExpressionMatch& match : key.globalMatch(lines[r + 1]))
            inOrder.append(match.captured(1));
        QCOMPARE(inOrder, sheetKeys);

        for (qsizetype c = 0; c < sheetKeys.size(); ++c) {
            const QVariant cell = sheet.rows[r][c];
            const QJsonValue value = object[sheetKeys[c]];
            // The type of the cell decides the type in JSON: no value gives null, an int a number,
            // a string list an array, and the rest a string. The fallbacks -1 and "<not a string>"
            // make a value of the wrong JSON type fail.
            if (!cell.isValid())
                QVERIFY2(value.isNull(), qPrintable(sheetKeys[c]));
            else if (cell.metaType().id() == QMetaType::Int)
                QCOMPARE(value.toInteger(-1), cell.toInt());
            else if (cell.metaType().id() == QMetaType::QStringList)
                QCOMPARE(value.toVariant().toStringList(), cell.toStringList());
            else
                QCOMPARE(value.toString(QStringLiteral("<not a string>")), cell.toString());
        }
    }
}

// Compares with values written out here. jsonReadsBack compares with the sheet, so it could not
// notice a sheet that was itself filled wrongly.
void ScanOutputTest::jsonResultValues()
{
    const QJsonArray array = jsonArray(jsonText(resultSheet(foundWithConfig(), true)));
    QCOMPARE(array.size(), 6);

    const QJsonObject first = array[0].toObject();
    QCOMPARE(first["name"].toString(), QStringLiteral("PUMP, hall 2"));
    QCOMPARE(first["status"].toString(), QStringLiteral("Connected"));
    QCOMPARE(first["config_name"].toString(), QStringLiteral("say \"hi\""));
    // JSON has a single number type, which Qt calls double; a quoted "1" would fail here.
    QVERIFY(first["dhcp"].isDouble());
    QCOMPARE(first["dhcp"].toInt(), 1);
    QCOMPARE(first["port"].toInt(), 502);
    QCOMPARE(first["serial"].toString(), QStringLiteral("9.600,8,N,1"));

    // When the read failed, the four configured values are null and the status tells why; the name
    // from the discovery is still there.
    const QJsonObject silent = array[1].toObject();
    QCOMPARE(silent["name"].toString(), QStringLiteral("line 1\r\nline 2"));
    QCOMPARE(silent["status"].toString(), QStringLiteral("no answer"));
    for (const char* unknown : {"config_name", "dhcp", "port", "serial"})
        QVERIFY2(silent[QLatin1String(unknown)].isNull(), unknown);

    QCOMPARE(array[2].toObject()["config_name"].toString(), Esc + "\x7f\t");
    QCOMPARE(array[3].toObject()["name"].toString(), NonLatin);
    QCOMPARE(array[3].toObject()["status"].toString(), QStringLiteral("reset"));
    QCOMPARE(array[4].toObject()["name"].toString(), Bidi);
    QCOMPARE(array[4].toObject()["status"].toString(), QStringLiteral("other device"));
    QCOMPARE(array[5].toObject()["name"].toString(), Csi + "C:\\path");
    // This configuration was read and its name is empty, which must stay an empty string. Were it
    // null, toString would return the fallback "<null>".
    QCOMPARE(array[5].toObject()["config_name"].toString(QStringLiteral("<null>")), QString());
}

// Checks one object for each outcome. The registry's entries come first in their order, and the
// converter it does not know comes last.
void ScanOutputTest::jsonComparisonValues()
{
    const QJsonArray array = jsonArray(jsonText(comparisonSheet(comparisonLines(), true)));
    QCOMPARE(array.size(), 4);

    const QJsonObject differs = array[0].toObject();
    QCOMPARE(differs["result"].toString(), QStringLiteral("differs"));
    // The serial settings are missing from the list although their texts differ, because they are
    // compared by meaning and not by spelling.
    QCOMPARE(differs["fields"].toArray(), (QJsonArray{"ip", "name", "port"}));
    QCOMPARE(differs["ip_reg"].toString(), QStringLiteral("10.2.0.99"));
    QCOMPARE(differs["ip_act"].toString(), QStringLiteral("10.2.0.11"));
    // The actual name is the one in the configuration. The discovery gave "PUMP, hall 2", which
    // equals the registered name, so "name" is listed as differing only because the configuration
    // takes precedence.
    QCOMPARE(differs["name_act"].toString(), QStringLiteral("say \"hi\""));
    // Ports are numbers here too, as in the result.
    QVERIFY(differs["port_reg"].isDouble());
    QCOMPARE(differs["port_reg"].toInt(), 503);
    QVERIFY(differs["port_act"].isDouble());
    QCOMPARE(differs["port_act"].toInt(), 502);
    QCOMPARE(differs["serial_act"].toString(), QStringLiteral("9.600,8,N,1"));
    QCOMPARE(differs["status"].toString(), QStringLiteral("Connected"));

    // A failed read leaves port and serial unknown, and an unknown value does not count as a
    // difference: address and name agree, so the result is "matches".
    const QJsonObject unread = array[1].toObject();
    QCOMPARE(unread["result"].toString(), QStringLiteral("matches"));
    QCOMPARE(unread["fields"].toArray(), QJsonArray());
    QVERIFY(unread["port_reg"].isNull()); // nothing registered
    QVERIFY(unread["port_act"].isNull());
    QVERIFY(unread["serial_act"].isNull());
    QCOMPARE(unread["status"].toString(), QStringLiteral("no answer"));

    const QJsonObject notSeen = array[2].toObject();
    QCOMPARE(notSeen["result"].toString(), QStringLiteral("not seen"));
    QCOMPARE(notSeen["name_reg"].toString(), NonLatin);
    for (const char* unknown : {"ip_act", "name_act", "port_act", "serial_act", "status"})
        QVERIFY2(notSeen[QLatin1String(unknown)].isNull(), unknown);

    const QJsonObject fresh = array[3].toObject();
    QCOMPARE(fresh["result"].toString(), QStringLiteral("new"));
    QCOMPARE(fresh["name_act"].toString(), Esc + "\x7f\t");
    QCOMPARE(fresh["port_act"].toInt(), 65535);
    for (const char* unknown : {"ip_reg", "name_reg", "port_reg", "serial_reg"})
        QVERIFY2(fresh[QLatin1String(unknown)].isNull(), unknown);
}

// Writes the expected records out as text. CSV cannot tell null from an empty string, so both are
// "" here, and a list becomes one field joined by semicolons, such as "ip;name;port".
void ScanOutputTest::csvReadsBack_data()
{
    QTest::addColumn<Sheet>("sheet");
    QTest::addColumn<QList<QStringList>>("records");

    const Sheet found = resultSheet(foundWithConfig(), true);
    QTest::newRow("found, configuration read")
        << found
        << QList<QStringList>{
               {"mac", "ip", "name", "status", "config_name", "dhcp", "port", "serial", "conflict"},
               {"00-1A-2B-3C-4D-01", "10.2.0.11", "PUMP, hall 2", "Connected", "say \"hi\"", "1", "502", "9.600,8,N,1", ""},
               {"00-1A-2B-3C-4D-02", "10.2.0.12", "line 1\r\nline 2", "no answer", "", "", "", "", ""},
               {"00-1A-2B-3C-4D-03", "10.2.0.13", Esc, "Connected", Esc + "\x7f\t", "0", "65535", "Err bps12", ""},
               {"00-1A-2B-3C-4D-04", "10.2.0.14", NonLatin, "reset", "", "", "", "", ""},
               {"00-1A-2B-3C-4D-05", "10.2.0.15", Bidi, "other device", "", "", "", "", ""},
               {"00-1A-2B-3C-4D-06", "10.2.0.16", Csi + "C:\\path", "Connected", "", "255", "1", "57.600,8,E,2", ""},
           };
    QTest::newRow("comparison")
        << comparisonSheet(comparisonLines(), false)
        << QList<QStringList>{
               {"result", "mac", "fields", "ip_reg", "ip_act", "name_reg", "name_act", "port_reg", "port_act",
                "serial_reg", "serial_act", "conflict"},
               {"differs", "00-1A-2B-3C-4D-01", "ip;name;port", "10.2.0.99", "10.2.0.11", "PUMP, hall 2", "say \"hi\"",
                "503", "502", "9600,8,N,1", "9.600,8,N,1", ""},
               {"matches", "00-1A-2B-3C-4D-02", "", "10.2.0.12", "10.2.0.12", "line 1\r\nline 2", "line 1\r\nline 2",
                "", "", "", "", ""},
               {"not seen", "00-1A-2B-3C-4D-09", "", "10.2.0.19", "", NonLatin, "", "502", "", "9600,8,N,1", "", ""},
               {"new", "00-1A-2B-3C-4D-03", "", "", "10.2.0.13", "", Esc + "\x7f\t", "", "65535", "", "Err bps12", ""},
           };
}

void ScanOutputTest::csvReadsBack()
{
    QFETCH(Sheet, sheet);
    QFETCH(QList<QStringList>, records);

    // With false the text is meant for a file, so line breaks and escape characters stay raw
    // inside quoted fields and must read back unchanged.
    const QByteArray bytes = csvText(sheet, false);
    const CsvReading reading = readCsv(bytes);
    QVERIFY2(reading.error.isEmpty(), qPrintable(reading.error));
    QCOMPARE(reading.records, records);

    QString error;
    // Python's csv module is a second, independent reader: a mistake shared by the writer and the
    // reader of this project would show here. The optional is checked before it is used.
    const auto byPython = readByPython(bytes, &error);
    QVERIFY2(byPython, qPrintable(error));
    QCOMPARE(*byPython, records);
}

// CSV on a terminal is for reading there: what a terminal would act on is escaped.
void ScanOutputTest::csvOnTerminalIsEscaped()
{
    const QByteArray bytes = csvText(resultSheet(foundWithConfig(), true), true);
    QCOMPARE(rawTerminalControls(bytes), QString());
    const CsvReading reading = readCsv(bytes);
    QVERIFY2(reading.error.isEmpty(), qPrintable(reading.error));
    // One header and six converters; a line break in a name must not make a further record.
    QCOMPARE(reading.records.size(), 7);
    // Record 0 is the header, so record 2 is the second converter, and field 2 is its name.
    QCOMPARE(reading.records[2][2], QStringLiteral("line 1\\x0d\\x0aline 2"));
    QCOMPARE(reading.records[3][2], QStringLiteral("\\x1b[31mRED\\x1b[0m"));
    // The name's own backslash is doubled, so a reader can tell a \x9b made by escaping from the
    // same characters typed into a name.
    QCOMPARE(reading.records[6][2], QStringLiteral("\\x9b2JC:\\\\path"));
}

// Checks the table as a whole: no raw control is left, each awkward name appears in its escaped
// form, and printable text is unchanged.
void ScanOutputTest::tableIsEscaped()
{
    const QByteArray bytes = tableText(resultSheet(foundWithConfig(), true));
    QCOMPARE(rawTerminalControls(bytes), QString());
    const QString text = utf8(bytes);
    QCOMPARE(text.count(u'\n'), 7); // one line a row: the names' line breaks are escaped
    QVERIFY(text.contains(QStringLiteral("line 1\\x0d\\x0aline 2")));
    QVERIFY(text.contains(QStringLiteral("\\x1b[31mRED\\x1b[0m\\x7f\\x09")));
    QVERIFY(text.contains(QStringLiteral("abc\\u202efdp.exe")));
    QVERIFY(text.contains(QStringLiteral("\\x9b2JC:\\\\path")));
    QVERIFY(text.contains(NonLatin));
    QVERIFY(text.contains(QStringLiteral("PUMP, hall 2")));
    QVERIFY(text.startsWith(QStringLiteral("MAC ")));
}

// Every cell starts at its column's terminal column, wide characters and combining
// marks in the cells before it or not.
void ScanOutputTest::tableIsAligned()
{
    // Each name has a length that differs from its width: four wide characters take 8 columns,
    // five code units with accents take 3, and one ESC becomes the 4 characters \x1b. The
    // addresses have 8, 9 and 10 characters, so their padding differs too.
    const QList<ConverterFound> found{
        {"00-1A-2B-3C-4D-01", "10.2.0.1", QStringLiteral("泵站泵站"), connected("x", 1, 502, "9.600,8,N,1"), {}},
        {"00-1A-2B-3C-4D-02", "10.2.0.22", QStringLiteral("e\u0301te\u0301"), failed(ConfigStatus::Refused), {}},
        {"00-1A-2B-3C-4D-03", "10.2.0.133", QStringLiteral("\x1b"), connected("y", 0, 65535, "300,7,O,2"), {}},
    };
    const Sheet sheet = resultSheet(found, true);
    const QStringList lines = utf8(tableText(sheet)).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);

    // Where a line reaches terminal column `column`; -1 when it never does exactly.
    const auto indexAtColumn = [](const QString& line, int column) -> qsizetype {
        int width = 0;
        // Runs to line.size() inclusive, so a column right at the end of the line is found. A wide
        // character that covers the wanted column makes the width jump past it, and the result is
        // -1.
        for (qsizetype at = 0; at <= line.size(); ++at) {
            if (width == column)
                return at;
            // Measures one code unit at a time, which suits these rows because they hold no
            // surrogate pairs.
            if (at < line.size())
                width += displayWidth(QStringView(line).sliced(at, 1));
        }
        return -1;
    };

    // The first column starts at 0 without blanks before it; the others are found in the title
    // line at the first non-blank after two blanks. "IP address" has a single blank and is not
    // split.
    QList<int> starts{0};
    static const QRegularExpression columnStart(QStringLiteral("  (\\S)")); // the titles hold no double blank
    for (const QRegularExpressionMatch& match : columnStart.globalMatch(lines[0]))
        starts.append(displayWidth(QStringView(lines[0]).first(match.capturedStart(1))));
    // Guards the loop below, which uses the same index for starts and for cells.
    QCOMPARE(starts.size(), sheet.columns.size());

    for (qsizetype r = 0; r < sheet.rows.size(); ++r) {
        const QString& line = lines[r + 1];
        // The last cell is not padded, and a row that ends in empty cells is cut after its last
        // text.
        QVERIFY2(!line.endsWith(u' '), qPrintable(line));
        for (qsizetype c = 0; c < starts.size(); ++c) {
            const QVariant cell = sheet.rows[r][c];
            // Nothing to find for an unknown value or an empty list (no conflict).
            if (!cell.isValid() || (cell.metaType().id() == QMetaType::QStringList && cell.toStringList().isEmpty()))
                continue;
            const qsizetype at = indexAtColumn(line, starts[c]);
            QVERIFY2(at >= 0, qPrintable(QStringLiteral("row %1 column %2").arg(r).arg(c)));
            QVERIFY2(QStringView(line).sliced(at).startsWith(escapedForTerminal(cell.toString())), qPrintable(line));
            // The first column has nothing before it, and the test for c == 0 also keeps at - 2
            // from becoming negative.
            QVERIFY2(c == 0 || QStringView(line).sliced(at - 2, 2) == u"  ", qPrintable(line));
        }
    }
}

// Fixes the exact bytes for an empty result: JSON is an empty array, while CSV and table still
// give their header. CSV ends the line with CR LF, the table with LF alone, and with no rows each
// column is as wide as its title.
void ScanOutputTest::nothingFound()
{
    const Sheet empty = resultSheet({}, true);
    QCOMPARE(jsonText(empty), QByteArray("[]\n"));
    QCOMPARE(jsonArray(jsonText(empty)).size(), 0);
    QCOMPARE(csvText(empty, false), QByteArray("mac,ip,name,status,config_name,dhcp,port,serial,conflict\r\n"));
    QCOMPARE(tableText(empty),
             QByteArray("MAC  IP address  Name  Status  Config name  DHCP  Port  Serial  Conflict\n"));
}

void ScanOutputTest::terminalEscapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");

    QTest::newRow("plain") << "PUMP-01"
                           << "PUMP-01";
    QTest::newRow("escape sequence") << "\x1b[2J"
                                     << "\\x1b[2J";
    // The length 6 is passed because the first character is zero and would otherwise end the
    // string at once.
    QTest::newRow("zero, bell, backspace, tab, CR, LF")
        << QString::fromLatin1("\0\a\b\t\r\n", 6) << "\\x00\\x07\\x08\\x09\\x0d\\x0a";
    QTest::newRow("DEL and C1 controls") << QString::fromLatin1("\x7f\x80\x9b\x9f") << "\\x7f\\x80\\x9b\\x9f";
    // 0xA0 is the first code after the C1 controls, so this row marks the upper end of the escaped
    // range.
    QTest::newRow("Latin-1 letters stay")
        << QString::fromLatin1("\xc4\xe9\xa0\xff") << QString::fromLatin1("\xc4\xe9\xa0\xff");
    // The literal is split because "\xadb" would be read as one hex escape.
    QTest::newRow("soft hyphen is a format character") << QString::fromLatin1("a\xad"
                                                                              "b")
                                                       << "a\\xadb";
    // The text here is a backslash, x, 1 and b, not an ESC. Doubling the backslash keeps it apart
    // from an escaped ESC.
    QTest::newRow("backslash doubled") << "C:\\x1b"
                                       << "C:\\\\x1b";
    QTest::newRow("right-to-left override") << QStringLiteral("a\u202Eb") << "a\\u202eb";
    QTest::newRow("zero-width space and joiner") << QStringLiteral("a\u200Bb\u200Dc") << "a\\u200bb\\u200dc";
    QTest::newRow("line separator") << QStringLiteral("a\u2028b") << "a\\u2028b";
    QTest::newRow("unassigned code point") << QStringLiteral("a\uFFFEb") << "a\\ufffeb";
    // Half a surrogate pair is no character and has no UTF-8 form, so it is shown by its code
    // unit.
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << "\\ud800";
    QTest::newRow("a surrogate pair is one character") << QStringLiteral("\U0001F6B0") << QStringLiteral("\U0001F6B0");
    QTest::newRow("a format character beyond the BMP") << QStringLiteral("a\U000E0001b") << "a\\U000e0001b";
    QTest::newRow("non-Latin text stays") << NonLatin << NonLatin;
}

void ScanOutputTest::terminalEscapes()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);

    QCOMPARE(escapedForTerminal(text), escaped);
}

// Counts terminal columns, not characters: CJK and full-width letters take 2, a combining accent
// 0, and a surrogate pair is measured as one character, here 2 and not twice something.
void ScanOutputTest::displayWidths()
{
    QCOMPARE(displayWidth(u"PUMP"), 4);
    QCOMPARE(displayWidth(u"泵站"), 4);
    QCOMPARE(displayWidth(u"ＡＢ"), 4);
    QCOMPARE(displayWidth(u"e\u0301"), 1);
    QCOMPARE(displayWidth(u"Насос"), 5);
    QCOMPARE(displayWidth(u"\U0001F6B0"), 2);
    QCOMPARE(displayWidth(u""), 0);
}

// A flood from one address: every converter is in conflict with all the others, and
// each names a few of them and counts the rest. Quadratic work would not end here.
void ScanOutputTest::aFloodOnOneAddressIsCountedNotListed()
{
    constexpr int Count = 100000;
    QList<ConverterFound> found;
    found.reserve(Count);
    // The index written with 12 hex digits makes each MAC different, while the address is the same
    // for all.
    for (int i = 0; i < Count; ++i)
        found.append({QStringLiteral("00-1A-%1").arg(i, 12, 16, QLatin1Char('0')).toUpper(), "10.2.0.11", "F",
                      std::nullopt, {}});
    QCOMPARE(markAddressConflicts(found), Count);
    QCOMPARE(found[0].conflicts.size(), 3);
    // A converter leaves itself out, so the first one names the second.
    QCOMPARE(found[0].conflicts.first(), found[1].mac);
    // Of the 99,999 others three are named, which leaves 99,996 to be counted.
    QCOMPARE(found[0].conflictsNotNamed, qsizetype(Count - 1 - 3));
    QCOMPARE(conflictItems(found[0]).last(), QStringLiteral("and 99,996 more"));
    QVERIFY(!found[5].conflicts.contains(found[5].mac));
    // Sorting has to cope with 100,000 equal addresses and must lose none of them.
    sortByAddress(found);
    QCOMPARE(found.size(), Count);
    // Two rows are enough for the table, since the conflicts were marked on the full list and
    // travel with each converter.
    const QByteArray table = tableText(resultSheet(found.mid(0, 2), false));
    QVERIFY2(table.contains("and 99,996 more"), table.constData());
}

// The rows cover the edges: below a thousand no comma, at 1,000 the first, and from a million on
// two.
void ScanOutputTest::numbersAreGroupedByThousands_data()
{
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QString>("text");
    QTest::newRow("small") << qint64(997) << "997";
    QTest::newRow("thousand") << qint64(1000) << "1,000";
    QTest::newRow("flood") << qint64(99997) << "99,997";
    QTest::newRow("million") << qint64(1234567) << "1,234,567";
}

void ScanOutputTest::numbersAreGroupedByThousands()
{
    QFETCH(qint64, number);
    QFETCH(QString, text);
    QCOMPARE(groupedNumber(number), text);
}

// Two converters on one address, one MAC on two: each names the other, and a converter
// whose configuration was read shows the conflict as its status, its own values kept.
void ScanOutputTest::addressConflictsNamed()
{
    // The first two share an address and the first and third share a MAC, so the first is in
    // conflict twice; the fourth is in none.
    QList<ConverterFound> found{
        {"00-1A-2B-3C-4D-01", "10.2.0.11", "A", connected("A", 0, 502, "9.600,8,N,1"), {}},
        {"00-1A-2B-3C-4D-02", "10.2.0.11", "B", failed(ConfigStatus::OtherDevice), {}},
        {"00-1A-2B-3C-4D-01", "10.2.0.13", "A", connected("A2", 0, 504, "9.600,8,N,1"), {}},
        {"00-1A-2B-3C-4D-04", "10.2.0.14", "D", connected("D", 0, 502, "9.600,8,N,1"), {}},
    };
    // Counts the converters involved, not the pairs: three here.
    QCOMPARE(markAddressConflicts(found), 3);
    // The other MACs on its address come first, then the other addresses of its MAC.
    QCOMPARE(found[0].conflicts, (QStringList{"00-1A-2B-3C-4D-02", "10.2.0.13"}));
    QCOMPARE(found[1].conflicts, QStringList{"00-1A-2B-3C-4D-01"});
    QCOMPARE(found[2].conflicts, QStringList{"10.2.0.11"});
    QCOMPARE(found[3].conflicts, QStringList());

    const QJsonArray array = jsonArray(jsonText(resultSheet(found, true)));
    QCOMPARE(array[0].toObject()["status"].toString(), QStringLiteral("address conflict"));
    QCOMPARE(array[0].toObject()["port"].toInt(), 502);
    QCOMPARE(array[0].toObject()["conflict"].toArray(), (QJsonArray{"00-1A-2B-3C-4D-02", "10.2.0.13"}));
    QCOMPARE(array[1].toObject()["status"].toString(), QStringLiteral("address conflict"));
    // The conflict replaces the status "other device" too, but it brings no values: the port was
    // never read and stays null.
    QVERIFY(array[1].toObject()["port"].isNull());
    QCOMPARE(array[3].toObject()["status"].toString(), QStringLiteral("Connected"));
    QCOMPARE(array[3].toObject()["conflict"].toArray(), QJsonArray());
    // Without the configuration read there is no status; the conflict column tells.
    const CsvReading csv = readCsv(csvText(resultSheet(found, false), false));
    QCOMPARE(csv.records.value(1), (QStringList{"00-1A-2B-3C-4D-01", "10.2.0.11", "A", "00-1A-2B-3C-4D-02;10.2.0.13"}));
}

// A converter can name itself anything: in CSV such a name reads as text in a spreadsheet;
// JSON and the table keep it as it came.
void ScanOutputTest::csvNamesAreNoFormulas()
{
    // The first six start with a character that a spreadsheet may take for a formula. "'=1"
    // already has an apostrophe and must still come back unchanged; "PUMP-1" has its minus inside
    // and needs no change.
    const QStringList names{"=HYPERLINK(\"x\")", "+1", "-5", "@SUM(A1)", "\tX", "\rX", "'=1", "PUMP-1"};
    QList<ConverterFound> found;
    for (qsizetype i = 0; i < names.size(); ++i)
        found.append({QStringLiteral("00-1A-2B-3C-4D-%1").arg(i + 10), QStringLiteral("10.2.0.%1").arg(i + 10),
                      names[i], connected(names[i], 0, 502, "9.600,8,N,1"), {}});
    const Sheet sheet = resultSheet(found, true);
    const CsvReading csv = readCsv(csvText(sheet, false));
    QVERIFY2(csv.error.isEmpty(), qPrintable(csv.error));
    const QJsonArray json = jsonArray(jsonText(sheet));
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QStringList& record = csv.records.at(i + 1);
        // Fields 2 and 4 are the name from the discovery and the one from the configuration; a
        // converter chooses both, so both are treated.
        QCOMPARE(record.at(2), spreadsheetSafe(names[i]));
        QCOMPARE(record.at(4), spreadsheetSafe(names[i]));
        // The change must be reversible, or a name read back from CSV would no longer equal the
        // one in the registry.
        QCOMPARE(fromSpreadsheetSafe(record.at(2)), names[i]);
        QCOMPARE(json[i].toObject()["name"].toString(), names[i]);
    }
    QCOMPARE(csv.records.at(1).at(2), QStringLiteral("'=HYPERLINK(\"x\")"));
    QCOMPARE(csv.records.at(8).at(2), QStringLiteral("PUMP-1"));
}

// These tests need only a QCoreApplication, so they run without a display.
QTEST_GUILESS_MAIN(ScanOutputTest)
#include "ScanOutputTest.moc"
