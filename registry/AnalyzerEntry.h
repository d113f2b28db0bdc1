#pragma once

#include "RegistryChanges.h"

#include <QString>

// One analyzer row as the operator enters or edits it by hand, checked as an import
// checks the rows of an analyzer file, and written as a plan of one row.
namespace ostrik {

class SqliteDatabase;

struct AnalyzerEntry
{
    qint64 rowId = 0;       // the row edited; 0 for a row to add
    qint64 converterId = 0; // 0 when no converter is chosen
    QString modbusNo;       // as typed
    QString name;
    QString ctrf;
    QString description;
};

// Why the entry cannot be stored, by field; empty texts where the field is good.
struct AnalyzerEntryRefusals
{
    QString converter;
    QString modbusNo;

    bool any() const { return !converter.isEmpty() || !modbusNo.isEmpty(); }
};

AnalyzerEntryRefusals checkAnalyzerEntry(SqliteDatabase& database, const AnalyzerEntry& entry);

// The row to add, or the row's changed values (its ID stays). Throws Failure with the
// refusals' texts when the entry is refused, and when the row edited is gone.
ChangePlan planAnalyzerEntry(SqliteDatabase& database, const AnalyzerEntry& entry);

} // namespace ostrik
