/*
 * Sets up a table view from a column table: a title header that picks, orders and sizes the listed
 * columns, a row header that marks the current row, and a wheel that moves that row. setUpGrid()
 * creates these parts as children of the grid. Columns are found by comparing the table's names
 * with the model's horizontal header text, so the screen titles are put in at painting time and
 * never written to the model; gridColumnTitle() hands the same titles to other code.
 * ExtraEmptyColumnProxy works apart from this and adds one empty, read-only column at the right of
 * a source model.
 */
#include "GridSetup.h"

#include "Columns.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QWheelEvent>

#include <algorithm>
#include <optional>
#include <utility>

namespace ostrik {

const QList<GridColumn>& dbGrid3Columns()
{
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. The order of the entries is the order on the screen, and the number is the
    // width in pixels.
    static const QList<GridColumn> columns{
        {columnName(ConverterColumn::ID), "ID", 31},
        {columnName(ConverterColumn::MacAddress), "Mac Address", 120},
        {columnName(ConverterColumn::DeviceNameReg), "Dev.Name Reg.", 120},
        {columnName(ConverterColumn::DeviceNameAct), "Dev.Name Act.", 120},
        {columnName(ConverterColumn::IPAddressReg), "IP Addr.Reg.", 120},
        {columnName(ConverterColumn::IPAddressAct), "IP Addr.Act.", 120},
        {columnName(ConverterColumn::DHCPAct), "DHCP", 44},
        {columnName(ConverterColumn::MODBUSParReg), "Param.Reg.", 100},
        {columnName(ConverterColumn::MODBUSParAct), "Param.Act.", 100},
        {columnName(ConverterColumn::PortReg), "Port R.", 56},
        {columnName(ConverterColumn::PortAct), "Port A.", 54},
        {columnName(ConverterColumn::Status), "Status", 96},
    };
    return columns;
}

const QList<GridColumn>& dbGrid4Columns()
{
    static const QList<GridColumn> columns{
        {columnName(ConverterColumn::ID), "ID", 31},
        {columnName(ConverterColumn::MacAddress), "Mac Address", 120},
        {columnName(ConverterColumn::DeviceNameReg), "Dev.Name Reg.", 120},
        {columnName(ConverterColumn::IPAddressReg), "IP Addr.Reg.", 104},
        {columnName(ConverterColumn::MODBUSDisc), "Analyzer #", 80},
    };
    return columns;
}

const QList<GridColumn>& dbGrid2Columns()
{
    // The last entry has no column name. It pairs with a model column whose header text is empty,
    // such as the one ExtraEmptyColumnProxy adds, and gives it a title.
    static const QList<GridColumn> columns{
        {columnName(AnalyzerColumn::ID), "ID", 33},
        {columnName(AnalyzerColumn::DeviceNameReg), "Converter", 75},
        {columnName(AnalyzerColumn::AnalyzerName), "Analyzer", 100},
        {columnName(AnalyzerColumn::MODBUSNo), "MODBUS#", 66},
        {columnName(AnalyzerColumn::CTRFReg), "CTRF R.", 51},
        {columnName(AnalyzerColumn::CTRFAct), "CTRF A.", 59},
        {columnName(AnalyzerColumn::Description), "Description", 140},
        {QString(), "Status", kDefaultColumnWidth},
    };
    return columns;
}

namespace {

// Width of the row header, and also the narrowest that a column can be dragged in the title
// header.
constexpr int kIndicatorWidth = 12;
// Added to the font height to get the row height: a font 16 pixels high makes rows of 21.
constexpr int kRowPadding = 5;
constexpr int kWheelStep = 120; // one notch of a mouse wheel

// Column titles from the grid's column table; shows and arranges the listed columns.
class GridTitleHeader : public QHeaderView
{
public:
    GridTitleHeader(QList<GridColumn> columns, QWidget* parent)
        : QHeaderView(Qt::Horizontal, parent)
        , m_columns(std::move(columns))
    {
        // A header made by hand starts without clicks and highlighting, which QTableView switches
        // on only for the headers it creates itself.
        setSectionsMovable(true);
        setSectionsClickable(true);
        setHighlightSections(true);
        setSortIndicatorShown(false);
        setSectionResizeMode(QHeaderView::Interactive);
        setStretchLastSection(false);
        setMinimumSectionSize(kIndicatorWidth);
        setDefaultSectionSize(kDefaultColumnWidth);
        setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // The views get their columns when they are opened, usually after the
        // window was built; a new set of sections starts from the table again.
        connect(this, &QHeaderView::sectionCountChanged, this, [this](int, int newCount) {
            if (newCount > 0)
                arrange();
        });
    }

