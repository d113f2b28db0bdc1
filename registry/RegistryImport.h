#pragma once

#include "RegistryChanges.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// An import of registered values from spreadsheet files: converters keyed by their
// MAC address, analyzers by their converter's MAC address and their MODBUS number.
// Every row is checked first; an import with any error changes nothing. The actual
// values are never touched.
namespace ostrik {

class SqliteDatabase;

// One file to import: the name its errors are told with, and its bytes.
struct ImportFile
{
    QString name;
    QByteArray bytes;
};

// An error with the place it was found: line and column (field) count from 1; a
// column of 0 stands for the whole line, a line of 0 for the whole file.
struct ImportError
{
    QString file;
    int line = 0;
    int column = 0;
    QString columnTitle; // as the header writes it; empty for the whole line
    QString text;

    // "FILE line 4, column 2 (ip): ..."
    QString message() const;
};

struct ImportPlan
{
    ChangePlan changes;
    QList<ImportError> errors; // in the order of the files and their lines
};

struct ImportRequest
{
    std::optional<ImportFile> converters;
    std::optional<ImportFile> analyzers;
    // Analyzers of the converters the analyzer file names that it does not list are removed.
    bool removeMissing = false;
};

// The changes an import would make to the registry as it is now. Reads the registry
// (throws Failure with the engine's message when it cannot); changes nothing.
ImportPlan planImport(SqliteDatabase& database, const ImportRequest& request);

// Whether the text is a dotted IPv4 address: four decimal numbers from 0 to 255
// joined by ".", without leading zeros.
bool isDottedIpv4(QStringView text);

} // namespace ostrik
