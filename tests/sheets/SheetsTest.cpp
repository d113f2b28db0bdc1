// The spreadsheet files as spreadsheet programs save them: text files in every encoding
// and line ending, workbooks made by openpyxl and saved by LibreOffice (tests/sheets/data,
// see its README), the refusals, and the workbooks this program writes read back by
// openpyxl.

#include "Csv.h"
#include "CsvInput.h"
#include "CsvOutput.h"
#include "SheetTable.h"
#include "Workbook.h"
#include "XlsxOutput.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrik::sheets;

namespace {

// Feeds whole files, as bytes, to the sheet readers and writers and compares the tables, places
// and fault texts that come back. The bytes are built in memory, taken from saved data files, or
// made by short Python scripts that use openpyxl or write a zip part by part. Several tests read
// the same bytes a second time through SheetReadAhead, which must give the same table as the plain
// read. A helper that cannot make its input ends the program with qFatal, so a broken set-up is
// not taken for a fault of the reader.
const QString SystemPython = QStringLiteral("/usr/bin/python3"); // Debian's, with python3-openpyxl

// The folder is a string literal from a macro, joined to the slash by the compiler. An unreadable
// file ends the run here, because empty bytes would only show up later as a puzzling fault text.
QByteArray dataFile(const QString& name)
{
    QFile file(QStringLiteral(OSTRIK_SHEETS_DATA "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test data %s", qPrintable(name));
    return file.readAll();
}

// Runs a Python script with Debian's openpyxl; its standard output, or a failure.
QByteArray runPython(const QString& script, const QStringList& arguments = {}, const QByteArray& input = {})
{
    QProcess python;
    python.start(SystemPython, QStringList{QStringLiteral("-c"), script} + arguments);
    // The input is written and the channel then closed, because a script that reads its standard
    // input to the end, as the one in handMadeZip does, would otherwise wait until the time limit.
    python.write(input);
    python.closeWriteChannel();
    // waitForFinished also gives false when Python could not be started or is still running after
    // 60 s. A script that ends with an error is caught by its exit code, and what it wrote on
    // standard error goes into the message.
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        qFatal("python failed: %s", python.readAllStandardError().constData());
    return python.readAllStandardOutput();
}

// The encoding is one of the labels used as row names in encodingsAndLineEndings_data, not a codec
// name. Any label that is neither UTF-8 one and does not start with UTF-16LE is encoded as
// UTF-16BE.
QByteArray encoded(const QString& text, const QString& encoding)
{
    if (encoding == u"UTF-8")
        return text.toUtf8();
    // The three bytes EF BB BF are the byte order mark in UTF-8. They are put in front by hand, as
    // toUtf8 writes none.
    if (encoding == u"UTF-8 with a mark")
        return "\xEF\xBB\xBF" + text.toUtf8();
    // The start of the label picks the byte order and its end decides on the mark, so "UTF-16LE
    // without a mark" gives bare little-endian text whose encoding the reader has to find from the
    // bytes.
    QStringEncoder encoder(encoding.startsWith(u"UTF-16LE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                           encoding.endsWith(u"without a mark") ? QStringConverter::Flag::Default
                                                                : QStringConverter::Flag::WriteBom);
    return encoder.encode(text);
}

// A workbook of a short converters sheet and an analyzers sheet of `analyzerRows` rows,
// more cells than are ever held between a reading thread and its taker, its texts in a
// table of shared strings as spreadsheet programs save them (openpyxl writes them in
// the cells: they are moved).
QByteArray largeWorkbook(int analyzerRows)
{
    // No double quote in the script: the build's scan of this file for Qt's macros reads
    // a raw string only up to one.
    static const char* const script = R"(
import io, re, sys, zipfile, openpyxl
wb = openpyxl.Workbook()
converters = wb.active
converters.title = 'converters'
converters.append(['mac', 'name'])
for n in range(100):
    converters.append(['02-10-00-00-00-%02x' % n, 'C%d' % n])
analyzers = wb.create_sheet('analyzers')
analyzers.append(['converter_mac', 'modbus_no', 'name', 'ctrf'])
for n in range(int(sys.argv[1])):
    analyzers.append(['02-10-00-00-00-%02x' % (n % 100), n % 247 + 1, 'Analyzer %d' % n, '100/5'])
inline = io.BytesIO()
wb.save(inline)
strings = {}
def shared(match):
    index = strings.setdefault(match.group(2), len(strings))
    return b'<c r=\x22%s\x22 t=\x22s\x22><v>%d</v></c>' % (match.group(1), index)
namespace = b'http://schemas.openxmlformats.org/'
out = io.BytesIO()
with zipfile.ZipFile(inline) as source, zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as made:
    for item in source.infolist():
        data = source.read(item.filename)
        if item.filename.startswith('xl/worksheets/sheet'):
            data = re.sub(rb'<c r=.([A-Z0-9]+). t=.inlineStr.><is><t>([^<]*)</t></is></c>', shared, data)
        elif item.filename == '[Content_Types].xml':
            data = data.replace(b'</Types>', b'<Override PartName=\x22/xl/sharedStrings.xml\x22 ContentType=\x22'
                                b'application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\x22/>'
                                b'</Types>')
        elif item.filename == 'xl/_rels/workbook.xml.rels':
            data = data.replace(b'</Relationships>', b'<Relationship Id=\x22rIdShared\x22 Type=\x22' + namespace
                                + b'officeDocument/2006/relationships/sharedStrings\x22 Target=\x22sharedStrings.xml'
                                b'\x22/></Relationships>')
        made.writestr(item.filename, data)
    table = b''.join(b'<si><t>%s</t></si>' % text for text in strings)
    made.writestr('xl/sharedStrings.xml', b'<sst xmlns=\x22' + namespace + b'spreadsheetml/2006/main\x22>' + table
                  + b'</sst>')
sys.stdout.buffer.write(out.getvalue())
)";
    // The raw string leaves \x22 as it stands, and Python turns it into a double quote. The script
    // gives each new text the next free number, and a Python dictionary keeps the order of
    // insertion, so the n-th item of the shared strings part is the text that cells name as n. If
    // the numbering and the order of that part differed, cells would show each other's texts.
    return runPython(QString::fromUtf8(script), {QString::number(analyzerRows)});
}

// Two tables as equal as a reader must make them: every record with its place, every fault.
void compareTables(const SheetTable& actual, const SheetTable& expected)
{
    QCOMPARE(actual.sheet, expected.sheet);
    QCOMPARE(actual.header, expected.header);
    QCOMPARE(actual.headerPlace.text(), expected.headerPlace.text());
    // The sizes are compared first, so the loop below cannot index past the shorter list. A
    // failing QCOMPARE leaves this function but not the one that called it: a caller that goes on
    // afterwards has to ask QTest::currentTestFailed() itself.
    QCOMPARE(actual.records.size(), expected.records.size());
    for (qsizetype index = 0; index < expected.records.size(); ++index) {
        QCOMPARE(actual.records[index].place.text(), expected.records[index].place.text());
        QCOMPARE(actual.records[index].fields, expected.records[index].fields);
    }
    QCOMPARE(actual.faults.size(), expected.faults.size());
    for (qsizetype index = 0; index < expected.faults.size(); ++index) {
        QCOMPARE(actual.faults[index].place.text(), expected.faults[index].place.text());
        QCOMPARE(actual.faults[index].field, expected.faults[index].field);
        QCOMPARE(actual.faults[index].text, expected.faults[index].text);
    }
}

// A sink that gives up, as an import whose registry fails does, after some records.
class GivingUpSink : public SheetTableCollector
{
public:
    // Counts before it passes a record on: nine records are collected and the tenth throws, still
    // inside the reader's call into the sink. The count belongs to the object, so each try needs a
    // new sink.
    void record(SheetRecord record) override
    {
        if (++m_records == 10)
            throw std::runtime_error("the registry failed");
        SheetTableCollector::record(std::move(record));
    }

private:
    int m_records = 0;
};

// A workbook made by openpyxl: a sheet "converters" filled by `rows`, Python lines over
// its sheet `ws`.
QByteArray openpyxlWorkbook(const QString& rows)
{
    // The lines of `rows` land at the top level of the script, so they must start in the first
    // column. They may use `ws` and may hold several statements. The workbook goes to standard
    // output as bytes, through the buffer, because text output would encode it.
    return runPython(QStringLiteral("import io, sys, openpyxl\nwb = openpyxl.Workbook()\nws = wb.active\n"
                                    "ws.title = \"converters\"\n%1\nout = io.BytesIO()\nwb.save(out)\n"
                                    "sys.stdout.buffer.write(out.getvalue())\n")
                         .arg(rows));
}

// A copy of the zip archive `zip` with one byte flipped in the middle of the
// compressed data of `part`, as a broken download leaves it.
QByteArray withDamagedPart(const QByteArray& zip, const QString& part)
{
    // The folder is removed when this function returns, which is late enough, as runPython waits
    // for the script to end.
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("whole.zip")));
    if (!file.open(QIODevice::WriteOnly) || file.write(zip) != zip.size())
        qFatal("cannot write the workbook");
    // Closing writes out what QFile still buffers; the script opens the file by name and would
    // otherwise see it cut short.
    file.close();
    // The compressed data starts after the entry's local header: 30 fixed bytes, then a name and
    // an extra field whose lengths are read from that header. Flipping all bits of one byte is
    // sure to change it and leaves all sizes and offsets alone. The archive still opens and lists
    // its parts, and the damage shows only when this part is unpacked.
    return runPython(QStringLiteral(R"(
import struct, sys, zipfile
data = bytearray(open(sys.argv[1], "rb").read())
item = zipfile.ZipFile(sys.argv[1]).getinfo(sys.argv[2])
name_length, extra_length = struct.unpack("<HH", data[item.header_offset + 26 : item.header_offset + 30])
start = item.header_offset + 30 + name_length + extra_length
data[start + item.compress_size // 2] ^= 0xFF
sys.stdout.buffer.write(bytes(data))
)"),
                     {file.fileName(), part});
}

// A workbook made by hand, as small as shows a case: its parts (name, XML), with a
// text of 1,000,000 characters put for "{BIG}", 1,000 shared strings of 20,000
// characters each for "{MANY}" and 300,000 cell styles for "{STYLES}".
QByteArray handMadeZip(const QList<std::pair<QString, QString>>& parts)
{
    // The parts go to Python as JSON on standard input, so their length is not bound by what a
    // command line takes and their quotes need no escaping. The marks such as {BIG} are filled in
    // by the script, which keeps the texts passed between the programs short; each mark is
    // replaced wherever it stands in a part.
    QJsonArray list;
    for (const auto& [name, text] : parts)
        list.append(QJsonArray{name, text});
    return runPython(QStringLiteral(R"(
import io, json, sys, zipfile
out = io.BytesIO()
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for name, text in json.load(sys.stdin):
        text = text.replace("{BIG}", "x" * 1000000)
        text = text.replace("{STYLES}", "".join("<style:style style:name=\"s%d\" style:family=\"table-cell\"/>" % n
                                                for n in range(300000)))
        z.writestr(name, text.replace("{MANY}", ("<si><t>" + "x" * 20000 + "</t></si>") * 1000))
sys.stdout.buffer.write(out.getvalue())
)"),
                     {}, QJsonDocument(list).toJson(QJsonDocument::Compact));
}

const QString SheetMl = QStringLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
// The namespace of the .rels parts themselves. The one below is a different one: it is the r:
// prefix in the workbook part and the beginning of each relationship's type.
const QString RelationshipsMl = QStringLiteral("http://schemas.openxmlformats.org/package/2006/relationships");
const QString OfficeRelationships
    = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");

// An .xlsx of one sheet "converters" holding `sheetData`, with `sharedStrings` (<si>
// items) and `styles` (a styleSheet's content) when given; its main part at `main`.
QByteArray handMadeXlsx(const QString& sheetData, const QString& sharedStrings = {}, const QString& styles = {},
                        const QString& main = QStringLiteral("xl/workbook.xml"))
{
    // The folder keeps its last slash and is empty for a main part at the top of the archive. For
    // "book/main/workbook2.xml" it is "book/main/" and the name "workbook2.xml", so the
    // relationships of the main part go to "book/main/_rels/workbook2.xml.rels".
    const QString folder = main.left(main.lastIndexOf(u'/') + 1);
    const QString name = main.mid(folder.size());
    QList<std::pair<QString, QString>> parts{
        {QStringLiteral("[Content_Types].xml"),
         QStringLiteral("<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                        "<Override PartName=\"/%1\" ContentType=\"application/"
                        "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>")
             .arg(main)},
        {QStringLiteral("_rels/.rels"),
         QStringLiteral("<Relationships xmlns=\"%1\"><Relationship Id=\"rId1\" Type=\"%2/officeDocument\" "
                        "Target=\"%3\"/></Relationships>")
             .arg(RelationshipsMl, OfficeRelationships, main)},
        {main,
         QStringLiteral("<workbook xmlns=\"%1\" xmlns:r=\"%2\"><sheets><sheet name=\"converters\" sheetId=\"1\" "
                        "r:id=\"rId1\"/></sheets></workbook>")
             .arg(SheetMl, OfficeRelationships)},
        // The sheet named by an absolute path, the other parts relative to the main part.
        {folder + QStringLiteral("_rels/") + name + QStringLiteral(".rels"),
         QStringLiteral("<Relationships xmlns=\"%1\"><Relationship Id=\"rId1\" Type=\"%2/worksheet\" "
                        "Target=\"/%3sheets/one.xml\"/><Relationship Id=\"rId2\" Type=\"%2/sharedStrings\" "
                        "Target=\"strings.xml\"/><Relationship Id=\"rId3\" Type=\"%2/styles\" "
                        "Target=\"./styles.xml\"/></Relationships>")
             .arg(RelationshipsMl, OfficeRelationships, folder)},
        {folder + QStringLiteral("sheets/one.xml"),
         QStringLiteral("<worksheet xmlns=\"%1\"><sheetData>%2</sheetData></worksheet>").arg(SheetMl, sheetData)},
    };
    // The relationships above name strings.xml and styles.xml in either case, while the parts are
    // added only when given. Tests that pass neither thus also ask the reader to accept a
    // relationship whose part the archive does not hold.
    if (!sharedStrings.isEmpty())
        parts.append({folder + QStringLiteral("strings.xml"),
                      QStringLiteral("<sst xmlns=\"%1\">%2</sst>").arg(SheetMl, sharedStrings)});
    if (!styles.isEmpty())
        parts.append({folder + QStringLiteral("styles.xml"),
                      QStringLiteral("<styleSheet xmlns=\"%1\">%2</styleSheet>").arg(SheetMl, styles)});
    return handMadeZip(parts);
}

const QString OdsNamespaces
    = QStringLiteral("xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                     "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                     "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                     "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
                     "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\" "
                     "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\" "
                     "xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\"");

// An .ods of one sheet "converters" holding `rows` (its columns and rows), with
// `automaticStyles` in its content and a styles.xml of `namedStyles` when given.
QByteArray handMadeOds(const QString& rows, const QString& automaticStyles = {}, const QString& namedStyles = {})
{
    // The three texts are put in by one call of arg(), which does not look for marks in what it
    // has just inserted; a chain of single calls would replace a %1 inside the rows.
    QList<std::pair<QString, QString>> parts{
        {QStringLiteral("mimetype"), QStringLiteral("application/vnd.oasis.opendocument.spreadsheet")},
        {QStringLiteral("content.xml"),
         QStringLiteral("<office:document-content %1><office:automatic-styles>%2</office:automatic-styles>"
                        "<office:body><office:spreadsheet><table:table table:name=\"converters\">%3</table:table>"
                        "</office:spreadsheet></office:body></office:document-content>")
             .arg(OdsNamespaces, automaticStyles, rows)},
    };
    // Without named styles the archive has no styles.xml at all, and the reader must do with the
    // styles in content.xml.
    if (!namedStyles.isEmpty())
        parts.append({QStringLiteral("styles.xml"),
                      QStringLiteral("<office:document-styles %1><office:styles>%2</office:styles>"
                                     "</office:document-styles>")
                          .arg(OdsNamespaces, namedStyles)});
    return handMadeZip(parts);
}

// An .ods cell of text.
QString odsText(const QString& text)
{
    // The text goes into the XML as it is, not escaped. That lets a test pass markup, such as a
    // <text:s> element for a run of spaces, but an ampersand or an angle bracket meant as text
    // must be escaped by the caller.
    return QStringLiteral("<table:table-cell office:value-type=\"string\"><text:p>%1</text:p></table:table-cell>")
        .arg(text);
}

// Turns each fault into one string that a test can compare whole, such as "row 2:3: ..." for the
// third cell of row 2. Fields count from 1; field 0 in row 0 is a fault of the whole file rather
// than of a cell.
QStringList faultsOf(const SheetTable& table)
{
    QStringList faults;
    for (const SheetFault& fault : table.faults)
        faults.append(QStringLiteral("%1:%2: %3").arg(fault.place.text()).arg(fault.field).arg(fault.text));
    return faults;
}

// The places show which rows of a file became records: a blank row leaves a gap in the numbers.
QStringList placesOf(const SheetTable& table)
{
    QStringList places;
    for (const SheetRecord& record : table.records)
        places.append(record.place.text());
    return places;
}

} // namespace