    // The title over a model column; nullopt for a column the table does not list.
    std::optional<QString> titleOf(int logicalIndex) const
    {
        const GridColumn* column = columnOf(logicalIndex);
        return column ? std::optional(column->title) : std::nullopt;
    }

    // Works in three steps: find the listed columns the model has, hide the rest, then move and
    // size the found ones. Names the model lacks are left out, so the positions have no gaps.
    void arrange()
    {
        QList<int> shown;
        for (const GridColumn& column : std::as_const(m_columns)) {
            const int logical = logicalIndexOf(column.column);
            // A column listed twice would otherwise claim two positions.
            if (logical >= 0 && !shown.contains(logical))
                shown.append(logical);
        }
        for (int logical = 0; logical < count(); ++logical)
            setSectionHidden(logical, !shown.contains(logical));
        // Goes from left to right, so a move never disturbs the positions already filled. The
        // visual index is asked for anew each time because earlier moves shift the later columns.
        // With columns 0 1 2 and shown = {2, 0}, moving 2 to the front gives 2 0 1, and 0 is then
        // already in place.
        for (int position = 0; position < shown.size(); ++position) {
            moveSection(visualIndex(shown[position]), position);
            // columnOf() is not null here, since shown holds only columns found by a name from the
            // table.
            resizeSection(shown[position], columnOf(shown[position])->width);
        }
    }

protected:
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override
    {
        QHeaderView::initStyleOptionForIndex(option, logicalIndex);
        // Changes the text in the style option alone. The model's header text must stay as it is,
        // because columnOf() looks columns up by it. A column not in the table keeps the model's
        // text.
        if (const GridColumn* column = columnOf(logicalIndex))
            option->text = column->title;
    }

    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override
    {
        // The toolkit's section painting can leave the painter clipped to nothing
        // (an unclipped painter gets its empty clip region back), so it runs saved.
        painter->save();
        QHeaderView::paintSection(painter, rect, logicalIndex);
        painter->restore();
        // Laid over the finished section, so it has to be nearly transparent (40 of 255) for the
        // title to show through.
        if (logicalIndex == m_hovered) {
            QColor glow = palette().color(QPalette::Highlight);
            glow.setAlpha(40);
            painter->fillRect(rect, glow);
        }
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        // Beyond the last section logicalIndexAt() gives -1, which takes the glow away.
        setHovered(logicalIndexAt(event->position().toPoint()));
        QHeaderView::mouseMoveEvent(event);
    }

    bool viewportEvent(QEvent* event) override
    {
        // No move event follows once the mouse has left, so without this the last section would
        // keep its glow.
        if (event->type() == QEvent::Leave)
            setHovered(-1);
        return QHeaderView::viewportEvent(event);
    }

private:
    // The model's header text serves as the column's name. Within this class the method hides the
    // free columnName() that the column tables are built with.
    QString columnName(int logicalIndex) const
    {
        return model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString();
    }

    int logicalIndexOf(const QString& name) const
    {
        for (int logical = 0; logical < count(); ++logical) {
            if (columnName(logical) == name)
                return logical;
        }
        // arrange() takes -1 to mean that this model lacks the column.
        return -1;
    }

    // The pointer leads into m_columns, which is not changed after construction. If two entries
    // share a name, the first one wins.
    const GridColumn* columnOf(int logicalIndex) const
    {
        const QString name = columnName(logicalIndex);
        for (const GridColumn& column : m_columns) {
            if (column.column == name)
                return &column;
        }
        return nullptr;
    }

