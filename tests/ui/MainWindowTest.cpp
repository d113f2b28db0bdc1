// The main window with the whole tool in the test's process, in an empty network namespace
// of its own: the grids on the registry views, freezing, the analyzer filter, deleting from
// a grid, the keyboard and the window's frame.

#include "ToolFixture.h"

#include "AnalyzerView.h"
#include "ConverterView.h"
#include "data.h"
#include "uMain.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QProxyStyle>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>
#include <QTabBar>
#include <QTimer>
#include <QWheelEvent>

#include <functional>
#include <map>
#include <memory>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

// Registry order (ID) and MAC order differ: by MacAddress the rows are 2, 3, 1, 4.
const QString kConverters = QStringLiteral(
    "INSERT INTO converter (ID, MacAddress, DeviceNameReg, IPAddressReg, MODBUSParReg, PortReg) VALUES "
    "(1, '00-1A-2B-00-00-03', 'Boiler', '10.0.0.11', '9.600,8,N,1', 4001),"
    "(2, '00-1A-2B-00-00-01', 'Pump', '10.0.0.12', '19.200,8,N,1', 10001),"
    "(3, '00-1A-2B-00-00-02', 'Chiller', '10.0.0.13', '9.600,8,E,1', 502),"
    "(4, '00-1A-2B-00-00-04', 'Fan', '10.0.0.14', '9.600,8,N,2', NULL);");

// Converters 1 and 3 have analyzers; analyzer 13 hangs on a converter the file does not hold.
const QString kAnalyzers = QStringLiteral(
    "INSERT INTO analyzer (ID, ConverterID, AnalyzerName, MODBUSNo, CTRFReg, CTRFAct, Description) VALUES "
    "(10, 1, 'Boiler A', 1, '5', NULL, 'Main feed'),"
    "(11, 1, 'Boiler B', 2, '5', NULL, 'Burner'),"
    "(12, 3, 'Chiller A', 1, '10', NULL, 'Compressor'),"
    "(13, 99, 'Orphan', 7, '1', NULL, 'Left over');");

// Serves two checks: the main window's title, and the caption of the box in which the tool reports
// an error. The delete question has a caption of its own, "Confirm".
const QString kProgramTitle = QStringLiteral("Ostrik Device Manager");

// What a test row does with the delete question. NoAnswer means that no answer is prepared at all,
// and the tests expect that to keep the rows, as AnswerCancel does. The data tables carry the
// values as int, so they are cast when stored and compared as int.
enum Answer { NoAnswer, AnswerCancel, AnswerOk };

// Tells the form's controls from the helper widgets Qt puts inside them. Those have no object name
// or one that starts with "qt_", such as "qt_scrollarea_viewport" inside a grid.
bool isToolkitMade(const QWidget* widget)
{
    return widget->objectName().isEmpty() || widget->objectName().startsWith(QLatin1String("qt_"));
}

// The form's control that holds the focus (the tab bar counts as its page control).
QString focusedControl()
{
    QWidget* focus = QApplication::focusWidget();
    while (focus && isToolkitMade(focus))
        focus = focus->parentWidget();
    return focus ? focus->objectName() : QStringLiteral("<none>");
}

// Finds a column by the name in the model's own header data, such as "DeviceNameReg". The grid
// paints another title over it ("Dev.Name Reg."), so the names used here and the titles in the
// painting test are not interchangeable. The result is the model's column number, -1 for an
// unknown name.
int columnNamed(const QTableView* grid, const QString& name)
{
    for (int column = 0; column < grid->model()->columnCount(); ++column) {
        if (grid->model()->headerData(column, Qt::Horizontal).toString() == name)
            return column;
    }
    return -1;
}

// Reads one column from the model, top row first, so it covers rows that are scrolled out of sight
// too. It shows what the grid was given, not how it is painted; paintedTitlesAndRow() checks the
// latter.
QStringList columnTexts(const QTableView* grid, const QString& name)
{
    QStringList texts;
    for (int row = 0; row < grid->model()->rowCount(); ++row)
        texts.append(grid->model()->index(row, columnNamed(grid, name)).data().toString());
    return texts;
}

// The IDs in the order of the grid's model, which during a freeze differs from the order of the
// live view. EditRole is read so that the number comes as a value and not as text made for
// display.
QList<qint64> shownIds(const QTableView* grid)
{
    QList<qint64> ids;
    for (int row = 0; row < grid->model()->rowCount(); ++row)
        ids.append(grid->model()->index(row, columnNamed(grid, QStringLiteral("ID"))).data(Qt::EditRole).toLongLong());
    return ids;
}

// Translates an ID into the row that clickRow() needs. It depends on the order at the moment of
// the call, so look the row up again after the view was re-ordered or frozen. An ID that is not
// shown gives -1.
int rowOfId(const QTableView* grid, qint64 id)
{
    return int(shownIds(grid).indexOf(id));
}

// The row the grid shows selected and current; -1 for none, -2 when the selection and
// the current cell disagree.
int selectedRow(const QTableView* grid)
{
    // Selection and current cell are kept separately by Qt and can drift apart. One selected row 2
    // with the current cell in row 2 gives 2; two selected rows, or row 2 selected with the
    // current cell in row 3, give -2, which no expected value matches.
    const QModelIndexList rows = grid->selectionModel()->selectedRows();
    const int current = grid->selectionModel()->currentIndex().row();
    if (rows.isEmpty())
        return current < 0 ? -1 : -2;
    return rows.size() == 1 && rows.first().row() == current ? current : -2;
}

// The ID of the row the grid shows selected; -1 for none.
qint64 selectedId(const QTableView* grid)
{
    // A negative result of selectedRow() is passed on as it is, so a selection that disagrees with
    // the current cell shows up as -2 here as well and cannot be taken for an ID.
    const int row = selectedRow(grid);
    return row < 0 ? row : shownIds(grid).value(row);
}

// Notes every title and cell text as the grid paints it.
class PaintedTexts : public QProxyStyle
{
public:
    // Records the text at the last step before it reaches the screen, after the delegate has
    // formatted it, and then lets the base style paint as usual. The casts give null for options
    // of another type, so the other elements pass through unrecorded.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
            header && element == CE_Header && header->orientation == Qt::Horizontal)
            titles[header->section] = header->text;
        if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option);
            item && element == CE_ItemViewItem)
            cells[{item->index.row(), item->index.column()}] = item->text;
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    // Mutable because drawControl() is const. Titles are keyed by logical section and cells by
    // model row and column, so moved columns do not change the keys.
    mutable std::map<int, QString> titles;
    mutable std::map<std::pair<int, int>, QString> cells;
};

