/*
 * Writes a plan of row changes to the converter and analyzer tables, and derives the report's
 * fields and counts from the same rows. ChangeWriter executes removals, updates and new converters
 * at once, while new analyzers gather in an AnalyzerBatch until it is full, the columns differ or
 * another kind of change comes. A new converter's ID is remembered under its MAC text for the
 * analyzers that follow, so converters must be written before their analyzers. A Failure midway
 * leaves earlier rows written, and only the surrounding transaction makes the plan all or nothing.
 */
#include "RegistryChanges.h"

#include "Failure.h"
#include "RegisteredValues.h"
#include "Sqlite.h"
#include "Transaction.h"
#include "Values.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

namespace ostrik {

namespace {

QStringList columnsOf(const RowChange& row)
{
    QStringList columns;
    for (const auto& [column, value] : row.writes)
        columns.append(quotedIdentifier(column));
    return columns;
}

// Parameters are numbered from 1; an insert passes 2 because its key column takes the first. The
// values fall to the right columns because columnsOf walks row.writes in the same order.
void bindWrites(SqliteStatement& statement, const RowChange& row, int first = 1)
{
    int parameter = first;
    for (const auto& [column, value] : row.writes)
        statement.bind(parameter++, value);
}

void removeRow(SqliteDatabase& database, const RowChange& row)
{
    SqliteStatement& statement
        = database.cachedStatement(QStringLiteral("delete from %1 where ID=?").arg(tableName(row.table)));
    statement.bind(1, row.rowId);
    statement.execute();
}

QString rowDescription(const RowChange& row)
{
    if (row.table == RegistryTable::Converter)
        return QStringLiteral("the converter %1").arg(row.mac);
    return QStringLiteral("the analyzer of MODBUS number %1 behind the converter %2").arg(row.modbusNo).arg(row.mac);
}

// The plan was worked out on the rows as they were; a row another action has deleted
// since then must not be taken for one that is still there.
void requireRowTouched(SqliteDatabase& database, const RowChange& row)
{
    // In SQLite an update that stores the values a row already had still counts that row, so zero
    // means that no row has this ID.
    if (database.changedRows() == 0)
        throw Failure(
            QStringLiteral("%1 is no longer in the registry (it was deleted after the changes were worked out); "
                           "nothing was changed")
                .arg(rowDescription(row)));
}

void requireConverter(SqliteDatabase& database, const RowChange& row, qint64 converterId)
{
    // Asked before the analyzer is held back in a batch, while the failure can still name the
    // converter of this one row.
    SqliteStatement& statement = database.cachedStatement(QStringLiteral("select 1 from converter where ID=?"));
    statement.bind(1, converterId);
    if (!statement.step())
        throw Failure(QStringLiteral("the converter %1 is no longer in the registry (it was deleted after the changes "
                                     "were worked out); nothing was changed")
                          .arg(row.mac));
}

} // namespace

// The statements the rows are written by, prepared again only when a row writes other
// columns than the row before it of its kind (the rows of one file write the same ones).
class RowStatements
{
public:
    explicit RowStatements(SqliteDatabase& database)
        : m_database(database)
    {
    }

    SqliteStatement& update(const RowChange& row)
    {
        // With two writes the text has parameters 1 and 2 for the values and 3 for the ID, which
        // is why updateRow binds the ID at writes.size() + 1. A changed row needs at least one
        // write, or the set clause would name no column.
        return statementFor(m_update, row, [&](const QStringList& columns) {
            return QStringLiteral("update %1 set %2=? where ID=?")
                .arg(tableName(row.table), columns.join(QLatin1String("=?, ")));
        });
    }

    SqliteStatement& insert(const RowChange& row, const QString& keyColumn)
    {
        Cached& cached = row.table == RegistryTable::Converter ? m_insertConverter : m_insertAnalyzer;
        // The columns are taken by value, so the key can be put in front; it becomes parameter 1
        // and the writes start at 2.
        return statementFor(cached, row, [&](QStringList columns) {
            columns.prepend(quotedIdentifier(keyColumn));
            const QStringList parameters(columns.size(), QStringLiteral("?"));
            return QStringLiteral("insert into %1 (%2) values (%3)")
                .arg(tableName(row.table), columns.join(QLatin1String(", ")), parameters.join(QLatin1String(", ")));
        });
    }

private:
    struct Cached
    {
        RegistryTable table = RegistryTable::Converter;
        QStringList columns;
        SqliteStatement* statement = nullptr; // owned by the connection's statement cache
    };

    template <typename Make>
    SqliteStatement& statementFor(Cached& cached, const RowChange& row, Make make)
    {
        // The table is compared too, since m_update serves both tables. Columns must match in
        // order as well as in name: values are bound by position, so the same columns in another
        // order need another statement. The names kept here are the unquoted ones, as they stand
        // in row.writes.
        bool same = cached.statement && cached.table == row.table && cached.columns.size() == row.writes.size();
        for (qsizetype i = 0; same && i < row.writes.size(); ++i)
            same = cached.columns[i] == row.writes[i].first;
        if (same) {
            cached.statement->reset();
            return *cached.statement;
        }
        cached.table = row.table;
        cached.columns.clear();
        for (const auto& [column, value] : row.writes)
            cached.columns.append(column);
        cached.statement = &m_database.cachedStatement(make(columnsOf(row)));
        return *cached.statement;
    }

