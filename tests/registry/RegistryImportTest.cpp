// The import of registered values from spreadsheet files, their export and the
// adoption of what a scan recorded, on registry files in a temporary folder.

#include "RegistryFile.h"

#include "CsvOutput.h"
#include "Failure.h"
#include "MacText.h"
#include "RegistryExport.h"
#include "RegistryImport.h"
#include "Sqlite.h"
#include "XlsxOutput.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

// Two converters, the first with two analyzers.
const QString kRegistryRows = QStringLiteral(
    "INSERT INTO converter (ID, MacAddress, DeviceNameReg, IPAddressReg, MODBUSParReg, PortReg) VALUES "
    "(1, '00-1A-2B-00-00-01', 'Boiler', '10.0.0.11', '9600,8,N,1', 502),"
    "(2, '00-1A-2B-00-00-02', 'Pump', '10.0.0.12', '19.200,8,E,1', 4001);"
    "INSERT INTO analyzer (ID, ConverterID, AnalyzerName, MODBUSNo, CTRFReg, Description) VALUES "
    "(1, 1, 'Flow', 1, '100', 'inlet'),"
    "(2, 1, 'Heat', 2, '200', 'outlet');");

ImportFile file(const QString& name, const QByteArray& bytes)
{
    return {name, bytes};
}

// The table as an export writes it into a CSV file.
QByteArray csvExport(SqliteDatabase& database, ExportedTable table)
{
    // The buffer writes into these bytes in memory. They must be declared before the buffer, which
    // keeps a pointer to them, and so outlive it.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    sheets::CsvOutput output(buffer);
    exportSheet(database, table, output);
    // Finishing comes before the bytes are returned, so that the caller gets the table after the
    // output was told that it is complete.
    output.finish();
    return bytes;
}

QString describe(const RowChange& row)
{
    QStringList fields;
    for (const FieldChange& field : row.shownFields())
        fields.append(QStringLiteral("%1:%2>%3").arg(field.key, field.before, field.after));
    // Indexed by the numeric value of the action, so the words must stand in the order of that
    // enumeration. An action inserted there without a word here would shift the names or read past
    // the array.
    const char* actions[] = {"remove", "add", "change", "unchanged"};
    QString key = row.mac;
    // A converter is known by its MAC address alone; an analyzer needs its MODBUS number as well,
    // since one converter can have several.
    if (row.table == RegistryTable::Analyzer)
        key += u'#' + QString::number(row.modbusNo);
    // A row without shown fields would end in a blank after the key; trimming leaves "unchanged
    // 00-1A-2B-00-00-02". The three arguments go in at one pass, so a percent sign in a value is
    // not taken for a placeholder.
    return QStringLiteral("%1 %2 %3").arg(QLatin1String(actions[int(row.action)]), key, fields.join(u' ')).trimmed();
}

// One line for each row in the order of the plan. Comparing the whole list therefore checks the
// order of the rows and that there are no extra ones, not just their contents.
QStringList describe(const ChangePlan& plan)
{
    QStringList rows;
    for (const RowChange& row : plan.rows)
        rows.append(describe(row));
    return rows;
}

// The places as line:column, in the order reported. Column 0 stands for a record as a whole and
// 0:0 for a file as a whole. The file itself is not part of the text, so errors in two files can
// give the same place twice.
QStringList places(const QList<ImportError>& errors)
{
    QStringList found;
    for (const ImportError& error : errors)
        found.append(QStringLiteral("%1:%2").arg(error.line).arg(error.column));
    return found;
}

} // namespace

// The tests share one path: a request goes through plan(), which yields errors or a change plan. A
// plan without errors is written by applyChangePlan(), and the registry file is then read back by
// its path. Qt Test calls init() before every data row, so no test sees what another one wrote.
class RegistryImportTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void macForms_data();
    void macForms();
    void spreadsheetFiles_data();
    void spreadsheetFiles();
    void badFiles_data();
    void badFiles();
    void errorsNameTheirPlace_data();
    void errorsNameTheirPlace();
    void longTextsStoredWholeOrRefused_data();
    void longTextsStoredWholeOrRefused();
    void knownConvertersKeepWhatTheFileLeavesOut();
    void analyzersOfConvertersTheImportAdds();
    void removeMissingTakesOnlyConvertersTheFileNames();
    void exportImportsUnchanged();
    void adoptionFillsEmptyRegisteredValues_data();
    void adoptionFillsEmptyRegisteredValues();
    void aFailedWriteChangesNothing();

private:
    ImportPlan plan(const ImportRequest& request);

    // Owns the folder on disk: destroying or replacing the object deletes the folder with the
    // registry file in it. The path in m_registry is valid just as long as this folder.
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_registry;
};

void RegistryImportTest::init()
{
    // Assigning a new folder destroys the one of the previous data row, and its registry file with
    // it.
    m_folder = std::make_unique<QTemporaryDir>();
    // When a check in init() fails, Qt Test skips the test function, so no test runs on a folder
    // that could not be made.
    QVERIFY(m_folder->isValid());
    m_registry = makeRegistryFile(m_folder->path(), kRegistryRows);
}

