#include "TableStore.h"

#include "Failure.h"
#include "Sqlite.h"

#include <utility>

namespace ostrik {

TableStore::TableStore(QString owner, QString table, QString select)
    : m_owner(std::move(owner))
    , m_table(std::move(table))
    , m_select(std::move(select))
{
}

TableStore::Contents TableStore::read(SqliteDatabase& database) const
{
    SqliteStatement statement(database, m_select);
    Contents contents;
    for (int column = 0; column < statement.columnCount(); ++column) {
        contents.columnNames.append(statement.columnName(column));
        contents.affinities.append(affinityOfDeclaredType(statement.columnDeclaredType(column)));
    }
    while (statement.step())
        contents.rows.append(rowFrom(statement));
    return contents;
}

void TableStore::open(SqliteDatabase& database, const Contents& contents)
{
    m_database = &database;
    m_columnNames = contents.columnNames;
    m_affinities = contents.affinities;
    m_updates.clear();
}

void TableStore::close()
{
    m_database = nullptr;
    m_columnNames.clear();
    m_affinities.clear();
    m_updates.clear();
}

StoredValue TableStore::prepare(int column, const QVariant& value) const
{
    return prepareForStore(value, m_affinities[column], m_columnNames[column]);
}

void TableStore::update(const QList<int>& columns, const QList<QVariant>& bound, int keyColumn, const QVariant& key)
{
    SqliteStatement*& cached = m_updates[columns];
    if (!cached) {
        QStringList assignments;
        for (const int column : columns)
            assignments.append(quotedIdentifier(m_columnNames[column]) + QStringLiteral("=?"));
        cached = &m_database->cachedStatement(
            QStringLiteral("update %1 set %2 where %3=?")
                .arg(m_table, assignments.join(u','), quotedIdentifier(m_columnNames[keyColumn])));
    }
    SqliteStatement& statement = *cached;
    statement.reset();
    for (int i = 0; i < bound.size(); ++i)
        statement.bind(i + 1, bound[i]);
    statement.bind(int(bound.size()) + 1, key);
    statement.execute();
}

qint64 TableStore::insert(const QList<int>& columns, const QList<QVariant>& bound)
{
    QString sql;
    if (columns.isEmpty()) {
        sql = QStringLiteral("insert into %1 default values").arg(m_table);
    } else {
        QStringList names, parameters;
        for (const int column : columns) {
            names.append(quotedIdentifier(m_columnNames[column]));
            parameters.append(QStringLiteral("?"));
        }
        sql = QStringLiteral("insert into %1 (%2) values (%3)").arg(m_table, names.join(u','), parameters.join(u','));
    }
    SqliteStatement& statement = m_database->cachedStatement(sql);
    for (int i = 0; i < bound.size(); ++i)
        statement.bind(i + 1, bound[i]);
    statement.execute();
    return m_database->lastInsertRowId();
}

QList<QVariant> TableStore::readBack(qint64 rowId)
{
    SqliteStatement& select = m_database->cachedStatement(m_select + QStringLiteral(" where rowid=?"));
    select.bind(1, rowId);
    QList<QVariant> row;
    const bool found = select.step() && select.columnCount() == m_columnNames.size();
    if (found)
        row = rowFrom(select);
    select.reset();
    if (!found)
        throw Failure(QStringLiteral("%1: the stored row %2 cannot be read back").arg(m_owner).arg(rowId));
    return row;
}

void TableStore::remove(int keyColumn, const QVariant& key)
{
    SqliteStatement& statement = m_database->cachedStatement(
        QStringLiteral("delete from %1 where %2=?").arg(m_table, quotedIdentifier(m_columnNames[keyColumn])));
    statement.bind(1, key);
    statement.execute();
}

QList<QVariant> TableStore::rowFrom(const SqliteStatement& statement) const
{
    QList<QVariant> row;
    const int columns = statement.columnCount();
    row.reserve(columns);
    for (int column = 0; column < columns; ++column) {
        QVariant value = statement.columnValue(column);
        if (valueKind(value) == ValueKind::Text)
            value = textAsHeld(value.toString());
        row.append(std::move(value));
    }
    return row;
}

} // namespace ostrik
