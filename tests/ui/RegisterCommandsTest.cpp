// Completing the register in the running window: analyzers added and edited by hand,
// what was found registered after a review, the register imported from and exported to
// spreadsheet files, each read back from the grids and the file. The tool runs in the
// test's process, in an empty network namespace of its own.

#include "RegistryTestSupport.h"
#include "ToolFixture.h"

#include "AnalyzerView.h"
#include "ConverterView.h"
#include "GridSetup.h"
#include "RegistryExport.h"
#include "Sqlite.h"
#include "data.h"
#include "XlsxOutput.h"
#include "uMain.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <functional>
#include <memory>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

// Converters 1 and 2 have one analyzer each; converter 3 has none, with an empty name and NULL in
// the other registered fields. The tests count on these IDs: a converter added later gets 4, and
// analyzers added later have an ID above 11.
const QString kRows = QStringLiteral(
    "INSERT INTO converter (ID, MacAddress, DeviceNameReg, IPAddressReg, MODBUSParReg, PortReg) VALUES "
    "(1, '00-1A-2B-00-00-01', 'Boiler', '10.0.0.11', '9600,8,N,1', 502),"
    "(2, '00-1A-2B-00-00-02', 'Pump', '10.0.0.12', '19.200,8,E,1', 4001),"
    "(3, '00-1A-2B-00-00-03', '', NULL, NULL, NULL);"
    "INSERT INTO analyzer (ID, ConverterID, AnalyzerName, MODBUSNo, CTRFReg, Description) VALUES "
    "(10, 1, 'Feed', 2, '100/5', 'inlet'),"
    "(11, 2, 'Level', 7, NULL, NULL);");

// The last test collects the enabled commands in this order and compares the result with this
// whole list.
const QStringList kCommands{"actRegisterFoundAnalyzers",
                            "actRegisterAllFoundAnalyzers",
                            "actRegisterFoundValues",
                            "actImportRegister",
                            "actExportRegister",
                            "actAddAnalyzer",
                            "actEditAnalyzer"};

// Runs `answer` once the modal window of that object name is shown (another one, such
// as a busy indicator, is left alone). A window that never comes leaves the poll to its
// owner's end.
void whenShown(const QString& objectName, std::function<void(QWidget*)> answer, QObject* owner = nullptr)
{
    // With an owner, the timer dies with it, so an answer that refers to local variables cannot
    // run after they are gone. Arm the poll before opening the window, because opening it blocks
    // the caller until it closes.
    auto* poll = new QTimer(owner);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, objectName, answer] {
        QWidget* shown = QApplication::activeModalWidget();
        if (!shown || !shown->isVisible() || shown->objectName() != objectName)
            return;
        // Stopped first, because the answer may itself run an event loop, as when the import
        // dialog leads on to the review. The timer would otherwise fire again in there.
        poll->stop();
        poll->deleteLater();
        answer(shown);
    });
    poll->start(10);
}

template <typename T>
T* child(QWidget* parent, const char* name)
{
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    // Callers use the pointer without looking at it, so the log has to name the widget whose
    // object name no longer matches.
    if (!found)
        qWarning("no %s", name);
    return found;
}

void click(QWidget* parent, const char* button)
{
    // This sends real mouse events, which a disabled button ignores. runReview relies on that when
    // there is nothing to apply.
    QTest::mouseClick(child<QPushButton>(parent, button), Qt::LeftButton);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A failed check is recorded for the running test but returns only from this helper. The file
    // is closed when `file` goes out of scope, so the tool finds all the bytes on disk.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A workbook of the analyzers' keys with a byte of its sheet's compressed data flipped,
// as a download broken off or a disk fault leaves one.
QByteArray damagedWorkbook()
{
    QByteArray bytes = sheets::xlsxWorkbook({{QStringLiteral("analyzers"),
                                              {"converter_mac", "modbus_no"},
                                              {{"00-1A-2B-00-00-01", "4"}, {"00-1A-2B-00-00-01", "5"}}}});
    // A workbook is a ZIP archive, and this is the entry name of its first sheet.
    const QByteArray part("xl/worksheets/sheet1.xml");
    qsizetype at = -1; // 20 bytes into the part's compressed data, found by its local header
    // These four bytes open a ZIP local file header. The search goes on behind each one found
    // until the header with the wanted name turns up.
    for (qsizetype found = bytes.indexOf("PK\x03\x04"); found >= 0; found = bytes.indexOf("PK\x03\x04", found + 4)) {
        // Reads a two-byte number with the low byte first: 0x18 0x00 gives 24, the length of the
        // sheet's entry name. The cast to quint8 keeps bytes from 0x80 up from turning negative
        // where char is signed.
        const auto field = [&](int offset) {
            return qsizetype(quint8(bytes[found + offset])) | qsizetype(quint8(bytes[found + offset + 1])) << 8;
        };
        if (bytes.mid(found + 30, field(26)) == part) {
            // In a local header the name length stands at offset 26, the length of the extra field
            // at 28, and the name starts at 30. With a name of 24 bytes and no extra field, the
            // data starts at 54 and the byte to damage is at 74, counted from the header.
            at = found + 30 + field(26) + field(28) + 20;
            break;
        }
    }
    // Ends the whole run, since an undamaged workbook would make the import test check something
    // else.
    if (at < 0)
        qFatal("no sheet in the workbook");
    // Inverting all eight bits changes the byte whatever its value was.
    bytes[at] = char(bytes[at] ^ 0xFF);
    return bytes;
}

// What the review showed.
struct Review
{
    // Stays empty if no review came up, so comparing it also shows that the window was there.
    QString counts;
    QStringList lines; // each line's cells joined by "|"
    QStringList errors;
    bool applyEnabled = false;
};

// Has to run while the dialog is open. It copies texts and states, so the result can be compared
// after the dialog is gone.
Review reviewOf(QWidget* dialog)
{
    Review review;
    review.counts = child<QLabel>(dialog, "lCounts")->text();
    const QAbstractItemModel* model = child<QTableView>(dialog, "gChanges")->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        // The cells are the kind of change, MAC address, converter name, MODBUS number, field, old
        // value and new value. Empty ones are kept, so an analyzer added without any field reads
        // "Add|00-1A-2B-00-00-01|Boiler|1|||".
        for (int column = 0; column < model->columnCount(); ++column)
            cells.append(model->index(row, column).data().toString());
        review.lines.append(cells.join(u'|'));
    }
    const QListWidget* errors = child<QListWidget>(dialog, "lbErrors");
    for (int row = 0; row < errors->count(); ++row)
        review.errors.append(errors->item(row)->text());
    review.applyEnabled = child<QPushButton>(dialog, "bApply")->isEnabled();
    return review;
}

} // namespace

class RegisterCommandsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void theCommandsFollowTheConverterAndAnalyzerCommands();
    void theAnalyzerDialogRefusesBesideTheFieldAndStores();
    void anEditKeepsTheRowsIdAndCancelStoresNothing();
    void foundAnalyzersAreRegisteredAfterTheReview_data();
    void foundAnalyzersAreRegisteredAfterTheReview();
    void foundAnalyzersAreTakenWhateverTheBracketsSay();
    void foundValuesAreRegisteredWithOrWithoutOverwrite();
    void aConverterDeletedBeforeOkChangesNothing();
    void importAppliesAGoodFileAtOnce();
    void importListsTheErrorsOfABadFile();
    void aRefusedWriteLeavesTheFileAndGridsAsTheyWere_data();
    void aRefusedWriteLeavesTheFileAndGridsAsTheyWere();
    void exportThenImportReportsNoChange_data();
    void exportThenImportReportsNoChange();
    void exportRefusingATextWritesNoFile_data();
    void exportRefusingATextWritesNoFile();
    void theCommandsAreDisabledDuringAScanAReadAndASearch();

private:
    void startTool(const QString& sql = kRows);
    // This and the accessors below reach into m_tool, so they work only between startTool() and
    // cleanup().
    TfMain& window() { return *m_tool->program->fMain(); }
    TDM& dm() { return m_tool->program->dm(); }
    ToolState& toolState() { return m_tool->program->toolState(); }
    QAction* action(const QString& name) { return window().findChild<QAction*>(name); }
    // Asks through the tool's own connection, so it also works under a setting that holds for that
    // connection alone.
    QList<QVariantList> rows(const QString& sql) { return queryConnection(dm().database(), sql); }
    QList<QVariantList> dump()
    {
        // Takes all columns in a fixed order, so comparing two dumps finds a change in any field
        // of either table.
        return rows(QStringLiteral("select * from converter order by ID"))
            + rows(QStringLiteral("select * from analyzer order by ID"));
    }
    QStringList analyzerGrid(); // "ConverterID|MODBUS#|Analyzer" of each row shown
    // `before` runs in the open review, ahead of reading it and of pressing a button.
    Review runReview(const char* command, bool ok, const std::function<void(QWidget*)>& before = {});
    Review runImport(const QString& converters, const QString& analyzers, bool ok, bool removeMissing = false);
    // "Export Register..." into the files given (an empty name: that table is not exported).
    void runExport(const QString& converters, const QString& analyzers);

    std::unique_ptr<ToolFixture> m_tool;
};

void RegisterCommandsTest::initTestCase()
{
    // A new network namespace starts with its loopback interface down. A failure here makes Qt
    // Test skip the test functions, so the tool is not started on the machine's real network.
    QVERIFY2(bringLoopbackUp(), "must run in a network namespace of its own (unshare -n)");
}

void RegisterCommandsTest::cleanup()
{
    // Ends the tool after each data row, so the next one starts with a fresh registry. startTool()
    // builds the new fixture before it would let go of an old one, and this keeps two from
    // existing at once.
    m_tool.reset();
}

void RegisterCommandsTest::startTool(const QString& sql)
{
    m_tool = std::make_unique<ToolFixture>(ToolFixture::Registry::Fresh, sql);
    QCOMPARE(m_tool->start(), 0);
    // Starting adds no message, so tests can count their own from zero.
    QVERIFY(m_tool->messages.isEmpty());
}

QStringList RegisterCommandsTest::analyzerGrid()
{
    const QTableView* grid = window().findChild<QTableView*>(QStringLiteral("DBGrid2"));
    const QAbstractItemModel* model = grid->model();
    QStringList shown;
    // Finds a column by its title, so the helper does not depend on the columns' positions. A
    // title that is missing gives -1, an invalid index and so an empty cell.
    const auto columnOf = [grid, model](const QString& title) {
        for (int column = 0; column < model->columnCount(); ++column) {
            if (gridColumnTitle(grid, column) == title)
                return column;
        }
        return -1;
    };
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        // The converter column shows a name and not a number: analyzer 10 of converter 1 reads
        // "Boiler|2|Feed".
        for (const QString& title :
             {QStringLiteral("Converter"), QStringLiteral("MODBUS#"), QStringLiteral("Analyzer")})
            cells.append(model->index(row, columnOf(title)).data().toString());
        shown.append(cells.join(u'|'));
    }
    return shown;
}