// Plans on a connection of its own, which is gone when the plan is returned. The plan must
// therefore stand on its own: the tests apply it later through another connection to the same
// file.
ImportPlan RegistryImportTest::plan(const ImportRequest& request)
{
    SqliteDatabase database(m_registry);
    return planImport(database, request);
}

void RegistryImportTest::macForms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normal"); // empty: no MAC address

    QTest::newRow("the stored form") << "00-1A-2B-3C-4D-5E"
                                     << "00-1A-2B-3C-4D-5E";
    QTest::newRow("lower case with hyphens") << "00-1a-2b-3c-4d-5e"
                                             << "00-1A-2B-3C-4D-5E";
    QTest::newRow("colons") << "00:1a:2B:3c:4D:5e"
                            << "00-1A-2B-3C-4D-5E";
    QTest::newRow("no separators") << "001a2b3c4d5e"
                                   << "00-1A-2B-3C-4D-5E";
    QTest::newRow("blanks around") << "  001A2B3C4D5E "
                                   << "00-1A-2B-3C-4D-5E";
    // Hyphens and colons are each accepted, but one address has to keep to one of them. Here a
    // single colon among hyphens is enough to refuse it.
    QTest::newRow("mixed separators") << "00-1a:2b-3c-4d-5e"
                                      << "";
    QTest::newRow("dots") << "00.1a.2b.3c.4d.5e"
                          << "";
    QTest::newRow("five pairs") << "00-1a-2b-3c-4d"
                                << "";
    // One digit short of the twelve that six pairs need. It is refused rather than filled up with
    // a zero, as there is no telling which digit is missing.
    QTest::newRow("eleven digits") << "001a2b3c4d5"
                                   << "";
    QTest::newRow("not hexadecimal") << "00-1a-2b-3c-4d-5g"
                                     << "";
    // Hyphens alone do not make an address: these are eight groups of one digit, not six groups of
    // two.
    QTest::newRow("single digits") << "0-1-2-3-4-5-6-7"
                                   << "";
    QTest::newRow("empty") << ""
                           << "";
}

void RegistryImportTest::macForms()
{
    QFETCH(QString, text);
    QFETCH(QString, normal);

    // A refused text gives no value, which becomes the empty string that the table uses for "no
    // MAC address".
    QCOMPARE(normalMacText(text).value_or(QString()), normal);
}

// Each file adds the converter ending in 09, which the registry does not hold. So each plan has
// exactly one row, and the stored row can be looked up by that address.
void RegistryImportTest::spreadsheetFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name"); // of the added converter
    QTest::addColumn<QString>("serial");

    // The serial parameters contain commas themselves. In a comma file they need the quotes, or
    // they would spread over four fields.
    QTest::newRow("comma") << QByteArray("mac,name,serial\r\n00-1A-2B-00-00-09,Tank,\"9600,8,N,1\"\r\n") << "Tank"
                           << "9600,8,N,1";
    // The separator is found from the contents. With semicolons the comma in the name and those in
    // the serial parameters are plain text and need no quotes.
    QTest::newRow("semicolon") << QByteArray("mac;name;serial\n00-1A-2B-00-00-09;Tank, east;9.600,8,N,1\n")
                               << "Tank, east"
                               << "9.600,8,N,1";
    // The last record has no line break after it and still counts.
    QTest::newRow("tab") << QByteArray("mac\tname\tserial\n00-1A-2B-00-00-09\tTank; east\t9600,8,N,1") << "Tank; east"
                         << "9600,8,N,1";
    // A byte order mark left in the text would become part of the first title, and the mac column
    // would not be found.
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBFmac,name,serial\r\n00-1A-2B-00-00-09,Tank,\r\n")
                                     << "Tank"
                                     << "";
    // Inside quotes a doubled quote stands for one, and line breaks belong to the value. The CR LF
    // and the lone LF must both come through unchanged, not made alike.
    QTest::newRow("quoted line breaks and quotes")
        << QByteArray("mac,name,serial\r\n00-1A-2B-00-00-09,\"Tank \"\"A\"\"\r\nhall 2\nrow 3\",\r\n")
        << "Tank \"A\"\r\nhall 2\nrow 3"
        << "";
    // Semicolons and commas both occur inside quotes, so neither may split a field there.
    QTest::newRow("a semicolon file with quoted semicolons")
        << QByteArray("mac;name;serial\r\n00-1A-2B-00-00-09;\"a;b\";\"9600,8,N,1\"\r\n") << "a;b"
        << "9600,8,N,1";
    // The longer titles name the same columns as the short ones: "Dev.Name Reg." is name and
    // "Param.Reg." is serial. The columns of actual values are accepted without an error. A row of
    // bare separators and an empty line add no converter and are not reported as missing a MAC
    // address.
    QTest::newRow("window titles, blank rows below")
        << QByteArray("Mac Address,Dev.Name Reg.,Param.Reg.,Dev.Name Act.,Status\r\n"
                      "00:1a:2b:00:00:09,Tank,\"9600,8,N,1\",,\r\n,,,,\r\n\r\n")
        << "Tank"
        << "9600,8,N,1";
    QTest::newRow("non-Latin letters") << QString("mac,name\n001a2b000009,Котельная №2 泵站\n").toUtf8()
                                       << QStringLiteral("Котельная №2 泵站") << "";
    // The apostrophe before the equals sign marks the cell as text and is not part of the value.
    // exportImportsUnchanged() covers the other direction, where the export puts it there.
    QTest::newRow("a formula kept as text") << QByteArray("mac,name\n001a2b000009,'=1+2\n") << "=1+2"
                                            << "";
    // Blanks, tabs and line breaks at either end are the text's own.
    QTest::newRow("blanks at both ends") << QByteArray(
        "mac,name,serial\n001a2b000009,\"  Tank \t\r\n \",\"9600,8,N,1\"\n")
                                         << "  Tank \t\r\n "
                                         << "9600,8,N,1";
    // Two columns without a title, both empty, do no harm and do not count as the same column
    // twice. A value in such a column is an error, as badFiles() shows.
    QTest::newRow("an empty untitled column") << QByteArray("mac,,name,\n001a2b000009,,Tank,\n") << "Tank"
                                              << "";
}