// The titles and one row's cells as painted, in the order the grid shows its columns.
std::pair<QStringList, QStringList> paintedTitlesAndRow(QTableView* grid, int row)
{
    PaintedTexts recorder;
    // A widget's style does not pass to its children, so the header needs the recorder as well as
    // the grid. setStyle() takes no ownership: both must be set back before the recorder goes out
    // of scope, or the widgets would keep a dangling pointer.
    grid->setStyle(&recorder);
    grid->horizontalHeader()->setStyle(&recorder);
    // Paints the grid and its children into a pixmap before it returns, so the recorder's maps are
    // filled from here on. A row or column outside the visible part is not painted and has no
    // entry.
    grid->grab();
    grid->horizontalHeader()->setStyle(nullptr);
    grid->setStyle(nullptr);

    const QHeaderView* header = grid->horizontalHeader();
    QStringList titles;
    QStringList cells;
    for (int position = 0; position < header->count(); ++position) {
        // The loop runs over positions on screen, while the recorder's keys are logical sections;
        // this step joins the two, so the lists come out in the order a user sees.
        const int logical = header->logicalIndex(position);
        if (header->isSectionHidden(logical))
            continue;
        const auto title = recorder.titles.find(logical);
        const auto cell = recorder.cells.find({row, logical});
        // A cell without an entry gets a marker of its own, because an empty text is a valid
        // result: converter 4 is expected to show "" for its null port. Without the marker a
        // column that was cut off could pass as an empty one.
        titles.append(title == recorder.titles.end() ? QStringLiteral("<unpainted>") : title->second);
        cells.append(cell == recorder.cells.end() ? QStringLiteral("<unpainted>") : cell->second);
    }
    return {titles, cells};
}

// Reads the registry file itself, past the views, to prove what was really stored. Sorting by ID
// makes the result comparable with the expected lists whatever order the grids had. The table name
// is pasted into the statement, so pass just fixed names.
QList<qint64> idsInFile(const QString& registryPath, const char* table)
{
    QList<qint64> ids;
    for (const QVariantList& row : queryRows(registryPath, QStringLiteral("select ID from %1 order by ID").arg(table)))
        ids.append(row.first().toLongLong());
    return ids;
}

// What whenModalAppears() saw. Its timer writes through a plain pointer, so the struct must
// outlive the wait. Both texts stay empty if no window came, and `text` also stays empty when the
// window is not a message box.
struct SeenWindow
{
    QString caption;
    QString text; // a message box's text
};

// Waits for the next modal window, notes it and lets `answer` close it.
void whenModalAppears(SeenWindow* seen, std::function<void(QWidget*)> answer)
{
    // A timer is needed because the key click that opens a modal window does not return until that
    // window is closed. The window runs an event loop of its own, in which the timer fires, so the
    // wait must be set up before the key is sent.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, seen, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        // Stopped before the answer is given, as the answer may itself let events run and the
        // timer would then answer twice. The timer is deleted later and not at once because this
        // code runs inside its own signal.
        poll->stop();
        poll->deleteLater();
        // Noted before answer() is called, since that call closes the window.
        seen->caption = modal->windowTitle();
        if (const auto* box = qobject_cast<QMessageBox*>(modal))
            seen->text = box->text();
        answer(modal);
    });
    poll->start(10);
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data fills the table for
// the slot of the same name, which then runs once per row. Each run starts a tool of its own
// through startTool() and cleanup() ends it, so no run depends on another one's registry.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void windowHasAFixedSizeAndNoMaximizeButton();
    void gridsShowTheirTitlesAndCellsInOrder_data();
    void gridsShowTheirTitlesAndCellsInOrder();
    void converterGridsShareTheViewsRowsAndCurrentRow();
    void scanWindowFreezesTheGridsUntilItCloses();
    void keysInAFrozenGridMoveTheViewByRowId();
    void analyzerFilter_data();
    void analyzerFilter();
    void ctrlDeleteAsksAndDeletes_data();
    void ctrlDeleteAsksAndDeletes();
    void ctrlDeleteInTheRealBox_data();
    void ctrlDeleteInTheRealBox();
    void ctrlDeleteWithoutCurrentRowAsksNothing_data();
    void ctrlDeleteWithoutCurrentRowAsksNothing();
    void tabLeavesAGridForTheNextControl_data();
    void tabLeavesAGridForTheNextControl();
    void tabVisitsEachPagesControlsInOrder_data();
    void tabVisitsEachPagesControlsInOrder();
    void commandsWorkFromTheKeyboard();
    void ctrlDeleteOnTheKeypadAsksToo();
    void typedLocalAddressIsUsedNotAdded();

private:
    // Must come first in a test: the accessors below go through m_tool without checking it. The
    // SQL is handed to the fixture as the content of a fresh registry; an empty string gives grids
    // without rows.
    bool startTool(const QString& sql);
    TfMain& window() { return *m_tool->program->fMain(); }
    MainForm form() { return MainForm(window()); }
    ToolState& toolState() { return m_tool->program->toolState(); }
    ConverterView& converters() { return m_tool->program->dm().converters(); }
    AnalyzerView& analyzers() { return m_tool->program->dm().analyzers(); }
    // Looks the grid up by its object name, as the data tables hold names. An unknown name gives
    // null.
    QTableView* grid(const QString& name) { return window().findChild<QTableView*>(name); }
    void showPageOf(QWidget* control);
    void clickRow(QTableView* grid, int row);
    void clickFilter(QRadioButton* button);

    // Set by startTool() and emptied by cleanup(). References from window(), converters() and the
    // like are valid just as long as it holds the tool.
    std::unique_ptr<ToolFixture> m_tool;
};

