// How the grids present a view: columns, titles, selection, and what a grid must not do.

#include "GridSetup.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QProxyStyle>
#include <QStandardItemModel>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <map>
#include <memory>

// Lets the data table carry lists of GridColumn through QTest. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(ostrik::GridColumn)

using namespace ostrik;

namespace {

// A table that gets its columns and rows all at once, as the registry views do when opened.
class ResettableTable : public QAbstractTableModel
{
public:
    // Columns and rows change inside one reset, so a grid never sees the new columns with the old
    // rows.
    void load(const QStringList& columns, const QList<QStringList>& rows)
    {
        beginResetModel();
        m_columns = columns;
        m_rows = rows;
        endResetModel();
    }

    // A cell has no children, so a valid parent gives 0 here and in columnCount(), as a flat table
    // must.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_rows.size(); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_columns.size(); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // A row with fewer values than columns gives empty texts for the missing ones.
        return role == Qt::DisplayRole ? QVariant(m_rows.at(index.row()).value(index.column())) : QVariant();
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Only the horizontal names are answered here; everything else falls back to the default.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return m_columns.value(section);
        return QAbstractTableModel::headerData(section, orientation, role);
    }

private:
    // Empty until load() is called, which stands for a view that has not been opened.
    QStringList m_columns;
    QList<QStringList> m_rows;
};

// A table that grows a row at a time, as a view does during a scan, and counts how
// often a header asks for a row's size: each ask is a text measured.
class GrowingTable : public QAbstractTableModel
{
public:
    // The new row takes the old row count as its number: with 300 rows it is row 300, both first
    // and last of the inserted range. The count must grow between the begin and end calls, or
    // views would look for a row that is not there yet.
    void appendRow()
    {
        beginInsertRows({}, m_rows, m_rows);
        ++m_rows;
        endInsertRows();
    }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Every cell has a number of its own, as in row 12, column 2: 122.
        return role == Qt::DisplayRole ? QVariant(index.row() * 10 + index.column()) : QVariant();
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Counted, then passed on to the default answer, so that counting does not alter the
        // layout.
        if (orientation == Qt::Vertical && role == Qt::SizeHintRole)
            ++rowSizeAsks;
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return kSmallTableNames.value(section);
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    // The same names as in kSmallTable, so that setUpGrid() finds its columns in this table too.
    inline static const QStringList kSmallTableNames{"ID", "MacAddress", "Status"};
    // Mutable because headerData() is const. A test sets it to zero when it starts to count.
    mutable int rowSizeAsks = 0;

private:
    int m_rows = 0;
};

// Notes the text each header section is painted with.
class HeaderTextRecorder : public QProxyStyle
{
public:
    // Notes the text and then lets the real style draw, so the header looks as usual while it is
    // observed.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element == CE_Header) {
            // The cast gives null if the option is not a header's, and nothing is noted then.
            if (const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option))
                texts[header->section] = header->text;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    // Keyed by logical section, so entries stay with their column when titles are moved.
    mutable std::map<int, QString> texts;
};

// MODBUSDisc is in the view, but DBGrid3 has a title for only twelve of these thirteen columns.
const QStringList kConverterColumns{"ID",           "MacAddress", "DeviceNameReg", "DeviceNameAct", "IPAddressReg",
                                    "IPAddressAct", "DHCPAct",    "MODBUSParReg",  "MODBUSParAct",  "PortReg",
                                    "PortAct",      "MODBUSDisc", "Status"};
// There is no Status column among these; DBGrid2 gets its empty one from ExtraEmptyColumnProxy.
const QStringList kAnalyzerViewColumns{"ID",      "ConverterID", "AnalyzerName", "MODBUSNo",
                                       "CTRFReg", "CTRFAct",     "Description",  "DeviceNameReg"};

// The model owns the items and the parent owns the model, so callers have nothing to delete.
QStandardItemModel* makeModel(const QStringList& columns, const QList<QStringList>& rows, QObject* parent)
{
    auto* model = new QStandardItemModel(0, columns.size(), parent);
    model->setHorizontalHeaderLabels(columns);
    for (const QStringList& values : rows) {
        QList<QStandardItem*> items;
        for (const QString& value : values)
            items.append(new QStandardItem(value));
        model->appendRow(items);
    }
    return model;
}