// Each test makes or loads its own bytes, so none relies on another having run. The tests that
// make workbooks by script need the Python named above with openpyxl, and fail hard without it.
class SheetsTest : public QObject
{
    Q_OBJECT

private slots:
    void encodingsAndLineEndings_data();
    void encodingsAndLineEndings();
    void textThatIsNotUtf8_data();
    void textThatIsNotUtf8();
    void longTextsReadWhole_data();
    void longTextsReadWhole();
    void workbooksSavedByOtherPrograms_data();
    void workbooksSavedByOtherPrograms();
    void cellsAsTheSpreadsheetShowsThem();
    void sheetChoice();
    void refusedFiles_data();
    void refusedFiles();
    void writtenWorkbookReadByOpenpyxl();
    void unwritableTextsRefusedWithTheirPlace_data();
    void unwritableTextsRefusedWithTheirPlace();
    void escapesPastTheCellLimitRefusedInAWorkbookOnly_data();
    void escapesPastTheCellLimitRefusedInAWorkbookOnly();
    void readAheadGivesWhatReadingGives();
    void readAheadStopsWhenTheTakerStops();
    void damagedWorkbooksAreTold_data();
    void damagedWorkbooksAreTold();
    void numbersAsTheirFormatShowsThem();
    void odsNumbersAsTheirStyleShowsThem_data();
    void odsNumbersAsTheirStyleShowsThem();
    void formulasWithoutResultAndErrorValues_data();
    void formulasWithoutResultAndErrorValues();
    void textsPastTheLongestCell_data();
    void textsPastTheLongestCell();
    void blankRowsAboveTheHeader_data();
    void blankRowsAboveTheHeader();
    void mainPartThroughTheRelationships();
    void odsCellsAndRows();
};

