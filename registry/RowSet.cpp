/*
 * Holds rows as plain values, sorted by one column or by arrival, and keeps the current row on the
 * same row as places shift. assign() loads rows unsorted; orderBy() gives them keys for a column,
 * and rowLess() then decides how rows compare. insert() and findText() search by halving, so after
 * setValues() alters the order column, moveToPlace() must run before either. Moves, inserts and
 * removals are told to the listener; assign(), swap() and clear() are silent.
 */
#include "RowSet.h"

#include <algorithm>
#include <numeric>

namespace ostrik {

// Held by pointer, so sorting, inserting and rotating shuffle pointers and leave the values where
// they are.
struct RowSet::Row
{
    RowSet::Values values;
    quint64 sequence = 0;
    // Of the order column's value; none while the set is in the order the rows came in
    // (as the analyzer view always is), which keeps a row small.
    std::unique_ptr<OrderKey> orderKey;
};

// The listener starts as the object's own silent one, so calls through it need no null check.
RowSet::RowSet(const QLocale& locale)
    : m_order(locale)
    , m_listener(&m_silent)
{
}

RowSet::~RowSet() = default;

void RowSet::assign(QList<Values> rows, const QLocale& locale)
{
    m_rows.clear();
    m_rows.reserve(std::size_t(rows.size()));
    quint64 sequence = 0;
    for (Values& values : rows) {
        auto row = std::make_unique<Row>();
        row->values = std::move(values);
        row->sequence = sequence++;
        m_rows.push_back(std::move(row));
    }
    // Three rows take 0, 1 and 2, so the next insert() gets 3 and follows them among equal values.
    m_nextSequence = sequence;
    m_currentRow = m_rows.empty() ? -1 : 0;
    m_orderColumn = -1;
    m_order = ValueOrder(locale);
}

// The ValueOrder travels with the rows, whose keys it made. The listener stays, as it may be the
// m_silent inside this object.
void RowSet::swap(RowSet& other)
{
    std::swap(m_rows, other.m_rows);
    std::swap(m_currentRow, other.m_currentRow);
    std::swap(m_orderColumn, other.m_orderColumn);
    std::swap(m_nextSequence, other.m_nextSequence);
    std::swap(m_order, other.m_order);
}

void RowSet::clear()
{
    m_rows.clear();
    m_currentRow = -1;
    m_orderColumn = -1;
    m_nextSequence = 0;
}

const RowSet::Values& RowSet::values(int position) const
{
    return m_rows[std::size_t(position)]->values;
}

const QVariant& RowSet::value(int position, int column) const
{
    return m_rows[std::size_t(position)]->values[column];
}

quint64 RowSet::sequence(int position) const
{
    return m_rows[std::size_t(position)]->sequence;
}

bool RowSet::setCurrentRow(int position)
{
    if (position < 0 || position >= size())
        return false;
    m_currentRow = position;
    return true;
}

// Sequences within a set are distinct, so two rows never tie and std::sort needs no stable
// variant. With an order column set, both rows must have keys.
bool RowSet::rowLess(const Row& a, const Row& b) const
{
    if (m_orderColumn >= 0) {
        const int order = ValueOrder::compare(*a.orderKey, *b.orderKey);
        if (order != 0)
            return order < 0;
    }
    return a.sequence < b.sequence;
}

void RowSet::orderBy(int column)
{
    if (column == m_orderColumn)
        return;
    m_listener->beforeReorder();
    m_orderColumn = column;
    for (const auto& row : m_rows)
        row->orderKey = std::make_unique<OrderKey>(m_order.key(row->values[column]));

    // Positions are sorted instead of rows, so the old places stay known. Keys C, A, B give sorted
    // {1, 2, 0} and newPositions {2, 0, 1}; current row 0 becomes 2.
    std::vector<int> sorted(m_rows.size());
    std::iota(sorted.begin(), sorted.end(), 0);
    std::sort(sorted.begin(), sorted.end(),
              [&](int a, int b) { return rowLess(*m_rows[std::size_t(a)], *m_rows[std::size_t(b)]); });
    std::vector<std::unique_ptr<Row>> rows(m_rows.size());
    QList<int> newPositions(qsizetype(m_rows.size()));
    for (int position = 0; position < int(sorted.size()); ++position) {
        rows[std::size_t(position)] = std::move(m_rows[std::size_t(sorted[std::size_t(position)])]);
        newPositions[sorted[std::size_t(position)]] = position;
    }
    m_rows = std::move(rows);
    if (m_currentRow >= 0)
        m_currentRow = newPositions[m_currentRow];
    m_listener->afterReorder(newPositions);
}

int RowSet::findText(const QString& text) const
{
    if (m_orderColumn < 0)
        return -1;
    const QVariant wanted(text);
    const OrderKey wantedKey = m_order.key(wanted);
    auto candidate
        = std::lower_bound(m_rows.begin(), m_rows.end(), wantedKey, [](const auto& row, const OrderKey& key) {
              return ValueOrder::compare(*row->orderKey, key) < 0;
          });
    // The collation may call distinct texts equal: the exact text is searched among them.
    for (; candidate != m_rows.end() && ValueOrder::compare(*(*candidate)->orderKey, wantedKey) == 0; ++candidate) {
        if (sameValue((*candidate)->values[m_orderColumn], wanted))
            return int(candidate - m_rows.begin());
    }
    return -1;
}

int RowSet::findValue(int column, const QVariant& value) const
{
    const auto found = std::find_if(m_rows.begin(), m_rows.end(),
                                    [&](const auto& row) { return sameValue(row->values[column], value); });
    return found == m_rows.end() ? -1 : int(found - m_rows.begin());
}

int RowSet::insert(Values values)
{
    auto row = std::make_unique<Row>();
    row->values = std::move(values);
    row->sequence = m_nextSequence++;
    if (m_orderColumn >= 0)
        row->orderKey = std::make_unique<OrderKey>(m_order.key(row->values[m_orderColumn]));

    // The new row has the highest sequence, so it goes after every row of equal value.
    const auto place = std::upper_bound(m_rows.begin(), m_rows.end(), row,
                                        [&](const auto& a, const auto& b) { return rowLess(*a, *b); });
    const int position = int(place - m_rows.begin());
    m_listener->beforeInsert(position);
    m_rows.insert(place, std::move(row));
    if (m_currentRow >= position)
        ++m_currentRow;
    m_listener->afterInsert(position);
    return position;
}

void RowSet::remove(int position)
{
    m_listener->beforeRemove(position);
    m_rows.erase(m_rows.begin() + position);
    // size() is already reduced here. Removing the last of three rows while it is current gives
    // min(2, 1) = 1; removing the only row gives min(0, -1) = -1.
    if (m_currentRow > position)
        --m_currentRow;
    else if (m_currentRow == position)
        m_currentRow = std::min(position, size() - 1);
    m_listener->afterRemove(position);
}

void RowSet::setValues(int position, const QList<Change>& changes)
{
    if (changes.isEmpty())
        return;
    Row& row = *m_rows[std::size_t(position)];
    int first = changes.first().first;
    int last = first;
    for (const auto& [column, value] : changes) {
        row.values[column] = value;
        if (column == m_orderColumn)
            row.orderKey = std::make_unique<OrderKey>(m_order.key(value));
        // One span is reported, untouched columns between included: changes to columns 4 and 1
        // report 1 to 4.
        first = std::min(first, column);
        last = std::max(last, column);
    }
    m_listener->afterChange(position, first, last);
}

// Where the row at `position` belongs among the other rows, as a position after the move.
int RowSet::placeOf(const Row& row, int position) const
{
    const auto less = [&](const auto& other, const Row* wanted) { return rowLess(*other, *wanted); };
    const auto begin = m_rows.begin();
    // The row itself may be out of order, so only the rows before and after it are searched, and
    // each part must be sorted. With 10, 20, 30, 40 and the first changed to 35, nothing precedes
    // it; the second search stops at 40, position 3, and the 1 taken off for the row's own place
    // gives 2.
    const int before = int(std::lower_bound(begin, begin + position, &row, less) - begin);
    if (before < position)
        return before;
    return int(std::lower_bound(begin + position + 1, m_rows.end(), &row, less) - begin) - 1;
}

int RowSet::moveToPlace(int position)
{
    const int place = placeOf(*m_rows[std::size_t(position)], position);
    if (place == position)
        return position;
    m_listener->beforeMove(position, place);
    const auto begin = m_rows.begin();
    // Moving 0 to 2 turns A B C D into B C A D; moving 3 to 1 gives A D B C. The rows between
    // shift by one, hence the current row's adjustment below.
    if (place > position)
        std::rotate(begin + position, begin + position + 1, begin + place + 1);
    else
        std::rotate(begin + place, begin + position, begin + position + 1);
    if (m_currentRow == position)
        m_currentRow = place;
    else if (position < m_currentRow && m_currentRow <= place)
        --m_currentRow;
    else if (place <= m_currentRow && m_currentRow < position)
        ++m_currentRow;
    m_listener->afterMove(position, place);
    return place;
}

} // namespace ostrik
