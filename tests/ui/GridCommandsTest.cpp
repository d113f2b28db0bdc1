// The main window's grids in the running tool: the tint on actual values that differ from
// the register, Ctrl+C and the cells' menu, and the export to CSV, all read back as an
// operator's programs would (the clipboard, the pixels on the screen, a CSV reader), and
// none of it touching the registry file. The tool runs in the test's process, in an empty
// network namespace of its own.

#include "CsvReader.h"
#include "ToolFixture.h"

#include "AnalyzerView.h"
#include "ConverterView.h"
#include "RegisteredDifferences.h"
#include "SaveDialogs.h"
#include "data.h"
#include "uMain.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QTimer>
#include <QToolTip>

#include <functional>
#include <memory>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

// Names with commas, quotes, line breaks and other scripts, as the register dialog may store them.
const QString kConverters = QStringLiteral(
    "INSERT INTO converter (ID, MacAddress, DeviceNameReg, IPAddressReg, MODBUSParReg, PortReg) VALUES "
    "(1, '00-1A-2B-00-00-01', 'Boiler', '10.0.0.11', '9600,8,N,1', 502),"
    "(2, '00-1A-2B-00-00-02', 'Pump, \"north\"' || char(10) || 'hall', '10.0.0.12', '19.200,8,E,1', 4001),"
    "(3, '00-1A-2B-00-00-03', 'Котельная №2', '10.0.0.13', '9.600,8,N,2', 10001),"
    "(4, '00-1A-2B-00-00-04', '泵站', '10.0.0.14', '', NULL);");

// Analyzer 10 belongs to converter 1, and 11 and 12 to converter 2; converters 3 and 4 have none,
// which is how a test gets DBGrid2 without rows. Analyzer 11 holds a CR LF where converter 2's
// name holds a bare LF, so copy and export must keep both kinds of line break as they are.
const QString kAnalyzers = QStringLiteral(
    "INSERT INTO analyzer (ID, ConverterID, AnalyzerName, MODBUSNo, CTRFReg, CTRFAct, Description) VALUES "
    "(10, 1, 'Boiler A', 1, '100/5', NULL, 'Feed, main'),"
    "(11, 2, 'Насос \"Б\"', 2, '5', NULL, 'Line 1' || char(13) || char(10) || 'Line 2'),"
    "(12, 2, 'Pump C', 3, '5', NULL, '');");

// Expected as the caption of the messages the tool reports.
const QString kProgramTitle = QStringLiteral("Ostrik Device Manager");
const QString kExportCaption = QStringLiteral("Export to CSV");

// Titles in the order they are shown. They are not the model's column names: the grid shows
// "Dev.Name Act." while columnNamed() and cellOf() need "DeviceNameAct".
const QStringList kDbGrid3Titles{"ID",           "Mac Address",  "Dev.Name Reg.", "Dev.Name Act.",
                                 "IP Addr.Reg.", "IP Addr.Act.", "DHCP",          "Param.Reg.",
                                 "Param.Act.",   "Port R.",      "Port A.",       "Status"};
const QStringList kDbGrid4Titles{"ID", "Mac Address", "Dev.Name Reg.", "IP Addr.Reg.", "Analyzer #"};
// The analyzer rows carry no value for the last title, so the expected texts and records below all
// end in an empty Status.
const QStringList kDbGrid2Titles{"ID",      "Converter", "Analyzer",    "MODBUS#",
                                 "CTRF R.", "CTRF A.",   "Description", "Status"};

// DBGrid3's rows once converters 1 and 3 were read: 1 under another name, 3 with another
// port and other serial parameters; 2 and 4 were not seen.
const QList<QStringList> kConverterRowsAfterRead{
    {"1", "00-1A-2B-00-00-01", "Boiler", "BOILER-1", "10.0.0.11", "10.0.0.11", "0", "9600,8,N,1", "9.600,8,N,1", "502",
     "502", "Connected"},
    {"2", "00-1A-2B-00-00-02", "Pump, \"north\"\nhall", "", "10.0.0.12", "", "", "19.200,8,E,1", "", "4001", "", ""},
    {"3", "00-1A-2B-00-00-03", "Котельная №2", "Котельная №2", "10.0.0.13", "10.0.0.13", "1", "9.600,8,N,2",
     "9.600,8,E,2", "10001", "10002", "Connected"},
    {"4", "00-1A-2B-00-00-04", "泵站", "", "10.0.0.14", "", "", "", "", "", "", ""},
};

// Finds a column by the name in the model's header data and returns its logical index, which stays
// the same when a title is dragged elsewhere. Returns -1 if no column has the name.
int columnNamed(const QTableView* grid, const QString& name)
{
    for (int column = 0; column < grid->model()->columnCount(); ++column) {
        if (grid->model()->headerData(column, Qt::Horizontal).toString() == name)
            return column;
    }
    return -1;
}

