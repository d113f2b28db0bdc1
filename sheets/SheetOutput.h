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
    // "sheet converters, row 5, column C (name)" or "row 5, column 3 (name)".
    virtual QString placeOf(qsizetype column) const = 0;
    // "the workbook cannot be written", "the file cannot be written".
    virtual QString failureText() const = 0;

    [[noreturn]] void fail(const QString& reason) const;
    // The title of the column, or an empty text past the header.
    QString title(qsizetype column) const;

    QString m_sheet;
    QStringList m_header;
    qint64 m_row = 0; // the current sheet's rows so far, the header's included: the row's number as shown
};

// Whether the value goes into a file as a number.
bool isNumberCell(const QVariant& value);
// The text a value is written as: empty for a null or invalid value.
QString cellText(const QVariant& value);

} // namespace ostrik::sheets