void MainWindowTest::initTestCase()
{
    // When this fails, Qt Test runs none of the test functions.
    QVERIFY2(bringLoopbackUp(), "must run in a network namespace of its own (unshare -n)");
    // A locale that groups digits, as most desktops' do: numbers must still show bare.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// Qt Test calls this after each test function and after each data row, also when a check failed
// and the function returned early. The next startTool() therefore finds no tool still running.
void MainWindowTest::cleanup()
{
    m_tool.reset();
}

bool MainWindowTest::startTool(const QString& sql)
{
    // The new fixture is built before the assignment destroys an old one, so two would overlap for
    // a moment if m_tool were still set; cleanup() has emptied it by then.
    m_tool = std::make_unique<ToolFixture>(ToolFixture::Registry::Fresh, sql);
    // A message box shown during the start counts as a failure too. So a test can count
    // m_tool->messages from zero afterwards.
    if (m_tool->start() != 0 || !m_tool->messages.isEmpty())
        return false;
    window().activateWindow();
    // QApplication::focusWidget() gives null while no window of the program is active, so the
    // focus and keyboard checks need the window active before they begin.
    return QTest::qWaitForWindowActive(&window());
}

// Brings the page that contains the control to the front, since a control on a hidden page cannot
// be clicked or painted as a user sees it. If no page contains the control, the current page
// stays.
void MainWindowTest::showPageOf(QWidget* control)
{
    for (int page = 0; page < form().PageControl1->count(); ++page) {
        if (form().PageControl1->widget(page)->isAncestorOf(control))
            form().PageControl1->setCurrentIndex(page);
    }
}

void MainWindowTest::clickRow(QTableView* grid, int row)
{
    showPageOf(grid);
    const QModelIndex cell = grid->model()->index(row, columnNamed(grid, QStringLiteral("ID")));
    // Scrolling comes first because visualRect() is relative to the visible part. The click then
    // goes to the viewport, the child widget that receives an item view's mouse events and to
    // which those coordinates belong.
    grid->scrollTo(cell);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
}

void MainWindowTest::clickFilter(QRadioButton* button)
{
    showPageOf(button);
    // A radio button reacts just on its indicator and label, not on the blank space to their
    // right. A point 8 pixels from the left edge hits the indicator even when the button is much
    // wider than its text.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

void MainWindowTest::windowHasAFixedSizeAndNoMaximizeButton()
{
    QVERIFY(startTool(kConverters));
    QCOMPARE(window().windowTitle(), kProgramTitle);
    QCOMPARE(window().size(), QSize(1160, 686));
    // Equal minimum and maximum sizes are what fixes the size: QWidget clamps a resize to them, so
    // the request for 1400 by 800 further down leaves 1160 by 686.
    QCOMPARE(window().minimumSize(), QSize(1160, 686));
    QCOMPARE(window().maximumSize(), QSize(1160, 686));
    const Qt::WindowFlags flags = window().windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    window().resize(1400, 800);
    QCOMPARE(window().size(), QSize(1160, 686));
}

// Titles and cells are matched by position, so a row's two lists must have the same length and
// order. The titles are the painted ones, not the model's column names.
void MainWindowTest::gridsShowTheirTitlesAndCellsInOrder_data()
{
    QTest::addColumn<QString>("grid");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("cells");

    const QStringList converterTitles{"ID",           "Mac Address",  "Dev.Name Reg.", "Dev.Name Act.",
                                      "IP Addr.Reg.", "IP Addr.Act.", "DHCP",          "Param.Reg.",
                                      "Param.Act.",   "Port R.",      "Port A.",       "Status"};
    const QStringList analyzerTitles{"ID",      "Converter", "Analyzer",    "MODBUS#",
                                     "CTRF R.", "CTRF A.",   "Description", "Status"};
    QTest::newRow("DBGrid3, a converter that was read")
        << "DBGrid3" << qint64(2) << converterTitles
        << QStringList{"2", "00-1A-2B-00-00-01", "Pump",         "PUMP-2", "10.0.0.12", "10.0.0.102",
                       "1", "19.200,8,N,1",      "19.200,8,N,1", "10001",  "10001",     "Connected"};
    // Converter 4 was inserted with a NULL port and without any of the values a device reports, so
    // those cells must be blank and not "0" or "NULL".
    QTest::newRow("DBGrid3, nulls show empty")
        << "DBGrid3" << qint64(4) << converterTitles
        << QStringList{"4", "00-1A-2B-00-00-04", "Fan", "", "10.0.0.14", "", "", "9.600,8,N,2", "", "", "", ""};
    QTest::newRow("DBGrid4") << "DBGrid4" << qint64(2)
                             << QStringList{"ID", "Mac Address", "Dev.Name Reg.", "IP Addr.Reg.", "Analyzer #"}
                             << QStringList{"2", "00-1A-2B-00-00-01", "Pump", "10.0.0.12", ""};
    // The Converter column shows a name found through the analyzer's ConverterID: analyzer 10
    // points to converter 1, "Boiler". Analyzer 13 in the next row points to ID 99, for which
    // there is no row, so its cell stays blank.
    QTest::newRow("DBGrid2") << "DBGrid2" << qint64(10) << analyzerTitles
                             << QStringList{"10", "Boiler", "Boiler A", "1", "5", "", "Main feed", ""};
    QTest::newRow("DBGrid2, converter not in the file")
        << "DBGrid2" << qint64(13) << analyzerTitles << QStringList{"13", "", "Orphan", "7", "1", "", "Left over", ""};
}

void MainWindowTest::gridsShowTheirTitlesAndCellsInOrder()
{
    QFETCH(QString, grid);
    QFETCH(qint64, id);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, cells);

    QVERIFY(startTool(kConverters + kAnalyzers));
    // What a configuration read stores.
    converters().editAndStoreById(2,
                                  {{ConverterColumn::DeviceNameAct, "PUMP-2"},
                                   {ConverterColumn::IPAddressAct, "10.0.0.102"},
                                   {ConverterColumn::DHCPAct, 1},
                                   {ConverterColumn::MODBUSParAct, "19.200,8,N,1"},
                                   {ConverterColumn::PortAct, 10001},
                                   {ConverterColumn::Status, "Connected"}});
    // The fetched variable `grid` hides the member function of the same name, hence this->. The
    // page is shown before painting so that the grid has its proper layout.
    QTableView* shown = this->grid(grid);
    showPageOf(shown);
    // With the US locale set in initTestCase() a plain conversion for display would turn port
    // 10001 into "10,001". The comparison of painted text catches that; one of model values would
    // not.
    const auto [paintedTitles, paintedCells] = paintedTitlesAndRow(shown, rowOfId(shown, id));
    QCOMPARE(paintedTitles, titles);
    QCOMPARE(paintedCells, cells);
}

void MainWindowTest::converterGridsShareTheViewsRowsAndCurrentRow()
{
    QVERIFY(startTool(kConverters));
    QTableView* grid3 = form().DBGrid3;
    QTableView* grid4 = form().DBGrid4;
    // One model serves both grids, so rows and order are shared by construction. The current row
    // is not: each grid has a selection that must follow the view, which is what the rest of the
    // test checks from both sides.
    QCOMPARE(grid3->model(), grid4->model());
    QCOMPARE(shownIds(grid3), (QList<qint64>{1, 2, 3, 4}));
    QCOMPARE(selectedRow(grid3), 0);
    QCOMPARE(selectedRow(grid4), 0);

    clickRow(grid3, 2);
    QCOMPARE(converters().currentId(), 3);
    QCOMPARE(selectedRow(grid4), 2);

    QTest::keyClick(grid3, Qt::Key_Down);
    QCOMPARE(converters().currentId(), 4);
    QCOMPARE(selectedRow(grid3), 3);
    QCOMPARE(selectedRow(grid4), 3);

    // The view moves and re-orders: both grids show its order and its current row.
    QVERIFY(converters().lookUpByMac(QStringLiteral("00-1A-2B-00-00-02")));
    // MAC ...02 belongs to converter 3. The look-up sorts by MAC, giving 2, 3, 1, 4, and converter
    // 3 moves from row 2 to row 1. Comparing IDs instead of rows shows that the selection went
    // with the record.
    QCOMPARE(shownIds(grid3), (QList<qint64>{2, 3, 1, 4}));
    QCOMPARE(shownIds(grid4), (QList<qint64>{2, 3, 1, 4}));
    QCOMPARE(selectedId(grid3), 3);
    QCOMPARE(selectedId(grid4), 3);

    clickRow(grid4, 3);
    QCOMPARE(converters().currentId(), 4);
    QCOMPARE(selectedId(grid3), 4);

    // Up from row 3 goes to row 2, which in MAC order is converter 1. In ID order the same key
    // would have led to converter 3.
    QTest::keyClick(grid4, Qt::Key_Up);
    QCOMPARE(converters().currentId(), 1);
    QCOMPARE(selectedId(grid3), 1);

    const QPoint inside = grid4->viewport()->rect().center();
    // An angle delta of 120 is one notch of a usual mouse wheel, turned away from the user. It
    // moves the current row up by one, from converter 1 in row 2 to converter 3 in row 1, instead
    // of just scrolling.
    QWheelEvent notchUp(inside, grid4->viewport()->mapToGlobal(inside), {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid4->viewport(), &notchUp);
    QCOMPARE(converters().currentId(), 3);
    QCOMPARE(selectedId(grid3), 3);
    QCOMPARE(selectedId(grid4), 3);
}

void MainWindowTest::scanWindowFreezesTheGridsUntilItCloses()
{
    QVERIFY(startTool(kConverters));
    QTableView* grid3 = form().DBGrid3;
    // The address is put in before the click, so the scan works on the loopback interface.
    form().eHostIP->setEditText(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(form().bScanCon, Qt::LeftButton);
    QCOMPARE(toolState().state(), ToolState::State::Scanning);

    // Two replies: a device the registry does not know, and converter 1 under a new name.
    const auto reply = [](const QByteArray& name, const QByteArray& mac) {
        // Builds a reply of 25 bytes: the name filled up with zeros to 15, the MAC as 6 raw bytes,
        // then 4 zeros. "NEW-ONE" has 7 characters and gets 8 zeros. A name longer than 15 would
        // get no filling and push the MAC out of its place.
        return name + QByteArray(15 - name.size(), '\0') + QByteArray::fromHex(mac) + QByteArray(4, '\0');
    };
    // The replies go straight to the handler that takes the sender's address and the data, so the
    // test needs no device and no waiting for packets.
    toolState().UDPServerUDPRead(QStringLiteral("10.0.0.50"), reply("NEW-ONE", "001A2B000009"));
    toolState().UDPServerUDPRead(QStringLiteral("10.0.0.11"), reply("BOILER-NOW", "001A2B000003"));
    // The live view has already taken in the unknown device and been sorted by MAC, while the
    // grids below still show four rows in ID order with no reported names. That gap between view
    // and grid is the freeze.
    QCOMPARE(converters().rowCount(), 5);
    QCOMPARE(converters().orderColumn(), std::optional(ConverterColumn::MacAddress));

    QCOMPARE(shownIds(grid3), (QList<qint64>{1, 2, 3, 4}));
    QCOMPARE(columnTexts(grid3, "DeviceNameAct"), (QStringList{"", "", "", ""}));
    QCOMPARE(shownIds(form().DBGrid4), (QList<qint64>{1, 2, 3, 4}));

    // A click still moves the view, to the live row of the clicked row's ID.
    clickRow(grid3, 1);
    // The frozen row 1 is converter 2, but live row 1, sorted by MAC, is converter 3. Had the
    // click passed on the row number instead of the ID, the view would now stand on 3.
    QCOMPARE(converters().currentId(), 2);
    QCOMPARE(selectedId(grid3), 2);

    // Called directly instead of waiting for the time to run out. It ends the scan, puts the view
    // back in ID order and lets the grids catch up, so the new device appears as ID 5 at the end
    // and the selection is still on ID 2.
    toolState().tWaitTimer(); // the scan window closes
    QCOMPARE(toolState().state(), ToolState::State::Idle);
    QCOMPARE(shownIds(grid3), (QList<qint64>{1, 2, 3, 4, 5}));
    QCOMPARE(columnTexts(grid3, "DeviceNameAct"), (QStringList{"BOILER-NOW", "", "", "", "NEW-ONE"}));
    QCOMPARE(columnTexts(grid3, "IPAddressAct"), (QStringList{"10.0.0.11", "", "", "", "10.0.0.50"}));
    QCOMPARE(selectedId(grid3), 2);
    QCOMPARE(selectedId(form().DBGrid4), 2);
    QVERIFY(m_tool->messages.isEmpty());
}

void MainWindowTest::keysInAFrozenGridMoveTheViewByRowId()
{
    QVERIFY(startTool(kConverters + kAnalyzers));
    QTableView* grid4 = form().DBGrid4;
    clickFilter(form().rSelected);
    QCOMPARE(columnTexts(form().DBGrid2, "AnalyzerName"), (QStringList{"Boiler A", "Boiler B"}));

    // From here the grids keep the rows they show. The re-ordering and the new name go into the
    // live view and must stay invisible until unfreeze().
    converters().freeze();
    converters().orderBy(ConverterColumn::MacAddress); // live rows: 2, 3, 1, 4
    converters().editAndStoreById(3, {{ConverterColumn::DeviceNameReg, "Chiller 2"}});
    QCOMPARE(shownIds(grid4), (QList<qint64>{1, 2, 3, 4}));
    QCOMPARE(columnTexts(grid4, "DeviceNameReg"), (QStringList{"Boiler", "Pump", "Chiller", "Fan"}));

    grid4->setFocus();
    QTest::keyClick(grid4, Qt::Key_Down);
    QTest::keyClick(grid4, Qt::Key_Down);
    // Two steps down the frozen rows 1, 2, 3, 4 lead from ID 1 to ID 3 in row 2. In the live order
    // 2, 3, 1, 4 the same converter is in row 1, so currentRow() differs from the grid's row while
    // the IDs agree.
    QCOMPARE(selectedId(grid4), 3);
    QCOMPARE(converters().currentId(), 3);
    QCOMPARE(converters().currentRow(), 1);
    // The analyzer grid waits for the converter view.
    QCOMPARE(columnTexts(form().DBGrid2, "AnalyzerName"), (QStringList{"Boiler A", "Boiler B"}));

    // Three things become visible at once: the MAC order, the new name "Chiller 2", and the
    // analyzers of converter 3, which the analyzer grid had held back. The selection lands on row
    // 1 because it follows the ID.
    converters().unfreeze();
    QCOMPARE(shownIds(grid4), (QList<qint64>{2, 3, 1, 4}));
    QCOMPARE(columnTexts(grid4, "DeviceNameReg"), (QStringList{"Pump", "Chiller 2", "Boiler", "Fan"}));
    QCOMPARE(selectedRow(grid4), 1);
    QCOMPARE(selectedRow(form().DBGrid3), 1);
    QCOMPARE(columnTexts(form().DBGrid2, "AnalyzerName"), QStringList{"Chiller A"});
    QCOMPARE(selectedRow(form().DBGrid2), 0);
}

// The test first selects analyzer row 2, so an expected 2 means the selection was left alone, 0
// that the analyzers were loaded anew and start at the first row, and -1 that no row is shown.
void MainWindowTest::analyzerFilter_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("filterClicks");
    QTest::addColumn<qint64>("clickedConverter"); // -1: none clicked
    QTest::addColumn<QStringList>("analyzerNames");
    QTest::addColumn<QStringList>("converterCells");
    QTest::addColumn<int>("selectedAnalyzerRow"); // the grid's selection starts on row 2

    const QStringList everyName{"Boiler A", "Boiler B", "Chiller A", "Orphan"};
    const QStringList everyConverter{"Boiler", "Boiler", "Chiller", ""};
    QTest::newRow("Selected Converter shows the current converter's analyzers")
        << kConverters + kAnalyzers << QStringList{"rSelected"} << qint64(-1) << QStringList{"Boiler A", "Boiler B"}
        << QStringList{"Boiler", "Boiler"} << 0;
    QTest::newRow("Selected Converter follows a click on another converter")
        << kConverters + kAnalyzers << QStringList{"rSelected"} << qint64(3) << QStringList{"Chiller A"}
        << QStringList{"Chiller"} << 0;
    QTest::newRow("Selected Converter on a converter without analyzers")
        << kConverters + kAnalyzers << QStringList{"rSelected"} << qint64(2) << QStringList() << QStringList() << -1;
    QTest::newRow("All: a converter click changes nothing")
        << kConverters + kAnalyzers << QStringList{"rAll"} << qint64(3) << everyName << everyConverter << 2;
    // The expected row is 0 and not 2: the first click, on rSelected, already moved the selection
    // to the first analyzer of converter 1, and going back to rAll keeps that analyzer. The later
    // click on converter 4 changes nothing.
    QTest::newRow("back to All shows every analyzer again")
        << kConverters + kAnalyzers << QStringList{"rSelected", "rAll"} << qint64(4) << everyName << everyConverter
        << 0;
    // Without converter rows there is no current converter, so the filter leaves nothing, although
    // the analyzers exist. With rAll in the next row they appear, with blank converter names.
    QTest::newRow("Selected Converter without converter rows")
        << kAnalyzers << QStringList{"rSelected"} << qint64(-1) << QStringList() << QStringList() << -1;
    QTest::newRow("All without converter rows")
        << kAnalyzers << QStringList{"rAll"} << qint64(-1) << everyName << QStringList{"", "", "", ""} << 2;
}

void MainWindowTest::analyzerFilter()
{
    QFETCH(QString, sql);
    QFETCH(QStringList, filterClicks);
    QFETCH(qint64, clickedConverter);
    QFETCH(QStringList, analyzerNames);
    QFETCH(QStringList, converterCells);
    QFETCH(int, selectedAnalyzerRow);

    QVERIFY(startTool(sql));
    QTableView* analyzerGrid = form().DBGrid2;
    // Moves the selection off the first row, so that a selection that was reset can be told from
    // one that was kept.
    clickRow(analyzerGrid, 2);
    QCOMPARE(selectedRow(analyzerGrid), 2);
    for (const QString& button : filterClicks)
        clickFilter(window().findChild<QRadioButton*>(button));
    QCOMPARE(analyzers().mode(),
             filterClicks.last() == "rAll" ? AnalyzerView::Mode::AllAnalyzers : AnalyzerView::Mode::SelectedConverter);
    // The row is looked up in DBGrid4 after the filter clicks. With -1 nothing is clicked and the
    // converter that was current at the start stays current.
    if (clickedConverter >= 0)
        clickRow(form().DBGrid4, rowOfId(form().DBGrid4, clickedConverter));

    QCOMPARE(columnTexts(analyzerGrid, "AnalyzerName"), analyzerNames);
    QCOMPARE(columnTexts(analyzerGrid, "DeviceNameReg"), converterCells);
    QCOMPARE(selectedRow(analyzerGrid), selectedAnalyzerRow);
    QCOMPARE(analyzers().currentRow(), selectedAnalyzerRow);
    QVERIFY(m_tool->messages.isEmpty());
}

// The rows cover a normal delete, the last row, a refused delete, both ways of declining, and a
// delete while the grids are frozen. The lists of what is left are checked in the grids and again
// in the file.
void MainWindowTest::ctrlDeleteAsksAndDeletes_data()
{
    QTest::addColumn<QString>("grid");
    QTest::addColumn<qint64>("deletedId");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QList<qint64>>("convertersLeft");
    QTest::addColumn<QList<qint64>>("analyzersLeft");
    QTest::addColumn<qint64>("currentAfter"); // ID of the grid's selected row
    QTest::addColumn<QString>("error");       // shown in the standard box, or empty
    // While the grids are frozen (as during a scan or poll), the converter whose row is
    // clicked is highlighted; then a reply's look-up of this MAC moves the view's current
    // row elsewhere. Empty: not frozen.
    QTest::addColumn<QString>("lookedUpWhileFrozen");

    const QList<qint64> allConverters{1, 2, 3, 4};
    const QList<qint64> allAnalyzers{10, 11, 12, 13};
    QTest::newRow("DBGrid3, OK: the following row becomes current")
        << "DBGrid3" << qint64(2) << int(AnswerOk) << QList<qint64>{1, 3, 4} << allAnalyzers << qint64(3) << QString()
        << QString();
    QTest::newRow("DBGrid4, OK on the last row: the new last row becomes current")
        << "DBGrid4" << qint64(4) << int(AnswerOk) << QList<qint64>{1, 2, 3} << allAnalyzers << qint64(3) << QString()
        << QString();
    QTest::newRow("DBGrid3, Cancel keeps everything") << "DBGrid3" << qint64(2) << int(AnswerCancel) << allConverters
                                                      << allAnalyzers << qint64(2) << QString() << QString();
    QTest::newRow("DBGrid4, no answer keeps everything") << "DBGrid4" << qint64(4) << int(NoAnswer) << allConverters
                                                         << allAnalyzers << qint64(4) << QString() << QString();
    // Converter 1 still has analyzers 10 and 11, so the database refuses the delete. The error box
    // comes as a second message after the question, and the row stays current.
    QTest::newRow("DBGrid3, OK on a converter with analyzers: the file refuses")
        << "DBGrid3" << qint64(1) << int(AnswerOk) << allConverters << allAnalyzers << qint64(1)
        << "FOREIGN KEY constraint failed." << QString();
    QTest::newRow("DBGrid2, OK deletes the analyzer row, not its converter")
        << "DBGrid2" << qint64(12) << int(AnswerOk) << allConverters << QList<qint64>{10, 11, 13} << qint64(13)
        << QString() << QString();
    QTest::newRow("DBGrid2, Cancel keeps everything") << "DBGrid2" << qint64(12) << int(AnswerCancel) << allConverters
                                                      << allAnalyzers << qint64(12) << QString() << QString();
    QTest::newRow("DBGrid3 frozen, OK deletes the highlighted converter, not the one looked up")
        << "DBGrid3" << qint64(2) << int(AnswerOk) << QList<qint64>{1, 3, 4} << allAnalyzers << qint64(3) << QString()
        << "00-1A-2B-00-00-04";
    // MAC ...01 is converter 2, so the look-up sorts the live rows as 2, 3, 1, 4. Converter 4 is
    // the last of them, and deleting it makes converter 1 current. In ID order, as in the row
    // without a freeze above, it would have been 3.
    QTest::newRow("DBGrid4 frozen, OK deletes the highlighted converter, not the one looked up")
        << "DBGrid4" << qint64(4) << int(AnswerOk) << QList<qint64>{1, 2, 3} << allAnalyzers << qint64(1) << QString()
        << "00-1A-2B-00-00-01";
}

void MainWindowTest::ctrlDeleteAsksAndDeletes()
{
    QFETCH(QString, grid);
    QFETCH(qint64, deletedId);
    QFETCH(int, answer);
    QFETCH(QList<qint64>, convertersLeft);
    QFETCH(QList<qint64>, analyzersLeft);
    QFETCH(qint64, currentAfter);
    QFETCH(QString, error);
    QFETCH(QString, lookedUpWhileFrozen);

    QVERIFY(startTool(kConverters + kAnalyzers));
    QTableView* target = this->grid(grid);
    const bool analyzerGrid = target == form().DBGrid2;
    const bool frozen = !lookedUpWhileFrozen.isEmpty();
    // The order matters: freeze first, then click, then look up. The click then highlights the row
    // to delete, and the look-up moves the view's current row without the grid showing it, so the
    // two point to different converters when the key comes.
    if (frozen)
        converters().freeze();
    clickRow(target, rowOfId(target, deletedId));
    if (frozen)
        QVERIFY(converters().lookUpByMac(lookedUpWhileFrozen));
    // The answer must be ready before the key is sent, since the question is asked and answered
    // while the key is handled.
    if (answer != NoAnswer)
        MessageBoxHook::setNextConfirmAnswer(answer == AnswerOk);
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Delete, Qt::ControlModifier);
    if (frozen) {
        // As when the scan window closes.
        converters().orderBy(ConverterColumn::ID);
        converters().unfreeze();
    }

    // Exactly one question, plus one error box where the file refuses. A second question or an
    // unexpected error changes the count.
    QCOMPARE(m_tool->messages.size(), error.isEmpty() ? 1 : 2);
    QCOMPARE(m_tool->messages[0].caption, QStringLiteral("Confirm"));
    QCOMPARE(m_tool->messages[0].text, QStringLiteral("Delete record?"));
    if (!error.isEmpty()) {
        QCOMPARE(m_tool->messages[1].caption, kProgramTitle);
        QCOMPARE(m_tool->messages[1].text, error);
    }
    QCOMPARE(shownIds(form().DBGrid3), convertersLeft);
    QCOMPARE(shownIds(form().DBGrid4), convertersLeft);
    QCOMPARE(shownIds(form().DBGrid2), analyzersLeft);
    QCOMPARE(selectedId(target), currentAfter);
    if (!analyzerGrid) {
        QCOMPARE(converters().currentId(), currentAfter);
        QCOMPARE(selectedId(form().DBGrid3), currentAfter);
        QCOMPARE(selectedId(form().DBGrid4), currentAfter);
    }

    // The tool is stopped before the file is read, so the comparison is with what it leaves behind
    // and not with what its views hold.
    m_tool->stop();
    QCOMPARE(idsInFile(m_tool->registryPath, "converter"), convertersLeft);
    QCOMPARE(idsInFile(m_tool->registryPath, "analyzer"), analyzersLeft);
}

void MainWindowTest::ctrlDeleteInTheRealBox_data()
{
    QTest::addColumn<QString>("grid");
    QTest::addColumn<bool>("selectedConverterOnly");
    QTest::addColumn<int>("key");
    QTest::addColumn<qint64>("converterMeanwhile"); // made current while the box is open; -1: none
    QTest::addColumn<QList<qint64>>("convertersLeft");
    QTest::addColumn<QList<qint64>>("analyzersLeft");

    const QList<qint64> allConverters{1, 2, 3, 4};
    const QList<qint64> allAnalyzers{10, 11, 12, 13};
    // The second row of the grid is asked about: converter 2, or analyzer 11 of converter 1.
    QTest::newRow("Escape keeps the row")
        << "DBGrid3" << false << int(Qt::Key_Escape) << qint64(-1) << allConverters << allAnalyzers;
    QTest::newRow("Enter takes the default, OK")
        << "DBGrid3" << false << int(Qt::Key_Return) << qint64(-1) << QList<qint64>{1, 3, 4} << allAnalyzers;
    // Converter 2 is asked about, and converter 4 is current by the time Enter is pressed.
    // Converter 2 must be the one that goes, so the record has to be fixed when the question is
    // asked and not when it is answered.
    QTest::newRow("OK deletes the converter asked about, though the view moved meanwhile")
        << "DBGrid3" << false << int(Qt::Key_Return) << qint64(4) << QList<qint64>{1, 3, 4} << allAnalyzers;
    // With the filter on converter 1, row 1 is analyzer 11. Making converter 3 current under the
    // box replaces the rows by analyzer 12 alone, so 11 cannot be found there any more. Neither of
    // the two may be deleted.
    QTest::newRow("OK deletes no other analyzer when the one asked about is no longer shown")
        << "DBGrid2" << true << int(Qt::Key_Return) << qint64(3) << allConverters << allAnalyzers;
}

void MainWindowTest::ctrlDeleteInTheRealBox()
{
    QFETCH(QString, grid);
    QFETCH(bool, selectedConverterOnly);
    QFETCH(int, key);
    QFETCH(qint64, converterMeanwhile);
    QFETCH(QList<qint64>, convertersLeft);
    QFETCH(QList<qint64>, analyzersLeft);

    QVERIFY(startTool(kConverters + kAnalyzers));
    // With the hook out of the way the tool opens its own QMessageBox. The question is then
    // checked through SeenWindow instead of m_tool->messages.
    MessageBoxHook::clear();
    if (selectedConverterOnly)
        clickFilter(form().rSelected);
    QTableView* target = this->grid(grid);
    clickRow(target, 1);
    target->setFocus();
    SeenWindow seen;
    // The tool goes on under the box: a scan reply or a poll tick may move the current row.
    whenModalAppears(&seen, [this, key, converterMeanwhile](QWidget* box) {
        // Changes the view while the box is still open, before the key answers it. positionOfId()
        // is needed because setCurrentRow() takes a row and the table holds an ID.
        if (converterMeanwhile >= 0)
            converters().setCurrentRow(converters().positionOfId(converterMeanwhile));
        QTest::keyClick(box, Qt::Key(key));
    });
    QTest::keyClick(target, Qt::Key_Delete, Qt::ControlModifier);

    // The key click returned just after the box was closed, so the caption and text are already
    // noted here.
    QCOMPARE(seen.caption, QStringLiteral("Confirm"));
    QCOMPARE(seen.text, QStringLiteral("Delete record?"));
    m_tool->stop();
    QCOMPARE(idsInFile(m_tool->registryPath, "converter"), convertersLeft);
    QCOMPARE(idsInFile(m_tool->registryPath, "analyzer"), analyzersLeft);
}

void MainWindowTest::ctrlDeleteWithoutCurrentRowAsksNothing_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("grid");
    QTest::addColumn<bool>("selectedConverterOnly");
    QTest::newRow("DBGrid3 without converters") << QString() << "DBGrid3" << false;
    QTest::newRow("DBGrid4 without converters") << QString() << "DBGrid4" << false;
    QTest::newRow("DBGrid2 without analyzers") << kConverters << "DBGrid2" << false;
    QTest::newRow("DBGrid2 on a converter without analyzers") << kConverters + kAnalyzers << "DBGrid2" << true;
}

