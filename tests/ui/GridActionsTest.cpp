// What copy and export make of a grid, apart from the tool: the text spreadsheets paste,
// cells as the grid shows them, and a file written whole or not at all.

#include "GridActions.h"

#include "Failure.h"
#include "GridSetup.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrik;

// Each test makes its own model, grid or temporary folder, so the tests share nothing and can run
// alone or in any order. The steps are tested one by one: picking the records from a grid, turning
// records into text, and writing bytes to a file.
class GridActionsTest : public QObject
{
    Q_OBJECT

private slots:
    void tabSeparatedTextPastesIntoOneCellPerValue_data();
    void tabSeparatedTextPastesIntoOneCellPerValue();
    void cellsAsTheGridShowsThem_data();
    void cellsAsTheGridShowsThem();
    void recordsFollowTheColumnsOnTheScreen();
    void exportedNamesAreNoFormulas();
    void aWholeFileReplacesTheOldOne();
    void aFileThatCannotBeWrittenLeavesTheFolderAsItWas_data();
    void aFileThatCannotBeWrittenLeavesTheFolderAsItWas();
};

// Values are parted by tabs, and each record ends with a line feed, the last one too. Only a value
// with a tab, a line break or a quote is put in quotes; a comma alone does not need them.
void GridActionsTest::tabSeparatedTextPastesIntoOneCellPerValue_data()
{
    QTest::addColumn<QList<QStringList>>("records");
    QTest::addColumn<QString>("text");

    QTest::newRow("plain values") << QList<QStringList>{{"ID", "Name"}, {"1", "Boiler"}}
                                  << QStringLiteral("ID\tName\n1\tBoiler\n");
    // Three empty values give two tabs, so the columns after an empty cell do not shift.
    QTest::newRow("empty values keep their place")
        << QList<QStringList>{{"ID", "", "Status"}, {"", "", ""}} << QStringLiteral("ID\t\tStatus\n\t\t\n");
    QTest::newRow("a tab in a value") << QList<QStringList>{{"a\tb", "c"}} << QStringLiteral("\"a\tb\"\tc\n");
    QTest::newRow("line breaks in a value")
        << QList<QStringList>{{"Main\nhall", "x\r\ny"}} << QStringLiteral("\"Main\nhall\"\t\"x\r\ny\"\n");
    // Quotes inside a value are doubled, then the whole is quoted. "North" with its own quotes
    // therefore has three on each side: one that encloses the value and two for the one it
    // contains.
    QTest::newRow("quotes in a value") << QList<QStringList>{{"5\" pipe", "\"North\""}}
                                       << QStringLiteral("\"5\"\" pipe\"\t\"\"\"North\"\"\"\n");
    QTest::newRow("commas and other scripts as they are")
        << QList<QStringList>{{"Pump, north", "Котельная", "泵站"}} << QStringLiteral("Pump, north\tКотельная\t泵站\n");
}

void GridActionsTest::tabSeparatedTextPastesIntoOneCellPerValue()
{
    QFETCH(QList<QStringList>, records);
    QFETCH(QString, text);
    QCOMPARE(tabSeparatedText(records), text);
}

void GridActionsTest::cellsAsTheGridShowsThem_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");

    // The en_US locale would group the digits as 10,001, which is why the row uses a number this
    // large.
    QTest::newRow("a number without digit grouping") << "en_US" << QVariant(qlonglong(10001)) << "10001";
    QTest::newRow("a small integer") << "en_US" << QVariant(502) << "502";
    QTest::newRow("a real with the locale's decimal point") << "de_DE" << QVariant(2.5) << "2,5";
    QTest::newRow("a text with its line break and tab") << "en_US" << QVariant("Main\nhall\t2") << "Main\nhall\t2";
    // Stored as a string, so it must come back untouched, although 9.600 could be read as a
    // grouped number in this locale.
    QTest::newRow("a text that looks like a number") << "de_DE" << QVariant("9.600,8,N,1") << "9.600,8,N,1";
}

void GridActionsTest::cellsAsTheGridShowsThem()
{
    QFETCH(QString, locale);
    QFETCH(QVariant, value);
    QFETCH(QString, text);

    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), value);
    QTableView grid;
    // The locale is set on the grid, so the test does not depend on the machine's own settings.
    grid.setLocale(QLocale(locale));
    grid.setModel(&model);
    QCOMPARE(shownCellText(&grid, model.index(0, 0)), text);
}