// Lists the model's names of the visible columns from left to right. These are not the painted
// titles, for which paintedTexts() is needed.
QStringList shownColumnNames(const QTableView& grid)
{
    const QHeaderView* header = grid.horizontalHeader();
    QStringList names;
    for (int position = 0; position < header->count(); ++position) {
        const int logical = header->logicalIndex(position);
        if (!header->isSectionHidden(logical))
            names.append(grid.model()->headerData(logical, Qt::Horizontal).toString());
    }
    return names;
}

// Goes in the same order as shownColumnNames(), so widths and names line up.
QList<int> shownWidths(const QTableView& grid)
{
    const QHeaderView* header = grid.horizontalHeader();
    QList<int> widths;
    for (int position = 0; position < header->count(); ++position) {
        const int logical = header->logicalIndex(position);
        if (!header->isSectionHidden(logical))
            widths.append(header->sectionSize(logical));
    }
    return widths;
}

// Titles set for a grid may differ from the model's names, so they are caught as the header paints
// them. The header has to be wide enough: a section out of sight is not painted and reports
// "<unpainted>".
QStringList paintedTexts(QHeaderView* header, bool shownOnly = true)
{
    HeaderTextRecorder recorder;
    header->setStyle(&recorder);
    header->grab();
    // setStyle() does not take ownership, so the header must let go of the recorder before it
    // leaves scope.
    header->setStyle(nullptr);
    QStringList texts;
    for (int position = 0; position < header->count(); ++position) {
        const int logical = header->logicalIndex(position);
        if (!shownOnly || !header->isSectionHidden(logical))
            texts.append(recorder.texts.count(logical) ? recorder.texts.at(logical) : QStringLiteral("<unpainted>"));
    }
    return texts;
}

// Gives a point in the header viewport's coordinates. With a first column 31 wide and a second 120
// wide, the second one's middle is at 31 + 60 = 91. For a row header the two axes swap.
QPoint sectionCentre(const QHeaderView* header, int logical)
{
    const int middle = header->sectionViewportPosition(logical) + header->sectionSize(logical) / 2;
    return header->orientation() == Qt::Horizontal ? QPoint(middle, header->height() / 2)
                                                   : QPoint(header->width() / 2, middle);
}

QPoint cellCentre(const QTableView& grid, int row, int column)
{
    return grid.visualRect(grid.model()->index(row, column)).center();
}

} // namespace

// Every test gets a new window from init() with a grid above a line edit and a small model.
// showGrid() then connects model and grid; tests that bring their own model skip it.
class GridSetupTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void showsOnlyTheListedColumnsInOrderWithTitlesAndWidths();
    void gridsTakeTheirColumnsWhenTheViewOpensLater_data();
    void gridsTakeTheirColumnsWhenTheViewOpensLater();
    void extraColumnIsAlwaysEmptyAndReadOnly();
    void extraColumnFollowsTheSourceRows();
    void clickingATitleDoesNotSort();
    void draggingATitleMovesOnlyTheDisplay();
    void cellsCannotBeEdited();
    void aClickSelectsOneWholeRow();
    void selectionLooksTheSameWithoutFocus();
    void tabLeavesTheGrid();
    void wheelMovesTheCurrentRow();
    void rowHeaderIsANarrowIndicatorWithoutNumbers();
    void growingTableMeasuresNoRowText();

private:
    void showGrid(const QList<GridColumn>& columns);

    // Owns the grid, the line edit and the model, so the three plain pointers below are good only
    // until cleanup().
    std::unique_ptr<QWidget> m_window;
    QTableView* m_grid = nullptr;
    QLineEdit* m_next = nullptr;
    QStandardItemModel* m_model = nullptr;
};

// Each entry has the model's column name, the title to show and the width in pixels, in the order
// of display.
const QList<GridColumn> kSmallTable{{"ID", "ID", 31}, {"MacAddress", "Mac Address", 120}, {"Status", "Status", 96}};

