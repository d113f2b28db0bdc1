#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// A table as a spreadsheet file holds it, whatever the file's format: a header row
// and the rows below it, each row's cells as the spreadsheet shows their text, with
// the place every row came from.
namespace ostrik::sheets {

// The longest text a spreadsheet cell holds (Excel's bound, and the registry's). A
// reader refuses a longer text once it is past this bound, without holding it whole.
inline constexpr int LongestCellText = 32767;

// Where a row is in its file. A workbook's row has its row number only; a text
// file's record also has the lines it spans (a quoted cell may hold line breaks), its
// row being the row a spreadsheet opening the file would show it on.
struct SheetPlace
{
    int row = 0;       // counting from 1; 0: the whole file
    int firstLine = 0; // text files only; 0 in a workbook
    int lastLine = 0;

    bool inWorkbook() const { return firstLine == 0 && row != 0; }

    // "line 4", "row 4 (lines 7-9)", "row 4 (line 6)" for a text file; "row 7" in a workbook.
    QString text() const;
};

struct SheetRecord
{
    SheetPlace place;
    QStringList fields;
};

// A fault in the file, with the field (counting from 1) it is in; a field of 0
// stands for the whole row, a place of row 0 for the whole file.
struct SheetFault
{
    SheetPlace place;
    int field = 0;
    QString text;
};

struct SheetTable
{
    QString sheet; // the sheet read from a workbook; empty for a text file
    QStringList header;
    SheetPlace headerPlace; // row 0: the file holds no header
    // The rows after the header; empty rows (as spreadsheets leave below a table) are
    // left out.
    QList<SheetRecord> records;
    // What could not be read. A fault of the whole file (an encoding, an archive that is
    // no workbook) stands alone: nothing else is read.
    QList<SheetFault> faults;

    bool isWorkbook() const { return !sheet.isEmpty(); }
};

// Takes a table's rows as they are read, one at a time, so that a large file is never
// held whole as a table of texts. A fault of the whole file may come after rows were
// already given (a workbook damaged further on): it then stands for the whole file.
class SheetRowSink
{
public:
    virtual ~SheetRowSink() = default;
    // The sheet read from a workbook, before any of its rows.
    virtual void sheetChosen(const QString& /*sheet*/) { }
    virtual void header(const SheetPlace& place, QStringList titles) = 0;
    virtual void record(SheetRecord record) = 0;
    virtual void fault(SheetFault fault) = 0;
};

// The sink that keeps every row: a SheetTable.
class SheetTableCollector : public SheetRowSink
{
public:
    void sheetChosen(const QString& sheet) override { m_table.sheet = sheet; }
    void header(const SheetPlace& place, QStringList titles) override;
    void record(SheetRecord record) override { m_table.records.append(std::move(record)); }
    void fault(SheetFault fault) override;
    SheetTable take() { return std::move(m_table); }

private:
    SheetTable m_table;
};

// The fault of a text longer than LongestCellText.
QString textTooLongText();

// A column's name as spreadsheets write it: 1 -> "A", 27 -> "AA".
QString columnLetters(int column);

} // namespace ostrik::sheets