// Tests name rows by ID because the row number depends on what the grid lists at the moment:
// analyzer 12 is in row 2 among all analyzers, but in row 1 when only converter 2's are shown.
// Returns -1 if the ID is not listed.
int rowOfId(const QTableView* grid, qint64 id)
{
    const int idColumn = columnNamed(grid, QStringLiteral("ID"));
    for (int row = 0; row < grid->model()->rowCount(); ++row) {
        if (grid->model()->index(row, idColumn).data(Qt::EditRole).toLongLong() == id)
            return row;
    }
    return -1;
}

QModelIndex cellOf(const QTableView* grid, qint64 id, const QString& column)
{
    // The index belongs to the grid's own model, so its data() gives what the grid shows,
    // including the roles added for differences.
    return grid->model()->index(rowOfId(grid, id), columnNamed(grid, column));
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, just as an empty file does.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList folderContents(const QString& folder)
{
    // Hidden entries count too, so that a leftover temporary file would show up. QDir sorts by
    // name unless told otherwise, which lets whole lists be compared.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Runs `answer` on the next popup menu or modal window, once it is shown.
void whenShown(std::function<QWidget*()> find, std::function<void(QWidget*)> answer)
{
    // A menu or modal dialog runs an event loop of its own inside the call that opens it. The
    // answer must therefore be armed before that call, and this timer delivers it from within the
    // inner loop.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, find, answer] {
        QWidget* shown = find();
        // Polling goes on until a matching widget is there and visible, since events sent to it
        // earlier could be lost.
        if (!shown || !shown->isVisible())
            return;
        // The timer stops before the answer runs, because the answer may process events itself and
        // would otherwise be started a second time. It is deleted later since its own signal is
        // still being delivered here.
        poll->stop();
        poll->deleteLater();
        answer(shown);
    });
    poll->start(10);
}

void whenMenuShown(std::function<void(QMenu*)> answer)
{
    // Other kinds of popup give null in the first lambda and are waited out, so the static_cast in
    // the second one only ever meets a QMenu.
    whenShown([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); },
              [answer](QWidget* menu) { answer(static_cast<QMenu*>(menu)); });
}

void whenModalShown(std::function<void(QWidget*)> answer)
{
    // Takes whatever modal widget is active, a message box as well as a file dialog, so the answer
    // has to check what it was given.
    whenShown([] { return QApplication::activeModalWidget(); }, std::move(answer));
}

struct MenuItem
{
    // A separator appears as an empty text.
    QString text;
    bool enabled;
    // Lets QCOMPARE compare whole lists of items.
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

QList<MenuItem> itemsOf(const QMenu* menu)
{
    QList<MenuItem> items;
    // Separators are not skipped, so positions here agree with those in menu->actions(), which the
    // tests use to choose an item.
    for (const QAction* action : menu->actions())
        items.append({action->text(), action->isEnabled()});
    return items;
}

// The answers the save dialog gets, and what it was asked.
struct SaveAnswers
{
    // The hook keeps a lambda that points to this object, so the object must stay where it is and
    // outlive the exports it answers.
    SaveAnswers()
    {
        SaveDialogHook::setAnswerer([this](const QString& caption, const QString& proposedPath) {
            asked.append({caption, proposedPath});
            // Each request uses up one answer. When none are left the path is empty, which the
            // tool takes as a cancelled dialog.
            return answers.isEmpty() ? QString() : answers.takeFirst();
        });
    }
    // Clearing the hook keeps later exports from calling into a destroyed object, and gives the
    // real dialog back to the test that drives it.
    ~SaveAnswers() { SaveDialogHook::clear(); }

    QStringList answers;
    QList<std::pair<QString, QString>> asked; // caption, proposed path
};

} // namespace

namespace QTest {
// Makes a failed comparison print the items readably. QTest releases the result with delete[], so
// it has to come from qstrdup().
template <>
char* toString(const MenuItem& item)
{
    return qstrdup(qPrintable(QStringLiteral("%1 (%2)").arg(item.text, item.enabled ? "enabled" : "disabled")));
}
} // namespace QTest

// Each test starts a tool of its own through startToolAfterARead(), and cleanup() takes it down
// again, after every data row as well. No registry or window state passes from one test to the
// next.
class GridCommandsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void aDifferingCellIsTintedOnTheScreen();
    void theTooltipShowsTheRegisteredValueAsWritten();
    void aFrozenGridShowsTheTintCopyAndExportOfItsPicture();
    void ctrlCCopiesTheSelectedRowWithTheTitles_data();
    void ctrlCCopiesTheSelectedRowWithTheTitles();
    void theCellsMenuCopiesTheClickedRow();
    void theCellsMenuOnAGridWithoutRows();
    void exportWritesTheGridAsShown_data();
    void exportWritesTheGridAsShown();
    void exportStartsInTheFolderOfTheLastExport();
    void anExportThatCannotBeWrittenIsReported_data();
    void anExportThatCannotBeWrittenIsReported();
    void theSaveDialogSavesOrCancels_data();
    void theSaveDialogSavesOrCancels();
    void nothingOfThisWritesToTheRegistryFile();

