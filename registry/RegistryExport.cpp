#include "RegistryExport.h"

#include "Csv.h"
#include "Failure.h"
#include "FoundAnalyzers.h"
#include "MacText.h"
#include "RegisteredValues.h"
#include "Sqlite.h"
#include "Values.h"
#include "XlsxOutput.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <exception>

namespace ostrik {

namespace {

QVariant exportedValue(const QVariant& value)
{
    return holdsInteger(value) ? QVariant(value.toLongLong()) : QVariant(shownText(value));
}

QString exportedMac(const QVariant& stored)
{
    const QString text = shownText(stored);
    return normalMacText(text).value_or(text);
}

ExportTable exportRows(SqliteDatabase& database, QStringList keys, const QString& sql)
{
    ExportTable table{std::move(keys), {}, 0};
    SqliteStatement statement(database, sql);
    while (statement.step()) {
        QVariantList row{exportedMac(statement.columnValue(0))};
        for (int column = 1; column < statement.columnCount(); ++column)
            row.append(exportedValue(statement.columnValue(column)));
        table.rows.append(std::move(row));
    }
    return table;
}

// The registered/actual pairs an adoption fills, with the import's key of each.
struct AdoptedPair
{
    const char* key;
    const RegisteredPair& pair;
};

const std::array<AdoptedPair, 4> AdoptedPairs{{
    {"ip", RegisteredPairs[0]},
    {"name", RegisteredPairs[1]},
    {"port", RegisteredPairs[3]},
    {"serial", RegisteredPairs[2]},
}};

} // namespace

QByteArray exportWorkbook(const QList<QPair<QString, ExportTable>>& sheets)
{
    QList<sheets::SheetToWrite> written;
    for (const auto& [name, table] : sheets)
        written.append({name, table.keys, table.rows});
    try {
        return sheets::xlsxWorkbook(written);
    } catch (const std::exception& failure) {
        throw Failure(QString::fromUtf8(failure.what()));
    }
}

ExportTable exportConverters(SqliteDatabase& database)
{
    return exportRows(database,
                      {QStringLiteral("mac"), QStringLiteral("ip"), QStringLiteral("name"), QStringLiteral("port"),
                       QStringLiteral("serial")},
                      QStringLiteral("select MacAddress, IPAddressReg, DeviceNameReg, PortReg, MODBUSParReg "
                                     "from converter order by ID"));
}

ExportTable exportAnalyzers(SqliteDatabase& database)
{
    ExportTable table = exportRows(
        database,
        {QStringLiteral("converter_mac"), QStringLiteral("modbus_no"), QStringLiteral("name"), QStringLiteral("ctrf"),
         QStringLiteral("description")},
        QStringLiteral("select converter.MacAddress, analyzer.MODBUSNo, analyzer.AnalyzerName, analyzer.CTRFReg, "
                       "analyzer.Description from analyzer join converter on analyzer.ConverterID=converter.ID "
                       "order by analyzer.ID"));
    SqliteStatement orphans(database,
                            QStringLiteral("select count(*) from analyzer where ConverterID is null or "
                                           "ConverterID not in (select ID from converter)"));
    if (orphans.step())
        table.analyzersWithoutConverter = int(orphans.columnValue(0).toLongLong());
    return table;
}

QList<QStringList> exportRecords(const ExportTable& table)
{
    QList<QStringList> records{table.keys};
    records.reserve(table.rows.size() + 1);
    for (const QVariantList& row : table.rows) {
        QStringList record;
        record.reserve(row.size());
        for (const QVariant& value : row)
            record.append(spreadsheetSafe(value.toString()));
        records.append(std::move(record));
    }
    return records;
}

ChangePlan planAdoption(SqliteDatabase& database, bool overwrite)
{
    QStringList columns;
    for (const AdoptedPair& adopted : AdoptedPairs)
        columns << adopted.pair.registeredColumn << adopted.pair.actualColumn;
    SqliteStatement statement(
        database,
        QStringLiteral("select ID, MacAddress, %1 from converter order by ID").arg(columns.join(QLatin1String(", "))));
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
            if (actual.isEmpty())
                continue;
            seen = true;
            const bool take = registered.isEmpty()
                || (overwrite
                    && compareRegistered(registered, actual, adopted.pair.form) == ValueComparison::Different);
            if (!take)
                continue;
            const QString column = adopted.pair.registeredColumn;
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
    SqliteStatement statement(database,
                              QStringLiteral("select ID, MacAddress, MODBUSDisc from converter %1order by ID")
                                  .arg(onlyConverter ? QStringLiteral("where ID=? ") : QString()));
    if (onlyConverter)
        statement.bind(1, *onlyConverter);
    ChangePlan plan;
    while (statement.step()) {
        const qint64 converterId = statement.columnValue(0).toLongLong();
        const QString mac = exportedMac(statement.columnValue(1));
        const QSet<int> known = registered.value(converterId);
        const FoundAnalyzers found = readFoundAnalyzers(shownText(statement.columnValue(2)));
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
    for (const IncompleteSearch& search : searches.first(std::min<qsizetype>(searches.size(), namedAtMost)))
        named.append(QStringLiteral("%1 (%2)").arg(search.mac, search.cutShort));
    QString list = named.join(QStringLiteral(", "));
    if (searches.size() > named.size())
        list += QStringLiteral(" and %1 more").arg(searches.size() - named.size());
    return QStringLiteral("The analyzer search was incomplete behind %1: %2. Only the numbers that answered before it "
                          "ended are registered; search again for the numbers it did not ask.")
        .arg(searches.size() == 1 ? QStringLiteral("1 converter")
                                  : QStringLiteral("%1 converters").arg(searches.size()),
             list);
}

} // namespace ostrik