void SheetsTest::encodingsAndLineEndings_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("lineEnd");

    for (const char* encoding :
         {"UTF-8", "UTF-8 with a mark", "UTF-16LE", "UTF-16BE", "UTF-16LE without a mark", "UTF-16BE without a mark"}) {
        // Six encodings by three line ends give 18 rows. The names are put together with addRow,
        // so a failure tells which pair it was.
        for (const auto& [name, end] : {std::pair{"LF", "\n"}, std::pair{"CR LF", "\r\n"}, std::pair{"CR", "\r"}})
            QTest::addRow("%s, %s", encoding, name) << QString::fromLatin1(encoding) << QString::fromLatin1(end);
    }
}

// Excel's "Unicode Text" is UTF-16 with its mark, tab-separated; the others save commas.
void SheetsTest::encodingsAndLineEndings()
{
    QFETCH(QString, encoding);
    QFETCH(QString, lineEnd);

    const QString delimiter = encoding.startsWith(u"UTF-16") ? QStringLiteral("\t") : QStringLiteral(",");
    // The strings are lines, not records: the third opens a quoted cell that the fourth closes,
    // and the fifth is empty. Joined with the line end under test they make six lines, with a line
    // break inside a cell as well as between rows.
    const QStringList lines{
        QStringLiteral("mac%1name").arg(delimiter),
        QStringLiteral("00-1A-2B-00-00-01%1Café Ωμέγα 泵站 😀").arg(delimiter),
        QStringLiteral("00-1A-2B-00-00-02%1\"two").arg(delimiter),
        QStringLiteral("lines, \"\"quoted\"\"\""),
        QString(),
        QStringLiteral("00-1A-2B-00-00-03%1last").arg(delimiter),
    };
    const SheetTable table = readCsvTable(encoded(lines.join(lineEnd) + lineEnd, encoding));

    // value(0) gives a default-made fault when the list is empty, so the message can be formed
    // even when there is nothing to tell; indexing with [0] could not.
    QVERIFY2(table.faults.isEmpty(), qPrintable(table.faults.value(0).text));
    QCOMPARE(table.header, (QStringList{"mac", "name"}));
    QCOMPARE(table.records.size(), 3);
    QCOMPARE(table.records[0].fields[1], QStringLiteral("Café Ωμέγα 泵站 😀"));
    // A quoted line break is kept as the file writes it (CR alone in a CR file).
    QCOMPARE(table.records[1].fields[1], QStringLiteral("two%1lines, \"quoted\"").arg(lineEnd));
    QCOMPARE(placesOf(table), (QStringList{"line 2", "row 3 (lines 3-4)", "row 5 (line 6)"}));
}

void SheetsTest::textThatIsNotUtf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("badLine");

    QTest::newRow("Windows-1252, a letter on every row")
        << QByteArray("mac;name\r\n001a2b000001;plain\r\n001a2b000002;Caf\xe9\r\n001a2b000003;na\xefve \x80\r\n") << 3;
    // The bad line is the second only if a carriage return alone is counted as a line end; a
    // reader that counts line feeds would call it the first.
    QTest::newRow("Latin-1, CR line ends") << QByteArray("mac,name\r001a2b000001,G\xfcnther\r") << 2;
    // The byte CE is the first of a two-byte letter and the data ends there. The decoder has met
    // no wrong byte when the input runs out, so the half letter has to be noticed at the end.
    QTest::newRow("UTF-8 cut in the middle of a letter") << QByteArray("mac,name\n001a2b000001,\xce") << 2;
}

// One message for the whole file, naming its first bad line and how to save it.
void SheetsTest::textThatIsNotUtf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, badLine);

    const SheetTable table = readCsvTable(bytes);
    // Exactly one fault, though in the first row of the table two lines are bad. Its row 0 marks
    // it as one of the whole file, and no record is given, not even from the good lines before the
    // bad one.
    QCOMPARE(table.faults.size(), 1);
    QCOMPARE(table.faults[0].place.row, 0);
    QVERIFY2(table.faults[0].text.contains(QStringLiteral("line %1 is the first").arg(badLine)),
             qPrintable(table.faults[0].text));
    QVERIFY(table.faults[0].text.contains(QLatin1String("save it as \"CSV UTF-8\"")));
    QVERIFY(table.records.isEmpty());
}

void SheetsTest::longTextsReadWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("refused");

    // Whole: the reader is not yet sure they are too long (the import tells their length).
    QTest::newRow("32,768 characters") << QString(32768, u'x') << false;
    // 20,000 such characters are 40,000 UTF-16 code units, past the 32,767 of a cell, yet the
    // reader still gives them whole.
    QTest::newRow("20,000 characters outside the BMP") << QString::fromUtf8("😀").repeated(20000) << false;
    // Refused once the reader is past any text a cell holds, the rest not read.
    QTest::newRow("1,000,000 characters") << QString(1000000, u'é') << true;
    // Inside a quoted cell each quote is written twice, so the file holds 400,000 of them for a
    // text of 200,000.
    QTest::newRow("200,000 quotes") << QString(200000, u'"') << true;
}

void SheetsTest::longTextsReadWhole()
{
    QFETCH(QString, text);
    QFETCH(bool, refused);

    QString quoted = text;
    // Quotes are doubled as CSV asks inside a quoted cell; a single one would close the cell
    // early.
    quoted.replace(u'"', QLatin1String("\"\""));
    const SheetTable table
        = readCsvTable(QStringLiteral("mac,name\n001a2b000001,\"%1\"\n001a2b000002,x\n").arg(quoted).toUtf8());
    if (refused) {
        QCOMPARE(faultsOf(table), QStringList{QStringLiteral("line 2:2: %1").arg(textTooLongText())});
        QVERIFY(table.records.isEmpty());
        return;
    }
    QVERIFY(table.faults.isEmpty());
    QCOMPARE(table.records.size(), 2);
    // The lengths are compared before the texts, so a text cut short is reported as two numbers.
    QCOMPARE(table.records[0].fields[1].size(), text.size());
    QVERIFY(table.records[0].fields[1] == text);
    QCOMPARE(table.records[1].place.text(), QStringLiteral("line 3"));
}

void SheetsTest::workbooksSavedByOtherPrograms_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("firstName");

    QTest::newRow("xlsx made by openpyxl") << "site-openpyxl.xlsx"
                                           << "Pump hall\tA   east";
    // LibreOffice 7.4 leaves the tab out when it saves this cell as xlsx.
    QTest::newRow("xlsx saved by LibreOffice") << "site-libreoffice.xlsx"
                                               << "Pump hallA   east";
    QTest::newRow("ods saved by LibreOffice") << "site-libreoffice.ods"
                                              << "Pump hall\tA   east";
}

// The same register, however it was saved: text cells as typed, number cells as
// their text, the rows numbered as the spreadsheet numbers them.
void SheetsTest::workbooksSavedByOtherPrograms()
{
    QFETCH(QString, file);
    QFETCH(QString, firstName);
    const QByteArray bytes = dataFile(file);

    QCOMPARE(workbookSheetNames(bytes), (QStringList{"Notes", "converters", "analyzers"}));
    // A choice has two names. The first is a sheet that is asked for and must be there; the second
    // is the one to prefer, with the first sheet of the workbook taken when it is absent.
    const SheetTable converters = readSheetTable(bytes, {{}, QStringLiteral("converters")});
    QVERIFY2(converters.faults.isEmpty(), qPrintable(converters.faults.value(0).text));
    QCOMPARE(converters.sheet, QStringLiteral("converters"));
    QCOMPARE(converters.header, (QStringList{"mac", "ip", "name", "port", "serial"}));
    // Row 5 is absent from the list, and the row after it keeps its own number 6 rather than
    // moving up.
    QCOMPARE(placesOf(converters), (QStringList{"row 2", "row 3", "row 4", "row 6"}));
    QCOMPARE(converters.records[0].fields,
             (QStringList{"00-1A-2B-00-00-01", "10.0.0.1", firstName, "502", "9600,8,N,1"}));
    // A text cell keeps its leading zeros; read as a number it would be 123.
    QCOMPARE(converters.records[1].fields[2], QStringLiteral("00123"));
    QCOMPARE(converters.records[1].fields[3], QStringLiteral("4001"));
    QCOMPARE(converters.records[2].fields[2], QStringLiteral("Café \"Ωμέγα\"\nline two"));
    QCOMPARE(converters.records[2].fields[4], QString()); // an empty cell at the row's end
    QCOMPARE(converters.records[3].fields[2], QStringLiteral("泵站 😀"));

    const SheetTable analyzers = readSheetTable(bytes, {{}, QStringLiteral("analyzers")});
    QVERIFY(analyzers.faults.isEmpty());
    QCOMPARE(analyzers.records.size(), 3);
    // "1E5" is text here and must stay so: taken for a number it would be shown as 100000.
    QCOMPARE(analyzers.records[0].fields, (QStringList{"00-1A-2B-00-00-01", "1", "Main", "100/5", "1E5"}));
    QCOMPARE(analyzers.records[1].fields[3], QStringLiteral("1/5"));
    // An OpenDocument paragraph does not keep a run of plain blanks: further ones are saved as
    // elements that count them. Blanks at both ends and in the middle show that the reader puts
    // them all back.
    QCOMPARE(analyzers.records[1].fields[4], QStringLiteral("  two  spaces  "));
    // A record has as many fields as there are titles, so a cell that is empty comes as an empty
    // text.
    QCOMPARE(analyzers.records[2].fields[3], QString());
    QCOMPARE(analyzers.records[2].fields[4], QStringLiteral("=not a formula"));
}