private:
    void startToolAfterARead(const QString& sql = kConverters + kAnalyzers);
    // The references returned here and by converters() are good only while m_tool holds a started
    // tool.
    TfMain& window() { return *m_tool->program->fMain(); }
    MainForm form() { return MainForm(window()); }
    ConverterView& converters() { return m_tool->program->dm().converters(); }
    // Looks the grid up by object name, so that data rows can name it as plain text.
    QTableView* grid(const QString& name) { return window().findChild<QTableView*>(name); }
    void showPageOf(QWidget* control);
    void clickRow(QTableView* grid, int row, Qt::MouseButton button = Qt::LeftButton);
    void openCellsMenu(QTableView* grid, int row);
    // Gives the records read back from the file, the titles first, or the single record "<unread>"
    // if they could not be relied on.
    QList<QStringList> exported(QTableView* grid);

    // Empty between tests: startToolAfterARead() fills it and cleanup() empties it.
    std::unique_ptr<ToolFixture> m_tool;
};

void GridCommandsTest::initTestCase()
{
    // A new network namespace starts with its loopback interface down, so it is raised once before
    // any tool starts.
    QVERIFY2(bringLoopbackUp(), "must run in a network namespace of its own (unshare -n)");
    // A locale that groups digits: numbers still go out as the grid shows them, bare.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void GridCommandsTest::cleanup()
{
    // The tool goes first, then the clipboard, which belongs to the application and would
    // otherwise carry one test's text into the next.
    m_tool.reset();
    QGuiApplication::clipboard()->clear();
}

void GridCommandsTest::startToolAfterARead(const QString& sql)
{
    // Every start gets a fresh registry filled by the given SQL. It must return 0 and report no
    // message, so that messages counted later come from the test's own steps.
    m_tool = std::make_unique<ToolFixture>(ToolFixture::Registry::Fresh, sql);
    QCOMPARE(m_tool->start(), 0);
    QVERIFY(m_tool->messages.isEmpty());
    // The window has to be active: the tint test compares with the palette's Active colours, and
    // key presses are meant for a focused grid.
    window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window()));
    // What a configuration read stores.
    converters().editAndStoreById(1,
                                  {{ConverterColumn::DeviceNameAct, "BOILER-1"},
                                   {ConverterColumn::IPAddressAct, "10.0.0.11"},
                                   {ConverterColumn::DHCPAct, 0},
                                   {ConverterColumn::MODBUSParAct, "9.600,8,N,1"},
                                   {ConverterColumn::PortAct, 502},
                                   {ConverterColumn::Status, "Connected"}});
    // The values stored for converters 1 and 3 are repeated in kConverterRowsAfterRead and in the
    // expected clipboard texts, so they have to change together.
    converters().editAndStoreById(3,
                                  {{ConverterColumn::DeviceNameAct, "Котельная №2"},
                                   {ConverterColumn::IPAddressAct, "10.0.0.13"},
                                   {ConverterColumn::DHCPAct, 1},
                                   {ConverterColumn::MODBUSParAct, "9.600,8,E,2"},
                                   {ConverterColumn::PortAct, 10002},
                                   {ConverterColumn::Status, "Connected"}});
}

void GridCommandsTest::showPageOf(QWidget* control)
{
    // Rectangles and clicks make sense only for a grid that is in sight, so the page holding the
    // control is brought forward. A control on no page leaves the current page alone.
    for (int page = 0; page < form().PageControl1->count(); ++page) {
        if (form().PageControl1->widget(page)->isAncestorOf(control))
            form().PageControl1->setCurrentIndex(page);
    }
}

void GridCommandsTest::clickRow(QTableView* grid, int row, Qt::MouseButton button)
{
    showPageOf(grid);
    // The ID column is aimed at because all three grids have it.
    const QModelIndex cell = grid->model()->index(row, columnNamed(grid, QStringLiteral("ID")));
    // Scrolling comes before visualRect(), which gives the cell's place in the viewport as it is
    // then scrolled.
    grid->scrollTo(cell);
    // Item views take mouse events through their viewport, and visualRect() is in viewport
    // coordinates too.
    QTest::mouseClick(grid->viewport(), button, {}, grid->visualRect(cell).center());
}

// A right-click on the row, as the window system delivers it: the button, then the menu
// request. Without rows, the click goes to the empty grid.
void GridCommandsTest::openCellsMenu(QTableView* grid, int row)
{
    showPageOf(grid);
    // Used only if the grid has no such row; a point inside the viewport, away from its edges.
    QPoint at(20, 20);
    if (row < grid->model()->rowCount()) {
        clickRow(grid, row, Qt::RightButton);
        // Computed after the click, because clickRow() may have switched the page or scrolled the
        // grid.
        at = grid->visualRect(grid->model()->index(row, columnNamed(grid, QStringLiteral("ID")))).center();
    }
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
    // The event is delivered at once. If a menu opens, this call returns only after it has closed,
    // so whenMenuShown() has to come before openCellsMenu().
    QApplication::sendEvent(grid->viewport(), &request);
}

