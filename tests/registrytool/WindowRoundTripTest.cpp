// The register from the window to a spreadsheet and back: the converter grid's CSV
// export (what "Export to CSV..." writes) imported by ostrik-registry changes nothing;
// edited in its registered columns it changes them; and at its next start the window
// shows the imported registered values and analyzers. The tool runs in the test's
// process, in an empty network namespace of its own.

#include "ToolFixture.h"

#include "Csv.h"
#include "GridActions.h"
#include "uMain.h"

#include <QProcess>
#include <QTableView>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

// The rows pick values that are hard to carry through CSV: row 2 holds a comma, double quotes and,
// through char(10), a line break inside one field; row 3 holds non-ASCII text, empty strings and a
// NULL port.
const QString kConverters = QStringLiteral(
    "INSERT INTO converter (ID, MacAddress, DeviceNameReg, IPAddressReg, MODBUSParReg, PortReg) VALUES "
    "(1, '00-1A-2B-00-00-01', 'Boiler', '10.0.0.11', '9600,8,N,1', 502),"
    "(2, '00-1A-2B-00-00-02', 'Pump, \"north\"' || char(10) || 'hall', '10.0.0.12', '19.200,8,E,1', 4001),"
    "(3, '00-1A-2B-00-00-03', 'Котельная №2', '', '', NULL);");