// A workbook made here by openpyxl with every kind of cell it writes.
void SheetsTest::cellsAsTheSpreadsheetShowsThem()
{
    const QByteArray bytes = openpyxlWorkbook(QStringLiteral(R"(
ws.append(["mac", "a", "b", "c", "d", "e", "f", "g"])
ws.append(["m1", 502, 502.0, 502.25, 100000, "00123", True, 0.1])
# openpyxl, like Excel, holds at most 32,767 characters in a cell.
ws.append(["m2", "1E5", " lead", "tab\there", "cr\r\nlf", "x" * 32767, None, "_x0041_"])
ws["J3"] = "beyond the titles"
)"));
    const SheetTable table = readSheetTable(bytes, {{}, QStringLiteral("converters")});
    QCOMPARE(table.records.size(), 2);
    // A whole number loses its point (502.0 is "502"), 100000 is not shortened to a power of ten,
    // the text "00123" stays as typed, and a true value reads as TRUE.
    QCOMPARE(table.records[0].fields, (QStringList{"m1", "502", "502", "502.25", "100000", "00123", "TRUE", "0.1"}));
    QCOMPARE(table.records[1].fields.mid(0, 5), (QStringList{"m2", "1E5", " lead", "tab\there", "cr\r\nlf"}));
    QCOMPARE(table.records[1].fields[5], QString(32767, u'x'));
    // Office Open XML escapes characters as _xHHHH_; Excel shows this one as "A".
    QCOMPARE(table.records[1].fields[7], QStringLiteral("A"));
    // The titles end at column H, so the value in J3 belongs to none of them. That is told as a
    // fault naming the cell, but the row is still taken: there are two records.
    QCOMPARE(table.faults.size(), 1);
    QCOMPARE(table.faults[0].place.text(), QStringLiteral("row 3"));
    QVERIFY2(table.faults[0].text.contains(QLatin1String("J3")), qPrintable(table.faults[0].text));
}

void SheetsTest::sheetChoice()
{
    const QByteArray bytes = dataFile(QStringLiteral("site-libreoffice.ods"));
    QCOMPARE(readSheetTable(bytes, {}).sheet, QStringLiteral("Notes")); // the first
    // The preferred name is matched whatever its letter case, and the table carries the name as
    // the workbook spells it.
    QCOMPARE(readSheetTable(bytes, {{}, QStringLiteral("ANALYZERS")}).sheet, QStringLiteral("analyzers"));
    // A preferred name the workbook lacks is no fault: the first sheet is read instead. The same
    // lack is a fault for a name that was asked for, as the last check here shows.
    QCOMPARE(readSheetTable(bytes, {{}, QStringLiteral("routers")}).sheet, QStringLiteral("Notes"));
    // When both names are given and both sheets exist, the one asked for wins.
    QCOMPARE(readSheetTable(bytes, {QStringLiteral("converters"), QStringLiteral("analyzers")}).sheet,
             QStringLiteral("converters"));
    // A sheet asked for by name is matched as the default one is: letter case aside.
    QCOMPARE(readSheetTable(bytes, {QStringLiteral("CONVERTERS"), {}}).sheet, QStringLiteral("converters"));
    const SheetTable missing = readSheetTable(bytes, {QStringLiteral("Sheet1"), {}});
    QCOMPARE(missing.faults.size(), 1);
    QCOMPARE(missing.faults[0].text,
             QStringLiteral("the workbook has no sheet named \"Sheet1\"; its sheets: Notes, converters, analyzers"));
}

void SheetsTest::refusedFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("ods saved with a password by LibreOffice")
        << dataFile(QStringLiteral("site-encrypted.ods")) << "the workbook is encrypted";
    QTest::newRow("Excel 97-2003 saved by LibreOffice")
        << dataFile(QStringLiteral("site-excel97.xls")) << "the file is an Excel 97-2003 workbook (.xls)";
    // The archive is whole and its one part has a name from a workbook's folder, but there is no
    // main part. The zip signature or the folder name alone must not make it a workbook.
    QTest::newRow("a zip archive of something else") << runPython(
        QStringLiteral("import io, sys, zipfile\nb = io.BytesIO()\nz = zipfile.ZipFile(b, 'w')\n"
                       "z.writestr('xl/vbaProject.bin', 'macros')\nz.close()\nsys.stdout.buffer.write(b.getvalue())"))
                                                     << "the file is a zip archive but no workbook";
    QByteArray damaged = dataFile(QStringLiteral("site-libreoffice.xlsx"));
    // A zip archive keeps its directory at the end, so with the second half gone the first bytes
    // still look like a zip but no part can be found.
    damaged.truncate(damaged.size() / 2);
    QTest::newRow("a workbook cut short") << damaged << "the workbook is damaged: its zip archive cannot be read";
}

void SheetsTest::refusedFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);

    const SheetTable table = readSheetTable(bytes, {{}, QStringLiteral("converters")});
    QCOMPARE(table.faults.size(), 1);
    QCOMPARE(table.faults[0].place.row, 0);
    // Only the beginning is compared, which leaves the rest of each message free to say what to
    // do.
    QVERIFY2(table.faults[0].text.startsWith(text), qPrintable(table.faults[0].text));
    QVERIFY(table.records.isEmpty());
}

// Every text a text cell, as it is; numbers numbers; read back by openpyxl.
void SheetsTest::writtenWorkbookReadByOpenpyxl()
{
    // Texts that look like the format's escapes (_xHHHH_) are written so that they read
    // back as they are, and so are texts that only resemble one.
    const QStringList texts{"00123",         "=1+2",         "'quoted",      "+49 30",  "1E5",     "1/5",
                            "two\nlines",    "Ωμέγα 泵站 😀", " lead",        "_x0041_", "_x005F_", "a_x00e9_b",
                            "_x0041_x0042_", "__x0041__",    "_x000D_\r\n",  "_x0041",  "_x 41 _", "_x+041_",
                            "_x0x41_",       "trail \t",     "tab\tand CR\r"};
    QList<QVariantList> rows;
    for (const QString& text : texts)
        rows.append({text, qlonglong(502)});
    // The second sheet has titles and no rows: an empty table must still become a sheet, which the
    // list of sheet names below confirms.
    const QByteArray bytes = xlsxWorkbook(
        {{QStringLiteral("converters"), {"name", "port"}, rows}, {QStringLiteral("analyzers"), {"converter_mac"}, {}}});
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("out.xlsx")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // The file has to be closed before Python opens it, or the end of the workbook may still be in
    // QFile's buffer.
    file.close();

    // openpyxl gives a cell's text as the file holds it; its unescape applies the format's
    // rule for _xHHHH_, as spreadsheet programs do when they read it.
    const QJsonArray cells = QJsonDocument::fromJson(runPython(QStringLiteral(R"(
import sys, json, openpyxl
from openpyxl.utils.escape import unescape
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps([wb.sheetnames] + [[unescape(c.value) if c.data_type == "s" else c.value, c.data_type]
                                    for row in wb["converters"].iter_rows(min_row=2) for c in row]))
)"),
                                                               {file.fileName()}))
                                 .array();
    QCOMPARE(cells[0].toArray().toVariantList(), (QVariantList{"converters", "analyzers"}));
    for (qsizetype row = 0; row < texts.size(); ++row) {
        // The script lists the sheet names first and then the cells row by row from row 2. With
        // two cells in a row, row 0 has its text at 1 and its number at 2, row 1 at 3 and 4.
        const QJsonArray text = cells[1 + 2 * row].toArray();
        const QJsonArray number = cells[2 + 2 * row].toArray();
        QCOMPARE(text[0].toString(), texts[row]);
        // The type matters as much as the text: "=1+2" written as a formula would come back with
        // another type, and "00123" written as a number would have lost its zeros.
        QCOMPARE(text[1].toString(), QStringLiteral("s"));
        QCOMPARE(number[0].toInt(), 502);
        QCOMPARE(number[1].toString(), QStringLiteral("n"));
    }
    // And this program reads its own workbook back as written.
    const SheetTable table = readSheetTable(bytes, {{}, QStringLiteral("converters")});
    // This round trip also covers the escapes: what was written as _x005F_ and the like must be
    // undone once and not twice, or "_x0041_" would come back as "A".
    QCOMPARE(table.records.size(), texts.size());
    for (qsizetype row = 0; row < texts.size(); ++row)
        QCOMPARE(table.records[row].fields, (QStringList{texts[row], "502"}));
}