void MainWindowTest::ctrlDeleteWithoutCurrentRowAsksNothing()
{
    QFETCH(QString, sql);
    QFETCH(QString, grid);
    QFETCH(bool, selectedConverterOnly);

    QVERIFY(startTool(sql));
    if (selectedConverterOnly) {
        clickFilter(form().rSelected);
        // Converter 2 has no analyzers, so the filter leaves DBGrid2 empty although the file holds
        // four.
        clickRow(form().DBGrid4, rowOfId(form().DBGrid4, 2));
    }
    QTableView* target = this->grid(grid);
    showPageOf(target);
    // Confirms the starting point. If the grid had a row, the key would rightly ask, and the check
    // at the end would fail for a misleading reason.
    QCOMPARE(target->model()->rowCount(), 0);
    // An OK is prepared so that a question asked by mistake is answered and recorded in the
    // messages instead of stopping the test.
    MessageBoxHook::setNextConfirmAnswer(true);
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Delete, Qt::ControlModifier);
    QVERIFY(m_tool->messages.isEmpty());
}

// "previous" is where Shift+Tab leads. For DBGrid4 that is the page control, as the grid is the
// first control on its page.
void MainWindowTest::tabLeavesAGridForTheNextControl_data()
{
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("previous");
    QTest::newRow("DBGrid3") << "DBGrid3"
                             << "ComboBox2"
                             << "bUpdateCon";
    QTest::newRow("DBGrid4") << "DBGrid4"
                             << "DBGrid2"
                             << "PageControl1";
    QTest::newRow("DBGrid2") << "DBGrid2"
                             << "ComboBox1"
                             << "DBGrid4";
}