void GridSetupTest::init()
{
    m_window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(m_window.get());
    m_grid = new QTableView;
    m_next = new QLineEdit;
    layout->addWidget(m_grid);
    layout->addWidget(m_next);
    // The model's order differs from kSmallTable's, and "Extra" is not listed there, so both
    // ordering and hiding have work to do. The logical indexes are Status 0, Extra 1, MacAddress 2
    // and ID 3. The IDs run 3, 1, 2, so sorting would be noticed.
    m_model = makeModel({"Status", "Extra", "MacAddress", "ID"},
                        {{"Connected", "x", "00-04-A3-00-00-03", "3"},
                         {"", "y", "00-04-A3-00-00-01", "1"},
                         {"Connected", "z", "00-04-A3-00-00-02", "2"}},
                        m_window.get());
    // The listed columns take 31 + 120 + 96 = 247 pixels, so every title is in sight and gets
    // painted.
    m_window->resize(700, 300);
}

void GridSetupTest::cleanup()
{
    m_window.reset();
}

void GridSetupTest::showGrid(const QList<GridColumn>& columns)
{
    // The model is set before setUpGrid(), so the columns are already there;
    // gridsTakeTheirColumnsWhenTheViewOpensLater() covers the case where they are not.
    m_grid->setModel(m_model);
    setUpGrid(m_grid, columns);
    m_window->show();
    m_window->activateWindow();
    // The focus and key tests need an active window.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void GridSetupTest::showsOnlyTheListedColumnsInOrderWithTitlesAndWidths()
{
    showGrid(kSmallTable);
    QCOMPARE(shownColumnNames(*m_grid), (QStringList{"ID", "MacAddress", "Status"}));
    QCOMPARE(shownWidths(*m_grid), (QList<int>{31, 120, 96}));
    QCOMPARE(paintedTexts(m_grid->horizontalHeader()), (QStringList{"ID", "Mac Address", "Status"}));
    // The title is the grid's affair: the model still calls the column "MacAddress".
    QCOMPARE(m_model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("MacAddress"));
}

void GridSetupTest::gridsTakeTheirColumnsWhenTheViewOpensLater_data()
{
    QTest::addColumn<QList<GridColumn>>("columns");
    QTest::addColumn<QStringList>("viewColumns");
    QTest::addColumn<bool>("withEmptyStatus");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QList<int>>("widths");

    // These widths add up to 1081 pixels, which is why the test makes its window 1300 wide.
    QTest::newRow("DBGrid3") << dbGrid3Columns() << kConverterColumns << false
                             << QStringList{"ID",           "Mac Address",  "Dev.Name Reg.", "Dev.Name Act.",
                                            "IP Addr.Reg.", "IP Addr.Act.", "DHCP",          "Param.Reg.",
                                            "Param.Act.",   "Port R.",      "Port A.",       "Status"}
                             << QList<int>{31, 120, 120, 120, 120, 120, 44, 100, 100, 56, 54, 96};
    QTest::newRow("DBGrid4") << dbGrid4Columns() << kConverterColumns << false
                             << QStringList{"ID", "Mac Address", "Dev.Name Reg.", "IP Addr.Reg.", "Analyzer #"}
                             << QList<int>{31, 120, 120, 104, 80};
    // The eighth column is the proxy's; it has no counterpart in the view.
    QTest::newRow("DBGrid2") << dbGrid2Columns() << kAnalyzerViewColumns << true
                             << QStringList{"ID",      "Converter", "Analyzer",    "MODBUS#",
                                            "CTRF R.", "CTRF A.",   "Description", "Status"}
                             << QList<int>{33, 75, 100, 66, 51, 59, 140, kDefaultColumnWidth};
}

void GridSetupTest::gridsTakeTheirColumnsWhenTheViewOpensLater()
{
    QFETCH(QList<GridColumn>, columns);
    QFETCH(QStringList, viewColumns);
    QFETCH(bool, withEmptyStatus);
    QFETCH(QStringList, titles);
    QFETCH(QList<int>, widths);

    m_window->resize(1300, 300); // every column in sight, so that every title is painted
    // The window is built while the view is still closed.
    auto* view = new ResettableTable;
    view->setParent(m_window.get());
    QAbstractItemModel* shown = view;
    // The proxy sits between view and grid, so the later reset has to reach the grid through it.
    if (withEmptyStatus) {
        auto* proxy = new ExtraEmptyColumnProxy(m_window.get());
        proxy->setSourceModel(view);
        shown = proxy;
    }
    m_grid->setModel(shown);
    // The view has no columns yet, so the settings cannot be applied to them now and have to take
    // hold when the reset brings them.
    setUpGrid(m_grid, columns);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

    // One row with the same value in every column; only the header matters here.
    view->load(viewColumns, {QStringList(viewColumns.size(), QStringLiteral("v"))});
    QCOMPARE(shownWidths(*m_grid), widths);
    QCOMPARE(paintedTexts(m_grid->horizontalHeader()), titles);

    view->load(viewColumns, {}); // opened again: the same columns keep their place
    QCOMPARE(shownWidths(*m_grid), widths);
}

void GridSetupTest::extraColumnIsAlwaysEmptyAndReadOnly()
{
    ExtraEmptyColumnProxy proxy;
    proxy.setSourceModel(m_model);
    QCOMPARE(proxy.columnCount(), m_model->columnCount() + 1);
    QCOMPARE(proxy.rowCount(), m_model->rowCount());

    // The source has columns 0 to 3, so the added one is column 4.
    const int extra = m_model->columnCount();
    const QModelIndex cell = proxy.index(1, extra);
    QVERIFY(cell.isValid());
    // The cell has no source index behind it, yet it must act like any cell of a flat table: no
    // parent, no rows and no children.
    QVERIFY(!cell.parent().isValid());
    QCOMPARE(proxy.rowCount(cell), 0);
    QVERIFY(!proxy.hasChildren(cell));
    for (int role : {Qt::DisplayRole, Qt::EditRole, Qt::ToolTipRole, Qt::CheckStateRole})
        QVERIFY2(!proxy.data(cell, role).isValid(), qPrintable(QString::number(role)));
    QVERIFY(!(proxy.flags(cell) & Qt::ItemIsEditable));
    // It stays selectable, so that selecting a whole row can include it.
    QVERIFY(proxy.flags(cell) & Qt::ItemIsSelectable);
    QVERIFY(!proxy.setData(cell, QStringLiteral("typed")));
    QVERIFY(!proxy.data(cell).isValid());
    QCOMPARE(proxy.headerData(extra, Qt::Horizontal).toString(), QString());

    QCOMPARE(proxy.index(1, 2).data().toString(), QStringLiteral("00-04-A3-00-00-01"));
    QCOMPARE(proxy.headerData(3, Qt::Horizontal).toString(), QStringLiteral("ID"));
    // Going along the row has to work both ways, from a source column to the added one and back.
    QCOMPARE(proxy.index(1, 0).siblingAtColumn(extra), cell);
    QCOMPARE(cell.siblingAtColumn(3).data().toString(), QStringLiteral("1"));
    // No source cell corresponds to it, so mapping gives an invalid index.
    QVERIFY(!proxy.mapToSource(cell).isValid());
}

void GridSetupTest::extraColumnFollowsTheSourceRows()
{
    ExtraEmptyColumnProxy proxy;
    proxy.setSourceModel(m_model);
    m_grid->setModel(&proxy);
    // The added column's header is empty, and an empty name in the list is what selects it.
    setUpGrid(m_grid, {{"ID", "ID", 33}, {QString(), "Status", kDefaultColumnWidth}});

    m_model->appendRow(
        {new QStandardItem("Connected"), new QStandardItem("w"), new QStandardItem("mac"), new QStandardItem("4")});
    QCOMPARE(proxy.rowCount(), 4);
    QVERIFY(proxy.index(3, m_model->columnCount()).isValid());
    // Removing the rows with IDs 3 and 1 leaves 2 and 4, so ID 4 moves up to row 1.
    m_model->removeRows(0, 2);
    QCOMPARE(proxy.rowCount(), 2);
    QCOMPARE(proxy.index(1, 3).data().toString(), QStringLiteral("4"));
    QCOMPARE(shownColumnNames(*m_grid), (QStringList{"ID", QString()}));

    ExtraEmptyColumnProxy withoutSource;
    // Without a source the added column is still there, but it has no rows.
    QCOMPARE(withoutSource.columnCount(), 1);
    QCOMPARE(withoutSource.rowCount(), 0);
}

void GridSetupTest::clickingATitleDoesNotSort()
{
    showGrid(kSmallTable);
    m_grid->selectRow(1);
    QHeaderView* titles = m_grid->horizontalHeader();
    // Clicked twice, since a header that sorts would change its order on each click.
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, sectionCentre(titles, 3));
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, sectionCentre(titles, 3));

    QCOMPARE(m_model->index(0, 3).data().toString(), QStringLiteral("3"));
    QCOMPARE(m_grid->model()->index(0, 3).data().toString(), QStringLiteral("3"));
    // A click on a title must not disturb the selection either: row 1 stays current and is the
    // only selected row.
    QCOMPARE(m_grid->currentIndex().row(), 1);
    QCOMPARE(m_grid->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(m_grid->selectionModel()->selectedRows().first().row(), 1);
    QVERIFY(!titles->isSortIndicatorShown());
}

