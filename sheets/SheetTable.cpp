#include "SheetTable.h"

namespace ostrik::sheets {

QString SheetPlace::text() const
{
    if (firstLine == 0)
        return QStringLiteral("row %1").arg(row);
    if (firstLine == lastLine)
        return row == firstLine ? QStringLiteral("line %1").arg(firstLine)
                                : QStringLiteral("row %1 (line %2)").arg(row).arg(firstLine);
    return QStringLiteral("row %1 (lines %2-%3)").arg(row).arg(firstLine).arg(lastLine);
}

QString columnLetters(int column)
{
    QString letters;
    for (int rest = column; rest > 0; rest = (rest - 1) / 26)
        letters.prepend(QChar(u'A' + (rest - 1) % 26));
    return letters;
}

} // namespace ostrik::sheets