void MainWindowTest::tabLeavesAGridForTheNextControl()
{
    QFETCH(QString, grid);
    QFETCH(QString, next);
    QFETCH(QString, previous);

    QVERIFY(startTool(kConverters + kAnalyzers));
    QTableView* target = this->grid(grid);
    clickRow(target, 1);
    const QModelIndex before = target->currentIndex();

    target->setFocus(Qt::TabFocusReason);
    // An item view by default uses Tab to step to the next cell. Here the key must move the focus
    // out of the grid instead, and the last check makes sure that the current cell did not move on
    // the way.
    QTest::keyClick(target, Qt::Key_Tab);
    QCOMPARE(focusedControl(), next);
    target->setFocus(Qt::TabFocusReason);
    // Qt reports Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier still set.
    QTest::keyClick(target, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focusedControl(), previous);
    QCOMPARE(target->currentIndex(), before);
}

// Each list begins and ends with PageControl1, which shows that the focus goes round the page and
// comes back to the tabs. A control added to a page has to be entered here at its place.
void MainWindowTest::tabVisitsEachPagesControlsInOrder_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("order");
    // Disabled controls are passed over; of the two filter buttons, Tab reaches the checked one.
    QTest::newRow("Converters") << "TabSheet1" << QStringList{"PageControl1", "eHostIP",   "bScanCon",  "bUpdateCon",
                                                              "DBGrid3",      "ComboBox2", "ComboBox3", "PageControl1"};
    QTest::newRow("Analyzers") << "TabSheet2" << QStringList{"PageControl1", "DBGrid4", "DBGrid2",
                                                             "ComboBox1",    "rAll",    "PageControl1"};
}

