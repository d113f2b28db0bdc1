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

// One file to import: the name its errors are told with, and its bytes, in any of
// the forms a spreadsheet program saves (CSV in UTF-8 or UTF-16, .xlsx, .ods; told
// apart by the bytes). `sheet` names the workbook's sheet to read; when it is empty
// the sheet named like the table ("converters", "analyzers") is read, else the first.
struct ImportFile
{
    QString name;
    QByteArray bytes;
    QString sheet = {};
};

// The file at `path`, read whole (throws Failure with the reason when it cannot be
// read), named by its path.
ImportFile importFileAt(const QString& path, const QString& sheet = {});

// An error with the place it was found: line (in a workbook, row) and column (field)
// count from 1; a column of 0 stands for the whole line, a line of 0 for the whole file.
struct ImportError
{
    QString file;
    int line = 0;
    int column = 0;
    QString columnTitle; // as the header writes it; empty for the whole line
    QString text;
    QString sheet; // the workbook's sheet; empty for a text file
    int row = 0;      // a text file's record as a spreadsheet numbers its rows; 0: the line
    int lastLine = 0; // the record's last line when it spans several; 0: the line

    // "FILE line 4, column 2 (ip): ...", "FILE row 4 (lines 7-9), column 2 (ip): ...",
    // "FILE, sheet converters, row 7, column C (ip): ..."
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

// Takes the rows of an import as they are checked: converters in the order of their
// file, then analyzers in the order of theirs, then the analyzers an import removes.
class ImportRowSink
{
public:
    virtual ~ImportRowSink() = default;
    virtual void row(RowChange row) = 0;
};

// Reads and checks the files row by row, as they are read, and hands every row to `sink`
// at once, until the first error: after it the rows are only checked. Returns every
// error (none: the sink was given every row). Never holds a file whole as a table, nor
// the registry's rows: each registered row is read by its key when a file names it.
// Reads the registry (throws Failure with the engine's message when it cannot).
QList<ImportError> streamImport(SqliteDatabase& database, const ImportRequest& request, ImportRowSink& sink);

// The changes an import would make to the registry as it is now. Reads the registry
// (throws Failure with the engine's message when it cannot); changes nothing.
ImportPlan planImport(SqliteDatabase& database, const ImportRequest& request);

// Whether the text is a dotted IPv4 address: four decimal numbers from 0 to 255
// joined by ".", without leading zeros.
bool isDottedIpv4(QStringView text);

} // namespace ostrik