Review RegisterCommandsTest::runReview(const char* command, bool ok, const std::function<void(QWidget*)>& before)
{
    Review review;
    // Declared after `review` and so destroyed before it, together with a poll still waiting. The
    // answer therefore cannot write into a result that is gone.
    QObject scope;
    whenShown(
        QStringLiteral("fChangeReview"),
        [&](QWidget* dialog) {
            // Runs ahead of reviewOf, so the lines noted are those shown after the change, for
            // example with the overwrite box ticked.
            if (before)
                before(dialog);
            review = reviewOf(dialog);
            click(dialog, ok ? "bApply" : "bCancel");
            // With nothing to apply, bApply is disabled and the click leaves the review open.
            // Without this second click trigger() would not return.
            if (dialog->isVisible()) // OK offered nothing to do
                click(dialog, "bCancel");
        },
        &scope);
    action(QString::fromLatin1(command))->trigger();
    return review;
}

void RegisterCommandsTest::runExport(const QString& converters, const QString& analyzers)
{
    whenShown(QStringLiteral("fExportRegister"), [&](QWidget* files) {
        // Both fields are set, to an empty text too, so the result does not depend on what the
        // dialog offers by itself.
        child<QLineEdit>(files, "eConvertersFile")->setText(converters);
        child<QLineEdit>(files, "eAnalyzersFile")->setText(analyzers);
        click(files, "bGo");
    });
    action("actExportRegister")->trigger();
}

Review RegisterCommandsTest::runImport(const QString& converters, const QString& analyzers, bool ok, bool removeMissing)
{
    Review review;
    QObject scope; // a review that never comes (a file that cannot be read) is not waited for
    whenShown(
        QStringLiteral("fImportRegister"),
        [&](QWidget* files) {
            child<QLineEdit>(files, "eConvertersFile")->setText(converters);
            child<QLineEdit>(files, "eAnalyzersFile")->setText(analyzers);
            child<QCheckBox>(files, "cRemoveMissing")->setChecked(removeMissing);
            // The second poll is armed while the file dialog is still open, because bGo is what
            // leads to the review. It looks for another object name and so leaves the file dialog
            // alone.
            whenShown(
                QStringLiteral("fChangeReview"),
                [&](QWidget* dialog) {
                    review = reviewOf(dialog);
                    // The button is chosen by its state: a file with errors, or one without
                    // changes, leaves bApply disabled, and the review is closed with bCancel even
                    // when `ok` is set.
                    click(dialog, ok && review.applyEnabled ? "bApply" : "bCancel");
                },
                &scope);
            click(files, "bGo");
        },
        &scope);
    action(QStringLiteral("actImportRegister"))->trigger();
    return review;
}

void RegisterCommandsTest::theCommandsFollowTheConverterAndAnalyzerCommands()
{
    startTool();
    for (const QString& name : kCommands) {
        QVERIFY2(action(name), qPrintable(name));
        QVERIFY2(action(name)->isEnabled(), qPrintable(name)); // before the first scan too
    }
    QCOMPARE(action("actImportRegister")->text(), QStringLiteral("Import Register..."));
    QCOMPARE(action("actAddAnalyzer")->text(), QStringLiteral("Add Analyzer..."));
}

void RegisterCommandsTest::theAnalyzerDialogRefusesBesideTheFieldAndStores()
{
    startTool();
    // The filter shows converter 2 alone: the dialog offers it.
    dm().converters().setCurrentRow(dm().converters().positionOfId(2));
    window().findChild<QRadioButton*>(QStringLiteral("rSelected"))->click();
    QString presetConverter;
    // The answer only collects; the comparisons wait until trigger() has returned. A failed check
    // inside the answer would leave it early, with the dialog still open and the test stuck behind
    // it.
    QStringList refusals;
    bool openAfterRefusal = false;
    QList<QVariantList> whileRefused;
    whenShown(QStringLiteral("fAnalyzerEntry"), [&](QWidget* dialog) {
        presetConverter = child<QComboBox>(dialog, "cbConverter")->currentText();
        // The text starts like a spreadsheet formula and ends in a tab. It has to reach the table
        // and the grid unaltered.
        child<QLineEdit>(dialog, "eAnalyzerName")->setText(QStringLiteral("=cmd|' /C calc'!A0\t"));
        // 7 is taken by analyzer 11 behind the same converter, 248 is one above the highest number
        // allowed, and "x" is no number.
        for (const char* number : {"7", "248", "x"}) {
            child<QLineEdit>(dialog, "eModbusNo")->setText(QString::fromLatin1(number));
            click(dialog, "bStore");
            refusals.append(child<QLabel>(dialog, "lModbusNoRefusal")->text());
        }
        // The number field still holds "x" at this point, so the converter's own label is read for
        // this refusal.
        child<QComboBox>(dialog, "cbConverter")->setCurrentIndex(0); // none
        click(dialog, "bStore");
        refusals.append(child<QLabel>(dialog, "lConverterRefusal")->text());
        openAfterRefusal = dialog->isVisible();
        // Read while the dialog is still open, after four refusals and before the entry that
        // succeeds.
        whileRefused = dump();
        child<QComboBox>(dialog, "cbConverter")->setCurrentIndex(2); // converter 2 again
        child<QLineEdit>(dialog, "eModbusNo")->setText(QStringLiteral("9"));
        click(dialog, "bStore");
    });
    const QList<QVariantList> before = dump();
    action("actAddAnalyzer")->trigger();
    QCOMPARE(presetConverter, QStringLiteral("00-1A-2B-00-00-02  Pump"));
    QCOMPARE(refusals,
             (QStringList{"Another analyzer of this converter has MODBUS number 7",
                          "The MODBUS number must be a whole number from 1 to 247",
                          "The MODBUS number must be a whole number from 1 to 247",
                          "Choose the converter the analyzer is wired behind"}));
    QVERIFY(openAfterRefusal);
    QCOMPARE(whileRefused, before);
    // Stored, and shown at once under the filter.
    QCOMPARE(rows(QStringLiteral("select ConverterID, MODBUSNo, AnalyzerName from analyzer where ID > 11")),
             (QList<QVariantList>{{2, 9, QStringLiteral("=cmd|' /C calc'!A0\t")}}));
    // The new analyzer belongs to converter 2, so it appears under the filter, while Feed of
    // converter 1 stays hidden.
    QCOMPARE(analyzerGrid(), (QStringList{"Pump|7|Level", "Pump|9|=cmd|' /C calc'!A0\t"}));
}

