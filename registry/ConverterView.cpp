#include "ConverterView.h"

#include "Failure.h"
#include "Sqlite.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace ostrik {

namespace {

const QString SelectStatement = QStringLiteral("select * from converter");

QString closedMessage()
{
    return QStringLiteral("ConverterView: the view is closed");
}

} // namespace

// `sequence` is the place in which the row was read or appended; it keeps rows with
// equal values in that order whatever the view is ordered by.
struct ConverterView::Row
{
    QList<QVariant> values;
    quint64 sequence = 0;
    OrderKey orderKey;   // of the order column's value
};

ConverterView::ConverterView(QObject* parent)
    : QAbstractTableModel(parent)
{
}

ConverterView::~ConverterView() = default;

void ConverterView::open(SqliteDatabase& database)
{
    SqliteStatement statement(database, SelectStatement);
    QStringList columnNames;
    QList<ColumnAffinity> affinities;
    for (int column = 0; column < statement.columnCount(); ++column) {
        columnNames.append(statement.columnName(column));
        affinities.append(affinityOfDeclaredType(statement.columnDeclaredType(column)));
    }
    RowList rows;
    quint64 sequence = 0;
    while (statement.step()) {
        rows.push_back(rowFromStatement(statement));
        rows.back()->sequence = sequence++;
    }

    beginResetModel();
    m_database = &database;
    m_columnNames = columnNames;
    m_affinities = affinities;
    m_idColumn = columnIndex(QStringLiteral("ID"));
    m_rows = std::move(rows);
    m_currentRow = m_rows.empty() ? -1 : 0;
    m_orderColumn = -1;
    m_nextSequence = sequence;
    m_freezeDepth = 0;
    m_display = {};
    m_order = ValueOrder(QLocale());
    m_updateStatements.clear();
    endResetModel();
    emit currentRowChanged();
}

void ConverterView::close()
{
    beginResetModel();
    m_database = nullptr;
    m_columnNames.clear();
    m_affinities.clear();
    m_idColumn = -1;
    m_rows.clear();
    m_currentRow = -1;
    m_orderColumn = -1;
    m_freezeDepth = 0;
    m_display = {};
    m_updateStatements.clear();
    endResetModel();
    emit currentRowChanged();
}

bool ConverterView::isOpen() const
{
    return m_database != nullptr;
}

void ConverterView::orderBy(const QString& column)
{
    if (!isOpen())
        return;
    const int columnPosition = requireColumn(column);
    if (columnPosition != m_orderColumn)
        applyOrder(columnPosition);
}

QString ConverterView::orderColumn() const
{
    return m_orderColumn < 0 ? QString() : m_columnNames[m_orderColumn];
}

bool ConverterView::lookUpByMac(const QString& macText)
{
    return lookUp(QStringLiteral("MacAddress"), macText);
}

bool ConverterView::lookUpByActualIp(const QString& ipText)
{
    return lookUp(QStringLiteral("IPAddressAct"), ipText);
}

int ConverterView::liveRowCount() const
{
    return int(m_rows.size());
}

int ConverterView::currentRow() const
{
    return m_currentRow;
}

void ConverterView::setCurrentRow(int livePosition)
{
    requireOpen();
    if (livePosition < 0 || livePosition >= liveRowCount())
        return;
    const CurrentRowMark before = markCurrent();
    m_currentRow = livePosition;
    announceCurrentRow(before);
}

QVariant ConverterView::value(int livePosition, const QString& column) const
{
    requireOpen();
    const int columnPosition = columnIndex(column);
    if (livePosition < 0 || livePosition >= liveRowCount() || columnPosition < 0)
        return {};
    return m_rows[livePosition]->values[columnPosition];
}

QVariant ConverterView::currentValue(const QString& column) const
{
    return value(m_currentRow, column);
}

qint64 ConverterView::currentId() const
{
    if (m_currentRow < 0 || m_idColumn < 0)
        return -1;
    return m_rows[m_currentRow]->values[m_idColumn].toLongLong();
}

int ConverterView::livePositionOfId(qint64 id) const
{
    if (m_idColumn < 0)
        return -1;
    const QVariant key(id);
    const auto found = std::find_if(m_rows.begin(), m_rows.end(),
                                    [&](const auto& row) { return sameValue(row->values[m_idColumn], key); });
    return found == m_rows.end() ? -1 : int(found - m_rows.begin());
}