void RegistryImportTest::spreadsheetFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(QString, serial);

    const ImportPlan planned = plan({file("c.csv", bytes), std::nullopt, false});
    // The description can be evaluated although the check holds. value(0) then gives a default
    // error, where an index into the empty list would be out of range.
    QVERIFY2(planned.errors.isEmpty(), qPrintable(planned.errors.value(0).message()));
    QCOMPARE(planned.changes.rows.size(), 1);
    {
        // The block ends this connection before queryRows() opens the file by its path, so what is
        // read is what was written to the file.
        SqliteDatabase database(m_registry);
        applyChangePlan(database, planned.changes);
    }
    // An empty serial cell may be stored as null or as empty text; coalesce makes both compare
    // equal to the empty string in the table.
    const QList<QVariantList> rows = queryRows(
        m_registry, QStringLiteral("select DeviceNameReg, coalesce(MODBUSParReg, '') from converter where MacAddress='00-1A-2B-00-00-09'"));
    QCOMPARE(rows.size(), 1);
    // Stored exactly as the file writes it.
    QCOMPARE(rows[0][0].toString(), name);
    // The serial text is compared as written: "9.600,8,N,1" keeps its dot, although the import
    // treats it as the same parameters as "9600,8,N,1".
    QCOMPARE(rows[0][1].toString(), serial);
}