void RegisterCommandsTest::anEditKeepsTheRowsIdAndCancelStoresNothing()
{
    startTool();
    QTableView* grid2 = window().findChild<QTableView*>(QStringLiteral("DBGrid2"));
    // Cancel, then Escape, store nothing.
    const QList<QVariantList> before = dump();
    whenShown(QStringLiteral("fAnalyzerEntry"), [](QWidget* dialog) {
        child<QLineEdit>(dialog, "eAnalyzerName")->setText(QStringLiteral("Not kept"));
        click(dialog, "bCancel");
    });
    action("actEditAnalyzer")->trigger();
    whenShown(QStringLiteral("fAnalyzerEntry"), [](QWidget* dialog) {
        child<QLineEdit>(dialog, "eAnalyzerName")->setText(QStringLiteral("Not kept"));
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    action("actAddAnalyzer")->trigger();
    QCOMPARE(dump(), before);

    // A double-click on the second row edits analyzer 11.
    QString number;
    whenShown(QStringLiteral("fAnalyzerEntry"), [&](QWidget* dialog) {
        number = child<QLineEdit>(dialog, "eModbusNo")->text();
        child<QLineEdit>(dialog, "eAnalyzerName")->setText(QStringLiteral("Level north"));
        child<QLineEdit>(dialog, "eCtrf")->setText(QStringLiteral("50/5"));
        click(dialog, "bStore");
    });
    // Rows count from zero, so 1 is the second row. The signal is emitted directly, and the dialog
    // is opened, answered and closed before the emit returns.
    emit grid2->doubleClicked(grid2->model()->index(1, 0));
    QCOMPARE(number, QStringLiteral("7"));
    // The row still has ID 11; an edit made by deleting and inserting again would show a new one.
    // Number 7 is the analyzer's own, so keeping it is not refused as a duplicate.
    QCOMPARE(rows(QStringLiteral("select ID, ConverterID, MODBUSNo, AnalyzerName, CTRFReg from analyzer order by ID")),
             (QList<QVariantList>{{10, 1, 2, QStringLiteral("Feed"), QStringLiteral("100/5")},
                                  {11, 2, 7, QStringLiteral("Level north"), QStringLiteral("50/5")}}));
    QCOMPARE(analyzerGrid(), (QStringList{"Boiler|2|Feed", "Pump|7|Level north"}));
}

void RegisterCommandsTest::foundAnalyzersAreRegisteredAfterTheReview_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("grid");

    // The found numbers are 1 to 3 behind converter 1 and 5 and 7 behind converter 2. Feed already
    // has number 2 and Level number 7, which leaves 1 and 3 for the first and 5 for the second.
    // The added analyzers have no name, so their grid rows end in an empty cell.
    QTest::newRow("this converter") << "actRegisterFoundAnalyzers"
                                    << QStringList{"Add|00-1A-2B-00-00-01|Boiler|1|||",
                                                   "Add|00-1A-2B-00-00-01|Boiler|3|||"}
                                    << QStringList{"Boiler|2|Feed", "Pump|7|Level", "Boiler|1|", "Boiler|3|"};
    QTest::newRow("every converter") << "actRegisterAllFoundAnalyzers"
                                     << QStringList{"Add|00-1A-2B-00-00-01|Boiler|1|||",
                                                    "Add|00-1A-2B-00-00-01|Boiler|3|||",
                                                    "Add|00-1A-2B-00-00-02|Pump|5|||"}
                                     << QStringList{"Boiler|2|Feed", "Pump|7|Level", "Boiler|1|", "Boiler|3|",
                                                    "Pump|5|"};
}

void RegisterCommandsTest::foundAnalyzersAreRegisteredAfterTheReview()
{
    QFETCH(QString, command);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, grid);
    startTool();
    // What the analyzer search stored in this run.
    dm().converters().editAndStoreById(1, {{ConverterColumn::MODBUSDisc, QStringLiteral("1-3")}});
    dm().converters().editAndStoreById(2, {{ConverterColumn::MODBUSDisc, QStringLiteral("5, 7")}});
    // The command for one converter works on the current row, which has to be converter 1 to give
    // the expected lines.
    dm().converters().setCurrentRow(dm().converters().positionOfId(1));
    const QList<QVariantList> before = dump();

    // The first run is cancelled to show that working out and listing the changes stores nothing.
    Review review = runReview(qPrintable(command), false);
    QCOMPARE(review.lines, lines);
    QVERIFY(review.applyEnabled);
    QCOMPARE(dump(), before);

    review = runReview(qPrintable(command), true);
    // An analyzer added without fields takes one line, so the number of lines is also the number
    // to add: 2 for one converter, 3 for all.
    QCOMPARE(review.counts, QStringLiteral("Analyzers: %1 to add, 0 to change, 0 unchanged").arg(lines.size()));
    QCOMPARE(analyzerGrid(), grid);
    QCOMPARE(rows(QStringLiteral("select count(*) from analyzer")).value(0).value(0).toInt(), grid.size());

    // The numbers are registered by now, so the same search result offers nothing more. A repeat
    // therefore makes no duplicates.
    review = runReview(qPrintable(command), true);
    QCOMPARE(review.counts, QStringLiteral("Analyzers: 0 to add, 0 to change, 0 unchanged\nNothing would change."));
    QVERIFY(!review.applyEnabled);
    QCOMPARE(analyzerGrid(), grid);
}

