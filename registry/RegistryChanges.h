#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <memory>

// Changes to the registered values of many rows, worked out first and written
// afterwards in one transaction: what an import or an adoption shows before it
// changes anything (its report), and what it then writes.
namespace ostrik {

class SqliteDatabase;
class RowStatements;
class AnalyzerBatch;

enum class RowAction { Remove, Add, Change, Unchanged };
enum class RegistryTable { Converter, Analyzer };

// The table's name in the registry's schema.
inline QString tableName(RegistryTable table)
{
    return table == RegistryTable::Converter ? QStringLiteral("converter") : QStringLiteral("analyzer");
}

// One field's value before and after, as the grids show them (a null is empty).
struct FieldChange
{
    QString key; // the import's plain key: "ip", "name", "ctrf" ...
    QString before;
    QString after;
};

struct RowChange
{
    RowAction action = RowAction::Unchanged;
    RegistryTable table = RegistryTable::Converter;
    QString mac;            // the converter's MAC text (an analyzer's: its converter's)
    int modbusNo = 0;       // analyzers only
    qint64 rowId = 0;       // the row changed or removed; 0 for a row to add
    qint64 converterId = 0; // analyzers: their converter's row, 0 when this import adds it
    // Changed: the values that change; removed: the values the row held. Added rows keep
    // none here (a large import adds many): their values are those written.
    QList<FieldChange> fields;
    // Column and value to store, for rows added or changed.
    QList<QPair<QString, QVariant>> writes;

    // The fields a report shows: for a row added, every value it is given that is not
    // empty; otherwise `fields`.
    QList<FieldChange> shownFields() const;
    qsizetype shownFieldCount() const; // shownFields().size(), without making them
};

// The import's plain key of a registered column ("IPAddressReg" is "ip"); empty for a
// column that is no registered value (the keys MacAddress, ConverterID, MODBUSNo).
QString keyOfColumn(RegistryTable table, const QString& column);

struct ChangeCounts
{
    int added = 0;
    int changed = 0;
    int unchanged = 0;
    int removed = 0;

    int total() const { return added + changed + unchanged + removed; }
    void count(RowAction action);
};

// A converter whose analyzer search was cut short (closed, reset, stopped): its
// "Analyzer #" lists only the numbers that answered before, the others were not asked.
struct IncompleteSearch
{
    qint64 converterId = 0;
    QString mac;
    QString cutShort; // "closed at 5", "reset at 5", "stopped at 12", "stopped"
};

struct ChangePlan
{
    // Removals first, then converters, then analyzers, each in the order of their file
    // (or of the registry).
    QList<RowChange> rows;
    // An adoption of found analyzers: the converters whose search was incomplete, in ID order.
    QList<IncompleteSearch> incompleteSearches;

    ChangeCounts counts(RegistryTable table) const;
    bool changesAnything() const;
};

// Writes changes row by row, in a transaction its caller holds: removes, updates and
// adds rows as RowChange tells, an added converter's analyzers going to the row it was
// given. Analyzers to add are held back to be inserted many at a time: finish() writes
// the last of them and must come before the commit. Throws Failure with the engine's
// message.
class ChangeWriter
{
public:
    explicit ChangeWriter(SqliteDatabase& database);
    ~ChangeWriter();

    ChangeWriter(const ChangeWriter&) = delete;
    ChangeWriter& operator=(const ChangeWriter&) = delete;

    void write(const RowChange& row);
    void finish();

private:
    void addAnalyzer(const RowChange& row);

    SqliteDatabase& m_database;
    std::unique_ptr<RowStatements> m_statements;
    std::unique_ptr<AnalyzerBatch> m_analyzers;
    QHash<QString, qint64> m_addedConverters; // MAC text -> the new row's ID
};

// Writes the plan in one transaction: the file holds all of it or none of it.
// Throws Failure with the engine's message, having changed nothing.
void applyChangePlan(SqliteDatabase& database, const ChangePlan& plan);
// The same inside a transaction its caller holds (and commits), such as the one the
// plan was worked out in.
void writeChangePlan(SqliteDatabase& database, const ChangePlan& plan);

} // namespace ostrik