// The first record holds the titles, followed by the requested rows. A column that is not named in
// setUpGrid, here "Hidden", is missing from both.
void GridActionsTest::recordsFollowTheColumnsOnTheScreen()
{
    QStandardItemModel model(2, 4);
    model.setHorizontalHeaderLabels({"ID", "Hidden", "AnalyzerName", "Description"});
    // Each text names its row and column in the model, so r1c2 shows where a value came from even
    // after columns have been moved.
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 4; ++column)
            model.setData(model.index(row, column), QStringLiteral("r%1c%2").arg(row).arg(column));
    }
    QTableView grid;
    grid.setModel(&model);
    setUpGrid(&grid, {{"ID", "ID", 33}, {"AnalyzerName", "Analyzer", 100}, {"Description", "Description", 140}});

    QCOMPARE(gridRecords(&grid, {1}),
             (QList<QStringList>{{"ID", "Analyzer", "Description"}, {"r1c0", "r1c2", "r1c3"}}));
    // The operator drags "Description" to the front.
    grid.horizontalHeader()->moveSection(grid.horizontalHeader()->visualIndex(3), 0);
    QCOMPARE(
        gridRecords(&grid, {0, 1}),
        (QList<QStringList>{{"Description", "ID", "Analyzer"}, {"r0c3", "r0c0", "r0c2"}, {"r1c3", "r1c0", "r1c2"}}));
    // With no rows asked for, the titles still come, in the new order.
    QCOMPARE(gridRecords(&grid, {}), (QList<QStringList>{{"Description", "ID", "Analyzer"}}));
}

// A converter can name itself anything, and a name from the network lands in the grid:
// in the CSV file a spreadsheet reads such a text as text. Numbers (a negative one
// included) stay numbers, the titles stay as they are.
void GridActionsTest::exportedNamesAreNoFormulas()
{
    QStandardItemModel model(1, 5);
    model.setHorizontalHeaderLabels({"ID", "DeviceNameAct", "DeviceNameReg", "PortAct", "Description"});
    // Stored as a number, unlike the texts beside it, so its leading minus gets no apostrophe. In
    // "Boiler -2" the minus is not at the start, and that text stays as it is too.
    model.setData(model.index(0, 0), qlonglong(-5));
    model.setData(model.index(0, 1), QStringLiteral("=HYPERLINK(\"http://x\")"));
    model.setData(model.index(0, 2), QStringLiteral("@SUM(A1)"));
    model.setData(model.index(0, 3), 502);
    model.setData(model.index(0, 4), QStringLiteral("Boiler -2"));
    QTableView grid;
    grid.setLocale(QLocale(QStringLiteral("en_US")));
    grid.setModel(&model);

    QCOMPARE(exportRecords(&grid, {0}),
             (QList<QStringList>{{"ID", "DeviceNameAct", "DeviceNameReg", "PortAct", "Description"},
                                 {"-5", "'=HYPERLINK(\"http://x\")", "'@SUM(A1)", "502", "Boiler -2"}}));
    // Copy is for pasting, as the cells show: the texts as they are.
    QCOMPARE(gridRecords(&grid, {0}).at(1).at(1), QStringLiteral("=HYPERLINK(\"http://x\")"));
}

void GridActionsTest::aWholeFileReplacesTheOldOne()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("converters.csv"));
    writeWholeFile(path, "first\r\n");
    writeWholeFile(path, "second\r\n");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("second\r\n"));
    // Hidden files are listed as well, so a temporary file left behind by either write would show
    // up.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"converters.csv"});
}

// The two rows fail for different reasons: the first has no folder to write into, the second names
// a folder that already exists.
void GridActionsTest::aFileThatCannotBeWrittenLeavesTheFolderAsItWas_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("systemText");

    QTest::newRow("in a folder that does not exist") << "missing/converters.csv"
                                                     << "No such file or directory";
    QTest::newRow("a folder's name") << "taken"
                                     << "Filename refers to a directory";
}

void GridActionsTest::aFileThatCannotBeWrittenLeavesTheFolderAsItWas()
{
    QFETCH(QString, name);
    QFETCH(QString, systemText);

    QTemporaryDir folder;
    // Made before the contents are noted, so it belongs to the state that must not change.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("taken")));
    const auto contents
        = [&folder] { return QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };
    const QStringList before = contents();
    try {
        writeWholeFile(folder.filePath(name), "ID\r\n");
        // Reached only if no exception came. QFAIL reports the failure and returns, and does not
        // pass through the handler below.
        QFAIL("the file was written");
    } catch (const Failure& failure) {
        QCOMPARE(failure.text(), systemText);
    }
    QCOMPARE(contents(), before);
    // The list of contents covers only the top level, so the inside of this folder needs a look of
    // its own.
    QVERIFY(QDir(folder.filePath(QStringLiteral("taken"))).isEmpty());
}

// The grids are widgets, so this test too needs the QApplication that the macro creates.
QTEST_MAIN(GridActionsTest)
#include "GridActionsTest.moc"
