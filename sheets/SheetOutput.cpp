/*
 * Checks cells before a format's own writer sees them, and stops with an exception naming the
 * place of the first bad one. beginSheet comes before the rows, since it sets the sheet name,
 * titles and row count that writeRow's messages use.
 */
#include "SheetOutput.h"

#include "CellText.h"
#include "SheetTable.h"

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
    // An empty cell becomes an empty text, which passes the check.
    if (!value.isValid() || value.isNull())
        return {};
    return value.toString();
}

SheetOutput::SheetOutput(Places places)
    : m_places(places)
{
}

void SheetOutput::beginSheet(const QString& name, const QStringList& header)
{
    m_sheet = name;
    m_header = header;
    // The header is row 1, so the first writeRow reports row 2.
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
    // The whole row is checked before putRow, so a refused row is never partly handed on.
    for (qsizetype column = 0; column < values.size(); ++column) {
        if (isNumberCell(values[column]))
            continue;
        if (const QString fault = cellTextFault(cellText(values[column])); !fault.isEmpty())
            fail(QStringLiteral("%1: %2").arg(placeOf(column), fault));
    }
    putRow(values);
}

QString SheetOutput::placeOf(qsizetype column) const
{
    QString place;
    if (m_places == Places::Workbook) {
        place
            = QStringLiteral("sheet %1, row %2, column %3").arg(m_sheet).arg(m_row).arg(columnLetters(int(column) + 1));
    } else {
        place = QStringLiteral("row %1, column %2").arg(m_row).arg(column + 1);
    }
    // A row may be longer than the header: value() then gives an empty title and the place stands
    // alone. With a title it reads "row 3, column 2 (Name)".
    const QString title = m_header.value(column);
    return title.isEmpty() ? place : QStringLiteral("%1 (%2)").arg(place, title);
}

// Never returns normally, so callers need no check after it.
void SheetOutput::fail(const QString& reason) const
{
    const char* const what
        = m_places == Places::Workbook ? "the workbook cannot be written" : "the file cannot be written";
    throw std::runtime_error(QStringLiteral("%1: %2").arg(QLatin1String(what), reason).toStdString());
}

} // namespace ostrik::sheets
