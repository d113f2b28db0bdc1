#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

// A spreadsheet file written as its rows come: each row goes out when it is given and
// none is kept, so that writing a table of any length takes the memory of one row.
// Every text is checked before it is written (cellTextFault): a file written here
// always reads back as the texts given, or is not written at all.
namespace ostrik::sheets {

class SheetOutput
{
public:
    // How a file tells a place: a workbook by its sheet and column letters ("sheet
    // converters, row 5, column C (name)"), CSV by column numbers ("row 5, column 3
    // (name)").
    enum class Places { Workbook, Csv };

    explicit SheetOutput(Places places);
    virtual ~SheetOutput() = default;

    // Begins a sheet (a workbook holds several; a CSV file one, and no name): the
    // header row of its titles.
    void beginSheet(const QString& name, const QStringList& header);
    // The sheet's next row: whole numbers as numbers, a null or an invalid value an
    // empty cell, every other value its text. Throws std::runtime_error naming the row
    // and the column of a text that the file cannot hold.
    void writeRow(const QVariantList& values);
    // Makes the file whole; throws std::runtime_error when it cannot be written.
    virtual void finish() = 0;

protected:
    virtual void putHeader(const QString& name, const QStringList& header) = 0;
    virtual void putRow(const QVariantList& values) = 0;

    // The column's place in the current row.
    QString placeOf(qsizetype column) const;
    // Throws the reason, after "the workbook cannot be written: " or "the file cannot be written: ".
    [[noreturn]] void fail(const QString& reason) const;

    Places m_places;
    QString m_sheet;
    QStringList m_header;
    qint64 m_row = 0; // the current sheet's rows so far, the header's included: the row's number as shown
};

// Whether the value goes into a file as a number.
bool isNumberCell(const QVariant& value);
// The text a value is written as: empty for a null or invalid value.
QString cellText(const QVariant& value);

} // namespace ostrik::sheets
