/*
 * Builds two sorted in-memory vectors of row keys and answers look-ups in them by binary search,
 * going back to the database just for a row's values. The constructor does all the key reading, so
 * keys added to the tables later are not seen, while row() queries the file at each call. A
 * typical path turns a MAC text into a number with macNumber(), finds the converter's ID, then the
 * analyzer's ID under it, and passes that ID to row().
 */
#include "RegistryKeys.h"

#include "MacText.h"
#include "RegisteredValues.h"
#include "Sqlite.h"

#include <algorithm>

namespace ostrik {

namespace {

// The ID is left as a parameter so that one prepared statement serves every row of the table. The
// column order here is the order of the values row() returns.
QString rowSelect(RegistryTable table, const QStringList& columns)
{
    QStringList quoted;
    for (const QString& column : columns)
        quoted.append(quotedIdentifier(column));
    return QStringLiteral("select %1 from %2 where ID=?").arg(quoted.join(QLatin1String(", ")), tableName(table));
}

} // namespace

// Takes upper-case hexadecimal digits and dashes only, so the text must have gone through
// normalMacText() first. Each digit shifts the number by four bits: "1A" gives 1, then 1 * 16 + 10
// = 26. Twelve digits fill 48 bits, so nothing is shifted out.
quint64 macNumber(QStringView normalMac)
{
    quint64 number = 0;
    for (QChar c : normalMac) {
        if (c != u'-')
            number = number << 4 | quint64(c >= u'A' ? c.unicode() - u'A' + 10 : c.unicode() - u'0');
    }
    return number;
}

// The selects are built from the member lists, since the parameters have been moved from by then.
// This relies on the lists being declared before the statement pointers in the class.
RegistryKeys::RegistryKeys(SqliteDatabase& database, QStringList converterColumns, QStringList analyzerColumns)
    : m_database(database)
    , m_converterColumns(std::move(converterColumns))
    , m_analyzerColumns(std::move(analyzerColumns))
    , m_converterSelect(&database.cachedStatement(rowSelect(RegistryTable::Converter, m_converterColumns)))
    , m_analyzerSelect(&database.cachedStatement(rowSelect(RegistryTable::Analyzer, m_analyzerColumns)))
{
    readAffinities(QStringLiteral("converter"), m_converterColumns);
    readAffinities(QStringLiteral("analyzer"), m_analyzerColumns);
    readConverterKeys();
    readAnalyzerKeys();
}

void RegistryKeys::readAffinities(const QString& table, const QStringList& columns)
{
    QStringList quoted;
    for (const QString& column : columns)
        quoted.append(quotedIdentifier(column));
    // With "limit 0" no row is read; the prepared statement alone tells the columns' names and
    // declared types.
    SqliteStatement statement(m_database,
                              QStringLiteral("select %1 from %2 limit 0").arg(quoted.join(QLatin1String(", ")), table));
    for (int column = 0; column < statement.columnCount(); ++column)
        m_affinities.insert(statement.columnName(column), affinityOfDeclaredType(statement.columnDeclaredType(column)));
}

// Reading by ID and then sorting stably by MAC leaves rows with the same MAC in ID order, which
// converterId() relies on to return the lowest ID.
void RegistryKeys::readConverterKeys()
{
    SqliteStatement statement(m_database, QStringLiteral("select ID, MacAddress from converter order by ID"));
    while (statement.step()) {
        const QString stored = shownText(statement.columnValue(1));
        // A MAC text no import can name is no key.
        if (const std::optional<QString> mac = normalMacText(stored))
            m_converters.push_back({macNumber(*mac), statement.columnValue(0).toLongLong()});
    }
    // The first row of a MAC is the one the window's look-up finds.
    std::stable_sort(m_converters.begin(), m_converters.end(),
                     [](const ConverterKey& a, const ConverterKey& b) { return a.mac < b.mac; });
}

void RegistryKeys::readAnalyzerKeys()
{
    SqliteStatement statement(m_database, QStringLiteral("select ID, ConverterID, MODBUSNo from analyzer order by ID"));
    while (statement.step()) {
        const QVariant converterId = statement.columnValue(1);
        const QVariant number = statement.columnValue(2);
        if (!holdsInteger(number))
            continue; // no MODBUS number an import could name
        m_analyzers.push_back({converterId.toLongLong(), statement.columnValue(0).toLongLong(), int(number.toLongLong())});
    }
    // Stable again, so each converter's analyzers stay in ID order. Of two with the same MODBUS
    // number, analyzerId() then meets the lower ID first.
    std::stable_sort(m_analyzers.begin(), m_analyzers.end(),
                     [](const AnalyzerKey& a, const AnalyzerKey& b) { return a.converterId < b.converterId; });
}

std::optional<qint64> RegistryKeys::converterId(quint64 mac) const
{
    // lower_bound gives the first key not less than the wanted MAC, which may be a greater one or
    // the end, hence the check that follows.
    const auto found = std::lower_bound(m_converters.begin(), m_converters.end(), mac,
                                        [](const ConverterKey& key, quint64 wanted) { return key.mac < wanted; });
    if (found == m_converters.end() || found->mac != mac)
        return std::nullopt;
    return found->id;
}

std::optional<qint64> RegistryKeys::analyzerId(qint64 converterId, int modbusNo) const
{
    for (const auto& [number, id] : analyzersOf(converterId)) {
        if (number == modbusNo)
            return id;
    }
    return std::nullopt;
}

QList<QPair<int, qint64>> RegistryKeys::analyzersOf(qint64 converterId) const
{
    // The comparison looks at the converter's ID alone, so the zeros in the probe key play no
    // part. A converter without analyzers gives an empty range and an empty list.
    const auto [first, last] = std::equal_range(
        m_analyzers.begin(), m_analyzers.end(), AnalyzerKey{converterId, 0, 0},
        [](const AnalyzerKey& a, const AnalyzerKey& b) { return a.converterId < b.converterId; });
    QList<QPair<int, qint64>> analyzers;
    for (auto key = first; key != last; ++key)
        analyzers.append({key->modbusNo, key->id});
    return analyzers;
}

// The result points to this object's column list, so it must not outlive the RegistryKeys. When no
// row has the ID, `values` stays empty.
RegisteredRow RegistryKeys::row(RegistryTable table, qint64 id)
{
    const bool converter = table == RegistryTable::Converter;
    const QStringList& columns = converter ? m_converterColumns : m_analyzerColumns;
    SqliteStatement& statement = converter ? *m_converterSelect : *m_analyzerSelect;
    statement.bind(1, id);
    RegisteredRow row{id, &columns, {}};
    if (statement.step()) {
        row.values.reserve(statement.columnCount());
        for (int column = 0; column < statement.columnCount(); ++column)
            row.values.append(statement.columnValue(column));
    }
    statement.reset(); // no read left open
    return row;
}

} // namespace ostrik
