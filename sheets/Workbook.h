#pragma once

#include "SheetTable.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The files a spreadsheet program saves a table in, told apart by their bytes rather
// than their names: workbooks (.xlsx, Office Open XML; .ods, OpenDocument) are read
// directly, every other file as text (CSV); encrypted workbooks and the formats that
// cannot be read are refused with a message that says what to save instead.
namespace ostrik::sheets {

// DamagedArchive: a zip archive that cannot be opened (cut short, as by a download
// that did not finish).
enum class SheetFileKind { Text, Xlsx, Ods, Encrypted, OldExcel, OtherArchive, DamagedArchive };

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
// The same rows handed to `sink` one at a time as they are read, never held whole.
void readSheetRows(const QByteArray& bytes, const SheetChoice& choice, SheetRowSink& sink);

struct SheetFile
{
    QByteArray bytes;
    SheetChoice choice;
};

// The files of one import read ahead: each .xlsx sheet asked for is read on a thread of
// its own from the start, its workbook's shared strings (read once for all its sheets)
// on another, so that on a machine of several cores the XML is read while the caller
// works on the rows. The caller takes each file's rows as readSheetRows() hands them,
// in their order and with the same faults; any other file is read when its rows are
// taken. Destroying it stops whatever reading is left and waits for its threads.
class SheetReadAhead
{
public:
    explicit SheetReadAhead(const QList<SheetFile>& files);
    ~SheetReadAhead();

    SheetReadAhead(const SheetReadAhead&) = delete;
    SheetReadAhead& operator=(const SheetReadAhead&) = delete;

    // The rows of files[file], once.
    void readRows(qsizetype file, SheetRowSink& sink);

private:
    struct FileReading;
    std::vector<std::unique_ptr<FileReading>> m_files;
};

// A workbook's worksheets, in the workbook's order; empty for any other file.
QStringList workbookSheetNames(const QByteArray& bytes);

} // namespace ostrik::sheets