void GridSetupTest::draggingATitleMovesOnlyTheDisplay()
{
    showGrid(kSmallTable);
    QHeaderView* titles = m_grid->horizontalHeader();
    const int status = 0; // logical index of "Status", shown last
    QCOMPARE(titles->visualIndex(status), 2);

    // The mouse goes from the middle of Status, 31 + 120 + 48 = 199, to the left in steps of 10
    // pixels, so that the header sees a drag across the other titles and not one jump.
    QTest::mousePress(titles->viewport(), Qt::LeftButton, {}, sectionCentre(titles, status));
    for (int x = sectionCentre(titles, status).x(); x > 2; x -= 10)
        QTest::mouseMove(titles->viewport(), QPoint(x, titles->height() / 2));
    QTest::mouseRelease(titles->viewport(), Qt::LeftButton, {}, QPoint(2, titles->height() / 2));

    QCOMPARE(titles->visualIndex(status), 0);
    QCOMPARE(shownColumnNames(*m_grid), (QStringList{"Status", "ID", "MacAddress"}));
    // Only the visual position has changed; logical column 0 is still Status, in the model and for
    // its data.
    QCOMPARE(m_model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Status"));
    QCOMPARE(m_model->index(0, 0).data().toString(), QStringLiteral("Connected"));
}

void GridSetupTest::cellsCannotBeEdited()
{
    showGrid(kSmallTable);
    const QModelIndex cell = m_model->index(0, 2);
    // A click, a double click, F2, typing and Return are the usual ways to start or finish
    // editing, so all of them are tried on one cell.
    QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {}, cellCentre(*m_grid, 0, 2));
    QTest::mouseDClick(m_grid->viewport(), Qt::LeftButton, {}, cellCentre(*m_grid, 0, 2));
    QTest::keyClick(m_grid, Qt::Key_F2);
    QTest::keyClicks(m_grid, QStringLiteral("typed"));
    QTest::keyClick(m_grid, Qt::Key_Return);

    QVERIFY(!m_grid->isPersistentEditorOpen(cell));
    // The line edit from init() is beside the grid, not inside it, so any found here would be a
    // cell editor.
    QVERIFY(!m_grid->findChild<QLineEdit*>());
    QCOMPARE(cell.data().toString(), QStringLiteral("00-04-A3-00-00-03"));
}