    void setHovered(int logicalIndex)
    {
        // Mouse moves within one section end here without a repaint.
        if (logicalIndex == m_hovered)
            return;
        // The new value is stored before the repaints are requested, so the old section is painted
        // without the glow and the new one with it. Just these two sections are redrawn.
        const int previous = std::exchange(m_hovered, logicalIndex);
        if (previous >= 0)
            updateSection(previous);
        if (logicalIndex >= 0)
            updateSection(logicalIndex);
    }

    QList<GridColumn> m_columns;
    int m_hovered = -1;
};

// A narrow row header without numbers that marks the current row.
class RowIndicatorHeader : public QHeaderView
{
public:
    explicit RowIndicatorHeader(QWidget* parent)
        : QHeaderView(Qt::Vertical, parent)
    {
        setSectionsClickable(true);
        setHighlightSections(true);
        // Row heights come from the font alone and cannot be dragged.
        setSectionResizeMode(QHeaderView::Fixed);
        fitRowHeight();
    }

    // Every section shows the same (no number, no icon), so one section's size stands
    // for all: the toolkit's own hint measures the text of up to 200 sections, again
    // after every row that comes or goes.
    QSize sizeHint() const override
    {
        if (count() == 0)
            return {kIndicatorWidth, 0};
        // -1 stands for not yet measured; changeEvent() sets it back. The member is mutable
        // because sizeHint() is const.
        if (m_sectionHeight < 0)
            m_sectionHeight = sectionSizeFromContents(0).height();
        return {kIndicatorWidth, m_sectionHeight};
    }

    void setSelectionModel(QItemSelectionModel* selectionModel) override
    {
        // Must come before the base call, after which selectionModel() returns the new one. A
        // replaced selection model that lives on would otherwise keep causing repaints.
        if (QItemSelectionModel* previous = this->selectionModel())
            disconnect(previous, nullptr, this, nullptr);
        QHeaderView::setSelectionModel(selectionModel);
        if (selectionModel) {
            // The mark has to vanish from one row and appear in another, so the whole viewport is
            // redrawn.
            connect(selectionModel, &QItemSelectionModel::currentRowChanged, this, [this] { viewport()->update(); });
        }
    }

protected:
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override
    {
        QHeaderView::initStyleOptionForIndex(option, logicalIndex);
        option->text.clear();
        option->icon = QIcon();
    }

    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override
    {
        painter->save(); // see GridTitleHeader::paintSection
        QHeaderView::paintSection(painter, rect, logicalIndex);
        painter->restore();
        // Without a current index row() is -1, which equals no section, so no row is marked.
        if (selectionModel() && selectionModel()->currentIndex().row() == logicalIndex)
            paintIndicator(painter, rect);
    }

    void changeEvent(QEvent* event) override
    {
        QHeaderView::changeEvent(event);
        // A new style can change the margins around a section, so the measured height is dropped
        // for that too. The row height depends on the font only.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            m_sectionHeight = -1;
        if (event->type() == QEvent::FontChange)
            fitRowHeight();
    }

private:
    void fitRowHeight() { setDefaultSectionSize(fontMetrics().height() + kRowPadding); }

    void paintIndicator(QPainter* painter, const QRect& rect) const
    {
        // Draws a triangle pointing right, 5 pixels wide and 8 high. Around a centre of (6, 10)
        // its corners are (4, 6), (9, 10) and (4, 14).
        const QPointF centre = QRectF(rect).center();
        const qreal half = 4;
        QPainterPath mark;
        mark.moveTo(centre.x() - half / 2, centre.y() - half);
        mark.lineTo(centre.x() + half / 2 + 1, centre.y());
        mark.lineTo(centre.x() - half / 2, centre.y() + half);
        mark.closeSubpath();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(mark, palette().color(QPalette::ButtonText));
        painter->restore();
    }