void ConverterView::editAndStore(const ColumnValues& values)
{
    requireOpen();
    storeEdit(requireCurrentRow(), values);
}

void ConverterView::editAndStoreById(qint64 id, const ColumnValues& values)
{
    requireOpen();
    const int position = livePositionOfId(id);
    if (position < 0)
        throw Failure(QStringLiteral("ConverterView: no converter has ID %1").arg(id));
    storeEdit(position, values);
}

void ConverterView::appendAndStore(const ColumnValues& values)
{
    requireOpen();
    // Resolve every value first: a refused value sends nothing. Nulls are left to the
    // table's defaults; a column named twice takes its last value.
    QList<int> columns;
    QList<QVariant> bound;
    for (const auto& [column, value] : values) {
        const int columnPosition = requireColumn(column);
        const StoredValue stored = prepareForStore(value, m_affinities[columnPosition], m_columnNames[columnPosition]);
        if (const qsizetype earlier = columns.indexOf(columnPosition); earlier >= 0) {
            columns.removeAt(earlier);
            bound.removeAt(earlier);
        }
        if (valueKind(stored.boundValue) == ValueKind::Null)
            continue;
        columns.append(columnPosition);
        bound.append(stored.boundValue);
    }

    QString sql;
    if (columns.isEmpty()) {
        sql = QStringLiteral("insert into converter default values");
    } else {
        QStringList names, parameters;
        for (const int column : columns) {
            names.append(quotedIdentifier(m_columnNames[column]));
            parameters.append(QStringLiteral("?"));
        }
        sql = QStringLiteral("insert into converter (%1) values (%2)").arg(names.join(u','), parameters.join(u','));
    }
    SqliteStatement& insert = m_database->cachedStatement(sql);
    for (int i = 0; i < bound.size(); ++i)
        insert.bind(i + 1, bound[i]);
    insert.execute();

    std::unique_ptr<Row> row = readStoredRow(m_database->lastInsertRowId());
    row->sequence = m_nextSequence++;
    if (m_orderColumn >= 0)
        row->orderKey = m_order.key(row->values[m_orderColumn]);

    // The new row has the highest sequence, so it goes after every row of equal value.
    const auto place = std::upper_bound(m_rows.begin(), m_rows.end(), row,
                                        [&](const auto& a, const auto& b) { return rowLess(*a, *b); });
    const int position = int(place - m_rows.begin());
    const CurrentRowMark before = markCurrent();
    if (!isFrozen())
        beginInsertRows({}, position, position);
    m_rows.insert(place, std::move(row));
    m_currentRow = position;
    if (!isFrozen())
        endInsertRows();
    announceCurrentRow(before);
}

void ConverterView::deleteCurrent()
{
    requireOpen();
    const int position = requireCurrentRow();
    const int idColumn = requireIdColumn();
    SqliteStatement& remove = m_database->cachedStatement(
        QStringLiteral("delete from converter where %1=?").arg(quotedIdentifier(m_columnNames[idColumn])));
    remove.bind(1, m_rows[position]->values[idColumn]);
    remove.execute();

    const CurrentRowMark before = markCurrent();
    if (!isFrozen())
        beginRemoveRows({}, position, position);
    m_rows.erase(m_rows.begin() + position);
    m_currentRow = std::min(position, liveRowCount() - 1);
    if (!isFrozen())
        endRemoveRows();
    announceCurrentRow(before);
}

void ConverterView::freeze()
{
    if (m_freezeDepth++ > 0)
        return;
    m_display.rows.clear();
    m_display.rows.reserve(qsizetype(m_rows.size()));
    for (const auto& row : m_rows)
        m_display.rows.append(row->values);
    m_display.currentRow = m_currentRow;
}

void ConverterView::unfreeze()
{
    if (m_freezeDepth == 0 || --m_freezeDepth > 0)
        return;
    beginResetModel();
    m_display = {};
    endResetModel();
    emit currentRowChanged();
}

bool ConverterView::isFrozen() const
{
    return m_freezeDepth > 0;
}

int ConverterView::displayedCurrentRow() const
{
    return isFrozen() ? m_display.currentRow : m_currentRow;
}

void ConverterView::setDisplayedCurrentRow(int displayedRow)
{
    requireOpen();
    if (!isFrozen()) {
        setCurrentRow(displayedRow);
        return;
    }
    if (displayedRow < 0 || displayedRow >= m_display.rows.size())
        return;
    m_display.currentRow = displayedRow;
    // The live row of the same key becomes current; it is announced at unfreeze().
    if (m_idColumn < 0)
        return;
    const int livePosition = livePositionOfId(m_display.rows[displayedRow][m_idColumn].toLongLong());
    if (livePosition >= 0)
        m_currentRow = livePosition;
}

