/*
 * Turns the registry's converter and analyzer rows into export tables or sheet rows, and builds
 * change plans that copy scanned values into the registered ones. Both export routes share one row
 * reader, which hands over one row at a time: one route collects the rows in memory, the other
 * passes them straight to the sheet writer. The two planning functions only run selects and return
 * the intended writes as RowChange entries, so nothing is stored here. Every MAC address passes
 * through the same normalisation, whether for an export or a plan.
 */
#include "RegistryExport.h"

#include "Failure.h"
#include "FoundAnalyzers.h"
#include "MacText.h"
#include "RegisteredValues.h"
#include "SheetOutput.h"
#include "Sqlite.h"
#include "Values.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <functional>

namespace ostrik {

namespace {

// The import compares a cell with shownText of the stored value, so a text written through the
// same function comes back equal and counts as unchanged.
QVariant exportedValue(const QVariant& value)
{
    return holdsInteger(value) ? QVariant(value.toLongLong()) : QVariant(shownText(value));
}

// A stored text that has no normal MAC form is passed on as it stands rather than emptied, so its
// row can still be recognised.
QString exportedMac(const QVariant& stored)
{
    const QString text = shownText(stored);
    return normalMacText(text).value_or(text);
}

// The order must match the select lists in forEachRow, because a row carries values only and is
// matched to its keys by position.
QStringList keysOf(ExportedTable table)
{
    if (table == ExportedTable::Converters)
        return {QStringLiteral("mac"), QStringLiteral("ip"), QStringLiteral("name"), QStringLiteral("port"),
                QStringLiteral("serial")};
    return {QStringLiteral("converter_mac"), QStringLiteral("modbus_no"), QStringLiteral("name"),
            QStringLiteral("ctrf"), QStringLiteral("description")};
}

// Each of the table's rows in ID order, given as it is read.
void forEachRow(SqliteDatabase& database, ExportedTable table, const std::function<void(QVariantList&&)>& take)
{
    // The inner join drops analyzers whose ConverterID is null or matches no converter. leftOut
    // counts those same rows, so the two conditions must be changed together.
    SqliteStatement statement(
        database,
        table == ExportedTable::Converters
            ? QStringLiteral(
                "select MacAddress, IPAddressReg, DeviceNameReg, PortReg, MODBUSParReg from converter order by ID")
            : QStringLiteral("select converter.MacAddress, analyzer.MODBUSNo, analyzer.AnalyzerName, analyzer.CTRFReg, "
                             "analyzer.Description from analyzer join converter on analyzer.ConverterID=converter.ID "
                             "order by analyzer.ID"));
    while (statement.step()) {
        // Both selects put the MAC address first. It alone takes the MAC path, and the loop below
        // therefore starts at column 1.
        QVariantList row{exportedMac(statement.columnValue(0))};
        row.reserve(statement.columnCount());
        for (int column = 1; column < statement.columnCount(); ++column)
            row.append(exportedValue(statement.columnValue(column)));
        take(std::move(row));
    }
}

int leftOut(SqliteDatabase& database, ExportedTable table)
{
    if (table == ExportedTable::Converters)
        return 0;
    // The null test stands on its own because in SQL a null compared by "not in" with a non-empty
    // list gives null, not true, and such rows would go uncounted.
    SqliteStatement orphans(database,
                            QStringLiteral("select count(*) from analyzer where ConverterID is null or "
                                           "ConverterID not in (select ID from converter)"));
    return orphans.step() ? int(orphans.columnValue(0).toLongLong()) : 0;
}

// Holds the whole table in memory, unlike exportSheet, which keeps no row after writing it.
ExportTable exportTable(SqliteDatabase& database, ExportedTable which)
{
    ExportTable table{keysOf(which), {}, 0};
    forEachRow(database, which, [&](QVariantList&& row) { table.rows.append(std::move(row)); });
    table.analyzersWithoutConverter = leftOut(database, which);
    return table;
}

// The registered/actual pairs an adoption fills, with the import's key of each.
struct AdoptedPair
{
    const char* key;
    const RegisteredPair& pair;
};

// The order follows the import's keys, not that of RegisteredPairs, hence the indexes 0, 1, 3, 2.
// planAdoption derives its column positions from an entry's place here.
const std::array<AdoptedPair, 4> AdoptedPairs{{
    {"ip", RegisteredPairs[0]},
    {"name", RegisteredPairs[1]},
    {"port", RegisteredPairs[3]},
    {"serial", RegisteredPairs[2]},
}};

} // namespace

ExportTable exportConverters(SqliteDatabase& database)
{
    return exportTable(database, ExportedTable::Converters);
}

ExportTable exportAnalyzers(SqliteDatabase& database)
{
    return exportTable(database, ExportedTable::Analyzers);
}

int exportSheet(SqliteDatabase& database, ExportedTable table, sheets::SheetOutput& output)
{
    output.beginSheet(table == ExportedTable::Converters ? QStringLiteral("converters") : QStringLiteral("analyzers"),
                      keysOf(table));
    forEachRow(database, table, [&](QVariantList&& row) { output.writeRow(row); });
    return leftOut(database, table);
}

ChangePlan planAdoption(SqliteDatabase& database, bool overwrite)
{
    QStringList columns;
    // Each pair adds its registered column and then its actual one. After ID and MacAddress, entry
    // i is found at columns 2+2i and 3+2i: port, entry 2, is read from columns 6 and 7.
    for (const AdoptedPair& adopted : AdoptedPairs)
        columns << adopted.pair.registeredColumn << adopted.pair.actualColumn;
    SqliteStatement statement(
        database,
        QStringLiteral("select ID, MacAddress, %1 from converter order by ID").arg(columns.join(QLatin1String(", "))));
    // Only the even columns, the registered ones, are looked at, since those are what gets
    // written. This leaves one affinity per pair, under the same index.
    QList<ColumnAffinity> affinities;
    for (int column = 2; column < statement.columnCount(); column += 2)
        affinities.append(affinityOfDeclaredType(statement.columnDeclaredType(column)));

    ChangePlan plan;
    while (statement.step()) {
        RowChange row;
        row.table = RegistryTable::Converter;
        row.rowId = statement.columnValue(0).toLongLong();
        row.mac = exportedMac(statement.columnValue(1));
        bool seen = false;
        for (int index = 0; index < int(AdoptedPairs.size()); ++index) {
            const AdoptedPair& adopted = AdoptedPairs[std::size_t(index)];
            const QString registered = shownText(statement.columnValue(2 + 2 * index));
            const QString actual = textAsWritten(shownText(statement.columnValue(3 + 2 * index)));
            // An actual value that is missing never empties a registered one.
            if (actual.isEmpty())
                continue;
            // Set before deciding whether to take the value, so a converter whose actual values
            // need no write is still listed, as Unchanged.
            seen = true;
            // An empty registered value is filled even without overwrite. A filled one is replaced
            // only when the comparison for its form says Different; any other outcome keeps it.
            const bool take = registered.isEmpty()
                || (overwrite
                    && compareRegistered(registered, actual, adopted.pair.form) == ValueComparison::Different);
            if (!take)
                continue;
            const QString column = adopted.pair.registeredColumn;
            // The value is converted for the registered column's affinity, and this converted
            // value goes into both the report and the write, so the plan shows what would be
            // stored.
            const QVariant value = prepareForStore(actual, affinities[index], column).boundValue;
            row.fields.append({QLatin1String(adopted.key), registered, shownText(value)});
            row.writes.append({column, value});
        }
        if (!seen)
            continue;
        row.action = row.writes.isEmpty() ? RowAction::Unchanged : RowAction::Change;
        plan.rows.append(std::move(row));
    }
    return plan;
}

namespace {

// The whole-number MODBUSNo of every analyzer row, by its converter's ID.
QHash<qint64, QSet<int>> registeredNumbersByConverter(SqliteDatabase& database)
{
    QHash<qint64, QSet<int>> numbers;
    SqliteStatement statement(database,
                              QStringLiteral("select ConverterID, MODBUSNo from analyzer "
                                             "where ConverterID is not null"));
    // A number that is null or not a whole number fails toInt and is skipped, so it does not count
    // as registered and cannot hold back an addition.
    while (statement.step()) {
        bool ok = false;
        const int number = statement.columnValue(1).toString().trimmed().toInt(&ok, 10);
        if (ok)
            numbers[statement.columnValue(0).toLongLong()].insert(number);
    }
    return numbers;
}

} // namespace

ChangePlan planAnalyzerAdoption(SqliteDatabase& database, std::optional<qint64> onlyConverter)
{
    const QHash<qint64, QSet<int>> registered = registeredNumbersByConverter(database);
    // The inserted condition ends in a blank to keep it apart from "order by". Its placeholder
    // exists only when a converter was given, so the bind below has the same condition.
    SqliteStatement statement(database,
                              QStringLiteral("select ID, MacAddress, MODBUSDisc from converter %1order by ID")
                                  .arg(onlyConverter ? QStringLiteral("where ID=? ") : QString()));
    if (onlyConverter)
        statement.bind(1, *onlyConverter);
    ChangePlan plan;
    while (statement.step()) {
        const qint64 converterId = statement.columnValue(0).toLongLong();
        const QString mac = exportedMac(statement.columnValue(1));
        // A converter without analyzers is not in the hash and gets an empty set, so all its
        // answered numbers are added. With 1 and 2 registered and 1, 2 and 5 answered, only 5 is.
        const QSet<int> known = registered.value(converterId);
        const FoundAnalyzers found = readFoundAnalyzers(shownText(statement.columnValue(2)));
        // Recorded before the numbers are looked at, so a search that was cut short is named even
        // when it leads to no new row.
        if (found.incomplete())
            plan.incompleteSearches.append({converterId, mac, found.cutShort});
        for (const int number : found.answered) {
            if (known.contains(number))
                continue;
            RowChange row;
            row.action = RowAction::Add;
            row.table = RegistryTable::Analyzer;
            row.mac = mac;
            row.modbusNo = number;
            row.converterId = converterId;
            row.writes.append({QStringLiteral("MODBUSNo"), number});
            plan.rows.append(std::move(row));
        }
    }
    return plan;
}

QString incompleteSearchesText(const QList<IncompleteSearch>& searches, int namedAtMost)
{
    if (searches.isEmpty())
        return {};
    QStringList named;
    // first() must not be asked for more entries than the list has, hence the minimum; namedAtMost
    // must not be negative. With 5 searches and a limit of 3, three are named and " and 2 more"
    // follows.
    for (const IncompleteSearch& search : searches.first(std::min<qsizetype>(searches.size(), namedAtMost)))
        named.append(QStringLiteral("%1 (%2)").arg(search.mac, search.cutShort));
    QString list = named.join(QStringLiteral(", "));
    if (searches.size() > named.size())
        list += QStringLiteral(" and %1 more").arg(searches.size() - named.size());
    // Both texts go into one arg call, which fills the places in a single pass, so a percent sign
    // and digit inside the list are not taken for a placeholder.
    return QStringLiteral("The analyzer search was incomplete behind %1: %2. Only the numbers that answered before it "
                          "ended are registered; search again for the numbers it did not ask.")
        .arg(searches.size() == 1 ? QStringLiteral("1 converter")
                                  : QStringLiteral("%1 converters").arg(searches.size()),
             list);
}

} // namespace ostrik