void GridSetupTest::aClickSelectsOneWholeRow()
{
    showGrid(kSmallTable);
    QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {}, cellCentre(*m_grid, 2, 2));
    QCOMPARE(m_grid->currentIndex().row(), 2);
    QModelIndexList rows = m_grid->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().row(), 2);

    // With Ctrl held, a click must replace the selected row and not add a second one.
    QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, Qt::ControlModifier, cellCentre(*m_grid, 0, 3));
    rows = m_grid->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().row(), 0);

    // Shift and an arrow key must not stretch the selection over two rows either.
    QTest::keyClick(m_grid, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(m_grid->selectionModel()->selectedRows().size(), 1);
}

void GridSetupTest::selectionLooksTheSameWithoutFocus()
{
    showGrid(kSmallTable);
    const QPalette palette = m_grid->palette();
    // Views paint with the Inactive colours when their window is not the active one, so equal
    // colours keep the selected row looking the same.
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        QCOMPARE(palette.color(QPalette::Inactive, role), palette.color(QPalette::Active, role));
}

void GridSetupTest::tabLeavesTheGrid()
{
    showGrid(kSmallTable);
    m_grid->setFocus();
    m_grid->setCurrentIndex(m_model->index(0, 3));
    QTRY_VERIFY(m_grid->hasFocus());
    QTest::keyClick(m_grid, Qt::Key_Tab);
    QTRY_VERIFY(m_next->hasFocus());
    // In a table view Tab would normally go to the next cell; here the current cell must stay
    // where it was while the focus moves on.
    QCOMPARE(m_grid->currentIndex(), m_model->index(0, 3));
}

