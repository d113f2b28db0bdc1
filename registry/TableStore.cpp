/*
 * Runs the SQL behind one view. read() executes the query and returns columns, affinities and rows
 * while leaving the store unchanged; open() then takes over the connection and the column lists on
 * which the writing methods depend. Columns are passed as indexes into those lists, so update(),
 * insert(), readBack() and remove() need an open store. They bind values exactly as given:
 * resolving them with prepare() is a separate step, taken before.
 */
#include "TableStore.h"

#include "Failure.h"
#include "Sqlite.h"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrik {

namespace {

// UTF-8 never decodes to more UTF-16 units than it has bytes, so a byte count within MaxTextLength
// proves that the decoded text fits too. A longer byte run may still fit once decoded, which
// textAsHeld() settles.
QString heldText(QByteArrayView utf8)
{
    // Most texts need no cut: no zero character, and too few bytes to exceed the cap.
    if (utf8.size() <= MaxTextLength && !std::memchr(utf8.data(), 0, std::size_t(utf8.size())))
        return QString::fromUtf8(utf8);
    return textAsHeld(QString::fromUtf8(utf8));
}

} // namespace

// Each distinct text of one read, made once and shared by every cell of its column
// that holds it. A site's file repeats many texts (a converter's registered name beside
// each of its analyzers, the same CTRF values and descriptions, empty actual values):
// one shared text instead of thousands of copies keeps the views' memory, and the time
// to fill it, small. A column whose texts hardly repeat (names, MAC addresses) is left
// to make each text on its own.
class TableStore::TextPool
{
public:
    explicit TextPool(int columns)
        : m_columns(std::size_t(columns))
    {
    }

    // Looks the raw bytes up before decoding, so a repeated text costs one hash lookup and shares
    // the data of the QString made first.
    QString held(int column, QByteArrayView utf8)
    {
        Column& pool = m_columns[std::size_t(column)];
        if (!pool.shared)
            return heldText(utf8);
        const std::string_view bytes(utf8.data(), std::size_t(utf8.size()));
        if (const auto found = pool.texts.find(bytes); found != pool.texts.end()) {
            ++pool.repeats;
            return found->second;
        }
        QString text = heldText(utf8);
        // The key is a copy, because the view refers to bytes that the pool does not own.
        pool.texts.emplace(std::string(bytes), text);
        // Judged once, when the 256th distinct text arrives: with 255 repeats or fewer the column
        // stops pooling, with 256 or more it pools until the read ends, as the size then grows
        // past 256. Cells already filled keep their texts when the map is emptied, since QString
        // data is reference counted.
        if (pool.texts.size() == TrialTexts && pool.repeats < TrialTexts) {
            pool.shared = false; // fewer than one repeat a text so far
            pool.texts = {};
        }
        return text;
    }

private:
    static constexpr std::size_t TrialTexts = 256;

    // With is_transparent here and std::equal_to<> in the map, find() takes a string_view and no
    // std::string is built for a lookup.
    struct Hash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view bytes) const { return std::hash<std::string_view>()(bytes); }
    };
    struct Column
    {
        bool shared = true;
        std::size_t repeats = 0;
        std::unordered_map<std::string, QString, Hash, std::equal_to<>> texts;
    };
    std::vector<Column> m_columns;
};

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
    TextPool texts(statement.columnCount());
    while (statement.step())
        contents.rows.append(rowFrom(statement, &texts));
    return contents;
}

// The statement pointers are dropped too: they belong to the connection used before and were built
// from its column names.
void TableStore::open(SqliteDatabase& database, const Contents& contents)
{
    m_database = &database;
    m_columnNames = contents.columnNames;
    m_affinities = contents.affinities;
    m_updates.clear();
    m_inserts.clear();
    m_readBack = nullptr;
}

void TableStore::close()
{
    m_database = nullptr;
    m_columnNames.clear();
    m_affinities.clear();
    m_updates.clear();
    m_inserts.clear();
    m_readBack = nullptr;
}

StoredValue TableStore::prepare(int column, const QVariant& value) const
{
    return prepareForStore(value, m_affinities[column], m_columnNames[column]);
}

void TableStore::update(const QList<int>& columns, const QList<QVariant>& bound, int keyColumn, const QVariant& key)
{
    // The key of this cache is the column list in its order, so {2, 5} and {5, 2} get a statement
    // each and bound[i] always meets columns[i]. keyColumn is not part of it and must therefore
    // stay the same while the store is open. If preparing throws, the entry stays null and the
    // next call tries again.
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
    // SQLite refuses new bindings on a statement that was stepped and not reset.
    statement.reset();
    for (int i = 0; i < bound.size(); ++i)
        statement.bind(i + 1, bound[i]);
    // The key follows the assigned values: with two columns it is parameter 3. A null key matches
    // no row, as = is not true for null in SQL.
    statement.bind(int(bound.size()) + 1, key);
    statement.execute();
}

qint64 TableStore::insert(const QList<int>& columns, const QList<QVariant>& bound)
{
    SqliteStatement*& cached = m_inserts[columns];
    if (!cached) {
        QString sql;
        // SQLite has no form with empty column and value lists, so a row of defaults needs its own
        // syntax.
        if (columns.isEmpty()) {
            sql = QStringLiteral("insert into %1 default values").arg(m_table);
        } else {
            QStringList names, parameters;
            for (const int column : columns) {
                names.append(quotedIdentifier(m_columnNames[column]));
                parameters.append(QStringLiteral("?"));
            }
            sql = QStringLiteral("insert into %1 (%2) values (%3)")
                      .arg(m_table, names.join(u','), parameters.join(u','));
        }
        cached = &m_database->cachedStatement(sql);
    }
    SqliteStatement& statement = *cached;
    statement.reset();
    for (int i = 0; i < bound.size(); ++i)
        statement.bind(i + 1, bound[i]);
    statement.execute();
    // Asked for straight after the insert, before another insert on this connection can replace
    // it.
    return m_database->lastInsertRowId();
}

QList<QVariant> TableStore::readBack(qint64 rowId)
{
    // The condition is appended to the view's query, which must therefore end where a where clause
    // can follow.
    if (!m_readBack)
        m_readBack = &m_database->cachedStatement(m_select + QStringLiteral(" where rowid=?"));
    SqliteStatement& select = *m_readBack;
    select.reset();
    select.bind(1, rowId);
    QList<QVariant> row;
    // A row with another number of columns than open() was given counts as not found, since cells
    // are addressed by those columns.
    const bool found = select.step() && select.columnCount() == m_columnNames.size();
    if (found)
        row = rowFrom(select);
    // Ends the select before returning or throwing; left on its row, it would keep the read open.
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

QList<QVariant> TableStore::rowFrom(const SqliteStatement& statement, TextPool* texts) const
{
    QList<QVariant> row;
    const int columns = statement.columnCount();
    row.reserve(columns);
    for (int column = 0; column < columns; ++column) {
        const QByteArrayView text = statement.columnText(column);
        // A null view sends the cell to columnValue(); an empty view that is not null is a text
        // like the others.
        if (text.isNull())
            row.emplaceBack(statement.columnValue(column));
        else
            row.emplaceBack(texts ? texts->held(column, text) : heldText(text));
    }
    return row;
}

} // namespace ostrik