void SheetsTest::unwritableTextsRefusedWithTheirPlace_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fault");

    // "Boiler " is seven characters long, so the noncharacter is the eighth: places in a text
    // count from 1.
    QTest::newRow("U+FFFE") << QStringLiteral(
        "Boiler \uFFFE") << "the text holds the noncharacter U+FFFE at character 8; a spreadsheet file cannot hold it";
    // The place counts characters, not UTF-16 code units: the one before takes two units but is
    // one character, so the fault is at 2 and not at 3.
    QTest::newRow("U+FFFF after a character outside the BMP")
        << QStringLiteral("😀\uFFFF")
        << "the text holds the noncharacter U+FFFF at character 2; a spreadsheet file cannot hold it";
    QTest::newRow("a lone high surrogate") << (QStringLiteral("ab") + QChar(0xD83D))
                                           << "the text holds half of a surrogate pair (U+D83D) at character 3; a "
                                              "spreadsheet file cannot hold it";
    QTest::newRow("a lone low surrogate") << (QChar(0xDE00) + QStringLiteral("ab"))
                                          << "the text holds half of a surrogate pair (U+DE00) at character 1; a "
                                             "spreadsheet file cannot hold it";
    // The literal is split because a hexadecimal escape takes every hex digit that follows it:
    // "\x01b" would be the one character U+001B.
    QTest::newRow("a control character") << QStringLiteral("a\x01"
                                                           "b")
                                         << "the text holds the control character U+0001 at character 2; a spreadsheet "
                                            "file cannot hold it";
    QTest::newRow("escape") << QStringLiteral("red\x1b[31m")
                            << "the text holds the control character U+001B at character 4; a spreadsheet file cannot "
                               "hold it";
    // Put together from pieces, since a NUL within a plain C string would end the text there. The
    // writer has to go by the length and not stop at the NUL.
    QTest::newRow("NUL") << QString(QStringLiteral("Boi") + QChar(0) + QStringLiteral("ler"))
                         << "the text holds a NUL character (U+0000) at character 4; a spreadsheet file cannot hold it";
    QTest::newRow("32,768 characters") << QString(32768, u'x')
                                       << "the text is 32768 characters long; a cell holds at most 32767";
    // The limit is in UTF-16 code units. 16,384 characters look well inside it but take 32,768
    // units, one too many, so the message gives both numbers.
    QTest::newRow("16,384 characters outside the BMP")
        << QString::fromUtf8("😀").repeated(16384)
        << "the text is 16384 characters long (32768 UTF-16 code units); a cell holds at most 32767 UTF-16 code units";
}

// A text no reader would give back is never written: the writer refuses it, naming its
// row and column, in a workbook as in CSV.
void SheetsTest::unwritableTextsRefusedWithTheirPlace()
{
    QFETCH(QString, text);
    QFETCH(QString, fault);

    // The first row is good and the bad text stands in the second. With the titles as row 1 that
    // is row 3 of the sheet, the number the message must give.
    const QList<QVariantList> rows{{"m1", "Boiler", qlonglong(502)}, {"m2", text, qlonglong(502)}};
    try {
        xlsxWorkbook({{QStringLiteral("converters"), {"mac", "name", "port"}, rows}});
        QFAIL("the workbook was written");
    } catch (const std::runtime_error& refusal) {
        // A workbook names the sheet and the column by its letter, while CSV below, which has
        // neither, gives the number of the column; both add the column's title.
        QCOMPARE(QString::fromUtf8(refusal.what()),
                 "the workbook cannot be written: sheet converters, row 3, column B (name): " + fault);
    }
    QByteArray csv;
    QBuffer buffer(&csv);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    CsvOutput output(buffer);
    output.beginSheet(QString(), {"mac", "name", "port"});
    output.writeRow(rows[0]);
    try {
        output.writeRow(rows[1]);
        QFAIL("the row was written");
    } catch (const std::runtime_error& refusal) {
        QCOMPARE(QString::fromUtf8(refusal.what()), "the file cannot be written: row 3, column 2 (name): " + fault);
    }
    // The refused row leaves no trace: its first cell, "m2", was fine but is not in the output, so
    // a row is checked whole before any of it is written. The rows written earlier stay.
    QCOMPARE(csv, QByteArray("mac,name,port\r\nm1,Boiler,502\r\n"));
}

// Each _xHHHH_ of a text costs a workbook 6 characters, an apostrophe before a formula-like
// text 1: a text that fits a cell can then no longer fit, which a workbook refuses and CSV
// writes.
void SheetsTest::escapesPastTheCellLimitRefusedInAWorkbookOnly_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");
    // The sequence is 7 characters long and 7 * 4681 = 32767, just what a cell holds. Written with
    // 6 more each it is 32767 + 28086 = 60853.
    QTest::newRow("_x0041_ 4,681 times") << QStringLiteral("_x0041_").repeated(4681) // 32,767 characters
                                         << "the text holds 4681 sequences such as _x0041_, each written with 6 more "
                                            "characters; so written it is 60853 characters long";
    // The apostrophe, the equals sign and 32,765 letters make 32,767; the second apostrophe brings
    // it to 32,768, one past the limit.
    QTest::newRow("an apostrophe before a formula") << QStringLiteral("'=") + QString(32765, u'x')
                                                    << "the text begins with an apostrophe before a formula-like text, "
                                                       "which is written with a second one that an import takes off; "
                                                       "so written it is 32768 characters long";
}

void SheetsTest::escapesPastTheCellLimitRefusedInAWorkbookOnly()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);
    const QList<QVariantList> rows{{text}};
    try {
        xlsxWorkbook({{QStringLiteral("converters"), {"name"}, rows}});
        QFAIL("the workbook was written");
    } catch (const std::runtime_error& refusal) {
        QCOMPARE(QString::fromUtf8(refusal.what()),
                 QStringLiteral("the workbook cannot be written: sheet converters, row 2, column A (name): %1, and a "
                                "workbook cell holds at most 32767 (CSV holds it)")
                     .arg(reason));
    }
    QByteArray csv;
    QBuffer buffer(&csv);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    CsvOutput output(buffer);
    output.beginSheet(QString(), {"name"});
    output.writeRow(rows[0]);
    output.finish();
    // The expected cell is made with spreadsheetSafe, the function that marks formula-like texts.
    // Both texts are plain ASCII, so toLatin1 loses nothing, and neither has a character that
    // would need quotes in CSV.
    QCOMPARE(csv, "name\r\n" + ostrik::spreadsheetSafe(text).toLatin1() + "\r\n");
}

// Sheets read on threads of their own give the rows, places and faults a plain read gives,
// a sheet's fault found by its thread after thousands of rows included, and whatever the
// order of the files: two sheets of one workbook (their shared strings read once), a
// damaged copy of it, a text file and an OpenDocument file.
void SheetsTest::readAheadGivesWhatReadingGives()
{
    const QByteArray workbook = largeWorkbook(20000);
    QTemporaryDir folder;
    const QString whole = folder.filePath(QStringLiteral("whole.xlsx"));
    QFile file(whole);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(workbook);
    file.close();
    // The analyzers sheet broken off after most of its rows, or one of its rows naming a
    // shared string the workbook does not have.
    const QString damage = QStringLiteral(R"(
import io, re, sys, zipfile
out = io.BytesIO()
with zipfile.ZipFile(sys.argv[1]) as whole, zipfile.ZipFile(out, "w") as cut:
    for item in whole.infolist():
        data = whole.read(item.filename)
        if item.filename == "xl/worksheets/sheet2.xml" and sys.argv[2] == "cut":
            data = data[: data.index(b'<row r="15000"')] + b"<row r="
        if item.filename == "xl/worksheets/sheet2.xml" and sys.argv[2] == "reference":
            data = re.sub(rb'(<c r="C7"[^>]*t="s"[^>]*><v>)[0-9]+', rb"\g<1>999999", data)
        cut.writestr(item, data)
sys.stdout.buffer.write(out.getvalue())
)");
    // The sheet's XML is cut before row 15000 and ends in an unfinished tag, so a reader takes
    // thousands of good rows before it can notice.
    const QByteArray cut = runPython(damage, {whole, QStringLiteral("cut")});
    // Here the XML is well formed and only the number in cell C7 is out of range. This fault comes
    // up where a number is turned into its text, and early in the sheet rather than late.
    const QByteArray badReference = runPython(damage, {whole, QStringLiteral("reference")});
    // The last line has three values under two titles, so this file brings a fault of a single
    // row, which must keep its place among the records.
    const QByteArray text("converter_mac,modbus_no\n02-10-00-00-00-01,1\n02-10-00-00-00-01,x,y\n");
    const QByteArray ods = dataFile(QStringLiteral("site-libreoffice.ods"));
    // The positions matter: the loop further down names the cut copy as 2 and the bad reference as
    // 3. The last entry asks for a sheet that does not exist, so a refusal before any row is read
    // is compared as well.
    const QList<SheetFile> files{
        {workbook, {{}, QStringLiteral("converters")}},
        {workbook, {{}, QStringLiteral("analyzers")}},
        {cut, {{}, QStringLiteral("analyzers")}},
        {badReference, {{}, QStringLiteral("analyzers")}},
        {text, {}},
        {ods, {{}, QStringLiteral("analyzers")}},
        {workbook, {QStringLiteral("routers"), {}}},
    };

    SheetReadAhead reading(files);
    for (qsizetype index = 0; index < files.size(); ++index) {
        SheetTableCollector collector;
        reading.readRows(index, collector);
        const SheetTable table = collector.take();
        // The plain read of the same bytes is the expectation, so what the threads give is checked
        // against the simpler path and not against a list kept here.
        compareTables(table, readSheetTable(files[index].bytes, files[index].choice));
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("file %1 is read otherwise ahead").arg(index)));
    }
    // What the tables hold, not only that they are alike: a fault of the whole file
    // stands alone, found by the sheet's thread or by the taker.
    for (const auto& [index, fault] :
         {std::pair{2, "the workbook is damaged: xl/worksheets/sheet2.xml is no well-formed XML"},
          std::pair{3, "the workbook is damaged: a cell names shared string 999999 of "}}) {
        // A new reader is asked straight for file 2 or 3 without the files before it being taken,
        // so reading in order is not required of a caller.
        SheetTableCollector collector;
        SheetReadAhead(files).readRows(index, collector);
        const SheetTable damaged = collector.take();
        // One fault and nothing else to report, even though good rows came first. The message for
        // the shared string stops after "of ", where the number of strings the workbook has
        // follows.
        QCOMPARE(damaged.faults.size(), 1);
        QVERIFY2(damaged.faults[0].text.startsWith(QLatin1String(fault)), qPrintable(damaged.faults[0].text));
    }
    const SheetTable analyzers = readSheetTable(workbook, {{}, QStringLiteral("analyzers")});
    QCOMPARE(analyzers.records.size(), 20000);
    // The sheet has its titles in row 1 and the analyzer n in row n + 2, so the last one, 19999,
    // is in row 20001. Its address ends in 19999 % 100 = 99, hexadecimal 63.
    QCOMPARE(analyzers.records.last().place.text(), QStringLiteral("row 20001"));
    QCOMPARE(analyzers.records.last().fields,
             (QStringList{"02-10-00-00-00-63", "240", "Analyzer 19999", "100/5"})); // 19999 % 247 + 1 = 240
}

