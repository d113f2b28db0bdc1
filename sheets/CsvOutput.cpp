/*
 * Turns each header or row into one CSV record and writes it to the device at once, keeping no
 * rows. The base class checks the cells before putHeader or putRow runs, and both end in put.
 * finish comes after the last row.
 */
#include "CsvOutput.h"

#include "Csv.h"

#include <QFileDevice>

namespace ostrik::sheets {

CsvOutput::CsvOutput(QIODevice& device, std::function<QString(const QString&)> shown)
    : SheetOutput(Places::Csv)
    , m_device(device)
    , m_shown(std::move(shown))
{
}

void CsvOutput::putHeader(const QString&, const QStringList& header)
{
    put(header);
}

void CsvOutput::putRow(const QVariantList& values)
{
    QStringList fields;
    fields.reserve(values.size());
    for (const QVariant& value : values)
        fields.append(spreadsheetSafe(cellText(value)));
    put(fields);
}

void CsvOutput::put(const QStringList& fields)
{
    QStringList written = fields;
    // Runs before csvRecord, so a comma or quote it adds is still quoted properly.
    if (m_shown) {
        for (QString& field : written)
            field = m_shown(field);
    }
    const QByteArray bytes = csvRecord(written).toUtf8();
    // A partial write counts as a failure too.
    if (m_device.write(bytes) != bytes.size())
        fail(m_device.errorString());
}

void CsvOutput::finish()
{
    // What a file still buffers is written now, so that a write error is told here.
    if (auto* file = qobject_cast<QFileDevice*>(&m_device); file && !file->flush())
        fail(file->errorString());
}

} // namespace ostrik::sheets