void MainWindowTest::tabVisitsEachPagesControlsInOrder()
{
    QFETCH(QString, page);
    QFETCH(QStringList, order);

    QVERIFY(startTool(kConverters + kAnalyzers));
    form().PageControl1->setCurrentWidget(window().findChild<QWidget*>(page));
    form().PageControl1->tabBar()->setFocus(Qt::TabFocusReason);
    // The starting control is noted without a key press, so a list of n names takes n - 1 presses
    // of Tab.
    QStringList visited{focusedControl()};
    for (int step = 1; step < order.size(); ++step) {
        // The key goes to whatever has the focus at that moment, so a control that swallows Tab
        // shows up as the same name twice.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(focusedControl());
    }
    QCOMPARE(visited, order);
}

void MainWindowTest::commandsWorkFromTheKeyboard()
{
    QVERIFY(startTool(kConverters + kAnalyzers));
    // The casts give the different button types one common type, which the braced list needs.
    for (QWidget* command : {static_cast<QWidget*>(form().bScanCon), static_cast<QWidget*>(form().bGetConfig),
                             static_cast<QWidget*>(form().bUpdateCon), static_cast<QWidget*>(form().rAll),
                             static_cast<QWidget*>(form().rSelected)})
        QVERIFY2(command->focusPolicy() & Qt::TabFocus, qPrintable(command->objectName()));

    // The analyzer filter: arrow keys move between the two buttons and apply the choice.
    showPageOf(form().rAll);
    form().rAll->setFocus(Qt::TabFocusReason);
    // The arrow key moves the focus and checks the other button in one step. The mode is compared
    // too, because a button may be checked without the view having been told.
    QTest::keyClick(form().rAll, Qt::Key_Right);
    QCOMPARE(focusedControl(), QStringLiteral("rSelected"));
    QVERIFY(form().rSelected->isChecked());
    QCOMPARE(analyzers().mode(), AnalyzerView::Mode::SelectedConverter);
    QTest::keyClick(form().rSelected, Qt::Key_Left);
    QVERIFY(form().rAll->isChecked());
    QCOMPARE(analyzers().mode(), AnalyzerView::Mode::AllAnalyzers);

    // Update opens the register dialog from the keyboard.
    showPageOf(form().bUpdateCon);
    form().bUpdateCon->setFocus(Qt::TabFocusReason);
    SeenWindow dialog;
    // Set up before the space key, as the dialog keeps the key click from returning until it is
    // closed. reject() closes it as Cancel would, so nothing is entered.
    whenModalAppears(&dialog, [](QWidget* shown) { qobject_cast<QDialog*>(shown)->reject(); });
    QTest::keyClick(form().bUpdateCon, Qt::Key_Space);
    QCOMPARE(dialog.caption, QStringLiteral("Update Registry"));
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

// The Del key of the keypad sends KeypadModifier along with Ctrl. A handler that compares the
// modifiers for being exactly Ctrl would miss it.
void MainWindowTest::ctrlDeleteOnTheKeypadAsksToo()
{
    QVERIFY(startTool(kConverters));
    clickRow(form().DBGrid3, rowOfId(form().DBGrid3, 2));
    MessageBoxHook::setNextConfirmAnswer(true);
    QTest::keyClick(form().DBGrid3, Qt::Key_Delete, Qt::ControlModifier | Qt::KeypadModifier);
    QCOMPARE(m_tool->messageTexts(), QStringList{"Delete record?"});
    QCOMPARE(shownIds(form().DBGrid3), (QList<qint64>{1, 3, 4}));
}

// The list holds the machine's addresses; an address typed and confirmed with Enter is
// the one a scan uses, but does not become an entry of the list.
void MainWindowTest::typedLocalAddressIsUsedNotAdded()
{
    QVERIFY(startTool(kConverters));
    QComboBox* list = form().eHostIP;
    const int entries = list->count();
    list->setFocus();
    list->setEditText(QStringLiteral("10.9.9.9"));
    // By default an editable QComboBox appends the typed text to its list on Enter, which would
    // leave foreign addresses among the machine's own. Return and the keypad's Enter are different
    // keys, so each is tried with an address of its own.
    QTest::keyClick(list, Qt::Key_Return);
    list->setEditText(QStringLiteral("10.9.9.8"));
    QTest::keyClick(list, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(list->count(), entries);
    QCOMPARE(list->currentText(), QStringLiteral("10.9.9.8"));
    // The tool's state must hold the second address, which shows that the confirmed text got past
    // the combo box and that the later entry replaced the earlier one.
    QCOMPARE(toolState().localAddressText(), QStringLiteral("10.9.9.8"));
}

// Supplies main() with a QApplication, which widgets need. The class with Q_OBJECT is declared in
// this .cpp, so the generated moc code has to be included after it, or the build lacks its
// meta-object.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