// A taker that gives up while a large sheet is still being read: its exception comes out
// in the taker's thread, and the reading ends and its threads are waited for.
void SheetsTest::readAheadStopsWhenTheTakerStops()
{
    const QByteArray workbook = largeWorkbook(20000);
    // Two cases: giving up on the first sheet while the second is still to be taken, and taking
    // the first whole and then giving up on the second, which is far larger than what is left
    // unread between the threads.
    for (qsizetype giveUpOn : {0, 1}) {
        // The reader is made anew in each pass and goes out of scope at the end of it, right after
        // the exception. If one of its threads were still waiting for the taker then, the test
        // would hang there instead of passing.
        SheetReadAhead reading(
            {{workbook, {{}, QStringLiteral("converters")}}, {workbook, {{}, QStringLiteral("analyzers")}}});
        if (giveUpOn == 1) {
            SheetTableCollector converters;
            reading.readRows(0, converters);
            QCOMPARE(converters.take().records.size(), 100);
        }
        GivingUpSink sink;
        // The sink throws at its tenth record, out of 100 or of 20,000. The exception must arrive
        // with its own type, not be swallowed or turned into a fault of the table.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, reading.readRows(giveUpOn, sink));
    }
}

void SheetsTest::damagedWorkbooksAreTold_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("part");

    const QByteArray xlsx = dataFile(QStringLiteral("site-libreoffice.xlsx"));
    const QByteArray ods = dataFile(QStringLiteral("site-libreoffice.ods"));
    // In this workbook "converters" is the second sheet, after "Notes", hence sheet2.
    QTest::newRow("xlsx, the sheet read")
        << withDamagedPart(xlsx, QStringLiteral("xl/worksheets/sheet2.xml")) << "converters"
        << "xl/worksheets/sheet2.xml";
    // The sheet itself is whole here, but its cells only name their texts by number. Without the
    // shared strings the rows have no texts, so the table is refused altogether.
    QTest::newRow("xlsx, the shared strings")
        << withDamagedPart(xlsx, QStringLiteral("xl/sharedStrings.xml")) << "converters"
        << "xl/sharedStrings.xml";
    QTest::newRow("ods") << withDamagedPart(ods, QStringLiteral("content.xml")) << "converters"
                         << "content.xml";
    // The content of the sheet is whole and only the styles are damaged. They decide how numbers
    // are shown, so reading on without them could give other texts for the same cells.
    QTest::newRow("ods, its styles") << withDamagedPart(ods, QStringLiteral("styles.xml")) << "converters"
                                     << "styles.xml";
}

// A part whose compressed data was damaged after it was saved is told at once, with the
// archive's reason, read ahead or not, and nothing of the sheet is taken.
void SheetsTest::damagedWorkbooksAreTold()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, sheet);
    QFETCH(QString, part);

    // The bracket opens the reason that the archive gives; the comparison ends there and leaves
    // its wording open.
    const QString told = QStringLiteral("the workbook is damaged: %1 (").arg(part);
    const SheetTable table = readSheetTable(bytes, {{}, sheet});
    QCOMPARE(table.faults.size(), 1);
    QCOMPARE(table.faults[0].place.row, 0);
    QVERIFY2(table.faults[0].text.startsWith(told), qPrintable(table.faults[0].text));
    QVERIFY(table.records.isEmpty());

    SheetTableCollector collector;
    SheetReadAhead({{bytes, {{}, sheet}}}).readRows(0, collector);
    // The damaged bytes are read a second time ahead. Comparing with the table checked above
    // carries all its checks over to the threaded path.
    compareTables(collector.take(), table);
}

// Numbers as the cell's format shows them: General with at most 15 significant digits
// (so no binary noise), the formats a register's cells are given, any other as General.
void SheetsTest::numbersAsTheirFormatShowsThem()
{
    // A cell's s attribute counts the entries of cellXfs from 0: General, 0, 0.00, #,##0, the
    // custom 0000, text, the custom date and a percentage. The list before it, cellStyleXfs, also
    // holds an xf element; a reader that counted that one too would be off by one for every cell.
    const QString styles = QStringLiteral(
        "<numFmts><numFmt numFmtId=\"164\" formatCode=\"0000\"/><numFmt numFmtId=\"165\" formatCode=\"yyyy-mm-dd\"/>"
        "</numFmts><cellStyleXfs><xf numFmtId=\"2\"/></cellStyleXfs><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"1\"/>"
        "<xf numFmtId=\"2\"/><xf numFmtId=\"3\"/><xf numFmtId=\"164\"/><xf numFmtId=\"49\"/><xf numFmtId=\"165\"/>"
        "<xf numFmtId=\"10\"/></cellXfs>");
    const QStringList numbers{"0.30000000000000004",
                              "502.00000000000006",
                              "1E+20",
                              "1234.5",
                              "-0.004",
                              "1234567.891",
                              "7",
                              "502",
                              "44197",
                              "0.25"};
    // Pairs with the numbers by position. 1234.5 in format 0 becomes 1235, as halves go away from
    // zero; -0.004 in 0.00 keeps its sign as "-0.00"; 1234567.891 in #,##0 becomes 1,234,568; 7 in
    // 0000 becomes 0007. The date and the percentage are formats read as General, so 44197 and
    // 0.25 come out as plain numbers.
    const QList<int> style{0, 0, 0, 1, 2, 3, 4, 5, 6, 7};
    QString cells;
    // The references run from A2 to J2: columnLetters counts from 1, hence the + 1, and the 2 is
    // the row.
    for (qsizetype index = 0; index < numbers.size(); ++index)
        cells += QStringLiteral("<c r=\"%1\" s=\"%2\"><v>%3</v></c>")
                     .arg(columnLetters(int(index) + 1) + u'2')
                     .arg(style[index])
                     .arg(numbers[index]);
    QString titles;
    // One title for each number, since a value without a title above it would be a fault. These
    // cells carry no reference, so the reader has to place them by their order in the row.
    for (qsizetype index = 0; index < numbers.size(); ++index)
        titles += QStringLiteral("<c t=\"inlineStr\"><is><t>t%1</t></is></c>").arg(index);
    const SheetTable table = readSheetTable(
        handMadeXlsx(QStringLiteral("<row r=\"1\">%1</row><row r=\"2\">%2</row>").arg(titles, cells), {}, styles), {});
    QVERIFY2(table.faults.isEmpty(), qPrintable(faultsOf(table).join(u'\n')));
    QCOMPARE(table.records.size(), 1);
    QCOMPARE(table.records[0].fields,
             (QStringList{"0.3", "502", "1E+20", "1235", "-0.00", "1,234,568", "0007", "502", "44197", "0.25"}));
}

