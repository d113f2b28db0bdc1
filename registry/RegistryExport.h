#pragma once

#include "RegistryChanges.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QVariant>

#include <optional>

// The registered values as rows under the import's plain keys, so that an export
// imported again changes nothing; and the adoption of the actual values a scan
// recorded as the registered values.
namespace ostrik {

class SqliteDatabase;

namespace sheets {
class SheetOutput;
} // namespace sheets

struct ExportTable
{
    QStringList keys;                  // "mac", "ip" ... / "converter_mac", "modbus_no" ...
    QList<QVariantList> rows;          // whole numbers as integers, a null as an empty text
    int analyzersWithoutConverter = 0; // left out: no MAC address to name them by
};

enum class ExportedTable { Converters, Analyzers };

// Converters in ID order: mac, ip, name, port, serial.
ExportTable exportConverters(SqliteDatabase& database);
// Analyzers in ID order: converter_mac, modbus_no, name, ctrf, description.
ExportTable exportAnalyzers(SqliteDatabase& database);

// The table written into a spreadsheet file as a sheet named as an import looks for it
// ("converters", "analyzers"), the keys its header, each row written as it is read from
// the registry, so that the memory an export takes does not grow with the table. The
// file's writer throws std::runtime_error naming the row and the column of a text that
// no file may hold (sheets::cellTextFault) and for a failed write. Returns the number
// of analyzers left out for want of a converter.
int exportSheet(SqliteDatabase& database, ExportedTable table, sheets::SheetOutput& output);

// For every converter with actual values (recorded by a scan), the actual device name,
// IP address, TCP port and serial parameters become its registered values where those
// are empty, or, with overwrite, where they differ (serial parameters that mean the
// same are not changed). Converters without any actual value are left out.
ChangePlan planAdoption(SqliteDatabase& database, bool overwrite);

// For every converter (or only the one of that ID) whose "Analyzer #" lists numbers that
// answered (readFoundAnalyzers: whatever its brackets say, late and busy numbers are not
// among them), an analyzer row to add for each number that no analyzer row of that
// converter registers, with its name, CTRF and description empty. The converters whose
// search was cut short are named in the plan's incompleteSearches.
ChangePlan planAnalyzerAdoption(SqliteDatabase& database, std::optional<qint64> onlyConverter = std::nullopt);

// What a review of that adoption says of its incomplete searches, naming that many
// converters at most: "The analyzer search was incomplete behind 2 converters:
// 00-1A-2B-00-00-06 (closed at 5), 00-1A-2B-00-00-07 (stopped at 1). Only the numbers ..."
// Empty when every search ran to its end.
QString incompleteSearchesText(const QList<IncompleteSearch>& searches, int namedAtMost);

} // namespace ostrik