void RegistryImportTest::badFiles_data()
{
    QTest::addColumn<QByteArray>("converters"); // empty: no converter file
    QTest::addColumn<QByteArray>("analyzers");  // empty: no analyzer file
    QTest::addColumn<QStringList>("places");    // line:column of every error
    QTest::addColumn<QString>("firstText");

    // Empty bytes mean that the request has no such file at all. A file without contents must
    // therefore be given in another way, see "an empty file" below.
    const QByteArray none;
    // Three ways to be no address: a digit missing, a letter beyond F, and nothing at all. All
    // three are reported, so the reader does not stop at the first bad record.
    QTest::newRow("malformed MACs") << QByteArray("mac,name\n00-1A-2B-00-00-0,a\n00-1A-2B-00-00-0G,b\n,c\n") << none
                                    << QStringList{"2:1", "3:1", "4:1"} << "\"00-1A-2B-00-00-0\" is not a MAC address";
    // Addresses are compared in their normal form, so the two spellings clash. The error stands at
    // the second one and names the line of the first.
    QTest::newRow("the same MAC twice in two forms")
        << QByteArray("name,mac\na,00-1a-2b-00-00-09\nb,001A2B000009\n") << none << QStringList{"3:2"}
        << "the MAC address 00-1A-2B-00-00-09 is also on line 2";
    // Too few parts, a part above 255, a part with a leading zero and a host name. Registered and
    // new converters are mixed here: the check does not depend on which of the two a record is
    // about.
    QTest::newRow("addresses that are not dotted IPv4")
        << QByteArray("mac,ip\n001a2b000001,10.0.0\n001a2b000002,10.0.0.256\n001a2b000009,10.0.0.01\n001a2b000003,host\n")
        << none << QStringList{"2:2", "3:2", "4:2", "5:2"} << "\"10.0.0\" is not a dotted IPv4 address";
    // 0 and 65536 lie just outside the range on either side. "50x" begins with a number but must
    // not be read as 50.
    QTest::newRow("ports outside 1-65535")
        << QByteArray("mac,port\n001a2b000001,0\n001a2b000002,65536\n001a2b000009,50x\n001a2b000003,-1\n") << none
        << QStringList{"2:2", "3:2", "4:2", "5:2"} << "the TCP port \"0\" is not a whole number from 1 to 65535";
    QTest::newRow("serial parameters in no form the tool reads")
        << QByteArray("mac;serial\n001a2b000001;9600-8-N-1\n001a2b000009;Err bps12\n") << none
        << QStringList{"2:2", "3:2"} << "\"9600-8-N-1\" is not a serial parameter text";
    QTest::newRow("an unknown column") << QByteArray("mac,name,colour\n001a2b000009,a,red\n") << none
                                       << QStringList{"1:3"} << "unknown column \"colour\"";
    // "IP Addr.Reg." is another title of the ip column, so the clash is found by what the titles
    // mean, not by their spelling.
    QTest::newRow("a column twice") << QByteArray("mac,ip,IP Addr.Reg.\n") << none << QStringList{"1:3"}
                                    << "the column ip is also column 2";
    QTest::newRow("no MAC column") << QByteArray("name,ip\na,10.0.0.1\n") << none << QStringList{"1:0"}
                                   << "the file has no mac column";
    // The error concerns the record as a whole, hence column 0. The next record has two fields and
    // gives no error, so reading goes on after the bad one.
    QTest::newRow("a record with more fields than the header")
        << QByteArray("mac,name\n001a2b000009,a,b\n001a2b000008,c\n") << none << QStringList{"2:0"}
        << "3 fields where the header has 2";
    QTest::newRow("an unclosed quote") << QByteArray("mac,name\n001a2b000009,\"a\n001a2b000008,b\n") << none
                                       << QStringList{"2:0"} << "a quoted field is not closed";
    QTest::newRow("a quote inside an unquoted field") << QByteArray("mac,name\n001a2b000009,a\"b\n") << none
                                                      << QStringList{"2:0"} << "malformed quotes";
    // The bytes E9 and EF are not followed by the continuation bytes UTF-8 requires. Both lines
    // are bad, but the file is refused as a whole with one error, which names the first of them.
    QTest::newRow("text that is not UTF-8") << QByteArray("mac,name\n001a2b000009,caf\xe9\n001a2b000008,na\xefve\n")
                                            << none << QStringList{"0:0"}
                                            << "the file is not UTF-8 text (line 2 is the first that is not";
    // Just a byte order mark: the bytes are not empty, so badFiles() does pass a file, yet there
    // is no text in it.
    QTest::newRow("an empty file") << QByteArray("\xEF\xBB\xBF") << none << QStringList{"0:0"}
                                   << "the file holds no header line";
    // 0 and 248 lie just outside the range on either side. An empty number is an error too, since
    // an analyzer cannot be told apart without it.
    QTest::newRow("MODBUS numbers outside 1-247")
        << none << QByteArray("converter_mac,modbus_no\n00-1A-2B-00-00-01,0\n00-1A-2B-00-00-01,248\n00-1A-2B-00-00-01,\n")
        << QStringList{"2:2", "3:2", "4:2"} << "the MODBUS number \"0\" is not a whole number from 1 to 247";
    // The key is the converter and the number together, with the address in its normal form. The
    // error stands in the modbus_no column, here column 1.
    QTest::newRow("the same analyzer twice")
        << none << QByteArray("modbus_no,converter_mac\n5,00-1A-2B-00-00-01\n5,00:1a:2b:00:00:01\n") << QStringList{"3:1"}
        << "the analyzer 00-1A-2B-00-00-01 #5 is also on line 2";
    // The address ending in 09 is not registered but comes with the converter file, which is
    // enough. The one ending in 07 is in neither place and gives the single error.
    QTest::newRow("an analyzer of a converter neither in the file nor in the registry")
        << QByteArray("mac\n00-1A-2B-00-00-09\n")
        << QByteArray("converter_mac,modbus_no\n00-1A-2B-00-00-09,1\n00-1A-2B-00-00-07,1\n") << QStringList{"3:1"}
        << "the converter 00-1A-2B-00-00-07 is neither in c.csv nor in the registry";
    // The errors of the converter file come first: its 2:2 is the address. The second 2:2 is the
    // MODBUS number 300 and 3:1 the address "zz", both in the analyzer file.
    QTest::newRow("errors in both files, all of them")
        << QByteArray("mac,ip\n001a2b000009,1.2.3\n")
        << QByteArray("converter_mac,modbus_no,name\n00-1A-2B-00-00-01,300,x\nzz,1,y\n")
        << QStringList{"2:2", "2:2", "3:1"} << "\"1.2.3\" is not a dotted IPv4 address";
    QTest::newRow("no modbus_no column") << none << QByteArray("converter_mac,name\n00-1A-2B-00-00-01,x\n")
                                         << QStringList{"1:0"} << "the file has no modbus_no column";
    // Characters a spreadsheet file cannot hold are refused with their place, never
    // dropped nor cut at.
    QTest::newRow("a zero character") << QByteArray("mac,name\n001a2b000009,Boi") + '\0' + "ler 1\n"
                                      << none << QStringList{"2:2"}
                                      << "the text holds the character U+0000 (character 4)";
    // Positions count from 1: "Tank " fills five characters, so the escape character is the sixth.
    // The serial cell holding U+FFFF gives one error, for the character, and not a second one for
    // its form.
    QTest::newRow("control characters, U+FFFE and U+FFFF")
        << QByteArray("mac,name,serial\n001a2b000009,Tank \x1b[31m,\n001a2b000008,a\xEF\xBF\xBE,\xEF\xBF\xBF\n") << none
        << QStringList{"2:2", "3:2", "3:3"} << "the text holds the character U+001B (character 6)";
    QTest::newRow("a value in an untitled column")
        << QByteArray("mac,,name\n001a2b000009,x,Tank\n") << none << QStringList{"2:2"}
        << "the cell holds a value, but its column has no title";
}

