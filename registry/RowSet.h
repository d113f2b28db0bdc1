#pragma once

#include "Values.h"

#include <QList>
#include <QLocale>
#include <QVariant>

#include <memory>
#include <utility>
#include <vector>

namespace ostrik {

// Told of every change a RowSet makes to the place of its rows or to their values,
// before and after, so that a model can announce exactly that change.
class RowSetListener
{
public:
    virtual ~RowSetListener() = default;
    virtual void beforeInsert(int /*position*/) { }
    virtual void afterInsert(int /*position*/) { }
    virtual void beforeRemove(int /*position*/) { }
    virtual void afterRemove(int /*position*/) { }
    // `to` is the row's position once it has moved.
    virtual void beforeMove(int /*from*/, int /*to*/) { }
    virtual void afterMove(int /*from*/, int /*to*/) { }
    virtual void beforeReorder() { }
    // newPositions[p] is where the row that was at position p is now.
    virtual void afterReorder(const QList<int>& /*newPositions*/) { }
    virtual void afterChange(int /*position*/, int /*firstColumn*/, int /*lastColumn*/) { }
};

// The rows of a view in its current order, with its current row: plain values, no
// SQL and no Qt model. Each row keeps the place in which it was read or added (its
// sequence), so that rows of equal value stay in that order whatever the set is
// ordered by, and the order key of its value in the order column, so that sorting
// and searching compare cheaply.
class RowSet
{
public:
    using Values = QList<QVariant>;
    using Change = std::pair<int, QVariant>; // column, new value

    explicit RowSet(const QLocale& locale = QLocale());
    ~RowSet();

    RowSet(const RowSet&) = delete;
    RowSet& operator=(const RowSet&) = delete;

    void setListener(RowSetListener* listener) { m_listener = listener ? listener : &m_silent; }

    // Replaces every row by these, in the order given (the store's), without telling
    // the listener; the first becomes current. Texts are ordered in the locale's
    // case-sensitive linguistic order.
    void assign(QList<Values> rows, const QLocale& locale = QLocale());
    void clear();
    // Exchanges every row, the order and the current row with `other` (a set made ready
    // elsewhere), without telling either listener; each keeps its own listener.
    void swap(RowSet& other);

    int size() const { return int(m_rows.size()); }
    const Values& values(int position) const;
    const QVariant& value(int position, int column) const;
    quint64 sequence(int position) const;

    int currentRow() const { return m_currentRow; } // -1 when there are no rows
    // The row at `position` becomes current; false (nothing changes) when there is none.
    bool setCurrentRow(int position);

    int orderColumn() const { return m_orderColumn; } // -1: the order in which the rows came
    // Sorts ascending on `column` (stable, nulls last, see ValueOrder); the current row
    // stays the same row. Ordering by the column already ordered by changes nothing.
    void orderBy(int column);

    // The first row, in the current order, whose value in the order column is exactly
    // `text` (texts the collation calls equal are told apart); -1 when there is none.
    // A binary search: the set must be ordered by some column.
    int findText(const QString& text) const;
    // The first row, in the current order, whose value in `column` is the same value; -1 none.
    int findValue(int column, const QVariant& value) const;

    // Adds a row at its place in the order, after every row of equal value, and returns
    // its position. The current row stays the same row.
    int insert(Values values);
    // Removes a row. The current row stays the same row; when it was the removed one,
    // the following row, or the new last row, becomes current.
    void remove(int position);
    // Sets some values of a row; it keeps its position (see moveToPlace).
    void setValues(int position, const QList<Change>& changes);
    // Moves the row at `position` to where its order key puts it among the others and
    // returns its new position. The current row stays the same row.
    int moveToPlace(int position);

private:
    struct Row;

    bool rowLess(const Row& a, const Row& b) const;
    int placeOf(const Row& row, int position) const;

    std::vector<std::unique_ptr<Row>> m_rows;
    int m_currentRow = -1;
    int m_orderColumn = -1;
    quint64 m_nextSequence = 0;
    ValueOrder m_order;
    RowSetListener* m_listener = nullptr;
    RowSetListener m_silent;
};

} // namespace ostrik
