#pragma once

#include "SheetOutput.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QIODevice;

// Workbooks written for a spreadsheet program (Office Open XML, .xlsx), with
// libxlsxwriter: a header row of titles and one row per record, every text a text
// cell (never a formula: "00123" and "=1+2" stay as they are), whole numbers number
// cells, nulls empty cells. A text is written so that a reader of the format gives it
// back exactly: an underscore that would begin an escape such as _x0041_ is itself
// escaped (_x005F_).
namespace ostrik::sheets {

// A workbook written row by row in libxlsxwriter's constant-memory mode: each row goes
// to a temporary file as it is given, the workbook is put together in a temporary
// folder when finished and then copied into the device (a file, a pipe or the standard
// output alike), a piece at a time. The sheets are written one after the other.
// Only on the program's main thread: the C library that libxlsxwriter's namespace holds
// sets up its per-thread state (character classes among it) for that thread alone, and
// libxlsxwriter fails on any other.
class XlsxOutput : public SheetOutput
{
public:
    // `device` is open for writing and outlives this. Throws std::runtime_error when
    // no workbook can be begun.
    explicit XlsxOutput(QIODevice& device);
    ~XlsxOutput() override;

    void finish() override;

protected:
    void putHeader(const QString& name, const QStringList& header) override;
    void putRow(const QVariantList& values) override;

private:
    struct Workbook;
    QIODevice& m_device;
    std::unique_ptr<Workbook> m_workbook;
};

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
