#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include "Values.h"

#include <memory>
#include <vector>

namespace ostrik {

class SqliteDatabase;
class SqliteStatement;

// Column name -> value; a null QVariant stands for SQL NULL.
using ColumnValues = QList<QPair<QString, QVariant>>;

// The converter table as the tool works on it: every column of "select * from converter"
// in the file's order, with a current row, an order and a frozen flag.
//
// Two row sequences exist: the live rows, on which look-ups, edits and the current row
// work, and the displayed rows that the model interface (rowCount, data) presents.
// They are the same rows except while the view is frozen: then the display keeps the
// rows as they were at freeze() and catches up once at unfreeze().
class ConverterView : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit ConverterView(QObject* parent = nullptr);
    ~ConverterView() override;

    // Operations other than the plain queries and orderBy/freeze/unfreeze throw Failure
    // ("ConverterView: the view is closed") while the view is not open. Ordering and
    // freezing a closed view do nothing, so that the tool's state changes still run
    // after a start without a registry file.
    void open(SqliteDatabase& database);   // reads all rows; the first becomes current
    void close();
    bool isOpen() const;

    // Re-sorts ascending (stable, nulls last, texts in the locale's case-sensitive order);
    // the current row stays the same row; ordering by the current order changes nothing.
    void orderBy(const QString& column);
    QString orderColumn() const;            // empty while in the store's order

    bool lookUpByMac(const QString& macText);       // orders by MacAddress first
    bool lookUpByActualIp(const QString& ipText);   // orders by IPAddressAct first

    int liveRowCount() const;
    int currentRow() const;                 // live position, -1 when there are no rows
    void setCurrentRow(int livePosition);
    QVariant value(int livePosition, const QString& column) const;
    QVariant currentValue(const QString& column) const;
    qint64 currentId() const;               // -1 when there is no current row
    int livePositionOfId(qint64 id) const;  // -1 when no row has that ID

    void editAndStore(const ColumnValues& values);                // the current row
    void editAndStoreById(qint64 id, const ColumnValues& values); // a row by its key
    void appendAndStore(const ColumnValues& values);              // becomes current
    void deleteCurrent();

    void freeze();
    void unfreeze();
    bool isFrozen() const;

    // Displayed rows, as the grids see them.
    int displayedCurrentRow() const;
    void setDisplayedCurrentRow(int displayedRow);
    int columnIndex(const QString& column) const;   // -1 when the file has no such column
    QStringList columnNames() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    // The current row moved (or its row set changed); not emitted while frozen,
    // emitted once by unfreeze().
    void currentRowChanged();

private:
    struct Row;
    using RowList = std::vector<std::unique_ptr<Row>>;

    // The rows the model interface shows while the view is frozen.
    struct Snapshot
    {
        QList<QList<QVariant>> rows;
        int currentRow = -1;
    };

    // Identifies the current row across an operation, to tell whether it moved.
    struct CurrentRowMark
    {
        int position;
        quint64 sequence;
    };

    void requireOpen() const;
    int requireColumn(const QString& column) const;
    int requireIdColumn() const;
    int requireCurrentRow() const;

    bool rowLess(const Row& a, const Row& b) const;
    void applyOrder(int column);
    bool lookUp(const QString& column, const QString& text);
    int placeOf(const Row& row, int position) const;
    void moveToPlace(int position);

    void storeEdit(int position, const ColumnValues& values);
    SqliteStatement& updateStatement(const QList<int>& columns, int idColumn);
    std::unique_ptr<Row> readStoredRow(qint64 rowId);
    std::unique_ptr<Row> rowFromStatement(const SqliteStatement& statement);

    CurrentRowMark markCurrent() const;
    void announceCurrentRow(const CurrentRowMark& before);
    const QVariant& displayedValue(int row, int column) const;

    SqliteDatabase* m_database = nullptr;
    QStringList m_columnNames;
    QList<ColumnAffinity> m_affinities;
    int m_idColumn = -1;
    RowList m_rows;                 // live rows in the current order
    int m_currentRow = -1;
    int m_orderColumn = -1;         // -1: the order in which the rows were read
    quint64 m_nextSequence = 0;
    int m_freezeDepth = 0;
    Snapshot m_display;
    ValueOrder m_order;
    QHash<QList<int>, SqliteStatement*> m_updateStatements;   // owned by the connection
};

} // namespace ostrik