void SheetsTest::odsNumbersAsTheirStyleShowsThem_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");

    // The data styles as LibreOffice saves them, each with a cell style naming it.
    const auto numberStyle = [](const char* name, const char* number, const char* more = "") {
        // Each call gives a data style and a cell style that names it, the latter with a "c" in
        // front: "Padded" is used by a cell through "cPadded". `more` goes inside the data style
        // after its number, which is how a unit or a condition is added.
        return QStringLiteral("<number:number-style style:name=\"%1\"><number:number %2/>%3</number:number-style>"
                              "<style:style style:name=\"c%1\" style:family=\"table-cell\" "
                              "style:parent-style-name=\"Default\" style:data-style-name=\"%1\"/>")
            .arg(QLatin1String(name), QLatin1String(number), QLatin1String(more));
    };
    const QString styles = numberStyle("Padded",
                                       "number:decimal-places=\"0\" number:min-decimal-places=\"0\" "
                                       "number:min-integer-digits=\"4\"")
        + numberStyle("Fixed",
                      "number:decimal-places=\"2\" number:min-decimal-places=\"2\" "
                      "number:min-integer-digits=\"1\"")
        + numberStyle("Whole", "number:decimal-places=\"0\" number:min-integer-digits=\"1\"")
        + numberStyle("Grouped",
                      "number:decimal-places=\"0\" number:min-decimal-places=\"0\" "
                      "number:min-integer-digits=\"1\" number:grouping=\"true\"")
        + numberStyle("General", "number:min-integer-digits=\"1\"")
        + numberStyle("Optional",
                      "number:decimal-places=\"2\" number:min-decimal-places=\"0\" "
                      "number:min-integer-digits=\"1\"")
        + numberStyle("OlderOptional",
                      "number:decimal-places=\"2\" loext:min-decimal-places=\"0\" "
                      "number:min-integer-digits=\"1\"")
        + numberStyle("Kilograms", "number:decimal-places=\"2\" number:min-integer-digits=\"1\"",
                      "<number:text> kg</number:text>")
        + numberStyle("Conditional", "number:decimal-places=\"2\" number:min-integer-digits=\"1\"",
                      "<style:map style:condition=\"value()&gt;=0\" style:apply-style-name=\"Fixed\"/>")
        + QStringLiteral("<number:text-style style:name=\"Text\"><number:text-content/></number:text-style>"
                         "<style:style style:name=\"cText\" style:family=\"table-cell\" "
                         "style:data-style-name=\"Text\"/>"
                         "<number:date-style style:name=\"Date\"><number:year/><number:text>-</number:text>"
                         "<number:month/></number:date-style><style:style style:name=\"cDate\" "
                         "style:family=\"table-cell\" style:data-style-name=\"Date\"/>"
                         // A style without a data style of its own has its parent's.
                         "<style:style style:name=\"cChild\" style:family=\"table-cell\" "
                         "style:parent-style-name=\"Amounts\"/>");
    const QString header
        = QStringLiteral("<table:table-row>%1%2</table:table-row>").arg(odsText("mac"), odsText("port"));
    // One record: "m" and a number cell of `value` in the style `style`.
    const auto sheet = [&](const char* style, const char* value, const QString& named = {}) {
        // The paragraph of the cell says "shown" and not the number. A reader that took the saved
        // text instead of formatting the value would fail every row that uses this helper.
        return handMadeOds(header
                               + QStringLiteral("<table:table-row>%1<table:table-cell table:style-name=\"%2\" "
                                                "office:value-type=\"float\" office:value=\"%3\"><text:p>shown</text:p>"
                                                "</table:table-cell></table:table-row>")
                                     .arg(odsText("m"), QLatin1String(style), QLatin1String(value)),
                           styles, named);
    };
    QTest::newRow("0000") << sheet("cPadded", "123") << "0123";
    QTest::newRow("0.00") << sheet("cFixed", "0.5") << "0.50";
    // The noise is cut before the padding is applied: 502.00000000000006 has more than 15
    // significant digits, becomes 502 and is then filled to four digits.
    QTest::newRow("0000, binary noise") << sheet("cPadded", "502.00000000000006") << "0502";
    QTest::newRow("0.00, binary noise") << sheet("cFixed", "0.30000000000000004") << "0.30";
    QTest::newRow("0, rounded") << sheet("cWhole", "1234.5") << "1235";
    QTest::newRow("#,##0") << sheet("cGrouped", "1234567") << "1,234,567";
    QTest::newRow("General") << sheet("cGeneral", "0.30000000000000004") << "0.3";
    // Two decimals of which none is required is a format with optional places. It is not imitated
    // but read as General: 0.5 stays "0.5" and does not become "0.50".
    QTest::newRow("0.##: General") << sheet("cOptional", "0.5") << "0.5";
    QTest::newRow("0.## as older versions save it: General") << sheet("cOlderOptional", "0.5") << "0.5";
    // The unit is not part of the value, and a register needs the number: "0.50 kg" would be of no
    // use as a field, so the format is passed over.
    QTest::newRow("a text in the format: General") << sheet("cKilograms", "0.5") << "0.5";
    QTest::newRow("a condition: General") << sheet("cConditional", "0.5") << "0.5";
    QTest::newRow("text @") << sheet("cText", "0.5") << "0.5";
    QTest::newRow("a date: General") << sheet("cDate", "44197.5") << "44197.5";
    // No style of this name is defined anywhere in the file; the number is read as General and no
    // fault is told.
    QTest::newRow("a style it lacks: General") << sheet("cMissing", "0.5") << "0.5";
    const QString amounts
        = QStringLiteral("<number:number-style style:name=\"N2\"><number:number number:decimal-places=\"2\" "
                         "number:min-integer-digits=\"1\" number:grouping=\"true\"/></number:number-style>"
                         "<style:style style:name=\"Amounts\" style:family=\"table-cell\" "
                         "style:data-style-name=\"N2\"/>");
    // The style stands in styles.xml and not in content.xml, so both parts have to be searched for
    // a cell's style.
    QTest::newRow("a named style in styles.xml") << sheet("Amounts", "1234.5", amounts) << "1,234.50";
    // cChild, in content.xml, has no data style and names "Amounts" as its parent, which is in
    // styles.xml. The search for a format goes up the parents and from one part to the other.
    QTest::newRow("an automatic style's parent") << sheet("cChild", "1234.5", amounts) << "1,234.50";

    // A cell without a style of its own: its row's default cell style, else its column's.
    const QString unstyled = QStringLiteral("<table:table-cell office:value-type=\"float\" office:value=\"7\"/>");
    // The two columns have different defaults, and the number is in the second. "0007" shows that
    // the columns are counted; the first column's General would give "7".
    QTest::newRow("the column's default cell style") << handMadeOds(
        QStringLiteral("<table:table-column table:default-cell-style-name=\"cGeneral\"/>"
                       "<table:table-column table:default-cell-style-name=\"cPadded\"/>")
            + header + QStringLiteral("<table:table-row>%1%2</table:table-row>").arg(odsText("m"), unstyled),
        styles) << "0007";
    // One column element stands for both columns and would give 0007. The row's own default, two
    // decimals, goes before it and gives 7.00.
    QTest::newRow("a repeated column's, the row's before it")
        << handMadeOds(QStringLiteral("<table:table-column table:number-columns-repeated=\"2\" "
                                      "table:default-cell-style-name=\"cPadded\"/>")
                           + header
                           + QStringLiteral("<table:table-row table:default-cell-style-name=\"cFixed\">%1%2"
                                            "</table:table-row>")
                                 .arg(odsText("m"), unstyled),
                       styles)
        << "7.00";
}

// An .ods number cell reads as its cell style's data style shows it: the formats a
// register's cells are given as they format, any other as General.
void SheetsTest::odsNumbersAsTheirStyleShowsThem()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);

    const SheetTable table = readSheetTable(bytes, {});
    QVERIFY2(table.faults.isEmpty(), qPrintable(faultsOf(table).join(u'\n')));
    QCOMPARE(table.records.size(), 1);
    QCOMPARE(table.records[0].fields, (QStringList{"m", shown}));
}

void SheetsTest::formulasWithoutResultAndErrorValues_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QStringList>("first"); // the fields of the one record read

    const QString noResult
        = QStringLiteral("a formula with no saved result: open the file in a spreadsheet program and save it");
    // Builds the expected message for a given error, so that the rows below differ only in the
    // error and the place.
    const auto error = [](const char* shown) {
        return QStringLiteral("the cell shows the error %1: correct it in the spreadsheet program and save the file")
            .arg(QLatin1String(shown));
    };
    // openpyxl saves a formula without its result; an error text is an error value to it.
    const QByteArray formulas = openpyxlWorkbook(QStringLiteral(R"(
ws.append(["mac", "name", "port"])
ws.append(["m1", "Boiler 1", "=500+2"])
ws.append(["m2", "#N/A", 502])
ws.append(["m3", "#DIV/0!", "#REF!"])
ws.append(["m4", "Pump", 4001])
)"));
    // Row 4 has two error values and gets a fault for each, so a row is read to its end after the
    // first. Three of the four rows have a fault and only m4 becomes a record.
    QTest::newRow("xlsx by openpyxl") << formulas
                                      << QStringList{"row 2:3: " + noResult, "row 3:2: " + error("#N/A"),
                                                     "row 4:2: " + error("#DIV/0!"), "row 4:3: " + error("#REF!")}
                                      << QStringList{"m4", "Pump", "4001"};
    // A formula whose saved result is an empty text is no fault: it shows nothing.
    QTest::newRow("xlsx, an empty text result") << handMadeXlsx(
        QStringLiteral("<row r=\"1\"><c t=\"inlineStr\"><is><t>mac</t></is></c><c t=\"inlineStr\"><is>"
                       "<t>name</t></is></c></row><row r=\"2\"><c t=\"inlineStr\"><is><t>m1</t></is></c>"
                       "<c t=\"str\"><f>\"\"</f><v></v></c></row>"))
                                                << QStringList{} << QStringList{"m1", ""};
    // The first formula has neither a value nor a type. The second has the type float and the
    // value 0, and only the calcext attribute tells that it is an error: going by the value alone
    // would put a wrong 0 into the register. The last row has two cells under three titles, so its
    // third field is empty.
    QTest::newRow("ods") << handMadeOds(
        QStringLiteral("<table:table-row>%1%2%3</table:table-row>"
                       "<table:table-row>%4<table:table-cell table:formula=\"of:=500+2\"/>"
                       "%5</table:table-row>"
                       "<table:table-row>%6<table:table-cell table:formula=\"of:=1/0\" "
                       "office:value-type=\"float\" office:value=\"0\" "
                       "calcext:value-type=\"error\"><text:p>#DIV/0!</text:p>"
                       "</table:table-cell></table:table-row>"
                       "<table:table-row>%7%8</table:table-row>")
            .arg(odsText("mac"), odsText("name"), odsText("port"), odsText("m1"), odsText("502"), odsText("m2"),
                 odsText("m3"), odsText("Pump")))
                         << QStringList{"row 2:2: " + noResult, "row 3:2: " + error("#DIV/0!")}
                         << QStringList{"m3", "Pump", ""};
}

// A cell that shows no value (a formula never calculated, an error) is a fault of its
// cell, never an empty text; its row is not taken.
void SheetsTest::formulasWithoutResultAndErrorValues()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, faults);
    QFETCH(QStringList, first);

    const SheetTable table = readSheetTable(bytes, {});
    QCOMPARE(faultsOf(table), faults);
    QCOMPARE(table.records.size(), 1);
    QCOMPARE(table.records[0].fields, first);
    // The faults of single cells must come in the same order and with the same places when the
    // sheet is read on a thread of its own.
    SheetTableCollector ahead;
    SheetReadAhead({{bytes, {}}}).readRows(0, ahead);
    compareTables(ahead.take(), table);
}

