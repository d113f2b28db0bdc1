#pragma once

#include "SheetTable.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The files a spreadsheet program saves a table in, told apart by their bytes rather
// than their names: workbooks (.xlsx, Office Open XML; .ods, OpenDocument) are read
// directly, every other file as text (CSV); encrypted workbooks and the formats that
// cannot be read are refused with a message that says what to save instead.
namespace ostrik::sheets {

enum class SheetFileKind { Text, Xlsx, Ods, Encrypted, OldExcel, OtherArchive };

SheetFileKind sheetFileKind(const QByteArray& bytes);

// The sheet to read from a workbook: the one named `named` when given (it must exist),
// else the one named `preferred` (letter case aside) when there is one, else the first.
struct SheetChoice
{
    QString named;
    QString preferred;
};

// The table of any file a spreadsheet program saves: a workbook's chosen sheet, or
// the text file's records. Whatever cannot be read is a fault of the table.
SheetTable readSheetTable(const QByteArray& bytes, const SheetChoice& choice);
// The shared strings of the workbook read last, kept for the next read of the same
// workbook: the converters and the analyzers are often two sheets of one file.
struct WorkbookStrings
{
    QByteArray workbook;
    QString path;
    QStringList strings;
};

// The same rows handed to `sink` one at a time as they are read, never held whole.
// With `kept`, a workbook's shared strings are read once for reads of the same workbook.
void readSheetRows(const QByteArray& bytes, const SheetChoice& choice, SheetRowSink& sink,
                   WorkbookStrings* kept = nullptr);

// A workbook's worksheets, in the workbook's order; empty for any other file.
QStringList workbookSheetNames(const QByteArray& bytes);

} // namespace ostrik::sheets
