// The CSV writer every export of the tool uses, read back by a strict RFC 4180 reader
// and by Python's csv module.

#include "Csv.h"
#include "CsvReader.h"

#include <QTest>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

// Names as converters and operators give them, with everything CSV has to protect.
const QList<QStringList> trickyRecords{
    {QStringLiteral("name"), QStringLiteral("note")},
    {QStringLiteral("PUMP, hall 2"), QStringLiteral("comma")},
    {QStringLiteral("say \"hi\""), QStringLiteral("quotes")},
    {QStringLiteral("\""), QStringLiteral("a lone quote")},
    {QStringLiteral("line 1\r\nline 2"), QStringLiteral("CR LF")},
    {QStringLiteral("line 1\nline 2\rline 3"), QStringLiteral("bare LF and CR")},
    {QStringLiteral("\x1b[31mRED\x1b[0m\x7f"), QStringLiteral("control characters")},
    {QStringLiteral("Насос-Ω 泵站 🚰"), QStringLiteral("non-Latin text")},
    {QStringLiteral("  padded  "), QStringLiteral("blanks kept")},
    {QString(), QStringLiteral("empty first field")},
    {QStringLiteral("last empty"), QString()},
};

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name ending in _data has added.
// The writer is first held to exact text and bytes, then the same trickyRecords go through two
// separate readers, so an error that the writer and readCsv had in common would still show in
// Python.
class CsvTest : public QObject
{
    Q_OBJECT

private slots:
    void field_data();
    void field();
    void documentBytes();
    void recordOfOneEmptyField();
    void readBackStrictly();
    void readBackByPython();
    void readerRefusesMalformedText_data();
    void readerRefusesMalformedText();
    void formulasReadAsText_data();
    void formulasReadAsText();
};

void CsvTest::field_data()
{
    // QFETCH finds a column by its name and type, so both have to match the ones given here.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("written");

    QTest::newRow("plain") << "PUMP-01"
                           << "PUMP-01";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\"";
    // Each inner quote is doubled and one pair encloses the field: the 8 characters of say "hi"
    // become 12.
    QTest::newRow("quotes doubled") << "say \"hi\""
                                    << "\"say \"\"hi\"\"\"";
    // A bare carriage return is quoted although only CR LF together ends a record.
    QTest::newRow("carriage return") << "a\rb"
                                     << "\"a\rb\"";
    QTest::newRow("line feed") << "a\nb"
                               << "\"a\nb\"";
    // Blanks belong to the field in RFC 4180, so they survive without quotes.
    QTest::newRow("blanks need no quotes") << " a b "
                                           << " a b ";
    QTest::newRow("semicolon and tab need no quotes") << "a;b\tc"
                                                      << "a;b\tc";
    QTest::newRow("non-Latin text needs no quotes") << QStringLiteral("Насос") << QStringLiteral("Насос");
}

void CsvTest::field()
{
    QFETCH(QString, value);
    QFETCH(QString, written);

    QCOMPARE(csvField(value), written);
}

void CsvTest::documentBytes()
{
    // The omega goes in as one character and comes out as the UTF-8 bytes CE A9. The last record
    // ends in CR LF like the first, and no byte order mark stands in front.
    const QByteArray document = csvDocument({{"mac", "name"}, {"00-1A-2B-3C-4D-5E", "Ω, \"x\""}});
    QCOMPARE(document, QByteArray("mac,name\r\n00-1A-2B-3C-4D-5E,\"\xce\xa9, \"\"x\"\"\"\r\n"));
    // No records give no bytes at all, not a lone line break.
    QCOMPARE(csvDocument({}), QByteArray());
}

