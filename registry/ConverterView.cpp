/*
 * Holds the converter rows in memory and writes each edit, addition and deletion to the file
 * before touching them, so a statement that throws leaves the rows as they were. Such an operation
 * checks that the view is open, resolves its columns and values, sends the statement, and then
 * changes m_rows between markCurrent() and announceCurrentRow(). Lookups order the rows by the
 * searched column first. freeze() and unfreeze() count their nesting, and only the outermost pair
 * is announced.
 */
#include "ConverterView.h"

#include "Failure.h"

#include <optional>
#include <vector>

namespace ostrik {

ConverterView::ConverterView(QObject* parent)
    : RegistryView(QStringLiteral("ConverterView"), QStringLiteral("converter"),
                   QStringLiteral("select * from converter"), parent)
{
}

ConverterView::~ConverterView() = default;

void ConverterView::open(SqliteDatabase& database)
{
    TableStore::Contents contents = m_store.read(database);
    emit aboutToBeReset();
    m_store.open(database, contents);
    m_columns = ColumnPositions<ConverterColumn>(contents.columnNames);
    m_rows.assign(std::move(contents.rows));
    // Opening drops a freeze still held; an unfreeze() that belonged to it then finds depth 0 and
    // does nothing.
    m_freezeDepth = 0;
    emit wasReset();
    emit currentRowChanged();
}

void ConverterView::close()
{
    emit aboutToBeReset();
    m_store.close();
    m_columns = {};
    m_rows.clear();
    m_freezeDepth = 0;
    emit wasReset();
    emit currentRowChanged();
}

void ConverterView::orderBy(ConverterColumn column)
{
    if (!isOpen())
        return;
    const int position = requireColumn(column);
    // The mark has to be taken before the sort, which can move the current row to another
    // position.
    const CurrentRowMark before = markCurrent();
    m_rows.orderBy(position);
    announceCurrentRow(before);
}

std::optional<ConverterColumn> ConverterView::orderColumn() const
{
    const int position = m_rows.orderColumn();
    // m_columns holds -1 for a column the file lacks, so a negative order position must not reach
    // the comparison, where it would match such a column.
    for (std::size_t column = 0; position >= 0 && column < ColumnNames<ConverterColumn>::names.size(); ++column) {
        if (m_columns[ConverterColumn(column)] == position)
            return ConverterColumn(column);
    }
    return std::nullopt;
}

bool ConverterView::lookUpByMac(const QString& macText)
{
    return lookUp(ConverterColumn::MacAddress, macText);
}

bool ConverterView::lookUpByActualIp(const QString& ipText)
{
    return lookUp(ConverterColumn::IPAddressAct, ipText);
}

QVariant ConverterView::value(int position, ConverterColumn column) const
{
    return valueAt(position, m_columns[column]);
}

QVariant ConverterView::currentValue(ConverterColumn column) const
{
    return value(currentRow(), column);
}

qint64 ConverterView::currentId() const
{
    const int idColumn = m_columns[ConverterColumn::ID];
    if (currentRow() < 0 || idColumn < 0)
        return -1;
    return cell(currentRow(), idColumn).toLongLong();
}

int ConverterView::positionOfId(qint64 id) const
{
    return positionOfKey(QVariant(id));
}

void ConverterView::editAndStore(const ConverterValues& values)
{
    requireOpen();
    storeEdit(requireCurrentRow(), values);
}

void ConverterView::editAndStoreById(qint64 id, const ConverterValues& values)
{
    requireOpen();
    const int position = positionOfId(id);
    if (position < 0)
        throw Failure(QStringLiteral("ConverterView: no converter has ID %1").arg(id));
    storeEdit(position, values);
}

void ConverterView::appendAndStore(const ConverterValues& values)
{
    requireOpen();
    // Resolve every value first: a refused value sends nothing. Nulls are left to the
    // table's defaults; a column named twice takes its last value.
    QList<int> columns;
    QList<QVariant> bound;
    for (const auto& [column, value] : values) {
        const int position = requireColumn(column);
        const StoredValue stored = m_store.prepare(position, value);
        // The earlier value is dropped before the null test. A column given 5 and then null is
        // therefore left out of the INSERT and gets the table's default, not 5.
        if (const qsizetype earlier = columns.indexOf(position); earlier >= 0) {
            columns.removeAt(earlier);
            bound.removeAt(earlier);
        }
        if (valueKind(stored.boundValue) == ValueKind::Null)
            continue;
        columns.append(position);
        bound.append(stored.boundValue);
    }
    const qint64 rowId = m_store.insert(columns, bound);
    // The row is read back because values the table filled in itself, such as defaults, are not
    // among those given.
    RowSet::Values row = m_store.readBack(rowId);

    const CurrentRowMark before = markCurrent();
    // insert() returns the position the row was put at, and that position becomes current.
    m_rows.setCurrentRow(m_rows.insert(std::move(row)));
    announceCurrentRow(before);
}

void ConverterView::deleteCurrent()
{
    requireOpen();
    const int position = requireCurrentRow();
    const int idColumn = requireColumn(ConverterColumn::ID);
    m_store.remove(idColumn, cell(position, idColumn));

    const CurrentRowMark before = markCurrent();
    m_rows.remove(position);
    announceCurrentRow(before);
}

void ConverterView::reload()
{
    requireOpen();
    PreparedRows rows = prepareReload();
    reload(rows);
}

RegistryView::PreparedRows ConverterView::prepareReload() const
{
    PreparedRows prepared;
    // Only `shown` is filled, since this view shows every row and has no separate full list to
    // exchange.
    prepared.shown = orderedLikeShown(m_store.read(database()).rows);
    return prepared;
}

void ConverterView::reload(PreparedRows& rows)
{
    requireOpen();
    exchangeRows(*rows.shown);
}

void ConverterView::freeze()
{
    if (m_freezeDepth++ == 0)
        emit frozen();
}

void ConverterView::unfreeze()
{
    // At depth 0 the decrement is not evaluated, so a surplus unfreeze() cannot make the count
    // negative. Going from 2 to 1 returns silently; going from 1 to 0 continues to the signals.
    if (m_freezeDepth == 0 || --m_freezeDepth > 0)
        return;
    emit unfrozen();
    // Sent even if the current row did not change while frozen, so that followers catch up. The
    // depth is already 0 here, so a listener asking isFrozen() gets false.
    emit currentRowChanged();
}

int ConverterView::requireColumn(ConverterColumn column) const
{
    const int position = m_columns[column];
    if (position < 0)
        throw Failure(QStringLiteral("ConverterView: the converter table has no column %1").arg(columnName(column)));
    return position;
}

bool ConverterView::lookUp(ConverterColumn column, const QString& text)
{
    requireOpen();
    // findText() is given no column, so the order has to be set before the search. The new order
    // stays even when nothing is found.
    orderBy(column);
    const int found = m_rows.findText(text);
    if (found >= 0)
        setCurrentRow(found);
    return found >= 0;
}

void ConverterView::storeEdit(int position, const ConverterValues& values)
{
    // Resolve every value first: a refused value sends nothing. A column named twice
    // takes its last value.
    std::vector<std::optional<StoredValue>> given(std::size_t(columnNames().size()));
    for (const auto& [column, value] : values) {
        const int columnPosition = requireColumn(column);
        // Each slot stands for one column of the file, so a later value for the same column
        // overwrites the earlier one.
        given[std::size_t(columnPosition)] = m_store.prepare(columnPosition, value);
    }
    QList<int> columns;
    for (int column = 0; column < int(given.size()); ++column) {
        const auto& stored = given[std::size_t(column)];
        // Only values that differ from the row's are sent. If columns 2 and 5 are given and 5
        // already holds its value, the UPDATE names column 2 alone.
        if (stored && !sameValue(cell(position, column), stored->rowValue))
            columns.append(column);
    }
    // An edit without differences ends here, with no statement and no announcement.
    if (columns.isEmpty())
        return;

    const int idColumn = requireColumn(ConverterColumn::ID);
    QList<QVariant> bound;
    QList<RowSet::Change> changes;
    for (const int column : columns) {
        bound.append(given[std::size_t(column)]->boundValue);
        changes.append({column, given[std::size_t(column)]->rowValue});
    }
    // The key is taken from the row before setValues() runs, so the old ID still finds the row
    // when the edit changes the ID itself.
    m_store.update(columns, bound, idColumn, cell(position, idColumn));

    const CurrentRowMark before = markCurrent();
    m_rows.setValues(position, changes);
    // A row can lose its place only when the column ordered by has changed; other edits leave it
    // where it is.
    if (columns.contains(m_rows.orderColumn()))
        m_rows.moveToPlace(position);
    announceCurrentRow(before);
}

} // namespace ostrik