void SheetsTest::textsPastTheLongestCell_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("fault"); // place:field: text

    // Taken from the program rather than typed out again; what is tested is where the message
    // stands and what is put before it.
    const QString tooLong = textTooLongText();
    const QString header = QStringLiteral("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>mac</t></is></c>"
                                          "<c r=\"B1\" t=\"inlineStr\"><is><t>name</t></is></c></row>");
    // The cell names string 1, counted from 0, and the message says string 2, counted from 1. The
    // fault is one of the file and not of cell B2, because many cells may share the string.
    QTest::newRow("xlsx, a shared string")
        << handMadeXlsx(header + QStringLiteral("<row r=\"2\"><c r=\"B2\" t=\"s\"><v>1</v></c></row>"),
                        QStringLiteral("<si><t>x</t></si><si><t>{BIG}</t></si>"))
        << "row 0:0: the workbook's shared string 2 is too long: " + tooLong;
    // Each run of 20,000 characters would fit in a cell and only the two together, 40,000, do not,
    // so the length has to be kept across the runs. No cell uses this string; it is refused all
    // the same.
    QTest::newRow("xlsx, a string in runs")
        << handMadeXlsx(header, QStringLiteral("<si><r><t>%1</t></r><r><t>%1</t></r></si>").arg(QString(20000, u'x')))
        << "row 0:0: the workbook's shared string 1 is too long: " + tooLong;
    // A text written in the cell itself has a place, so this fault names row 2, field 2, unlike
    // the two before it.
    QTest::newRow("xlsx, a cell's own text")
        << handMadeXlsx(header
                        + QStringLiteral("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>m</t></is></c>"
                                         "<c r=\"B2\" t=\"inlineStr\"><is><t>{BIG}</t></is></c></row>"))
        << "row 2:2: " + tooLong;
    // 1,000 strings of 20,000 characters each pass the limit of a cell but come to 20,000,000
    // characters, so there has to be a bound on the whole table as well.
    QTest::newRow("xlsx, the shared strings past their bound")
        << handMadeXlsx(header, QStringLiteral("{MANY}"))
        << "row 0:0: the workbook's shared strings (the texts its cells share) take more than 32 MB, more than this "
           "program holds: save the sheet as \"CSV UTF-8\" and import that file";
    QTest::newRow("ods, a paragraph") << handMadeOds(
        QStringLiteral("<table:table-row>%1%2</table:table-row>").arg(odsText("mac"), odsText("{BIG}")))
                                      << "row 0:0: content.xml: " + tooLong; // found listing the sheets
    // A few bytes that ask for two billion spaces: the count has to be held against the limit
    // before the blanks are made, since making them first would take gigabytes. The fault is one
    // of the cell, at row 2, field 2.
    QTest::newRow("ods, a run of spaces") << handMadeOds(
        QStringLiteral("<table:table-row>%1%2</table:table-row><table:table-row>%3%4</table:table-row>")
            .arg(odsText("mac"), odsText("name"), odsText("m"), odsText("<text:s text:c=\"2000000000\"/>")))
                                          << "row 2:2: " + tooLong;
    // The archive is small, as 300,000 nearly equal styles compress well; what counts is the room
    // they take once read.
    QTest::newRow("ods, the styles past their bound")
        << handMadeOds(QStringLiteral("<table:table-row>%1%2</table:table-row>").arg(odsText("mac"), odsText("name")),
                       QStringLiteral("{STYLES}"))
        << "row 0:0: the workbook's styles take more than 32 MB, more than this program holds: save the sheet as "
           "\"CSV UTF-8\" and import that file";
    QTest::newRow("CSV, a title") << QByteArray("mac," + QByteArray(1000000, 'x') + "\n") << "line 1:2: " + tooLong;
}

// A text longer than a cell holds is refused once the reader is past the bound, never
// gathered whole: a 1,000,000-character text in a small file, the shared strings of a
// workbook together. The reading stops there.
void SheetsTest::textsPastTheLongestCell()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, fault);

    const SheetTable table = readSheetTable(bytes, {});
    QCOMPARE(faultsOf(table), QStringList{fault});
    // Neither rows before the fault nor rows after it are given in these cases: the file is
    // refused rather than read in part.
    QVERIFY(table.records.isEmpty());
    SheetTableCollector ahead;
    SheetReadAhead({{bytes, {}}}).readRows(0, ahead);
    compareTables(ahead.take(), table);
}

void SheetsTest::blankRowsAboveTheHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("headerPlace");

    QTest::newRow("CSV") << QByteArray(",,\n  , \n\nmac,name\n001a2b000001,x\n") << "line 4";
    // The file has no element for row 1, and its first row is numbered 2 and holds only a blank
    // and an empty text. The titles are in row 3 by that numbering; counting the elements would
    // give 2.
    QTest::newRow("xlsx") << handMadeXlsx(QStringLiteral(
        "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t> </t></is></c><c r=\"C2\" t=\"inlineStr\"><is><t></t></is></c>"
        "</row><row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>mac</t></is></c><c r=\"B3\" t=\"inlineStr\"><is><t>name"
        "</t></is></c></row><row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>001a2b000001</t></is></c>"
        "<c r=\"B4\" t=\"inlineStr\"><is><t>x</t></is></c></row>"))
                          << "row 3";
    // Rows in an .ods have no number of their own, so the place comes from counting them: one row
    // of blanks, then the titles in row 2.
    QTest::newRow("ods") << handMadeOds(
        QStringLiteral("<table:table-row>%1%2</table:table-row><table:table-row>%3%4"
                       "</table:table-row><table:table-row>%5%6</table:table-row>")
            .arg(odsText(" "), odsText("   "), odsText("mac"), odsText("name"), odsText("001a2b000001"), odsText("x")))
                         << "row 2";
}

// Rows of blanks or of empty cells above a table are no header.
void SheetsTest::blankRowsAboveTheHeader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, headerPlace);

    const SheetTable table = readSheetTable(bytes, {});
    QVERIFY2(table.faults.isEmpty(), qPrintable(faultsOf(table).join(u'\n')));
    QCOMPARE(table.header, (QStringList{"mac", "name"}));
    QCOMPARE(table.headerPlace.text(), headerPlace);
    QCOMPARE(table.records.size(), 1);
}

// A workbook whose main part is not where Excel puts it, found through the package's
// relationships, its sheet named by an absolute path, its other parts relative to it.
void SheetsTest::mainPartThroughTheRelationships()
{
    // Each part that has to be found leaves its mark in the result. The title "mac" is a shared
    // string, and the 7 has style 1, two decimals, so "7.00" needs styles.xml, whose target begins
    // with "./".
    const QByteArray bytes = handMadeXlsx(
        QStringLiteral(
            "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row><row r=\"2\"><c r=\"A2\" s=\"1\"><v>7</v></c></row>"),
        QStringLiteral("<si><t>mac</t></si>"),
        QStringLiteral("<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"2\"/></cellXfs>"),
        QStringLiteral("book/main/workbook2.xml"));
    // The kind is told by what the package's relationships say, since no part of this archive is
    // in the usual xl folder.
    QCOMPARE(sheetFileKind(bytes), SheetFileKind::Xlsx);
    QCOMPARE(workbookSheetNames(bytes), QStringList{"converters"});
    const SheetTable table = readSheetTable(bytes, {});
    QVERIFY2(table.faults.isEmpty(), qPrintable(faultsOf(table).join(u'\n')));
    QCOMPARE(table.header, QStringList{"mac"});
    QCOMPARE(table.records.value(0).fields, QStringList{"7.00"});
}

// An .ods: a cell that gives its text only as office:string-value, a number in General,
// and a sheet that goes on past the last row a spreadsheet holds, which is told.
void SheetsTest::odsCellsAndRows()
{
    const QString header
        = QStringLiteral("<table:table-row>%1%2</table:table-row>").arg(odsText("mac"), odsText("name"));
    const SheetTable table = readSheetTable(
        handMadeOds(header
                    + QStringLiteral("<table:table-row><table:table-cell office:value-type=\"string\" "
                                     "office:string-value=\"m1\"/><table:table-cell office:value-type=\"float\" "
                                     "office:value=\"0.30000000000000004\"><text:p>0.3</text:p>"
                                     "</table:table-cell></table:table-row>")),
        {});
    QVERIFY2(table.faults.isEmpty(), qPrintable(faultsOf(table).join(u'\n')));
    // The first field comes from the attribute, as that cell has no paragraph. The second is
    // formatted from its value, 0.30000000000000004, with at most 15 significant digits.
    QCOMPARE(table.records.value(0).fields, (QStringList{"m1", "0.3"}));

    // A row element may stand for many equal rows, so a sheet with over a million rows takes only
    // a few bytes here; the reader has to count them without making each one.
    const QString row = QStringLiteral("<table:table-row table:number-rows-repeated=\"%1\">%2%3</table:table-row>");
    // The titles are row 1 and the blank rows reach up to row 1048575, so "m" is in row 1048576,
    // the last one allowed, and "o" is one past it.
    const SheetTable tooLong = readSheetTable(
        handMadeOds(header
                    + QStringLiteral("<table:table-row table:number-rows-repeated=\"1048574\"><table:table-cell/>"
                                     "</table:table-row>")
                    + row.arg(QString::number(1), odsText("m"), odsText("n"))
                    + row.arg(QString::number(1), odsText("o"), odsText("p"))),
        {});
    // One fault for the whole sheet, at row 0, rather than one for each row past the end.
    QCOMPARE(faultsOf(tooLong),
             QStringList{"row 0:0: the sheet goes on past row 1048576, the last a spreadsheet holds: "
                         "split it into sheets of at most 1048576 rows"});
}

// The test runs with a QCoreApplication and no window system, so it needs no display.
QTEST_GUILESS_MAIN(SheetsTest)
#include "SheetsTest.moc"