void CsvTest::recordOfOneEmptyField()
{
    // An empty line would read as no record at all.
    QCOMPARE(csvRecord({QString()}), QStringLiteral("\"\"\r\n"));
    // The record in the middle holds one empty field; it has to come back as a record of its own
    // between its neighbours.
    const CsvReading reading = readCsv(csvDocument({{"only"}, {""}, {"x"}}));
    // Checked before the records, so that a refusal prints its reason rather than a difference
    // between lists.
    QVERIFY2(reading.error.isEmpty(), qPrintable(reading.error));
    QCOMPARE(reading.records, (QList<QStringList>{{"only"}, {""}, {"x"}}));
}

void CsvTest::readBackStrictly()
{
    const CsvReading reading = readCsv(csvDocument(trickyRecords));
    QVERIFY2(reading.error.isEmpty(), qPrintable(reading.error));
    // QString() compares equal to an empty string, so the null fields in trickyRecords match the
    // empty ones read back.
    QCOMPARE(reading.records, trickyRecords);
}

void CsvTest::readBackByPython()
{
    QString error;
    const auto records = readByPython(csvDocument(trickyRecords), &error);
    // QVERIFY2 leaves the function on failure, so the result is dereferenced below only when there
    // is one.
    QVERIFY2(records, qPrintable(error));
    QCOMPARE(*records, trickyRecords);
}

// The reader above is only worth its checks if it refuses what RFC 4180 does not allow.
void CsvTest::readerRefusesMalformedText_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("line feed alone ends a record") << QByteArray("a,b\n");
    QTest::newRow("no CR LF after the last record") << QByteArray("a,b");
    QTest::newRow("comma at the very end") << QByteArray("a,");
    QTest::newRow("quote inside an unquoted field") << QByteArray("a\"b,c\r\n");
    // The second quote closes the field, and then only a comma or CR LF may follow, not the b.
    QTest::newRow("text after the closing quote") << QByteArray("\"a\"b,c\r\n");
    // The comma and the CR LF belong to the open field, so the text ends inside it.
    QTest::newRow("unterminated quoted field") << QByteArray("\"a,b\r\n");
    QTest::newRow("not UTF-8") << QByteArray("\xff\xfe,a\r\n");
    // The literal is in two pieces because a is a hex digit: written in one, the escape \xbf would
    // run on into it.
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf"
                                                   "a\r\n");
}

void CsvTest::readerRefusesMalformedText()
{
    QFETCH(QByteArray, text);

    QVERIFY(!readCsv(text).error.isEmpty());
}

void CsvTest::formulasReadAsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("safe");

    QTest::newRow("a formula") << "=HYPERLINK(\"http://x\")" << "'=HYPERLINK(\"http://x\")";
    QTest::newRow("plus") << "+1" << "'+1";
    QTest::newRow("minus") << "-2+3" << "'-2+3";
    QTest::newRow("at") << "@SUM(A1)" << "'@SUM(A1)";
    QTest::newRow("tab") << "\t=1" << "'\t=1";
    QTest::newRow("carriage return") << "\r=1" << "'\r=1";
    QTest::newRow("a name") << "PUMP-HALL" << "PUMP-HALL";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("an apostrophe before plain text") << "'quoted" << "'quoted";
    // An apostrophe already there gets a second one if a formula sign follows. Otherwise '=1 would
    // be left as it is and come back as =1, having lost a character of its own.
    QTest::newRow("an apostrophe before a formula") << "'=1" << "''=1";
    QTest::newRow("two apostrophes before a formula") << "''@x" << "'''@x";
    // Only the start of a text counts, so an equals sign after a letter changes nothing.
    QTest::newRow("a formula sign later on") << "A=1" << "A=1";
}

void CsvTest::formulasReadAsText()
{
    QFETCH(QString, text);
    QFETCH(QString, safe);
    QCOMPARE(spreadsheetSafe(text), safe);
    // The way back has to undo the protection exactly: ''=1 loses one apostrophe, 'quoted loses
    // none.
    QCOMPARE(fromSpreadsheetSafe(safe), text);
}

QTEST_GUILESS_MAIN(CsvTest)
#include "CsvTest.moc"