    SqliteDatabase& m_database;
    Cached m_update;
    Cached m_insertConverter;
    Cached m_insertAnalyzer;
};

namespace {

void updateRow(RowStatements& statements, const RowChange& row)
{
    SqliteStatement& statement = statements.update(row);
    bindWrites(statement, row);
    statement.bind(int(row.writes.size()) + 1, row.rowId);
    statement.execute();
}

qint64 insertRow(SqliteDatabase& database, RowStatements& statements, const RowChange& row, const QString& keyColumn,
                 const QVariant& key)
{
    SqliteStatement& statement = statements.insert(row, keyColumn);
    statement.bind(1, key);
    bindWrites(statement, row, 2);
    statement.execute();
    // Must be read before anything else is inserted on this connection, as it tells only of the
    // latest insert.
    return database.lastInsertRowId();
}

} // namespace

// Analyzers to add, inserted many to a statement: the work of a statement itself (the
// table's AUTOINCREMENT counter read and written back, its cursors) is then paid once
// for many rows. Their IDs are never needed: nothing refers to an analyzer row.
class AnalyzerBatch
{
public:
    // Each row binds its converter ID and its writes, so fifty rows of three writes make 50 * 4 =
    // 200 parameters. SQLite limits the parameters of one statement, which matters when raising
    // this number or adding columns.
    static constexpr int Rows = 50;

    explicit AnalyzerBatch(SqliteDatabase& database)
        : m_database(database)
    {
    }

    // False when the row writes other columns than the rows held: flush() first.
    bool fits(const RowChange& row) const { return m_rows == 0 || fitsColumns(row); }

    void add(const RowChange& row, qint64 converterId)
    {
        // The columns can change only while no row is held, so a caller must have had true from
        // fits() or have flushed. The kept full statement names the old columns and is given up
        // with them.
        if (m_rows == 0 && !fitsColumns(row)) {
            m_columns.clear();
            for (const auto& [column, value] : row.writes)
                m_columns.append(column);
            m_fullBatch = nullptr;
        }
        // Values lie flat, row after row with the converter ID first, in the order insertText
        // lists the columns, so flush can bind them by index alone.
        m_values.append(converterId);
        for (const auto& [column, value] : row.writes)
            m_values.append(value);
        if (++m_rows == Rows)
            flush();
    }

    void flush()
    {
        if (m_rows == 0)
            return;
        SqliteStatement& statement = statementForRows();
        for (qsizetype i = 0; i < m_values.size(); ++i)
            statement.bind(int(i) + 1, m_values[i]);
        // The rows are let go only once the statement has succeeded. Nothing writes held rows when
        // the batch is destroyed; they are simply dropped.
        statement.execute();
        m_values.clear();
        m_rows = 0;
    }

private:
    bool fitsColumns(const RowChange& row) const
    {
        if (row.writes.size() != m_columns.size())
            return false;
        for (qsizetype i = 0; i < m_columns.size(); ++i) {
            if (row.writes[i].first != m_columns[i])
                return false;
        }
        return true;
    }

    // A full batch's statement is kept: its text, fifty rows long, is neither made nor
    // looked up again for every batch.
    SqliteStatement& statementForRows()
    {
        if (m_rows != Rows)
            return m_database.cachedStatement(insertText());
        if (m_fullBatch)
            m_fullBatch->reset();
        else
            m_fullBatch = &m_database.cachedStatement(insertText());
        return *m_fullBatch;
    }

    QString insertText() const
    {
        // Two held rows of one column each end in "values (?,?),(?,?)", the first "?" of each
        // group being the converter ID.
        QStringList columns{quotedIdentifier(QStringLiteral("ConverterID"))};
        for (const QString& column : m_columns)
            columns.append(quotedIdentifier(column));
        const QString group = u'(' + QStringList(columns.size(), QStringLiteral("?")).join(u',') + u')';
        return QStringLiteral("insert into analyzer (%1) values %2")
            .arg(columns.join(QLatin1String(", ")), QStringList(m_rows, group).join(u','));
    }