// Late and busy numbers are not taken; a search cut short gives what answered before, and
// the review names it.
void RegisterCommandsTest::foundAnalyzersAreTakenWhateverTheBracketsSay()
{
    startTool();
    // Of 1 to 3, number 2 is registered already, which leaves 1 and 3; 5 and 9 inside the brackets
    // are left out. Behind converter 2 the numbers ahead of the bracket, 5 and 6, are both taken.
    dm().converters().editAndStoreById(1, {{ConverterColumn::MODBUSDisc, QStringLiteral("1-3 (late: 5; busy: 9)")}});
    dm().converters().editAndStoreById(2, {{ConverterColumn::MODBUSDisc, QStringLiteral("5, 6 (closed at 8)")}});
    const Review review = runReview("actRegisterAllFoundAnalyzers", true);
    QCOMPARE(review.lines,
             (QStringList{"Add|00-1A-2B-00-00-01|Boiler|1|||", "Add|00-1A-2B-00-00-01|Boiler|3|||",
                          "Add|00-1A-2B-00-00-02|Pump|5|||", "Add|00-1A-2B-00-00-02|Pump|6|||"}));
    // Only converter 2 is named here. Late and busy numbers do not make a search incomplete; one
    // closed before its end does.
    QCOMPARE(review.counts,
             QStringLiteral("Analyzers: 4 to add, 0 to change, 0 unchanged\n"
                            "The analyzer search was incomplete behind 1 converter: 00-1A-2B-00-00-02 "
                            "(closed at 8). Only the numbers that answered before it ended are "
                            "registered; search again for the numbers it did not ask."));
    QCOMPARE(analyzerGrid(),
             (QStringList{"Boiler|2|Feed", "Pump|7|Level", "Boiler|1|", "Boiler|3|", "Pump|5|", "Pump|6|"}));
}

void RegisterCommandsTest::foundValuesAreRegisteredWithOrWithoutOverwrite()
{
    startTool();
    // What a configuration read of converters 1 and 3 stored in this run.
    dm().converters().editAndStoreById(1,
                                       {{ConverterColumn::DeviceNameAct, QStringLiteral("BOILER-1")},
                                        {ConverterColumn::IPAddressAct, QStringLiteral("10.0.0.11")},
                                        {ConverterColumn::PortAct, 502}});
    // The name holds an escape character, which has to pass through the review, the table and the
    // view as it is.
    dm().converters().editAndStoreById(3,
                                       {{ConverterColumn::DeviceNameAct, QStringLiteral("GATE\x1b[2J")},
                                        {ConverterColumn::IPAddressAct, QStringLiteral("10.0.0.13")}});
    Review withoutOverwrite = runReview("actRegisterFoundValues", false);
    // Without overwriting, only empty registered fields are filled. Converter 3 has an empty name
    // and a NULL address, so both are offered. Converter 1 is registered as Boiler, so the
    // differing BOILER-1 is held back, and its address and port agree anyway.
    QCOMPARE(withoutOverwrite.lines,
             (QStringList{"Change|00-1A-2B-00-00-03|||ip||10.0.0.13", "Change|00-1A-2B-00-00-03|||name||GATE\x1b[2J"}));
    const Review review = runReview("actRegisterFoundValues", true,
                                    [](QWidget* dialog) { child<QCheckBox>(dialog, "cOverwrite")->setChecked(true); });
    // Ticking the box while the review is open works the changes out again, and converter 1 joins
    // converter 3. Converter 2 has no values read in this run and is not counted as unchanged
    // either.
    QCOMPARE(review.counts, QStringLiteral("Converters: 0 to add, 2 to change, 0 unchanged"));
    QCOMPARE(review.lines.first(), QStringLiteral("Change|00-1A-2B-00-00-01|Boiler||name|Boiler|BOILER-1"));
    QCOMPARE(rows(QStringLiteral("select DeviceNameReg, IPAddressReg from converter order by ID")),
             (QList<QVariantList>{{QStringLiteral("BOILER-1"), QStringLiteral("10.0.0.11")},
                                  {QStringLiteral("Pump"), QStringLiteral("10.0.0.12")},
                                  {QStringLiteral("GATE\x1b[2J"), QStringLiteral("10.0.0.13")}}));
    // Asks the view and not the table, since the view has to show the new value without a restart.
    QCOMPARE(dm().converters().value(dm().converters().positionOfId(3), ConverterColumn::DeviceNameReg).toString(),
             QStringLiteral("GATE\x1b[2J"));
}

