#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

// Workbooks written for a spreadsheet program (Office Open XML, .xlsx), with
// libxlsxwriter: a header row of titles and one row per record, every text a text
// cell (never a formula, never an apostrophe before it: "00123" and "=1+2" stay as
// they are), whole numbers number cells, nulls empty cells.
namespace ostrik::sheets {

struct SheetToWrite
{
    QString name; // at most 31 characters, none of []:*?/\ (the spreadsheet's rule)
    QStringList header;
    QList<QVariantList> rows;
};

// The workbook's bytes, one sheet per table in the order given. Throws
// std::runtime_error with the reason when the workbook cannot be made.
QByteArray xlsxWorkbook(const QList<SheetToWrite>& sheets);

} // namespace ostrik::sheets