    SqliteDatabase& m_database;
    QStringList m_columns;
    QVariantList m_values;
    int m_rows = 0;
    SqliteStatement* m_fullBatch = nullptr; // for m_columns; owned by the connection's statement cache
};

QString keyOfColumn(RegistryTable table, const QString& column)
{
    static const QList<QPair<QString, QString>> converterKeys{
        {QStringLiteral("IPAddressReg"), QStringLiteral("ip")},
        {QStringLiteral("DeviceNameReg"), QStringLiteral("name")},
        {QStringLiteral("PortReg"), QStringLiteral("port")},
        {QStringLiteral("MODBUSParReg"), QStringLiteral("serial")},
    };
    static const QList<QPair<QString, QString>> analyzerKeys{
        {QStringLiteral("AnalyzerName"), QStringLiteral("name")},
        {QStringLiteral("CTRFReg"), QStringLiteral("ctrf")},
        {QStringLiteral("Description"), QStringLiteral("description")},
    };
    for (const auto& [known, key] : table == RegistryTable::Converter ? converterKeys : analyzerKeys) {
        if (known == column)
            return key;
    }
    return {};
}

QList<FieldChange> RowChange::shownFields() const
{
    if (action != RowAction::Add)
        return fields;
    QList<FieldChange> shown;
    // An added analyzer that writes MODBUSNo 5 and AnalyzerName "Pump" shows one field, "name"
    // from empty to "Pump": MODBUSNo has no key and is left out, as is a value whose text is
    // empty.
    for (const auto& [column, value] : writes) {
        const QString key = keyOfColumn(table, column);
        const QString text = shownText(value);
        if (!key.isEmpty() && !text.isEmpty())
            shown.append({key, QString(), text});
    }
    return shown;
}

qsizetype RowChange::shownFieldCount() const
{
    if (action != RowAction::Add)
        return fields.size();
    // The condition must stay the same as in shownFields, or the count and the list would
    // disagree.
    return std::count_if(writes.cbegin(), writes.cend(), [this](const auto& write) {
        return !keyOfColumn(table, write.first).isEmpty() && !shownText(write.second).isEmpty();
    });
}

void ChangeCounts::count(RowAction action)
{
    switch (action) {
    case RowAction::Remove:
        ++removed;
        break;
    case RowAction::Add:
        ++added;
        break;
    case RowAction::Change:
        ++changed;
        break;
    case RowAction::Unchanged:
        ++unchanged;
        break;
    }
}

ChangeCounts ChangePlan::counts(RegistryTable table) const
{
    ChangeCounts counts;
    for (const RowChange& row : rows) {
        if (row.table == table)
            counts.count(row.action);
    }
    return counts;
}

bool ChangePlan::changesAnything() const
{
    return std::any_of(rows.cbegin(), rows.cend(),
                       [](const RowChange& row) { return row.action != RowAction::Unchanged; });
}

ChangeWriter::ChangeWriter(SqliteDatabase& database)
    : m_database(database)
    , m_statements(std::make_unique<RowStatements>(database))
    , m_analyzers(std::make_unique<AnalyzerBatch>(database))
{
}

// Defined here because the header only declares RowStatements and AnalyzerBatch, and unique_ptr
// needs the complete types to delete them.
ChangeWriter::~ChangeWriter() = default;

void ChangeWriter::write(const RowChange& row)
{
    static const QString macColumn = QStringLiteral("MacAddress");
    if (row.action == RowAction::Unchanged)
        return;
    if (row.action == RowAction::Add && row.table == RegistryTable::Analyzer) {
        addAnalyzer(row);
        return;
    }
    // Held analyzers are written before any other change, so that the statements reach the
    // database in the order of the rows.
    m_analyzers->flush();
    switch (row.action) {
    case RowAction::Unchanged:
        break;
    case RowAction::Remove:
        removeRow(m_database, row);
        requireRowTouched(m_database, row);
        break;
    case RowAction::Change:
        updateRow(*m_statements, row);
        requireRowTouched(m_database, row);
        break;
    case RowAction::Add:
        m_addedConverters.insert(row.mac, insertRow(m_database, *m_statements, row, macColumn, row.mac));
        break;
    }
}

void ChangeWriter::addAnalyzer(const RowChange& row)
{
    // Zero stands for no converter: a row with converterId 12 uses 12, one with 0 looks up its MAC
    // text, and value() gives 0 when that was not added by this writer. The lookup is exact, so
    // both rows must spell the MAC alike.
    const qint64 converterId = row.converterId != 0 ? row.converterId : m_addedConverters.value(row.mac);
    if (converterId == 0)
        throw Failure(
            QStringLiteral("no converter %1 for the analyzer of MODBUS number %2").arg(row.mac).arg(row.modbusNo));
    // A converter this writer added itself needs no check; an ID from the plan may be out of date.
    if (row.converterId != 0)
        requireConverter(m_database, row, converterId);
    // A full batch flushes itself in add, so only a change of columns needs a flush here.
    if (!m_analyzers->fits(row))
        m_analyzers->flush();
    m_analyzers->add(row, converterId);
}

void ChangeWriter::finish()
{
    m_analyzers->flush();
}

void writeChangePlan(SqliteDatabase& database, const ChangePlan& plan)
{
    ChangeWriter writer(database);
    for (const RowChange& row : plan.rows)
        writer.write(row);
    // Without this the last analyzers, fewer than a full batch, would never be inserted. When a
    // row throws, this is skipped and the held ones are dropped.
    writer.finish();
}

void applyChangePlan(SqliteDatabase& database, const ChangePlan& plan)
{
    SqliteTransaction transaction(database);
    // A Failure thrown here passes over commit().
    writeChangePlan(database, plan);
    transaction.commit();
}

} // namespace ostrik