void RegistryImportTest::badFiles()
{
    QFETCH(QByteArray, converters);
    QFETCH(QByteArray, analyzers);
    QFETCH(QStringList, places);
    QFETCH(QString, firstText);

    ImportRequest request;
    if (!converters.isEmpty())
        request.converters = file("c.csv", converters);
    if (!analyzers.isEmpty())
        request.analyzers = file("a.csv", analyzers);
    // Removal is asked for on purpose: records refused as errors must not make their analyzers
    // look missing and so be planned for removal.
    request.removeMissing = true;
    const QString before = registryDump(m_registry);

    const ImportPlan planned = plan(request);

    // The fetched variable hides the function of the same name, so the function is called with its
    // global qualification.
    QCOMPARE(::places(planned.errors), places);
    // Reading the first error is possible because each row of the table expects at least one
    // place, which the line above has compared. The text leaves out the place; message() would put
    // it in front.
    QVERIFY2(planned.errors[0].text.startsWith(firstText), qPrintable(planned.errors[0].text));
    // One error empties the whole plan, good records included: the valid converter ending in 08 in
    // "more fields than the header" is not planned either.
    QVERIFY(planned.changes.rows.isEmpty());
    QCOMPARE(registryDump(m_registry), before);
}

// The full messages, as a user reads them. How a place is named depends on the file: by line, by
// row with its lines once a record spans several, or by sheet, row and column letter.
void RegistryImportTest::errorsNameTheirPlace_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("LF") << QByteArray("mac,ip\n001a2b000009,1.2.3\n")
                        << QStringList{"c.csv line 2, column 2 (ip): \"1.2.3\" is not a dotted IPv4 address"};
    QTest::newRow("CR, as classic Mac OS saves")
        << QByteArray("mac,ip\r001a2b000009,10.0.0.9\r001a2b000008,1.2.3\r")
        << QStringList{"c.csv line 3, column 2 (ip): \"1.2.3\" is not a dotted IPv4 address"};
    QTest::newRow("a record over three lines, and one after it")
        << QByteArray("mac,name,ip\r\n001a2b000009,\"two\r\nline\r\nname\",1.2.3\r\n\r\n001a2b000009,x,\r\n")
        << QStringList{"c.csv row 2 (lines 2-4), column 3 (ip): \"1.2.3\" is not a dotted IPv4 address",
                       "c.csv row 4 (line 6), column 1 (mac): the MAC address 00-1A-2B-00-00-09 is also on row 2 (lines 2-4)"};
    // The bytes are a workbook although the name ends in .csv: the kind of file is recognised from
    // its contents. The column is given as B, as a spreadsheet shows it.
    QTest::newRow("a workbook")
        << sheets::xlsxWorkbook({{QStringLiteral("Sheet1"), {"mac", "ip"}, {{"001a2b000009", "1.2.3"}}}})
        << QStringList{"c.csv, sheet Sheet1, row 2, column B (ip): \"1.2.3\" is not a dotted IPv4 address"};
    // A message quotes at most 80 characters here, then an ellipsis and the full length, so that a
    // huge cell does not flood the list of errors.
    QTest::newRow("a long value quoted in part") << QByteArray("mac,ip\n001a2b000009," + QByteArray(200, '9') + "\n")
                                                 << QStringList{"c.csv line 2, column 2 (ip): \"" + QString(80, u'9')
                                                                + "\u2026\" (200 characters) is not a dotted IPv4 "
                                                                  "address"};
    // The byte order mark tells the encoding, and the separator is a tab. The address "x" in the
    // same record is wrong too, but the expected list stops at the first message.
    QTest::newRow("UTF-16 with its mark, as Excel's Unicode Text")
        << QByteArray(QStringEncoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom)(u"mac\tip\r\n1\tx\r\n"))
        << QStringList{"c.csv line 2, column 1 (mac): \"1\" is not a MAC address such as 00-1A-2B-3C-4D-5E"};
}

void RegistryImportTest::errorsNameTheirPlace()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, messages);

    const ImportPlan planned = plan({file("c.csv", bytes), std::nullopt, false});
    QStringList found;
    for (const ImportError& error : planned.errors)
        found.append(error.message());
    // Compares as many messages as the row expects, from the front; further errors after them do
    // not fail the test.
    QCOMPARE(found.mid(0, messages.size()), messages);
}