int ConverterView::columnIndex(const QString& column) const
{
    // SQLite names are case-insensitive; an exact match wins.
    if (const qsizetype exact = m_columnNames.indexOf(column); exact >= 0)
        return int(exact);
    for (int i = 0; i < m_columnNames.size(); ++i) {
        if (m_columnNames[i].compare(column, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QStringList ConverterView::columnNames() const
{
    return m_columnNames;
}

int ConverterView::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return isFrozen() ? int(m_display.rows.size()) : liveRowCount();
}

int ConverterView::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columnNames.size());
}

QVariant ConverterView::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QVariant& value = displayedValue(index.row(), index.column());
    return cellData(value, role);
}

QVariant ConverterView::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columnNames.size())
        return m_columnNames[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

void ConverterView::requireOpen() const
{
    if (!isOpen())
        throw Failure(closedMessage());
}

int ConverterView::requireColumn(const QString& column) const
{
    const int position = columnIndex(column);
    if (position < 0)
        throw Failure(QStringLiteral("ConverterView: the converter table has no column %1").arg(column));
    return position;
}

int ConverterView::requireIdColumn() const
{
    return requireColumn(QStringLiteral("ID"));
}

int ConverterView::requireCurrentRow() const
{
    if (m_currentRow < 0)
        throw Failure(QStringLiteral("ConverterView: there is no current row"));
    return m_currentRow;
}

bool ConverterView::rowLess(const Row& a, const Row& b) const
{
    if (m_orderColumn >= 0) {
        const int order = ValueOrder::compare(a.orderKey, b.orderKey);
        if (order != 0)
            return order < 0;
    }
    return a.sequence < b.sequence;
}

void ConverterView::applyOrder(int column)
{
    const bool signalling = !isFrozen();
    const CurrentRowMark before = markCurrent();
    QModelIndexList persistent;
    std::vector<const Row*> persistentRows;
    if (signalling) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        persistent = persistentIndexList();
        for (const QModelIndex& index : persistent)
            persistentRows.push_back(m_rows[index.row()].get());
    }
    const Row* current = m_currentRow < 0 ? nullptr : m_rows[m_currentRow].get();

    m_orderColumn = column;
    for (const auto& row : m_rows)
        row->orderKey = m_order.key(row->values[column]);
    std::sort(m_rows.begin(), m_rows.end(), [&](const auto& a, const auto& b) { return rowLess(*a, *b); });

    std::unordered_map<const Row*, int> newPositions;
    newPositions.reserve(m_rows.size());
    for (int position = 0; position < liveRowCount(); ++position)
        newPositions.emplace(m_rows[position].get(), position);
    if (current)
        m_currentRow = newPositions.at(current);
    if (signalling) {
        QModelIndexList moved;
        moved.reserve(persistent.size());
        for (qsizetype i = 0; i < persistent.size(); ++i)
            moved.append(index(newPositions.at(persistentRows[i]), persistent[i].column()));
        changePersistentIndexList(persistent, moved);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
    announceCurrentRow(before);
}

bool ConverterView::lookUp(const QString& column, const QString& text)
{
    requireOpen();
    const int columnPosition = requireColumn(column);
    if (columnPosition != m_orderColumn)
        applyOrder(columnPosition);

    // The collation may call distinct texts equal: search its equal range for the exact text.
    const QVariant wanted(text);
    const OrderKey wantedKey = m_order.key(wanted);
    auto candidate = std::lower_bound(m_rows.begin(), m_rows.end(), wantedKey, [](const auto& row, const OrderKey& key) {
        return ValueOrder::compare(row->orderKey, key) < 0;
    });
    for (; candidate != m_rows.end() && ValueOrder::compare((*candidate)->orderKey, wantedKey) == 0; ++candidate) {
        if (sameValue((*candidate)->values[columnPosition], wanted)) {
            setCurrentRow(int(candidate - m_rows.begin()));
            return true;
        }
    }
    return false;
}

// Where the row at `position` belongs among the other rows, as a position after the move.
int ConverterView::placeOf(const Row& row, int position) const
{
    const auto less = [&](const auto& other, const Row* wanted) { return rowLess(*other, *wanted); };
    const auto begin = m_rows.begin();
    const int before = int(std::lower_bound(begin, begin + position, &row, less) - begin);
    if (before < position)
        return before;
    return int(std::lower_bound(begin + position + 1, m_rows.end(), &row, less) - begin) - 1;
}

void ConverterView::moveToPlace(int position)
{
    const int place = placeOf(*m_rows[position], position);
    if (place == position)
        return;
    const bool signalling = !isFrozen();
    if (signalling)
        beginMoveRows({}, position, position, {}, place > position ? place + 1 : place);
    const auto begin = m_rows.begin();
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
    if (signalling)
        endMoveRows();
}

void ConverterView::storeEdit(int position, const ColumnValues& values)
{
    Row& row = *m_rows[position];
    // Resolve every value first: a refused value sends nothing. A column named twice
    // takes its last value.
    std::vector<std::optional<StoredValue>> given(m_columnNames.size());
    for (const auto& [column, value] : values) {
        const int columnPosition = requireColumn(column);
        given[columnPosition] = prepareForStore(value, m_affinities[columnPosition], m_columnNames[columnPosition]);
    }
    QList<int> columns;
    for (int column = 0; column < int(given.size()); ++column) {
        if (given[column] && !sameValue(row.values[column], given[column]->rowValue))
            columns.append(column);
    }
    if (columns.isEmpty())
        return;

    const int idColumn = requireIdColumn();
    SqliteStatement& update = updateStatement(columns, idColumn);
    for (int i = 0; i < columns.size(); ++i)
        update.bind(i + 1, given[columns[i]]->boundValue);
    update.bind(int(columns.size()) + 1, row.values[idColumn]);
    update.execute();

    const CurrentRowMark before = markCurrent();
    for (const int column : columns)
        row.values[column] = given[column]->rowValue;
    if (columns.contains(m_orderColumn))
        row.orderKey = m_order.key(row.values[m_orderColumn]);
    if (!isFrozen())
        emit dataChanged(index(position, columns.first()), index(position, columns.last()));
    if (columns.contains(m_orderColumn))
        moveToPlace(position);
    announceCurrentRow(before);
}

// The UPDATE of a set of columns, prepared once per set for the view's lifetime.
SqliteStatement& ConverterView::updateStatement(const QList<int>& columns, int idColumn)
{
    SqliteStatement*& cached = m_updateStatements[columns];
    if (!cached) {
        QStringList assignments;
        for (const int column : columns)
            assignments.append(quotedIdentifier(m_columnNames[column]) + QStringLiteral("=?"));
        cached = &m_database->cachedStatement(
            QStringLiteral("update converter set %1 where %2=?").arg(assignments.join(u','), quotedIdentifier(m_columnNames[idColumn])));
    }
    cached->reset();
    return *cached;
}

std::unique_ptr<ConverterView::Row> ConverterView::readStoredRow(qint64 rowId)
{
    SqliteStatement& select = m_database->cachedStatement(SelectStatement + QStringLiteral(" where rowid=?"));
    select.bind(1, rowId);
    std::unique_ptr<Row> row;
    if (select.step() && select.columnCount() == m_columnNames.size())
        row = rowFromStatement(select);
    select.reset();
    if (!row)
        throw Failure(QStringLiteral("ConverterView: the stored row %1 cannot be read back").arg(rowId));
    return row;
}

std::unique_ptr<ConverterView::Row> ConverterView::rowFromStatement(const SqliteStatement& statement)
{
    auto row = std::make_unique<Row>();
    const int columns = statement.columnCount();
    row->values.reserve(columns);
    for (int column = 0; column < columns; ++column) {
        QVariant value = statement.columnValue(column);
        if (valueKind(value) == ValueKind::Text)
            value = textAsHeld(value.toString());
        row->values.append(std::move(value));
    }
    return row;
}

ConverterView::CurrentRowMark ConverterView::markCurrent() const
{
    if (m_currentRow < 0)
        return {-1, 0};
    return {m_currentRow, m_rows[m_currentRow]->sequence};
}

void ConverterView::announceCurrentRow(const CurrentRowMark& before)
{
    const CurrentRowMark after = markCurrent();
    if (isFrozen() || (after.position == before.position && after.sequence == before.sequence))
        return;
    emit currentRowChanged();
}

const QVariant& ConverterView::displayedValue(int row, int column) const
{
    if (isFrozen())
        return m_display.rows[row][column];
    return m_rows[row]->values[column];
}

} // namespace ostrik
