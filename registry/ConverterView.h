#pragma once

#include "Columns.h"
#include "RegistryView.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>
#include <utility>

namespace ostrik {

class SqliteDatabase;

// Values for some of a converter's columns; a null QVariant stands for SQL NULL.
using ConverterValues = QList<std::pair<ConverterColumn, QVariant>>;

// The converter table as the tool works on it: every column of "select * from converter"
// in the file's order, with a current row, an order and a frozen flag. Every change is
// stored in the file the moment it is made.
//
// Operations other than the plain queries, orderBy, freeze and unfreeze throw Failure
// ("ConverterView: the view is closed") while the view is not open. Ordering and
// freezing a closed view do nothing, so that the tool's state changes still run after
// a start without a registry file. An operation that needs a column the file lacks
// throws Failure ("ConverterView: the converter table has no column X").
class ConverterView : public RegistryView
{
    Q_OBJECT

public:
    explicit ConverterView(QObject* parent = nullptr);
    ~ConverterView() override;

    void open(SqliteDatabase& database); // reads all rows; the first becomes current
    void close();

    // Re-sorts ascending (stable, nulls last, texts in the locale's case-sensitive order);
    // the current row stays the same row; ordering by the current order changes nothing.
    void orderBy(ConverterColumn column);
    std::optional<ConverterColumn> orderColumn() const; // none while in the store's order

    // Orders by MacAddress (IPAddressAct), then makes the first row holding exactly
    // that text current; false, with the current row unchanged, when none does.
    bool lookUpByMac(const QString& macText);
    bool lookUpByActualIp(const QString& ipText);

    QVariant value(int position, ConverterColumn column) const; // invalid where there is none
    QVariant currentValue(ConverterColumn column) const;
    qint64 currentId() const;          // -1 when there is no current row
    int positionOfId(qint64 id) const; // -1 when no row has that ID

    // Stores the given values (an UPDATE of the changed columns only; nothing when
    // nothing changed). A refused value sends nothing; a column named twice takes its
    // last value.
    void editAndStore(const ConverterValues& values);                // the current row
    void editAndStoreById(qint64 id, const ConverterValues& values); // a row by its key
    // Stores a row of the given values (an INSERT of those that are not null; the
    // table's defaults for the rest); it becomes current.
    void appendAndStore(const ConverterValues& values);
    void deleteCurrent(); // the following row, or the new last row, becomes current

    // Reads every row again from the file, after stores that the file did not keep (a
    // batch the engine rolled back): the view shows what the file holds, in the same
    // order, with the same current row where that row is still there (else the row
    // now at its place, or the last).
    void reload();
    PreparedRows prepareReload() const;
    void reload(PreparedRows& rows); // `rows` then holds the rows shown before

    void freeze();
    void unfreeze();
    bool isFrozen() const override { return m_freezeDepth > 0; }

    int keyColumn() const override { return m_columns[ConverterColumn::ID]; }

private:
    int requireColumn(ConverterColumn column) const;
    bool lookUp(ConverterColumn column, const QString& text);
    void storeEdit(int position, const ConverterValues& values);

    ColumnPositions<ConverterColumn> m_columns;
    int m_freezeDepth = 0;
};

} // namespace ostrik
