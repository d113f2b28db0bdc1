/*
 * Presents a RegistryView to Qt's item views by turning its paired before and after signals into
 * the begin and end calls a table model must make. Rows come from one of two sources, the live
 * view or a snapshot taken when the view freezes, and showsLiveRows() decides between them. While
 * the snapshot is shown, changes to single rows, reorderings and reloads are not passed on;
 * unfreezing drops the snapshot inside a model reset.
 */
#include "ViewModel.h"

#include "RegistryView.h"
#include "Values.h"

namespace ostrik {

ViewModel::ViewModel(RegistryView& view, QObject* parent)
    : QAbstractTableModel(parent)
    , m_view(view)
{
    // A view frozen earlier has already sent its frozen signal, so the snapshot must be taken
    // here.
    if (view.isFrozen())
        takeSnapshot();

    connect(&view, &RegistryView::aboutToBeReset, this, [this] { beginResetModel(); });
    // A full reset is passed on even while frozen. The snapshot is replaced before
    // endResetModel(), because attached views read the rows again at that point.
    connect(&view, &RegistryView::wasReset, this, [this] {
        m_snapshot.reset();
        if (m_view.isFrozen())
            takeSnapshot();
        endResetModel();
    });
    // This handler and its counterpart test the same condition separately, so the view must not
    // freeze or unfreeze between the two signals: a begin call would be left without its end.
    connect(&view, &RegistryView::rowAboutToBeInserted, this, [this](int position) {
        if (showsLiveRows())
            beginInsertRows({}, position, position);
    });
    connect(&view, &RegistryView::rowInserted, this, [this] {
        if (showsLiveRows())
            endInsertRows();
    });
    connect(&view, &RegistryView::rowAboutToBeRemoved, this, [this](int position) {
        if (showsLiveRows())
            beginRemoveRows({}, position, position);
    });
    connect(&view, &RegistryView::rowRemoved, this, [this] {
        if (showsLiveRows())
            endRemoveRows();
    });
    // Qt wants the row before which the moved one lands, counted before the move. Moving 2 to 5
    // therefore passes 6, while moving 5 to 2 passes 2. from and to must differ, as Qt refuses a
    // move onto the same place.
    connect(&view, &RegistryView::rowAboutToBeMoved, this, [this](int from, int to) {
        if (showsLiveRows())
            beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    });
    connect(&view, &RegistryView::rowMoved, this, [this] {
        if (showsLiveRows())
            endMoveRows();
    });
    connect(&view, &RegistryView::aboutToBeReordered, this, &ViewModel::beginReorder);
    connect(&view, &RegistryView::reordered, this, &ViewModel::endReorder);
    connect(&view, &RegistryView::rowChanged, this, [this](int position, int firstColumn, int lastColumn) {
        if (showsLiveRows())
            emit dataChanged(index(position, firstColumn), index(position, lastColumn));
    });
    // While frozen the picture stays as it is; the reset at unfreeze() shows the rows read.
    connect(&view, &RegistryView::rowsAboutToBeReloaded, this, [this] {
        if (showsLiveRows())
            beginResetModel();
    });
    connect(&view, &RegistryView::rowsReloaded, this, [this] {
        if (showsLiveRows())
            endResetModel();
    });
    // No reset is needed, since the snapshot starts out equal to the rows shown.
    connect(&view, &RegistryView::frozen, this, &ViewModel::takeSnapshot);
    connect(&view, &RegistryView::unfrozen, this, [this] {
        beginResetModel();
        m_snapshot.reset();
        endResetModel();
    });
    // Passed on while frozen as well, although displayedCurrentRow() then gives the snapshot's
    // row.
    connect(&view, &RegistryView::currentRowChanged, this, &ViewModel::currentRowChanged);
}

ViewModel::~ViewModel() = default;

void ViewModel::takeSnapshot()
{
    // Filled from m_view directly rather than through data(), which would read an older snapshot
    // if one were still set.
    Snapshot snapshot;
    snapshot.rows.reserve(m_view.rowCount());
    for (int row = 0; row < m_view.rowCount(); ++row) {
        QList<QVariant> values;
        values.reserve(columnCount());
        for (int column = 0; column < columnCount(); ++column)
            values.append(m_view.cell(row, column));
        snapshot.rows.append(std::move(values));
    }
    snapshot.currentRow = m_view.currentRow();
    m_snapshot = std::move(snapshot);
}

void ViewModel::beginReorder()
{
    if (!showsLiveRows())
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Taken after the signal, because its receivers may create persistent indexes in response and
    // these must move too.
    m_reordering = persistentIndexList();
}

void ViewModel::endReorder(const QList<int>& newPositions)
{
    if (!showsLiveRows())
        return;
    // newPositions is indexed by the old row: with {2, 0, 1}, an index on row 0 goes to row 2 and
    // keeps its column.
    QModelIndexList moved;
    moved.reserve(m_reordering.size());
    for (const QModelIndex& before : std::as_const(m_reordering))
        moved.append(index(newPositions[before.row()], before.column()));
    // Must precede layoutChanged, after which attached views use their persistent indexes again.
    changePersistentIndexList(m_reordering, moved);
    m_reordering.clear();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int ViewModel::displayedCurrentRow() const
{
    return showsLiveRows() ? m_view.currentRow() : m_snapshot->currentRow;
}

QVariant ViewModel::displayedCurrentKey() const
{
    const int row = displayedCurrentRow();
    const int keyColumn = m_view.keyColumn();
    if (row < 0 || keyColumn < 0)
        return {};
    return showsLiveRows() ? m_view.cell(row, keyColumn) : m_snapshot->rows[row][keyColumn];
}

void ViewModel::setDisplayedCurrentRow(int row)
{
    m_view.requireOpen();
    if (showsLiveRows()) {
        m_view.setCurrentRow(row);
        return;
    }
    if (row < 0 || row >= m_snapshot->rows.size())
        return;
    // Set before the live view moves, so that a receiver of currentRowChanged asking for the
    // displayed row gets the new one.
    m_snapshot->currentRow = row;
    const int keyColumn = m_view.keyColumn();
    if (keyColumn < 0)
        return;
    // Live rows may have moved since the snapshot, so the row is found by key, not by position. If
    // the key is gone, the live current row stays where it is.
    const int livePosition = m_view.positionOfKey(m_snapshot->rows[row][keyColumn]);
    if (livePosition >= 0)
        m_view.setCurrentRow(livePosition);
}

int ViewModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return showsLiveRows() ? m_view.rowCount() : int(m_snapshot->rows.size());
}

int ViewModel::columnCount(const QModelIndex& parent) const
{
    // The columns come from the live view even while a snapshot is shown.
    return parent.isValid() ? 0 : int(m_view.columnNames().size());
}

QVariant ViewModel::data(const QModelIndex& index, int role) const
{
    // Turns away indexes of other models and those beyond the present rows or columns, before they
    // are used as subscripts.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QVariant& value
        = showsLiveRows() ? m_view.cell(index.row(), index.column()) : m_snapshot->rows[index.row()][index.column()];
    return cellData(value, role);
}

QVariant ViewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columnCount())
        return m_view.columnNames()[section];
    // The base class numbers the rows from 1 in the vertical header.
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace ostrik