void RegistryImportTest::longTextsStoredWholeOrRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error"); // empty: stored whole

    // The largest length that is stored, followed by the first one that is refused.
    QTest::newRow("32,767 characters") << QString(32767, u'x') << "";
    QTest::newRow("32,768 characters")
        << QString(32768, u'x')
        << "c.csv line 2, column 2 (name): the text is 32768 characters long; a registry "
           "text holds at most 32767";
    // Refused once the reader is past the bound, without reading the rest of it.
    QTest::newRow("1,000,000 characters") << QString(1000000, u'ä')
                                          << "c.csv line 2, column 2 (name): the text is longer than 32767 characters, "
                                             "the most a spreadsheet cell holds (and a registry text); it is not read "
                                             "further";
    // Each of these characters takes two UTF-16 code units, so 16,383 of them make 32,766 units,
    // just within the 32,767 allowed.
    QTest::newRow("16,383 characters outside the BMP") << QString::fromUtf8("😀").repeated(16383) << "";
    // 20,000 is below the limit as a count of characters, but the text takes 40,000 code units.
    // The limit applies to the units, which is why this message gives both numbers.
    QTest::newRow("20,000 characters outside the BMP")
        << QString::fromUtf8("😀").repeated(20000)
        << "c.csv line 2, column 2 (name): the text is 20000 characters long (40000 UTF-16 code units); a registry "
           "text holds at most 32767 UTF-16 code units";
}

// A text is stored whole or refused with its length; never cut.
void RegistryImportTest::longTextsStoredWholeOrRefused()
{
    QFETCH(QString, text);
    QFETCH(QString, error);

    const QByteArray bytes = QStringLiteral("mac,name\n001a2b000009,\"%1\"\n").arg(text).toUtf8();
    const ImportPlan planned = plan({file("c.csv", bytes), std::nullopt, false});
    // A refused text leaves nothing to apply, so the test ends with the comparison of the message.
    if (!error.isEmpty()) {
        QCOMPARE(planned.errors.size(), 1);
        QCOMPARE(planned.errors[0].message(), error);
        return;
    }
    QVERIFY(planned.errors.isEmpty());
    {
        SqliteDatabase database(m_registry);
        applyChangePlan(database, planned.changes);
    }
    QCOMPARE(queryRows(m_registry, QStringLiteral("select DeviceNameReg from converter where MacAddress='00-1A-2B-00-00-09'")),
             (QList<QVariantList>{{text}}));
    // The same file again changes nothing.
    QCOMPARE(describe(plan({file("c.csv", bytes), std::nullopt, false}).changes), (QStringList{"unchanged 00-1A-2B-00-00-09"}));
}

void RegistryImportTest::knownConvertersKeepWhatTheFileLeavesOut()
{
    // The first converter: a new name, the port emptied, the address left alone (no
    // column); the second: the same values written another way.
    const QByteArray bytes("mac,name,port,serial\n"
                           "00:1a:2b:00:00:01,Boiler 2,,9600,8,N,1\n"
                           "001a2b000002,Pump,4001,\"19.200,8,E,1\"\n");
    QByteArray quoted = bytes;
    // In the first record the serial parameters are not quoted and would make seven fields under
    // four titles. The replacement quotes them; the second record already has its quotes and does
    // not match.
    quoted.replace(",9600,8,N,1\n", ",\"9600,8,N,1\"\n");

    // A column that is missing from the file leaves the registered value alone, while an empty
    // cell in a column that is there clears it. So the address stays and the port goes from 502 to
    // nothing. The second converter has the same values with its address in another form and
    // counts as unchanged.
    const ImportPlan planned = plan({file("c.csv", quoted), std::nullopt, false});
    QVERIFY(planned.errors.isEmpty());
    QCOMPARE(describe(planned.changes),
             (QStringList{"change 00-1A-2B-00-00-01 name:Boiler>Boiler 2 port:502>", "unchanged 00-1A-2B-00-00-02"}));
    {
        SqliteDatabase database(m_registry);
        applyChangePlan(database, planned.changes);
    }
    // The cleared port is stored as null, not as 0 or empty text, and the address keeps its old
    // value.
    QCOMPARE(queryRows(m_registry, QStringLiteral("select DeviceNameReg, IPAddressReg, PortReg from converter where ID=1")),
             (QList<QVariantList>{{QStringLiteral("Boiler 2"), QStringLiteral("10.0.0.11"), QVariant()}}));
}

