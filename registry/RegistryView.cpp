/*
 * Keeps a row set and its current row, and turns changes into signals for whoever shows the rows.
 * The row set reports its changes through the listener interface, while moves of the current row
 * are found by comparing a mark taken before an operation with one taken after it. Holds and
 * freezing suppress that last signal. A reload runs in two steps: orderedLikeShown() prepares a
 * new row set, then exchangeRows() swaps it in.
 */
#include "RegistryView.h"

#include "Columns.h"
#include "Failure.h"

#include <algorithm>

#include <utility>

namespace ostrik {

RegistryView::RegistryView(QString viewName, QString table, QString select, QObject* parent)
    : QObject(parent)
    , m_store(viewName, std::move(table), std::move(select))
    , m_viewName(std::move(viewName))
{
    m_rows.setListener(this);
}

// Detaches the listener while the object is still whole, because m_rows is destroyed only after
// this body has run.
RegistryView::~RegistryView()
{
    m_rows.setListener(nullptr);
}

void RegistryView::requireOpen() const
{
    if (!isOpen())
        throw Failure(QStringLiteral("%1: the view is closed").arg(m_viewName));
}

int RegistryView::columnIndex(const QString& name) const
{
    return columnIndexIn(columnNames(), name);
}

void RegistryView::setCurrentRow(int position)
{
    requireOpen();
    const CurrentRowMark before = markCurrent();
    if (m_rows.setCurrentRow(position))
        announceCurrentRow(before);
}

QVariant RegistryView::valueAt(int position, int column) const
{
    requireOpen();
    if (position < 0 || position >= rowCount() || column < 0 || column >= columnNames().size())
        return {};
    return m_rows.value(position, column);
}

int RegistryView::positionOfKey(const QVariant& key) const
{
    const int column = keyColumn();
    return column < 0 ? -1 : m_rows.findValue(column, key);
}

// The sequence number goes with the position because another row can come to stand at the same
// place, for instance after a removal.
RegistryView::CurrentRowMark RegistryView::markCurrent() const
{
    const int position = m_rows.currentRow();
    if (position < 0)
        return {-1, 0};
    return {position, m_rows.sequence(position)};
}

// A move made during a hold is not lost: the last release compares with the mark taken when the
// first hold began. A current row that went from 2 to 5 and back to 2 is then not announced.
void RegistryView::announceCurrentRow(const CurrentRowMark& before)
{
    const CurrentRowMark after = markCurrent();
    if (m_announcementHolds > 0 || isFrozen()
        || (after.position == before.position && after.sequence == before.sequence))
        return;
    emit currentRowChanged();
}

void RegistryView::holdCurrentRowAnnouncements()
{
    if (m_announcementHolds++ == 0)
        m_heldMark = markCurrent();
}

// Holds nest, and only the release that brings the count to 0 announces. A release without a hold
// is ignored, so the count never goes below 0.
void RegistryView::releaseCurrentRowAnnouncements()
{
    if (m_announcementHolds == 0 || --m_announcementHolds > 0)
        return;
    announceCurrentRow(m_heldMark);
}

// Changes nothing in the view; the current row is carried over by its key, not its position.
std::unique_ptr<RowSet> RegistryView::orderedLikeShown(QList<RowSet::Values> rows) const
{
    const int position = m_rows.currentRow();
    const QVariant currentKey
        = position >= 0 && keyColumn() >= 0 ? m_rows.value(position, keyColumn()) : QVariant();
    auto ordered = std::make_unique<RowSet>();
    ordered->assign(std::move(rows));
    if (m_rows.orderColumn() >= 0)
        ordered->orderBy(m_rows.orderColumn());
    // The search must follow the sorting, since it yields a position in the final order. If the
    // key is gone, the old position is capped at the last row: position 7 among 5 rows becomes 4,
    // and with no rows it becomes -1.
    const int found = currentKey.isValid() ? ordered->findValue(keyColumn(), currentKey) : -1;
    ordered->setCurrentRow(found >= 0 ? found : std::min(position, ordered->size() - 1));
    return ordered;
}

// The mark is taken before the swap, while the old rows are still there to compare with. The
// change count rises before rowsReloaded, so directly connected slots already read the new count.
void RegistryView::exchangeRows(RowSet& rows)
{
    const CurrentRowMark before = markCurrent();
    emit rowsAboutToBeReloaded();
    m_rows.swap(rows);
    ++m_changeCount;
    emit rowsReloaded();
    announceCurrentRow(before);
}

SqliteDatabase& RegistryView::database() const
{
    requireOpen();
    return m_store.database();
}

int RegistryView::requireCurrentRow() const
{
    if (m_rows.currentRow() < 0)
        throw Failure(QStringLiteral("%1: there is no current row").arg(m_viewName));
    return m_rows.currentRow();
}

} // namespace ostrik