void GridSetupTest::wheelMovesTheCurrentRow()
{
    showGrid(kSmallTable);
    m_grid->setCurrentIndex(m_model->index(0, 3));
    // One notch is 120 units, and a negative turn moves down the rows.
    const auto turn = [this](int notches) {
        const QPoint at = cellCentre(*m_grid, 0, 3);
        QWheelEvent wheel(at, m_grid->viewport()->mapToGlobal(at), {}, QPoint(0, 120 * notches), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_grid->viewport(), &wheel);
    };
    turn(-1);
    QCOMPARE(m_grid->currentIndex().row(), 1);
    // Five notches from row 1 stop at row 2, the last one, and do not run past the end.
    turn(-5);
    QCOMPARE(m_grid->currentIndex().row(), 2);
    turn(1);
    QCOMPARE(m_grid->currentIndex().row(), 1);
    // The selection follows the current row and does not stay behind.
    QCOMPARE(m_grid->selectionModel()->selectedRows().first().row(), 1);
}

void GridSetupTest::rowHeaderIsANarrowIndicatorWithoutNumbers()
{
    showGrid(kSmallTable);
    m_grid->clearSelection();
    // NoUpdate makes row 1 current without selecting it, so the mark has to come from the current
    // row and not from a selection.
    m_grid->selectionModel()->setCurrentIndex(m_model->index(1, 3), QItemSelectionModel::NoUpdate);
    QHeaderView* rows = m_grid->verticalHeader();
    QVERIFY(rows->isVisible());
    QVERIFY2(rows->width() <= 16, qPrintable(QString::number(rows->width())));
    QCOMPARE(paintedTexts(rows), (QStringList{QString(), QString(), QString()}));

    // The current row's section carries the mark; the other sections look alike.
    const QImage header = rows->grab().toImage();
    const auto section = [&](int row) {
        // The picture is in device pixels while section positions are in logical ones, hence the
        // ratio.
        return header.copy(0, rows->sectionViewportPosition(row) * header.devicePixelRatio(), header.width(),
                           rows->sectionSize(row) * header.devicePixelRatio());
    };
    // Rows 0 and 2 must look exactly alike, so the difference at row 1 can only be the mark.
    QCOMPARE(section(0), section(2));
    QVERIFY(section(1) != section(0));
}

void GridSetupTest::growingTableMeasuresNoRowText()
{
    GrowingTable table;
    for (int row = 0; row < 300; ++row)
        table.appendRow();
    m_grid->setModel(&table);
    setUpGrid(m_grid, kSmallTable);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Kept for comparison, since a header showing row numbers could grow wider as they gain
    // digits.
    const int indicatorWidth = m_grid->verticalHeader()->width();

    // Every new row becomes current, which lays the grid out again at once.
    table.rowSizeAsks = 0;
    for (int row = 0; row < 50; ++row) {
        table.appendRow();
        // Making the last row current also has to scroll to it, so the row positions are needed
        // immediately for each of the 50 rows.
        m_grid->setCurrentIndex(table.index(table.rowCount() - 1, 0));
    }
    QApplication::processEvents();
    // A header that fitted its rows to their contents would ask again for the new rows; one ask in
    // total is allowed.
    QVERIFY2(table.rowSizeAsks <= 1, qPrintable(QStringLiteral("%1 row sizes asked").arg(table.rowSizeAsks)));
    QCOMPARE(m_grid->verticalHeader()->width(), indicatorWidth);
    // 300 + 50 rows make 349 the last one, and it must be as high as the first.
    QCOMPARE(m_grid->verticalHeader()->sectionSize(349), m_grid->verticalHeader()->sectionSize(0));
}

QTEST_MAIN(GridSetupTest)
#include "GridSetupTest.moc"