void RegistryImportTest::analyzersOfConvertersTheImportAdds()
{
    const QByteArray converters("mac,ip,name\n00-1A-2B-00-00-09,10.0.0.19,Tank\n");
    const QByteArray analyzers("converter_mac,modbus_no,name,ctrf,description\n"
                               "00-1a-2b-00-00-09,7,Level,50,\"north, top\"\n"
                               "00-1A-2B-00-00-01,2,Heat 2,200,outlet\n");

    // The first analyzer belongs to a converter that has no ID before the plan is applied. The
    // plan therefore refers to it by its MAC address and lists the converter ahead of its
    // analyzers.
    const ImportPlan planned = plan({file("c.csv", converters), file("a.csv", analyzers), false});
    QVERIFY(planned.errors.isEmpty());
    // A changed row shows just the fields that differ: the second analyzer repeats its ctrf and
    // description, so the name alone appears.
    QCOMPARE(describe(planned.changes),
             (QStringList{"add 00-1A-2B-00-00-09 ip:>10.0.0.19 name:>Tank",
                          "add 00-1A-2B-00-00-09#7 name:>Level ctrf:>50 description:>north, top",
                          "change 00-1A-2B-00-00-01#2 name:Heat>Heat 2"}));
    {
        SqliteDatabase database(m_registry);
        applyChangePlan(database, planned.changes);
    }
    // The join goes through the stored converter ID, so it finds the new analyzer under the new
    // address only if the ID given on insertion reached the analyzer row.
    QCOMPARE(queryRows(m_registry, QStringLiteral("select c.MacAddress, a.MODBUSNo, a.AnalyzerName from analyzer a "
                                                  "join converter c on c.ID=a.ConverterID order by a.ID")),
             (QList<QVariantList>{{QStringLiteral("00-1A-2B-00-00-01"), 1, QStringLiteral("Flow")},
                                  {QStringLiteral("00-1A-2B-00-00-01"), 2, QStringLiteral("Heat 2")},
                                  {QStringLiteral("00-1A-2B-00-00-09"), 7, QStringLiteral("Level")}}));
    // The converter the import added carries no actual values.
    QCOMPARE(queryRows(m_registry, QStringLiteral("select IPAddressAct, PortAct, Status from converter where ID=3")),
             (QList<QVariantList>{{QVariant(), QVariant(), QVariant()}}));
}

void RegistryImportTest::removeMissingTakesOnlyConvertersTheFileNames()
{
    // An analyzer of the second converter, which the file below does not mention. It must survive
    // the removal.
    runSql(m_registry, QStringLiteral("INSERT INTO analyzer (ID, ConverterID, AnalyzerName, MODBUSNo) VALUES (3, 2, 'Pressure', 9)"));
    const QByteArray analyzers("converter_mac,modbus_no\n00-1A-2B-00-00-01,2\n");

    // Without removal, analyzer 1 of the first converter is left out of the plan altogether, not
    // listed as unchanged.
    const ImportPlan kept = plan({std::nullopt, file("a.csv", analyzers), false});
    QCOMPARE(describe(kept.changes), (QStringList{"unchanged 00-1A-2B-00-00-01#2"}));

    // The file names the first converter but lists just its analyzer 2, so analyzer 1 counts as
    // missing. The removal shows the values that would be lost.
    const ImportPlan planned = plan({std::nullopt, file("a.csv", analyzers), true});
    QCOMPARE(describe(planned.changes), (QStringList{"remove 00-1A-2B-00-00-01#1 name:Flow> ctrf:100> description:inlet>",
                                                     "unchanged 00-1A-2B-00-00-01#2"}));
    {
        SqliteDatabase database(m_registry);
        applyChangePlan(database, planned.changes);
    }
    // Analyzer 1 is gone. Analyzer 3 is still there, since the file says nothing about its
    // converter.
    QCOMPARE(queryRows(m_registry, QStringLiteral("select ID from analyzer order by ID")),
             (QList<QVariantList>{{2}, {3}}));
}

void RegistryImportTest::exportImportsUnchanged()
{
    // Values that are hard to carry through a CSV file: separators, quotes, line breaks, a
    // formula, a leading minus sign and a text that itself begins with an apostrophe. The port
    // "abc" could not be entered by an import as a new value, but has to pass when the registry
    // already holds it. The last analyzer refers to converter 99, which does not exist.
    runSql(m_registry,
           QStringLiteral("UPDATE converter SET DeviceNameReg='Pump, \"north\"' || char(13) || char(10) || 'hall Котельная', "
                          "MODBUSParReg='' WHERE ID=2;"
                          "UPDATE converter SET DeviceNameReg='=cmd|'' /C calc''!A0', PortReg='abc' WHERE ID=1;"
                          "INSERT INTO analyzer (ConverterID, AnalyzerName, MODBUSNo, CTRFReg, Description) VALUES "
                          "(2, '-5 dB', 3, '''+1', 'a' || char(10) || 'b'),"
                          "(99, 'orphan', 4, '', '')"));
    QByteArray converters;
    QByteArray analyzers;
    {
        SqliteDatabase database(m_registry);
        converters = csvExport(database, ExportedTable::Converters);
        // Three of the four analyzers are exported: the two from the start and the one of
        // converter 2. The orphan has no MAC address to be written under and is counted instead.
        const ExportTable analyzerTable = exportAnalyzers(database);
        QCOMPARE(analyzerTable.rows.size(), 3);
        QCOMPARE(analyzerTable.analyzersWithoutConverter, 1);
        analyzers = csvExport(database, ExportedTable::Analyzers);
    }
    // The export puts an apostrophe before the equals sign, so that a spreadsheet takes the cell
    // for text. The name has neither a comma nor a double quote and is written without quotes.
    QVERIFY(converters.startsWith("mac,ip,name,port,serial\r\n00-1A-2B-00-00-01,10.0.0.11,'=cmd|' /C calc'!A0,abc,"));

    // With removal switched on, an analyzer lost on the way would show up as a removal, so an
    // unchanged plan also proves the export complete. The orphan must not be planned for removal
    // either, although the file cannot name it.
    const ImportPlan planned = plan({file("c.csv", converters), file("a.csv", analyzers), true});
    QVERIFY2(planned.errors.isEmpty(), qPrintable(planned.errors.value(0).message()));
    QCOMPARE(planned.changes.counts(RegistryTable::Converter).unchanged, 2);
    QCOMPARE(planned.changes.counts(RegistryTable::Analyzer).unchanged, 3);
    QVERIFY(!planned.changes.changesAnything());
}