    mutable int m_sectionHeight = -1; // measured once per font and style
};

// The wheel moves the current row, one row per notch, instead of scrolling.
class WheelMovesCurrentRow : public QObject
{
public:
    explicit WheelMovesCurrentRow(QTableView* grid)
        : QObject(grid)
        , m_grid(grid)
    {
        // Wheel events go to the viewport, so that is where they must be caught before the view
        // scrolls.
        grid->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        // Touchpads and fine wheels send parts of a notch, so the rest is carried over. Three
        // events of 50 add up to 150, which moves one row and leaves 30. Division truncates
        // towards zero, so -150 likewise gives -1 and leaves -30.
        m_pendingDelta += static_cast<QWheelEvent*>(event)->angleDelta().y();
        const int rows = m_pendingDelta / kWheelStep;
        m_pendingDelta -= rows * kWheelStep;
        // Turning the wheel away from the user gives a positive delta and should move up, towards
        // smaller row numbers.
        if (rows != 0)
            moveCurrentRow(-rows);
        // Swallows the event even when no full notch has built up; otherwise the view would scroll
        // as well.
        return true;
    }

private:
    void moveCurrentRow(int by)
    {
        QAbstractItemModel* model = m_grid->model();
        if (!model || model->rowCount() == 0)
            return;
        const QModelIndex current = m_grid->currentIndex();
        // Stops at both ends: from row 1, a move by -3 gives row 0. Without a current row any move
        // goes to the first row. The check for an empty model above keeps the upper bound from
        // falling below 0.
        const int row = std::clamp(current.isValid() ? current.row() + by : 0, 0, model->rowCount() - 1);
        // Keeps the column so that only the row changes. With no current cell a shown column is
        // chosen, not a hidden one.
        const int column = current.isValid() ? current.column() : firstShownColumn();
        m_grid->setCurrentIndex(model->index(row, column));
    }

    int firstShownColumn() const
    {
        const QHeaderView* header = m_grid->horizontalHeader();
        for (int position = 0; position < header->count(); ++position) {
            if (!header->isSectionHidden(header->logicalIndex(position)))
                return header->logicalIndex(position);
        }
        return 0;
    }

    QTableView* m_grid;
    int m_pendingDelta = 0;
};

template <typename Header>
void replaceHeader(QHeaderView* old, Header* replacement, void (QTableView::*install)(QHeaderView*), QTableView* grid)
{
    // A font set explicitly, such as the bold one applyFormFonts() gives the headers of TfMain,
    // belongs to the old header and would be lost with it. It is copied before the installation,
    // in which the view deletes its old header. An inherited font needs no copy, since the new
    // header inherits it too.
    if (old->testAttribute(Qt::WA_SetFont))
        replacement->setFont(old->font());
    (grid->*install)(replacement);
}

void keepSelectionVisibleWithoutFocus(QTableView* grid)
{
    QPalette palette = grid->palette();
    // The inactive group gets the active colours, so the selected row looks the same when the
    // style switches to the inactive ones.
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    grid->setPalette(palette);
}

} // namespace

void setUpGrid(QTableView* grid, const QList<GridColumn>& columns)
{
    auto* titles = new GridTitleHeader(columns, grid);
    replaceHeader(grid->horizontalHeader(), titles, &QTableView::setHorizontalHeader, grid);
    replaceHeader(grid->verticalHeader(), new RowIndicatorHeader(grid), &QTableView::setVerticalHeader, grid);
    // Serves a grid that already has its model. One that gets its model later is arranged through
    // sectionCountChanged.
    titles->arrange();

    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSortingEnabled(false);
    grid->setShowGrid(true);
    // Tab then leaves the grid for the next widget instead of walking through the cells.
    grid->setTabKeyNavigation(false);
    grid->setCornerButtonEnabled(false);
    grid->setWordWrap(false);
    keepSelectionVisibleWithoutFocus(grid);
    // Not stored anywhere: the grid is its parent and deletes it.
    new WheelMovesCurrentRow(grid);
}

QString gridColumnTitle(const QTableView* grid, int logicalColumn)
{
    // GridTitleHeader has no Q_OBJECT, so qobject_cast cannot be used. A grid without this header,
    // or a column not in its table, falls through to the model's own text.
    if (const auto* titles = dynamic_cast<const GridTitleHeader*>(grid->horizontalHeader())) {
        if (const std::optional<QString> title = titles->titleOf(logicalColumn))
            return *title;
    }
    return grid->model() ? grid->model()->headerData(logicalColumn, Qt::Horizontal).toString() : QString();
}

ExtraEmptyColumnProxy::ExtraEmptyColumnProxy(QObject* parent)
    : QIdentityProxyModel(parent)
{
}

bool ExtraEmptyColumnProxy::isExtraColumn(int column) const
{
    // The extra column follows the last source column: with 8 source columns it is column 8, and
    // without a source it is column 0. The count is read on every call, so it follows the source.
    return column == (sourceModel() ? sourceModel()->columnCount() : 0);
}

int ExtraEmptyColumnProxy::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return (sourceModel() ? sourceModel()->columnCount() : 0) + 1;
}