struct Run
{
    // Stays -1 when the process does not finish in time or ends by a crash.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Blocks until the process ends, for up to 60 seconds. If it does not start or overruns, the
// default Run comes back with both streams empty, so the comparison with the expected output
// fails.
Run runRegistry(const QStringList& arguments)
{
    QProcess process;
    process.start(qEnvironmentVariable("OSTRIK_REGISTRY_PROGRAM"), arguments);
    Run run;
    if (!process.waitForFinished(60000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Opening with WriteOnly truncates, which lets the test write converters.csv a second time. The
// file is closed when the function returns, so the bytes are there before the next process reads
// them. A failed check returns from this function only; the caller carries on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QList<int> everyRow(const QTableView* grid)
{
    QList<int> rows;
    for (int row = 0; row < grid->model()->rowCount(); ++row)
        rows.append(row);
    return rows;
}

} // namespace

class WindowRoundTripTest : public QObject
{
    Q_OBJECT

private slots:
    void windowExportEditedAndImported();
};

void WindowRoundTripTest::windowExportEditedAndImported()
{
    ToolFixture tool(ToolFixture::Registry::Fresh, kConverters);
    QCOMPARE(tool.start(), 0);
    QTableView* grid = tool.program->fMain()->findChild<QTableView*>(QStringLiteral("DBGrid3"));
    QVERIFY(grid);
    // Record 0 is the header, so records[n] is the n-th grid row. The records are taken while the
    // window is running; the grid pointer is looked up again after the second start.
    QList<QStringList> records = gridRecords(grid, everyRow(grid));
    tool.stop();
    QCOMPARE(records.first().mid(0, 3), (QStringList{"ID", "Mac Address", "Dev.Name Reg."}));
    const QString exported = QDir(tool.folder()).filePath(QStringLiteral("converters.csv"));
    writeFile(exported, csvDocument(records));

    // Three unchanged rows mean that the quoted line break, the non-ASCII name and the NULL port
    // all came back equal to what is stored.
    const Run unchanged = runRegistry({"import", tool.registryPath, "--converters", exported});
    QCOMPARE(unchanged.err, QByteArray());
    QCOMPARE(unchanged.out, QByteArray("converters: 0 added, 0 changed, 3 unchanged, 0 removed\n"));

    // In the spreadsheet: a registered name and port changed, an actual value typed
    // over (ignored), a new row; the file saved with semicolons.
    const int name = int(records.first().indexOf(QStringLiteral("Dev.Name Reg.")));
    const int port = int(records.first().indexOf(QStringLiteral("Port R.")));
    const int actualName = int(records.first().indexOf(QStringLiteral("Dev.Name Act.")));
    // indexOf gives -1 for a missing header, and these values index the records below, so they are
    // checked first.
    QVERIFY(name > 0 && port > 0 && actualName > 0);
    records[1][name] = QStringLiteral("Boiler house");
    records[1][actualName] = QStringLiteral("typed over");
    records[3][port] = QStringLiteral("10001");
    // One empty field per header column, so the new row has no ID. Its address uses colons and
    // lower case, while the report and the grid are expected to show 00-1A-2B-00-00-09.
    QStringList added(records.first().size());
    added[1] = QStringLiteral("00:1a:2b:00:00:09");
    added[name] = QStringLiteral("Tank");
    records.append(added);
    QByteArray semicolons;
    for (const QStringList& record : records) {
        QStringList fields;
        // Only a semicolon, a quote or a line break forces quoting here, as a comma is now plain
        // text. Pump, "north" is wrapped in quotes and its inner quotes are doubled. The
        // replacement works on a copy because the record is const.
        for (const QString& field : record)
            fields.append(field.contains(u';') || field.contains(u'"') || field.contains(u'\n')
                              ? u'"' + QString(field).replace(u'"', QLatin1String("\"\"")) + u'"'
                              : field);
        semicolons += fields.join(u';').toUtf8() + "\r\n";
    }
    writeFile(exported, semicolons);
    const QString analyzers = QDir(tool.folder()).filePath(QStringLiteral("analyzers.csv"));
    // This file keeps commas while the converters use semicolons, so one import reads both
    // separators. The first analyzer belongs to the converter added in the same run.
    writeFile(analyzers, "converter_mac,modbus_no,name,ctrf,description\n"
                         "00-1A-2B-00-00-09,4,Level,50,north tank\n"
                         "00-1A-2B-00-00-01,1,Flow,100/5,inlet\n");

    const Run run = runRegistry({"import", tool.registryPath, "--converters", exported, "--analyzers", analyzers});
    QCOMPARE(run.err, QByteArray());
    // Rows 1 and 3 are changed and row 2 is not. The typed-over actual name must not appear in the
    // report, and the NULL port is reported as an empty string.
    QCOMPARE(QString::fromUtf8(run.out),
             QStringLiteral("converters: 1 added, 2 changed, 1 unchanged, 0 removed\n"
                            "analyzers: 2 added, 0 changed, 0 unchanged, 0 removed\n"
                            "changed converter 00-1A-2B-00-00-01: name \"Boiler\" -> \"Boiler house\"\n"
                            "changed converter 00-1A-2B-00-00-03: port \"\" -> \"10001\"\n"
                            "added converter 00-1A-2B-00-00-09: name \"Tank\"\n"
                            "added analyzer 00-1A-2B-00-00-09 #4: name \"Level\", ctrf \"50\", description \"north tank\"\n"
                            "added analyzer 00-1A-2B-00-00-01 #1: name \"Flow\", ctrf \"100/5\", description \"inlet\"\n"));

    // The window's next start shows them.
    QCOMPARE(tool.start(), 0);
    grid = tool.program->fMain()->findChild<QTableView*>(QStringLiteral("DBGrid3"));
    const QList<QStringList> shown = gridRecords(grid, everyRow(grid));
    // The header, the three original rows and the added one.
    QCOMPARE(shown.size(), 5);
    QCOMPARE(shown[1][name], QStringLiteral("Boiler house"));
    QCOMPARE(shown[1][actualName], QString());
    QCOMPARE(shown[3][port], QStringLiteral("10001"));
    QCOMPARE(shown[4][1], QStringLiteral("00-1A-2B-00-00-09"));
    QCOMPARE(shown[4][name], QStringLiteral("Tank"));
    QTableView* analyzerGrid = tool.program->fMain()->findChild<QTableView*>(QStringLiteral("DBGrid2"));
    QVERIFY(analyzerGrid);
    const QList<QStringList> analyzerRows = gridRecords(analyzerGrid, everyRow(analyzerGrid));
    QCOMPARE(analyzerRows.size(), 3);
    const int converterColumn = int(analyzerRows.first().indexOf(QStringLiteral("Converter")));
    const int analyzerColumn = int(analyzerRows.first().indexOf(QStringLiteral("Analyzer")));
    // The Converter column shows the registered name, so the second analyzer row must already
    // carry the new name, Boiler house.
    QCOMPARE(analyzerRows[1][converterColumn], QStringLiteral("Tank"));
    QCOMPARE(analyzerRows[1][analyzerColumn], QStringLiteral("Level"));
    QCOMPARE(analyzerRows[2][converterColumn], QStringLiteral("Boiler house"));
}

QTEST_MAIN(WindowRoundTripTest)
#include "WindowRoundTripTest.moc"