void RegisterCommandsTest::aConverterDeletedBeforeOkChangesNothing()
{
    startTool();
    dm().converters().editAndStoreById(3, {{ConverterColumn::MODBUSDisc, QStringLiteral("1, 2")}});
    // Converter 1 has a number to add as well. That one would be valid by itself, so the test
    // shows that a single lost converter stops the whole set.
    dm().converters().editAndStoreById(1, {{ConverterColumn::MODBUSDisc, QStringLiteral("4")}});
    QList<QVariantList> afterDeletion;
    runReview("actRegisterAllFoundAnalyzers", true, [&](QWidget*) {
        // Converter 3 (without analyzers) goes while the review is open.
        ConverterView& converters = dm().converters();
        converters.setCurrentRow(converters.positionOfId(3));
        converters.deleteCurrent();
        // Taken after the deletion, so the comparison below shows what OK did and not what the
        // deletion did.
        afterDeletion = dump();
    });
    QCOMPARE(m_tool->messageTexts(),
             (QStringList{"the converter 00-1A-2B-00-00-03 is no longer in the registry (it was deleted after the "
                          "changes were worked out); nothing was changed."}));
    QCOMPARE(dump(), afterDeletion);
    QCOMPARE(analyzerGrid(), (QStringList{"Boiler|2|Feed", "Pump|7|Level"}));
}

void RegisterCommandsTest::importAppliesAGoodFileAtOnce()
{
    startTool();
    const QString converters = m_tool->folder() + QStringLiteral("/c.csv");
    const QString analyzers = m_tool->folder() + QStringLiteral("/a.csv");
    writeFile(converters, "mac,ip,name\n00-1A-2B-00-00-01,10.0.0.21,Boiler\n00-1A-2B-00-00-09,10.0.0.29,New one\n");
    // The first analyzer belongs to a converter that only the other file brings in. The converters
    // therefore have to be stored before the analyzers can refer to them.
    writeFile(analyzers, "converter_mac,modbus_no,name\n00-1A-2B-00-00-09,4,Meter\n00-1A-2B-00-00-01,2,Feed\n");
    const QList<QVariantList> before = dump();
    Review review = runImport(converters, analyzers, false);
    QCOMPARE(dump(), before);
    review = runImport(converters, analyzers, true, true);
    QCOMPARE(review.counts,
             QStringLiteral("Converters: 1 to add, 1 to change, 0 unchanged\n"
                            "Analyzers: 1 to add, 0 to change, 1 unchanged"));
    // A line stands for one field and not for one row: the new converter takes two, for its
    // address and its name. Feed is the same in file and registry and is counted as unchanged,
    // without a line.
    QCOMPARE(
        review.lines,
        (QStringList{"Change|00-1A-2B-00-00-01|Boiler||ip|10.0.0.11|10.0.0.21",
                     "Add|00-1A-2B-00-00-09|New one||ip||10.0.0.29", "Add|00-1A-2B-00-00-09|New one||name||New one",
                     "Add|00-1A-2B-00-00-09|New one|4|name||Meter"}));
    // The three converters of kRows hold the IDs 1 to 3, so the added one is found under 4.
    QCOMPARE(rows(QStringLiteral("select MacAddress, IPAddressReg from converter where ID in (1, 4) order by ID")),
             (QList<QVariantList>{{QStringLiteral("00-1A-2B-00-00-01"), QStringLiteral("10.0.0.21")},
                                  {QStringLiteral("00-1A-2B-00-00-09"), QStringLiteral("10.0.0.29")}}));
    QCOMPARE(dm().converters().rowCount(), 4);
    QCOMPARE(analyzerGrid(), (QStringList{"Boiler|2|Feed", "Pump|7|Level", "New one|4|Meter"}));
}

void RegisterCommandsTest::importListsTheErrorsOfABadFile()
{
    startTool();
    const QString analyzers = m_tool->folder() + QStringLiteral("/a.csv");
    // Number 300 is above the limit of 247. The second analyzer is in order, yet it is not stored
    // either, because one error stops the whole import.
    writeFile(analyzers, "converter_mac,modbus_no,name\n00-1A-2B-00-00-01,300,Meter\n00-1A-2B-00-00-01,4,Fine\n");
    const QList<QVariantList> before = dump();
    const Review review = runImport(QString(), analyzers, true);
    QCOMPARE(review.counts, QStringLiteral("Import impossible."));
    QCOMPARE(review.errors.size(), 1);
    QVERIFY2(review.errors[0].startsWith(analyzers + QStringLiteral(" line 2, column 2 (modbus_no): ")),
             qPrintable(review.errors[0]));
    QVERIFY(!review.applyEnabled);
    QCOMPARE(dump(), before);

    // A workbook damaged on its way is told at once, by the archive's reason.
    const QString workbook = m_tool->folder() + QStringLiteral("/a.xlsx");
    writeFile(workbook, damagedWorkbook());
    const Review damaged = runImport(QString(), workbook, true);
    QCOMPARE(damaged.counts, QStringLiteral("Import impossible."));
    QCOMPARE(damaged.errors.size(), 1);
    // The comparison ends at the opening bracket, since the text after it is the archive's own
    // reason.
    QVERIFY2(damaged.errors[0].startsWith(workbook + QStringLiteral(": the workbook is damaged: xl/worksheets/sheet1.xml (")),
             qPrintable(damaged.errors[0]));
    QCOMPARE(dump(), before);

    // A file that cannot be read is told with the system's text.
    runImport(m_tool->folder() + QStringLiteral("/missing.csv"), QString(), true);
    // The two bad files above were told in the review and added no message, so this is the first.
    // No review opens for a file that cannot be read.
    QCOMPARE(m_tool->messageTexts().size(), 1);
    QVERIFY2(m_tool->messageTexts()[0].contains(QStringLiteral("missing.csv: No such file or directory")),
             qPrintable(m_tool->messageTexts()[0]));
}