void RegistryImportTest::adoptionFillsEmptyRegisteredValues_data()
{
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<QStringList>("changes");

    // Converter 1: registered values differ from the actual ones, the serial parameters
    // only in their form; converter 2: nothing registered; converter 3: not seen.
    QTest::newRow("empty values only") << false
                                       << QStringList{"unchanged 00-1A-2B-00-00-01",
                                                      "change 00-1A-2B-00-00-02 ip:>10.0.0.42 name:>PUMP-2 port:>4002 "
                                                      "serial:>19.200,8,E,1"};
    // The serial parameters of the first converter are not in the list even with overwriting:
    // "9600,8,N,1" and "9.600,8,N,1" mean the same, and a difference in form is no change.
    QTest::newRow("overwrite") << true
                               << QStringList{"change 00-1A-2B-00-00-01 ip:10.0.0.11>10.0.0.41 name:Boiler>BOILER-1 "
                                              "port:502>5020",
                                              "change 00-1A-2B-00-00-02 ip:>10.0.0.42 name:>PUMP-2 port:>4002 "
                                              "serial:>19.200,8,E,1"};
}

// Adoption copies the actual values of a scan into the registered ones. Without overwriting it
// fills just those that are empty, where null and empty text both count as empty.
void RegistryImportTest::adoptionFillsEmptyRegisteredValues()
{
    QFETCH(bool, overwrite);
    QFETCH(QStringList, changes);

    runSql(m_registry,
           QStringLiteral("UPDATE converter SET DeviceNameAct='BOILER-1', IPAddressAct='10.0.0.41', PortAct=5020, "
                          "MODBUSParAct='9.600,8,N,1' WHERE ID=1;"
                          "UPDATE converter SET DeviceNameReg='', IPAddressReg='', PortReg=NULL, MODBUSParReg='', "
                          "DeviceNameAct='PUMP-2', IPAddressAct='10.0.0.42', PortAct=4002, MODBUSParAct='19.200,8,E,1' "
                          "WHERE ID=2;"
                          "INSERT INTO converter (ID, MacAddress, DeviceNameAct, IPAddressAct) VALUES (3, '00-1A-2B-00-00-03', '', '')"));
    SqliteDatabase database(m_registry);
    const ChangePlan planned = planAdoption(database, overwrite);
    QCOMPARE(describe(planned), changes);
    applyChangePlan(database, planned);
    // Planning again after the write must find nothing left to change; rows reported as unchanged
    // are filtered out before the comparison.
    QCOMPARE(describe(planAdoption(database, overwrite)).filter(QRegularExpression(QStringLiteral("^change"))), QStringList());
}

void RegistryImportTest::aFailedWriteChangesNothing()
{
    // A trigger refuses the last analyzer of the import: the converters written
    // before it are taken back with it.
    runSql(m_registry, QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON analyzer WHEN NEW.MODBUSNo=200 "
                                      "BEGIN SELECT RAISE(ABORT, 'refused by the file'); END;"));
    // Taken after the trigger is created, so that the trigger itself cannot show up as a
    // difference.
    const QString before = registryDump(m_registry);
    // The number 200 lies within 1 to 247, so planning finds no error and the refusal comes while
    // writing. By then a converter to add and one to rename have their place in the same plan.
    const ImportPlan planned = plan({file("c.csv", "mac,name\n001a2b000009,New\n001a2b000001,Renamed\n"),
                                     file("a.csv", "converter_mac,modbus_no\n001a2b000009,1\n001a2b000009,200\n"), false});
    QVERIFY(planned.errors.isEmpty());
    SqliteDatabase database(m_registry);
    // Without an exception QFAIL ends the test as failed. Otherwise the failure must carry the
    // text of the trigger unchanged.
    try {
        applyChangePlan(database, planned.changes);
        QFAIL("the refused insert went through");
    } catch (const Failure& failure) {
        QCOMPARE(failure.text(), QStringLiteral("refused by the file"));
    }
    // A transaction left open would still hold the partial writes on this connection. It has to be
    // closed, and the dump then shows the file as it was before.
    QVERIFY(!database.inTransaction());
    QCOMPARE(registryDump(m_registry), before);
}

// Runs with a core application and no GUI. The class with Q_OBJECT is defined in this source file,
// so its generated moc code has to be included at the end.
QTEST_GUILESS_MAIN(RegistryImportTest)
#include "RegistryImportTest.moc"