// Exports the grid through its menu into a scratch folder and reads the file back.
QList<QStringList> GridCommandsTest::exported(QTableView* grid)
{
    // The folder and the answers live until the function returns: the file is read before the
    // folder is removed, and the hook is cleared on the way out.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("grid.csv"));
    SaveAnswers save;
    save.answers = {path};
    whenMenuShown([](QMenu* menu) {
        // Item 1 is the export and item 0 is Copy, as theCellsMenuCopiesTheClickedRow() checks.
        // Making it active and pressing Return chooses it as the keyboard would.
        menu->setActiveAction(menu->actions().at(1));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // The right-click also makes row 0 current, so a caller that needs another row selected has to
    // click it again afterwards.
    openCellsMenu(grid, 0);
    const QByteArray bytes = fileBytes(path);
    const CsvReading reading = readCsv(bytes);
    if (!reading.error.isEmpty())
        qWarning("the export is no RFC 4180 CSV: %s", qPrintable(reading.error));
    QString pythonError;
    // The file is read by two independent readers, and the records count only if both give the
    // same ones.
    const auto byPython = readByPython(bytes, &pythonError);
    if (!byPython || *byPython != reading.records)
        qWarning("Python's csv module reads the export otherwise: %s", qPrintable(pythonError));
    // On any disagreement the result is a record that no test expects, so the caller's comparison
    // fails while the warnings above tell why. An empty byPython never equals the records.
    return reading.error.isEmpty() && byPython == reading.records ? reading.records : QList<QStringList>{{"<unread>"}};
}

void GridCommandsTest::aDifferingCellIsTintedOnTheScreen()
{
    startToolAfterARead();
    QTableView* grid3 = form().DBGrid3;
    showPageOf(grid3);
    // With one row selected and the others not, the same picture shows the tint against both
    // backgrounds.
    clickRow(grid3, rowOfId(grid3, 1)); // converter 1 is selected, converter 3 is not
    // Drawn once; every colour below is read from this one picture.
    const QImage screen = grid3->viewport()->grab().toImage();
    // A point of the cell clear of its text and of the corner mark.
    const auto colourIn = [&screen, grid3](qint64 id, const char* column) {
        const QRect cell = grid3->visualRect(cellOf(grid3, id, QString::fromLatin1(column)));
        return screen.pixelColor(cell.right() - 3, cell.center().y());
    };
    const QColor base = grid3->palette().color(QPalette::Active, QPalette::Base);
    const QColor selected = grid3->palette().color(QPalette::Active, QPalette::Highlight);

    // Converter 3 answered with port 10002 where 10001 is registered, and with parity E in place
    // of N.
    QCOMPARE(colourIn(3, "PortAct"), DifferenceTint);
    QCOMPARE(colourIn(3, "MODBUSParAct"), DifferenceTint);
    QCOMPARE(colourIn(3, "DeviceNameAct"), base); // the same name
    QCOMPARE(colourIn(3, "PortReg"), base);       // registered values are never tinted
    // The tint stays in the selected row, where the cells that match take the selection's colour.
    QCOMPARE(colourIn(1, "DeviceNameAct"), DifferenceTint);
    QCOMPARE(colourIn(1, "MODBUSParAct"), selected); // 9600,8,N,1 is 9.600,8,N,1
    QCOMPARE(colourIn(1, "PortAct"), selected);
    // An actual value that is still empty does not count as a difference, although a name is
    // registered.
    QCOMPARE(colourIn(2, "DeviceNameAct"), base); // not seen in this run
}

void GridCommandsTest::theTooltipShowsTheRegisteredValueAsWritten()
{
    startToolAfterARead();
    // Gives converter 2 an actual name that differs, so that the tooltip has to show its
    // registered one, with the comma, the quotes and the line break.
    converters().editAndStoreById(2, {{ConverterColumn::DeviceNameAct, "PUMP-2"}});
    QTableView* grid3 = form().DBGrid3;
    showPageOf(grid3);
    const QPoint at = grid3->visualRect(cellOf(grid3, 2, "DeviceNameAct")).center();
    // The event is sent directly in place of hovering and waiting for the tooltip delay.
    QHelpEvent help(QEvent::ToolTip, at, grid3->viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid3->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    // The quotes arrive escaped, and the white-space style keeps the line break, which rich text
    // would otherwise fold into a space.
    QCOMPARE(QToolTip::text(),
             QStringLiteral("<p style='white-space:pre'>Registered: Pump, &quot;north&quot;\nhall</p>"));
    // The tooltip belongs to the application, not to this grid, and would stay on into the next
    // test.
    QToolTip::hideText();
}

void GridCommandsTest::aFrozenGridShowsTheTintCopyAndExportOfItsPicture()
{
    startToolAfterARead();
    QTableView* grid3 = form().DBGrid3;
    clickRow(grid3, rowOfId(grid3, 1));
    // Both indexes are taken before the freeze and read during it; after unfreeze() the cells are
    // looked up anew.
    const QModelIndex boilerName = cellOf(grid3, 1, "DeviceNameAct");
    const QModelIndex fanName = cellOf(grid3, 4, "DeviceNameAct");
    QVERIFY(boilerName.data(RegisteredDifferenceModel::RegisteredTextRole).isValid());

    converters().freeze(); // as a scan does
    // Each edit would change the tint at once in a live grid: converter 1's registered name
    // becomes equal to its actual one, and converter 4 gets an actual name that differs. While
    // frozen, neither may show.
    converters().editAndStoreById(1, {{ConverterColumn::DeviceNameReg, "BOILER-1"}});
    converters().editAndStoreById(4, {{ConverterColumn::DeviceNameAct, "FAN"}});
    QVERIFY(boilerName.data(RegisteredDifferenceModel::RegisteredTextRole).isValid());
    QVERIFY(!fanName.data(RegisteredDifferenceModel::RegisteredTextRole).isValid());
    // The export holds the values from before both edits, not what the registry has by now.
    QCOMPARE(exported(grid3), QList<QStringList>{kDbGrid3Titles} + kConverterRowsAfterRead);
    grid3->setFocus();
    QTest::keyClick(grid3, Qt::Key_C, Qt::ControlModifier);
    // The leading line break anchors the match at the start of the row below the titles. The row
    // still says "Boiler", although BOILER-1 has been stored as the registered name.
    QVERIFY(QGuiApplication::clipboard()->text().contains(u"\n1\t00-1A-2B-00-00-01\tBoiler\tBOILER-1\t"));

    converters().unfreeze();
    // With the grid live again the two cells change places: converter 1 matches and loses its
    // mark, and converter 4 gains one.
    QVERIFY(!cellOf(grid3, 1, "DeviceNameAct").data(RegisteredDifferenceModel::RegisteredTextRole).isValid());
    QCOMPARE(cellOf(grid3, 4, "DeviceNameAct").data(Qt::ToolTipRole).toString(), QStringLiteral("Registered: 泵站"));
}

void GridCommandsTest::ctrlCCopiesTheSelectedRowWithTheTitles_data()
{
    QTest::addColumn<QString>("grid");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("movedToFront"); // a title dragged to the front, or empty
    QTest::addColumn<QString>("text");

    // Fields are separated by tabs and lines end in a line feed. A value with quotes or a line
    // break is put in quotes with its own quotes doubled, while commas alone, as in 19.200,8,E,1,
    // need none. Empty values keep their tab, so this row ends in two tabs for Port A. and Status.
    QTest::newRow("DBGrid3, values with a quote and a line break")
        << "DBGrid3" << qint64(2) << ""
        << "ID\tMac Address\tDev.Name Reg.\tDev.Name Act.\tIP Addr.Reg.\tIP Addr.Act.\tDHCP\tParam.Reg.\t"
           "Param.Act.\tPort R.\tPort A.\tStatus\n"
           "2\t00-1A-2B-00-00-02\t\"Pump, \"\"north\"\"\nhall\"\t\t10.0.0.12\t\t\t19.200,8,E,1\t\t4001\t\t\n";
    // Titles and values must both follow the order on the screen, with Status leading each line.
    QTest::newRow("DBGrid3, a converter that was read, Status dragged to the front")
        << "DBGrid3" << qint64(3) << "Status"
        << "Status\tID\tMac Address\tDev.Name Reg.\tDev.Name Act.\tIP Addr.Reg.\tIP Addr.Act.\tDHCP\tParam.Reg.\t"
           "Param.Act.\tPort R.\tPort A.\n"
           "Connected\t3\t00-1A-2B-00-00-03\tКотельная №2\tКотельная №2\t10.0.0.13\t10.0.0.13\t1\t9.600,8,N,2\t"
           "9.600,8,E,2\t10001\t10002\n";
    // "Analyzer #" has no value here, which leaves a tab just before the line end.
    QTest::newRow("DBGrid4") << "DBGrid4" << qint64(4) << ""
                             << "ID\tMac Address\tDev.Name Reg.\tIP Addr.Reg.\tAnalyzer #\n"
                                "4\t00-1A-2B-00-00-04\t泵站\t10.0.0.14\t\n";
    // The CR LF inside the description stays as stored, while the lines of the copy itself end in
    // LF alone.
    QTest::newRow("DBGrid2, with its empty Status column")
        << "DBGrid2" << qint64(11) << ""
        << "ID\tConverter\tAnalyzer\tMODBUS#\tCTRF R.\tCTRF A.\tDescription\tStatus\n"
           "11\t\"Pump, \"\"north\"\"\nhall\"\t\"Насос \"\"Б\"\"\"\t2\t5\t\t\"Line 1\r\nLine 2\"\t\n";
}

void GridCommandsTest::ctrlCCopiesTheSelectedRowWithTheTitles()
{
    QFETCH(QString, grid);
    QFETCH(qint64, id);
    QFETCH(QString, movedToFront);
    QFETCH(QString, text);

    startToolAfterARead();
    // The fetched name hides the method of the same name, hence this->.
    QTableView* shown = this->grid(grid);
    if (!movedToFront.isEmpty()) {
        QHeaderView* header = shown->horizontalHeader();
        // moveSection() takes positions on the screen, so the logical column is translated by
        // visualIndex() first.
        header->moveSection(header->visualIndex(columnNamed(shown, movedToFront)), 0);
    }
    clickRow(shown, rowOfId(shown, id));
    QTest::keyClick(shown, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    QVERIFY(m_tool->messages.isEmpty());
}

void GridCommandsTest::theCellsMenuCopiesTheClickedRow()
{
    startToolAfterARead();
    QTableView* grid2 = form().DBGrid2;
    QList<MenuItem> items;
    whenMenuShown([&items](QMenu* menu) {
        // The items are noted while the menu is open, since it need not exist any more once
        // openCellsMenu() returns.
        items = itemsOf(menu);
        menu->setActiveAction(menu->actions().at(0));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    openCellsMenu(grid2, rowOfId(grid2, 12));

    // The empty text is the separator between the commands every grid has and those for analyzers.
    QCOMPARE(items, (QList<MenuItem>{{"Copy", true},
                                     {"Export to CSV...", true},
                                     {"", true},
                                     {"Add Analyzer...", true},
                                     {"Edit Analyzer...", true}}));
    // The grid's current row must also lead to the clicked analyzer in the view behind it.
    QCOMPARE(m_tool->program->dm().analyzers().value(grid2->currentIndex().row(), AnalyzerColumn::ID).toLongLong(),
             qint64(12));
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("ID\tConverter\tAnalyzer\tMODBUS#\tCTRF R.\tCTRF A.\tDescription\tStatus\n"
                            "12\t\"Pump, \"\"north\"\"\nhall\"\tPump C\t3\t5\t\t\t\n"));

    // The title row and the row indicator open no menu: a menu would hold this call until closed.
    bool menuOpened = false;
    QTimer closer;
    // The timer keeps looking while the events below are delivered. If a menu did open, it is
    // closed from inside its own event loop, so the test fails instead of hanging.
    connect(&closer, &QTimer::timeout, this, [&menuOpened] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            menuOpened = true;
            popup->close();
        }
    });
    closer.start(10);
    for (QHeaderView* header : {grid2->horizontalHeader(), grid2->verticalHeader()}) {
        const QPoint at = header->viewport()->rect().center();
        QContextMenuEvent request(QContextMenuEvent::Mouse, at, header->viewport()->mapToGlobal(at));
        QApplication::sendEvent(header->viewport(), &request);
    }
    QVERIFY(!menuOpened);
}

void GridCommandsTest::theCellsMenuOnAGridWithoutRows()
{
    startToolAfterARead();
    // A known text, so that a copy which ought to do nothing can be told from one that empties the
    // clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    // Converter 4 has no analyzers.
    showPageOf(form().rSelected);
    // Limits DBGrid2 to the analyzers of the converter selected in DBGrid4.
    QTest::mouseClick(form().rSelected, Qt::LeftButton, {}, QPoint(8, form().rSelected->height() / 2));
    clickRow(form().DBGrid4, rowOfId(form().DBGrid4, 4));
    QTableView* grid2 = form().DBGrid2;
    // The checks below mean something only if the grid really is empty.
    QCOMPARE(grid2->model()->rowCount(), 0);

    QList<MenuItem> items;
    whenMenuShown([&items](QMenu* menu) {
        items = itemsOf(menu);
        menu->close();
    });
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(20, 20), grid2->viewport()->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(grid2->viewport(), &request);
    // Only Copy is disabled: there is no row to copy, but the titles can still be exported.
    QCOMPARE(items, (QList<MenuItem>{{"Copy", false},
                                     {"Export to CSV...", true},
                                     {"", true},
                                     {"Add Analyzer...", true},
                                     {"Edit Analyzer...", true}}));

    grid2->setFocus();
    QTest::keyClick(grid2, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    // With no rows, openCellsMenu() clicks the empty area, and the file holds the title record
    // alone.
    QCOMPARE(exported(grid2), QList<QStringList>{kDbGrid2Titles});
}

void GridCommandsTest::exportWritesTheGridAsShown_data()
{
    QTest::addColumn<QString>("grid");
    QTest::addColumn<bool>("selectedConverterOnly");
    QTest::addColumn<qint64>("converter"); // clicked in DBGrid4 first
    QTest::addColumn<QList<QStringList>>("records");

    // Expected values are written as a reader returns them, without CSV quoting. The Converter
    // column shows the converter's registered name, not its ID.
    const QStringList analyzer10{"10", "Boiler", "Boiler A", "1", "100/5", "", "Feed, main", ""};
    const QStringList analyzer11{"11", "Pump, \"north\"\nhall", "Насос \"Б\"", "2", "5", "", "Line 1\r\nLine 2", ""};
    const QStringList analyzer12{"12", "Pump, \"north\"\nhall", "Pump C", "3", "5", "", "", ""};
    QTest::newRow("DBGrid3") << "DBGrid3" << false << qint64(1)
                             << QList<QStringList>{kDbGrid3Titles} + kConverterRowsAfterRead;
    QTest::newRow("DBGrid4") << "DBGrid4" << false << qint64(1)
                             << QList<QStringList>{kDbGrid4Titles,
                                                   {"1", "00-1A-2B-00-00-01", "Boiler", "10.0.0.11", ""},
                                                   {"2", "00-1A-2B-00-00-02", "Pump, \"north\"\nhall", "10.0.0.12", ""},
                                                   {"3", "00-1A-2B-00-00-03", "Котельная №2", "10.0.0.13", ""},
                                                   {"4", "00-1A-2B-00-00-04", "泵站", "10.0.0.14", ""}};
    // Converter 2 is selected here as well, yet all three analyzers are expected, because the
    // limit is off.
    QTest::newRow("DBGrid2, all analyzers")
        << "DBGrid2" << false << qint64(2) << QList<QStringList>{kDbGrid2Titles, analyzer10, analyzer11, analyzer12};
    // Analyzers 11 and 12 are the two that refer to converter 2.
    QTest::newRow("DBGrid2, the selected converter's analyzers")
        << "DBGrid2" << true << qint64(2) << QList<QStringList>{kDbGrid2Titles, analyzer11, analyzer12};
}

void GridCommandsTest::exportWritesTheGridAsShown()
{
    QFETCH(QString, grid);
    QFETCH(bool, selectedConverterOnly);
    QFETCH(qint64, converter);
    QFETCH(QList<QStringList>, records);

    startToolAfterARead();
    if (selectedConverterOnly) {
        showPageOf(form().rSelected);
        QTest::mouseClick(form().rSelected, Qt::LeftButton, {}, QPoint(8, form().rSelected->height() / 2));
    }
    // Runs for every data row; DBGrid2 follows this selection only if the limit was switched on
    // above.
    clickRow(form().DBGrid4, rowOfId(form().DBGrid4, converter));
    QCOMPARE(exported(this->grid(grid)), records);
    QVERIFY(m_tool->messages.isEmpty());
}

void GridCommandsTest::exportStartsInTheFolderOfTheLastExport()
{
    startToolAfterARead();
    QTemporaryDir folder;
    SaveAnswers save;
    // One answer for two exports: the first is written, and the second finds the list empty and is
    // cancelled, but its proposed path is still recorded.
    save.answers = {folder.filePath(QStringLiteral("site 7.csv"))};
    form().DBGrid3->findChild<QAction*>(QStringLiteral("actExportCsv"))->trigger();
    form().DBGrid2->findChild<QAction*>(QStringLiteral("actExportCsv"))->trigger();

    QCOMPARE(save.asked.size(), 2);
    QCOMPARE(save.asked[0].first, kExportCaption);
    // Only the name is checked for the first proposal, since no export has set a folder yet.
    QCOMPARE(QFileInfo(save.asked[0].second).fileName(), QStringLiteral("converters.csv"));
    // The folder comes from the file just written, but the name does not: each grid proposes its
    // own, not "site 7.csv".
    QCOMPARE(save.asked[1].second, QDir(folder.path()).filePath(QStringLiteral("analyzers.csv")));
    QCOMPARE(folderContents(folder.path()), QStringList{"site 7.csv"});
}

void GridCommandsTest::anExportThatCannotBeWrittenIsReported_data()
{
    // The name is joined to the tool's folder by the test, and a %1 in the message stands for the
    // resulting path.
    QTest::addColumn<QString>("name"); // in the tool's working folder
    QTest::addColumn<QString>("message");

    QTest::newRow("a folder that does not exist") << "missing/converters.csv"
                                                  << "No such file or directory.";
    QTest::newRow("the name of a folder") << "exports"
                                          << "Filename refers to a directory.";
    QTest::newRow("the registry file") << "Data.db"
                                       << "%1 is the registry file; choose another file.";
    // "site" is a link to the tool's own folder, so this path is spelled differently but reaches
    // the same file. The refusal cannot rest on comparing path texts.
    QTest::newRow("the registry file through a link to its folder")
        << "site/Data.db"
        << "%1 is the registry file; choose another file.";
}

void GridCommandsTest::anExportThatCannotBeWrittenIsReported()
{
    QFETCH(QString, name);
    QFETCH(QString, message);

    startToolAfterARead();
    const QString folder = m_tool->folder();
    QVERIFY(QDir(folder).mkdir(QStringLiteral("exports")));
    QVERIFY(QFile::link(folder, QDir(folder).filePath(QStringLiteral("site"))));
    // Taken after the folder and the link are made, so any further entry comes from the export.
    const QStringList before = folderContents(folder);
    const QByteArray registry = fileBytes(m_tool->registryPath);
    SaveAnswers save;
    save.answers = {QDir(folder).filePath(name)};
    form().DBGrid3->findChild<QAction*>(QStringLiteral("actExportCsv"))->trigger();

    QCOMPARE(m_tool->messages.size(), 1);
    QCOMPARE(m_tool->messages[0].caption, kProgramTitle);
    // Only the messages about the registry file carry a placeholder. absoluteFilePath() does not
    // resolve links, so the path is expected as it was chosen, with "site" in it.
    QCOMPARE(m_tool->messages[0].text,
             message.contains(u'%')
                 ? message.arg(QDir::toNativeSeparators(QFileInfo(QDir(folder).filePath(name)).absoluteFilePath()))
                 : message);
    QCOMPARE(folderContents(folder), before);
    // folderContents() does not look into subfolders, so this one is checked separately.
    QVERIFY(QDir(QDir(folder).filePath(QStringLiteral("exports"))).isEmpty());
    QCOMPARE(fileBytes(m_tool->registryPath), registry);
    // The tool goes on: the next export is written.
    save.answers = {QDir(folder).filePath(QStringLiteral("exports/converters.csv"))};
    form().DBGrid3->findChild<QAction*>(QStringLiteral("actExportCsv"))->trigger();
    // One record of titles and four converters make five.
    QCOMPARE(readCsv(fileBytes(QDir(folder).filePath(QStringLiteral("exports/converters.csv")))).records.size(), 5);
}

void GridCommandsTest::theSaveDialogSavesOrCancels_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("Save") << true;
    QTest::newRow("Cancel") << false;
}

void GridCommandsTest::theSaveDialogSavesOrCancels()
{
    QFETCH(bool, save);

    startToolAfterARead();
    QTemporaryDir folder;
    QString caption;
    QString proposedName;
    // The lambda may refer to local variables because trigger() returns only after the dialog has
    // closed. No SaveAnswers is set up in this test, so the tool opens its real dialog.
    whenModalShown([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        caption = modal->windowTitle();
        // Any other modal window is closed, so that the comparisons below fail rather than the
        // test waiting for ever.
        if (!dialog) {
            modal->close();
            return;
        }
        // Read before selectFile() replaces the tool's proposal.
        proposedName = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        if (save) {
            dialog->setDirectory(folder.path());
            dialog->selectFile(QStringLiteral("site 7")); // the dialog adds ".csv"
            QTest::keyClick(dialog, Qt::Key_Return);
        } else {
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
    });
    form().DBGrid4->findChild<QAction*>(QStringLiteral("actExportCsv"))->trigger();

    QCOMPARE(caption, kExportCaption);
    QCOMPARE(proposedName, QStringLiteral("converters.csv"));
    // Saving adds the suffix to the typed name; cancelling leaves the folder empty.
    QCOMPARE(folderContents(folder.path()), save ? QStringList{"site 7.csv"} : QStringList{});
    if (save)
        QCOMPARE(readCsv(fileBytes(folder.filePath(QStringLiteral("site 7.csv")))).records.value(0), kDbGrid4Titles);
    QVERIFY(m_tool->messages.isEmpty());
}

void GridCommandsTest::nothingOfThisWritesToTheRegistryFile()
{
    startToolAfterARead();
    const QString registry = m_tool->registryPath;
    const QByteArray before = QCryptographicHash::hash(fileBytes(registry), QCryptographicHash::Sha256);
    // The time is kept besides the hash, because writing the same bytes again would leave the hash
    // unchanged.
    const QDateTime modified = QFileInfo(registry).lastModified();
    const QStringList folderBefore = folderContents(m_tool->folder());

    QTemporaryDir exports;
    SaveAnswers save;
    for (QTableView* grid : {form().DBGrid3, form().DBGrid4, form().DBGrid2}) {
        clickRow(grid, 1);
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
        QVERIFY(!QGuiApplication::clipboard()->text().isEmpty());
        // One answer for each attempt below: a new file, the registry file itself, and an empty
        // path.
        save.answers = {exports.filePath(grid->objectName() + ".csv"), registry, QString()};
        for (int attempt = 0; attempt < 3; ++attempt) // written, refused, cancelled
            grid->findChild<QAction*>(QStringLiteral("actExportCsv"))->trigger();
    }
    // Three files for nine attempts: the refused and the cancelled ones leave nothing behind.
    QCOMPARE(folderContents(exports.path()), (QStringList{"DBGrid2.csv", "DBGrid3.csv", "DBGrid4.csv"}));
    QCOMPARE(m_tool->messages.size(), 3); // the registry file refused, once per grid

    QCOMPARE(QCryptographicHash::hash(fileBytes(registry), QCryptographicHash::Sha256), before);
    QCOMPARE(QFileInfo(registry).lastModified(), modified);
    QCOMPARE(folderContents(m_tool->folder()), folderBefore);
    // The tool is stopped and all file checks are done before the query opens the registry, so
    // that opening it cannot disturb them.
    m_tool->stop();
    QCOMPARE(queryRows(registry, "select DeviceNameReg from converter where ID = 1").value(0).value(0),
             QVariant(QStringLiteral("Boiler")));
}

QTEST_MAIN(GridCommandsTest)
#include "GridCommandsTest.moc"
