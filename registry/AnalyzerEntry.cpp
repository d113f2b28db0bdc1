/*
 * Checks an analyzer as entered by the operator and works out the row change that would store it,
 * without writing to the registry itself. checkAnalyzerEntry gives a refusal text per field;
 * planAnalyzerEntry runs the same check, throws if anything is refused, and otherwise returns a
 * plan of one row. A rowId of 0 means a new analyzer; any other is compared with the stored row,
 * so that only what differs is written.
 */
#include "AnalyzerEntry.h"

#include "Failure.h"
#include "MacText.h"
#include "RegisteredValues.h"
#include "Sqlite.h"

#include <QStringList>

#include <array>
#include <optional>

namespace ostrik {

namespace {

constexpr int LowestModbusNo = 1;
constexpr int HighestModbusNo = 247;

std::optional<int> modbusNumber(const QString& text)
{
    bool ok = false;
    const int number = text.trimmed().toInt(&ok, 10);
    if (!ok || number < LowestModbusNo || number > HighestModbusNo)
        return std::nullopt;
    return number;
}

// nullopt means that no such converter exists, which the check relies on. A converter whose
// address cannot be normalised still counts as found and gives its text as stored.
std::optional<QString> converterMac(SqliteDatabase& database, qint64 converterId)
{
    SqliteStatement statement(database, QStringLiteral("select MacAddress from converter where ID=?"));
    statement.bind(1, converterId);
    if (!statement.step())
        return std::nullopt;
    const QString text = shownText(statement.columnValue(0));
    return normalMacText(text).value_or(text);
}

bool numberTaken(SqliteDatabase& database, const AnalyzerEntry& entry, int number)
{
    // The entry's own row is left out, so an analyzer saved again with its number unchanged does
    // not clash with itself.
    SqliteStatement statement(database, QStringLiteral("select MODBUSNo from analyzer where ConverterID=? and ID<>?"));
    statement.bind(1, entry.converterId);
    statement.bind(2, entry.rowId);
    while (statement.step()) {
        bool ok = false;
        // Compared as numbers and not in the query, so a stored text " 07 " also takes number 7. A
        // value that is no number takes none.
        if (statement.columnValue(0).toString().trimmed().toInt(&ok, 10) == number && ok)
            return true;
    }
    return false;
}

QVariant storedText(const QString& text)
{
    // A field left empty is stored as NULL, not as an empty text.
    return text.isEmpty() ? QVariant() : QVariant(text);
}

// One entered field under its two names: key labels it in the plan's list of differences, column
// is where it is written.
struct EnteredValue
{
    const char* key;
    const char* column;
    QVariant value;
};

} // namespace

AnalyzerEntryRefusals checkAnalyzerEntry(SqliteDatabase& database, const AnalyzerEntry& entry)
{
    AnalyzerEntryRefusals refusals;
    if (entry.converterId == 0)
        refusals.converter = QStringLiteral("Choose the converter the analyzer is wired behind");
    else if (!converterMac(database, entry.converterId))
        refusals.converter = QStringLiteral("This converter is no longer in the registry");
    const std::optional<int> number = modbusNumber(entry.modbusNo);
    // Whether the number is taken is asked only for a valid converter, since the clash is sought
    // among that converter's analyzers. The range is checked regardless, so both fields can be
    // refused at once.
    if (!number)
        refusals.modbusNo = QStringLiteral("The MODBUS number must be a whole number from 1 to 247");
    else if (refusals.converter.isEmpty() && numberTaken(database, entry, *number))
        refusals.modbusNo = QStringLiteral("Another analyzer of this converter has MODBUS number %1").arg(*number);
    return refusals;
}

ChangePlan planAnalyzerEntry(SqliteDatabase& database, const AnalyzerEntry& entry)
{
    // Checked again here, so that a plan is never made from an entry that was not checked or whose
    // converter has gone since.
    const AnalyzerEntryRefusals refusals = checkAnalyzerEntry(database, entry);
    if (refusals.any()) {
        QStringList texts;
        for (const QString& text : {refusals.converter, refusals.modbusNo}) {
            if (!text.isEmpty())
                texts.append(text);
        }
        throw Failure(texts.join(QStringLiteral("; ")));
    }
    RowChange row;
    row.table = RegistryTable::Analyzer;
    row.mac = converterMac(database, entry.converterId).value_or(QString());
    // The check has passed, so the number is known to parse and the optional holds a value.
    row.modbusNo = *modbusNumber(entry.modbusNo);
    row.converterId = entry.converterId;
    const std::array<EnteredValue, 4> values{{
        {"modbus_no", "MODBUSNo", row.modbusNo},
        {"name", "AnalyzerName", storedText(entry.name)},
        {"ctrf", "CTRFReg", storedText(entry.ctrf)},
        {"description", "Description", storedText(entry.description)},
    }};
    if (entry.rowId == 0) {
        row.action = RowAction::Add;
        // A new row has no earlier values to compare, so every column is written, empty ones as
        // NULL. The converter travels in row.converterId and not among the writes.
        for (const EnteredValue& entered : values)
            row.writes.append({QLatin1String(entered.column), entered.value});
        return {{row}, {}};
    }

    SqliteStatement current(database,
                            QStringLiteral("select ConverterID, MODBUSNo, AnalyzerName, CTRFReg, Description "
                                           "from analyzer where ID=?"));
    current.bind(1, entry.rowId);
    if (!current.step())
        throw Failure(QStringLiteral("The analyzer is no longer in the registry"));
    row.rowId = entry.rowId;
    // The NULL test stands apart because a NULL ConverterID reads as the number 0. The earlier
    // converter is given as empty text in the difference.
    if (current.columnValue(0).toLongLong() != entry.converterId || current.columnValue(0).isNull()) {
        row.fields.append({QStringLiteral("converter"), QString(), row.mac});
        row.writes.append({QStringLiteral("ConverterID"), entry.converterId});
    }
    for (int index = 0; index < int(values.size()); ++index) {
        const EnteredValue& entered = values[std::size_t(index)];
        // The query's columns after ConverterID must keep the order of values: index 2, CTRFReg,
        // is read from column 3. Changing one order without the other would compare different
        // fields.
        const QString before = shownText(current.columnValue(1 + index));
        const QString after = shownText(entered.value);
        // The texts as shown are compared, so a difference that does not show causes no write.
        if (before == after)
            continue;
        row.fields.append({QLatin1String(entered.key), before, after});
        row.writes.append({QLatin1String(entered.column), entered.value});
    }
    row.action = row.writes.isEmpty() ? RowAction::Unchanged : RowAction::Change;
    return {{row}, {}};
}

} // namespace ostrik
