#pragma once

#include "RowSet.h"
#include "TableStore.h"

#include <QObject>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace ostrik {

class SqliteDatabase;

// What the converter view and the analyzer view have in common: the rows read from the
// file in a row set with a current row, the store that writes them back, and the
// announcements a model (ViewModel) needs to show them. Operations that need an open
// view throw Failure ("<view>: the view is closed") while it is not open.
class RegistryView : public QObject, private RowSetListener
{
    Q_OBJECT

public:
    ~RegistryView() override;

    bool isOpen() const { return m_store.isOpen(); }
    void requireOpen() const;

    // Every column of the view's query, in the file's order.
    const QStringList& columnNames() const { return m_store.columnNames(); }
    int columnIndex(const QString& name) const; // -1 when there is no such column

    int rowCount() const { return m_rows.size(); }
    int currentRow() const { return m_rows.currentRow(); } // -1 when there are no rows
    // The row at `position` becomes current; a position without a row changes nothing.
    void setCurrentRow(int position);
    // A value by its column's position in the file; invalid where there is none.
    QVariant valueAt(int position, int column) const;
    // The same, unchecked, for the model.
    const QVariant& cell(int position, int column) const { return m_rows.value(position, column); }

    // While frozen, the model keeps showing the rows as they were (ConverterView).
    virtual bool isFrozen() const { return false; }
    // The column that tells the rows apart, -1 when the file lacks it.
    virtual int keyColumn() const = 0;
    // The first row whose key holds that value; -1 when there is none.
    int positionOfKey(const QVariant& key) const;

    // While held, moves of the current row are announced once, when the last hold ends,
    // so that a run of stores (a batch) costs the grids one update instead of one a row.
    void holdCurrentRowAnnouncements();
    void releaseCurrentRowAnnouncements();

    // Counts the changes of the rows' values and number (not of their order).
    quint64 changeCount() const { return m_changeCount; }
    // The connection the view stores into; throws while the view is closed.
    SqliteDatabase& database() const;

    // The rows read again from the file, made ready to be shown: in the view's order,
    // with the current row found again. The views' prepareReload() makes them, and may run
    // on another thread while nothing else uses the connection and the view does not
    // change; their reload(PreparedRows&) takes them at once, so that a large table is
    // neither copied nor sorted on the event loop.
    struct PreparedRows
    {
        std::unique_ptr<RowSet> shown;
        QList<RowSet::Values> all;  // every row read, where the view shows only some
        QList<int> shownPositions;  // their positions in `all`
    };

signals:
    // The rows and columns are replaced (open, close, a new selection).
    void aboutToBeReset();
    void wasReset();
    void rowAboutToBeInserted(int position);
    void rowInserted(int position);
    void rowAboutToBeRemoved(int position);
    void rowRemoved(int position);
    void rowAboutToBeMoved(int from, int to);
    void rowMoved(int from, int to);
    void aboutToBeReordered();
    void reordered(const QList<int>& newPositions);
    void rowChanged(int position, int firstColumn, int lastColumn);
    // The rows were read again from the file (their order and current row kept).
    void rowsAboutToBeReloaded();
    void rowsReloaded();
    void frozen();
    void unfrozen();
    // The current row moved (or its row set changed); never while the view is frozen.
    void currentRowChanged();

protected:
    RegistryView(QString viewName, QString table, QString select, QObject* parent);

    // Identifies the current row across an operation, to tell whether it moved.
    struct CurrentRowMark
    {
        int position;
        quint64 sequence;
    };
    CurrentRowMark markCurrent() const;
    // Emits currentRowChanged when the current row is another row or at another place
    // than at `before`, unless the view is frozen.
    void announceCurrentRow(const CurrentRowMark& before);
    int requireCurrentRow() const;
    // The rows anew, as read from the file again, in two steps: set in the view's order
    // with the current row found again (on any thread, see PreparedRows), then exchanged
    // with the view's own, `rows` then holding those the view showed. Where the current
    // row is no longer there, the row now at its place (or the last) is current.
    std::unique_ptr<RowSet> orderedLikeShown(QList<RowSet::Values> rows) const;
    void exchangeRows(RowSet& rows);

    const QString& viewName() const { return m_viewName; }

    TableStore m_store;
    RowSet m_rows;

private:
    // The row set's changes, announced as signals.
    void beforeInsert(int position) override { emit rowAboutToBeInserted(position); }
    void afterInsert(int position) override
    {
        ++m_changeCount;
        emit rowInserted(position);
    }
    void beforeRemove(int position) override { emit rowAboutToBeRemoved(position); }
    void afterRemove(int position) override
    {
        ++m_changeCount;
        emit rowRemoved(position);
    }
    void beforeMove(int from, int to) override { emit rowAboutToBeMoved(from, to); }
    void afterMove(int from, int to) override { emit rowMoved(from, to); }
    void beforeReorder() override { emit aboutToBeReordered(); }
    void afterReorder(const QList<int>& newPositions) override { emit reordered(newPositions); }
    void afterChange(int position, int firstColumn, int lastColumn) override
    {
        ++m_changeCount;
        emit rowChanged(position, firstColumn, lastColumn);
    }

    QString m_viewName;
    quint64 m_changeCount = 0;
    int m_announcementHolds = 0;
    CurrentRowMark m_heldMark{-1, 0}; // the current row when the first hold began
};

} // namespace ostrik
