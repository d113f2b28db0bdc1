#include "SheetOutput.h"

#include "CellText.h"

#include <stdexcept>

namespace ostrik::sheets {

bool isNumberCell(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

QString cellText(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    return value.toString();
}

void SheetOutput::beginSheet(const QString& name, const QStringList& header)
{
    m_sheet = name;
    m_header = header;
    m_row = 1;
    for (qsizetype column = 0; column < header.size(); ++column) {
        if (const QString fault = cellTextFault(header[column]); !fault.isEmpty())
            fail(QStringLiteral("%1: %2").arg(placeOf(column), fault));
    }
    putHeader(name, header);
}

void SheetOutput::writeRow(const QVariantList& values)
{
    ++m_row;
    for (qsizetype column = 0; column < values.size(); ++column) {
        if (isNumberCell(values[column]))
            continue;
        if (const QString fault = cellTextFault(cellText(values[column])); !fault.isEmpty())
            fail(QStringLiteral("%1: %2").arg(placeOf(column), fault));
    }
    putRow(values);
}

void SheetOutput::fail(const QString& reason) const
{
    throw std::runtime_error(QStringLiteral("%1: %2").arg(failureText(), reason).toStdString());
}

QString SheetOutput::title(qsizetype column) const
{
    return m_header.value(column);
}

} // namespace ostrik::sheets