void RegisterCommandsTest::aRefusedWriteLeavesTheFileAndGridsAsTheyWere_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("text");

    // The setting refuses writes but still allows reading, so the registry can be compared
    // afterwards.
    QTest::newRow("a read-only file") << "PRAGMA query_only=1"
                                      << "attempt to write a readonly database";
    // This trigger lets the converters' changes through and stops at the first analyzer. An
    // unchanged dump then shows that the converters already written were taken back too.
    QTest::newRow("an analyzer table that refuses the insert")
        << "CREATE TRIGGER refuse BEFORE INSERT ON analyzer BEGIN SELECT RAISE(ABORT, 'analyzers are locked'); END"
        << "analyzers are locked";
}

void RegisterCommandsTest::aRefusedWriteLeavesTheFileAndGridsAsTheyWere()
{
    QFETCH(QString, refusal);
    QFETCH(QString, text);
    startTool();
    // Run after the start, and on the tool's own connection, because query_only holds for one
    // connection alone.
    dm().database().execute(refusal);
    const QString converters = m_tool->folder() + QStringLiteral("/c.csv");
    const QString analyzers = m_tool->folder() + QStringLiteral("/a.csv");
    writeFile(converters, "mac,ip\n00-1A-2B-00-00-01,10.0.0.21\n00-1A-2B-00-00-09,10.0.0.29\n");
    writeFile(analyzers, "converter_mac,modbus_no,name\n00-1A-2B-00-00-09,4,Meter\n");
    const QList<QVariantList> before = dump();
    // The table and the grid are kept separately: a change taken back in the file could still be
    // showing in the window.
    const QStringList gridBefore = analyzerGrid();
    runImport(converters, analyzers, true);
    QCOMPARE(m_tool->messageTexts().size(), 1);
    QVERIFY2(m_tool->messageTexts()[0].contains(text), qPrintable(m_tool->messageTexts()[0]));
    QCOMPARE(dump(), before);
    // Asks the view's own rows. Converter 00-1A-2B-00-00-09 was written or tried before the
    // refusal and must not remain there as a fourth row.
    QCOMPARE(dm().converters().rowCount(), 3);
    QCOMPARE(analyzerGrid(), gridBefore);

    // The analyzer dialog's Store too: the dialog stays open, nothing is stored.
    bool stillOpen = false;
    whenShown(QStringLiteral("fAnalyzerEntry"), [&](QWidget* dialog) {
        // Entry 0 stands for no converter, so 1 is the first one, Boiler. Number 9 is free behind
        // it, so the entry passes the dialog's checks and the refusal comes from the database.
        child<QComboBox>(dialog, "cbConverter")->setCurrentIndex(1);
        child<QLineEdit>(dialog, "eModbusNo")->setText(QStringLiteral("9"));
        click(dialog, "bStore");
        stillOpen = dialog->isVisible();
        // The dialog is still open after the refusal, and trigger() would not return until it is
        // closed.
        click(dialog, "bCancel");
    });
    action("actAddAnalyzer")->trigger();
    QVERIFY(stillOpen);
    // One message comes from the import and one from the dialog's Store.
    QCOMPARE(m_tool->messageTexts().size(), 2);
    QCOMPARE(dump(), before);
    QCOMPARE(analyzerGrid(), gridBefore);
}

void RegisterCommandsTest::exportThenImportReportsNoChange_data()
{
    QTest::addColumn<QString>("convertersName");
    QTest::addColumn<QString>("analyzersName");
    QTest::newRow("a CSV file each") << QStringLiteral("converters.csv") << QStringLiteral("analyzers.csv");
    QTest::newRow("a workbook each") << QStringLiteral("converters.xlsx") << QStringLiteral("analyzers.xlsx");
    // Both names are the same on purpose: the two tables share one file and are told apart by
    // their sheets.
    QTest::newRow("one workbook, a sheet each") << QStringLiteral("register.xlsx") << QStringLiteral("register.xlsx");
}

void RegisterCommandsTest::exportThenImportReportsNoChange()
{
    QFETCH(QString, convertersName);
    QFETCH(QString, analyzersName);
    // The description holds a comma, quotation marks, a line break and a line that starts with an
    // equals sign. A CSV file has to quote such a text, and reading it back must give exactly the
    // same characters.
    startTool(kRows + QStringLiteral("UPDATE analyzer SET Description='a, \"b\"' || char(10) || '=c' WHERE ID=10;"));
    const QString converters = m_tool->folder() + QStringLiteral("/out/") + convertersName;
    const QString analyzers = m_tool->folder() + QStringLiteral("/out/") + analyzersName;
    QVERIFY(QDir(m_tool->folder()).mkdir(QStringLiteral("out")));
    runExport(converters, analyzers);
    QVERIFY(m_tool->messages.isEmpty());
    QVERIFY(QFile::exists(converters) && QFile::exists(analyzers));
    const Review review = runImport(converters, analyzers, true);
    // The counts match the three converters and two analyzers of kRows, so the import recognised
    // all the exported rows and found no field that differs.
    QCOMPARE(review.counts,
             QStringLiteral("Converters: 0 to add, 0 to change, 3 unchanged\n"
                            "Analyzers: 0 to add, 0 to change, 2 unchanged\nNothing would change."));
    QVERIFY(!review.applyEnabled);

    // The registry file itself is never written over.
    const QList<QVariantList> before = dump();
    // The empty second name leaves the analyzers out, so the message can only be about the
    // registry's own path.
    runExport(m_tool->registryPath, QString());
    QCOMPARE(m_tool->messageTexts().size(), 1);
    QVERIFY(m_tool->messageTexts()[0].contains(QStringLiteral("is the registry file")));
    QCOMPARE(dump(), before);
}

