/*
 * Puts places, column names and the length fault into words, and gathers a sink's rows into one
 * SheetTable.
 */
#include "SheetTable.h"

namespace ostrik::sheets {

QString SheetPlace::text() const
{
    if (firstLine == 0)
        return QStringLiteral("row %1").arg(row);
    // Row and line differ once an earlier quoted cell held a line break; only then are both told.
    if (firstLine == lastLine)
        return row == firstLine ? QStringLiteral("line %1").arg(firstLine)
                                : QStringLiteral("row %1 (line %2)").arg(row).arg(firstLine);
    return QStringLiteral("row %1 (lines %2-%3)").arg(row).arg(firstLine).arg(lastLine);
}

QString textTooLongText()
{
    return QStringLiteral("the text is longer than %1 characters, the most a spreadsheet cell holds (and a registry "
                          "text); it is not read further")
        .arg(LongestCellText);
}

QString columnLetters(int column)
{
    QString letters;
    // No letter stands for zero, so 1 is taken off before each division: 28 gives B, then 1 gives
    // A, making "AB".
    for (int rest = column; rest > 0; rest = (rest - 1) / 26)
        letters.prepend(QChar(u'A' + (rest - 1) % 26));
    return letters;
}

void SheetTableCollector::header(const SheetPlace& place, QStringList titles)
{
    m_table.header = std::move(titles);
    m_table.headerPlace = place;
}

// A fault of the whole file stands alone, whatever was read before it.
void SheetTableCollector::fault(SheetFault fault)
{
    // This drops the sheet name too, so isWorkbook() then turns false.
    if (fault.place.row == 0)
        m_table = SheetTable();
    m_table.faults.append(std::move(fault));
}

} // namespace ostrik::sheets