int ExtraEmptyColumnProxy::rowCount(const QModelIndex& parent) const
{
    // A cell of the extra column maps to an invalid source index, which stands for the root. The
    // base would therefore report the row count of the whole table as the cell's children.
    return parent.isValid() && isExtraColumn(parent.column()) ? 0 : QIdentityProxyModel::rowCount(parent);
}

bool ExtraEmptyColumnProxy::hasChildren(const QModelIndex& parent) const
{
    // Guards against the same root mix-up as rowCount().
    return parent.isValid() && isExtraColumn(parent.column()) ? false : QIdentityProxyModel::hasChildren(parent);
}

QModelIndex ExtraEmptyColumnProxy::index(int row, int column, const QModelIndex& parent) const
{
    // The source has no such column, so the index is made here. createIndex() checks nothing,
    // hence the row test.
    if (!parent.isValid() && isExtraColumn(column) && row >= 0 && row < rowCount())
        return createIndex(row, column);
    return QIdentityProxyModel::index(row, column, parent);
}

QModelIndex ExtraEmptyColumnProxy::sibling(int row, int column, const QModelIndex& idx) const
{
    // Goes through index(), which handles both kinds of column, so a step between a source cell
    // and the extra cell of its row works in either direction.
    return idx.isValid() ? index(row, column, idx.parent()) : QModelIndex();
}

QModelIndex ExtraEmptyColumnProxy::mapToSource(const QModelIndex& proxyIndex) const
{
    // An extra cell has no counterpart in the source. Since the invalid result also means the
    // root, the other methods deal with the extra column before they call the base.
    if (proxyIndex.isValid() && proxyIndex.model() == this && isExtraColumn(proxyIndex.column()))
        return {};
    return QIdentityProxyModel::mapToSource(proxyIndex);
}

QVariant ExtraEmptyColumnProxy::data(const QModelIndex& index, int role) const
{
    if (index.isValid() && isExtraColumn(index.column()))
        return {};
    return QIdentityProxyModel::data(index, role);
}

bool ExtraEmptyColumnProxy::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (index.isValid() && isExtraColumn(index.column()))
        return false;
    return QIdentityProxyModel::setData(index, value, role);
}

Qt::ItemFlags ExtraEmptyColumnProxy::flags(const QModelIndex& index) const
{
    // Selectable so that a selected row reaches across to its last cell, but not editable, in
    // keeping with setData(), which refuses the column.
    if (index.isValid() && isExtraColumn(index.column()))
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    return QIdentityProxyModel::flags(index);
}

QVariant ExtraEmptyColumnProxy::headerData(int section, Qt::Orientation orientation, int role) const
{
    // This empty text is what GridTitleHeader compares with the nameless entry of
    // dbGrid2Columns(), and so its title lands over this column.
    if (orientation == Qt::Horizontal && isExtraColumn(section))
        return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
    return QIdentityProxyModel::headerData(section, orientation, role);
}

} // namespace ostrik