void RegisterCommandsTest::exportRefusingATextWritesNoFile_data()
{
    QTest::addColumn<QString>("convertersName");
    QTest::addColumn<QString>("analyzersName");
    QTest::addColumn<QString>("place");
    // Analyzer 10 is the first row below the header and so row 2. Its description is in the fifth
    // column, which a sheet calls E.
    QTest::newRow("a CSV file each") << QStringLiteral("converters.csv") << QStringLiteral("analyzers.csv")
                                     << QStringLiteral("the file cannot be written: row 2, column 5 (description)");
    QTest::newRow("one workbook, a sheet each")
        << QStringLiteral("register.xlsx") << QStringLiteral("register.xlsx")
        << QStringLiteral("the workbook cannot be written: sheet analyzers, row 2, column E (description)");
}

// A text no file may hold (an escape character, stored by another program) stops the
// export with its file, row and column; no file is put in place, not even one written
// whole before it.
void RegisterCommandsTest::exportRefusingATextWritesNoFile()
{
    QFETCH(QString, convertersName);
    QFETCH(QString, analyzersName);
    QFETCH(QString, place);
    // char(27) is the control character U+001B. It follows the two letters of "in", so the message
    // has to name character 3.
    startTool(kRows + QStringLiteral("UPDATE analyzer SET Description='in' || char(27) || 'let' WHERE ID=10;"));
    const QString converters = m_tool->folder() + QStringLiteral("/out/") + convertersName;
    const QString analyzers = m_tool->folder() + QStringLiteral("/out/") + analyzersName;
    // The folder is new and empty, so whatever the export leaves behind shows up in the listing at
    // the end.
    QVERIFY(QDir(m_tool->folder()).mkdir(QStringLiteral("out")));
    runExport(converters, analyzers);
    QCOMPARE(m_tool->messageTexts().size(), 1);
    // The message names the analyzers' file, although the converters hold nothing that would stop
    // their own export.
    const QString expected = QStringLiteral("%1: %2: the text holds the control character U+001B at character 3; a "
                                            "spreadsheet file cannot hold it")
                                 .arg(QDir::toNativeSeparators(analyzers), place);
    QVERIFY2(m_tool->messageTexts()[0].startsWith(expected), qPrintable(m_tool->messageTexts()[0]));
    // Hidden files are listed too, so a partly written file left under a hidden name would also
    // fail the test.
    QCOMPARE(QDir(m_tool->folder() + QStringLiteral("/out")).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void RegisterCommandsTest::theCommandsAreDisabledDuringAScanAReadAndASearch()
{
    // The read and the search need a converter with a known address. Converter 1 gets one on the
    // loopback interface, so both stay inside the test's namespace.
    startTool(kRows + QStringLiteral("UPDATE converter SET IPAddressAct='127.0.0.1', PortAct=9 WHERE ID=1;"));
    // Gives the names and not a yes or no, so a failed comparison shows which command has the
    // wrong state.
    const auto enabledCommands = [this] {
        QStringList enabled;
        for (const QString& name : kCommands) {
            if (action(name)->isEnabled())
                enabled.append(name);
        }
        return enabled;
    };
    window().findChild<QComboBox*>(QStringLiteral("eHostIP"))->setEditText(QStringLiteral("127.0.0.1"));
    window().bScanConClick();
    // The state is checked ahead of the commands, so an empty list is known to belong to a running
    // scan.
    QCOMPARE(toolState().state(), ToolState::State::Scanning);
    QCOMPARE(enabledCommands(), QStringList());
    // Calls the handler of the scan's waiting time directly, which ends the scan at once instead
    // of after the real wait.
    toolState().tWaitTimer();
    QCOMPARE(enabledCommands(), kCommands);

    window().bGetConfigClick();
    QCOMPARE(toolState().state(), ToolState::State::Polling);
    QCOMPARE(enabledCommands(), QStringList());
    // Keeps the event loop running while it waits, which the read needs to get on. It goes on as
    // soon as the tool is idle; the 60 seconds are only the limit.
    QTRY_COMPARE_WITH_TIMEOUT(toolState().state(), ToolState::State::Idle, 60000);
    QCOMPARE(enabledCommands(), kCommands);

    window().actFindAnalyzersClick();
    QCOMPARE(toolState().state(), ToolState::State::FindingAnalyzers);
    QCOMPARE(enabledCommands(), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(toolState().state(), ToolState::State::Idle, 60000);
    // The commands have to come back after the search as well, so that what it found can be
    // registered.
    QCOMPARE(enabledCommands(), kCommands);
}

QTEST_MAIN(RegisterCommandsTest)
#include "RegisterCommandsTest.moc"
