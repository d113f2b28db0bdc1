#pragma once

#include "SheetOutput.h"

#include <functional>

class QIODevice;

// A table written as CSV (Csv.h) into a device as its rows come: a file, a pipe or the
// standard output alike. Every text a spreadsheet would take for a formula is protected
// (spreadsheetSafe), which an import undoes.
namespace ostrik::sheets {

class CsvOutput : public SheetOutput
{
public:
    // `device` is open for writing and outlives this. `shown`, when given, is applied to
    // every field after its protection (a terminal's escapes).
    explicit CsvOutput(QIODevice& device, std::function<QString(const QString&)> shown = {});

    void finish() override;

protected:
    void putHeader(const QString& name, const QStringList& header) override;
    void putRow(const QVariantList& values) override;

private:
    void put(const QStringList& fields);

    QIODevice& m_device;
    std::function<QString(const QString&)> m_shown;
};

} // namespace ostrik::sheets
