/*
 * Turns the operator's text of numbers and ranges into a sorted list without duplicates, and such
 * lists back into text. Both directions go through ascendingOnce, so callers may pass numbers in
 * any order and repeated.
 */
#include "UnitList.h"

#include <QStringList>

#include <algorithm>

namespace ostrik {

namespace {

// Blanks around the number are allowed; empty text fails the conversion and gives nullopt, like a
// number out of range.
std::optional<int> unitNumber(const QString& text)
{
    bool ok = false;
    const int number = text.trimmed().toInt(&ok, 10);
    if (!ok || number < LowestUnit || number > HighestUnit)
        return std::nullopt;
    return number;
}

QList<int> ascendingOnce(QList<int> units)
{
    // std::unique removes only neighbours that are equal, so the sort has to come first.
    std::sort(units.begin(), units.end());
    units.erase(std::unique(units.begin(), units.end()), units.end());
    return units;
}

} // namespace

std::optional<QList<int>> parseUnitList(const QString& text, QString* error)
{
    const auto fail = [error](const QString& why) -> std::optional<QList<int>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QList<int> units;
    for (const QString& item : text.split(u',')) {
        // A single number yields one part, so front and back are the same and "5" is read as 5-5.
        // "-5" yields an empty first part and is refused, as is the empty item in "1,,2" or in an
        // empty text.
        const QStringList ends = item.split(u'-');
        if (ends.size() > 2)
            return fail(QStringLiteral("\"%1\" is not a number or a range").arg(item.trimmed()));
        const std::optional<int> first = unitNumber(ends.front());
        const std::optional<int> last = unitNumber(ends.back());
        if (!first || !last)
            return fail(QStringLiteral("\"%1\" is not a MODBUS number from 1 to 255 or a range of them").arg(item.trimmed()));
        if (*last < *first)
            return fail(QStringLiteral("the range \"%1\" runs backwards").arg(item.trimmed()));
        for (int unit = *first; unit <= *last; ++unit)
            units.append(unit);
    }
    // Ranges may overlap: "1-3,2-5" has gathered 1, 2, 3, 2, 3, 4, 5 and becomes 1 to 5.
    return ascendingOnce(units);
}

QList<int> defaultUnits()
{
    QList<int> units;
    for (int unit = LowestUnit; unit <= HighestDeviceUnit; ++unit)
        units.append(unit);
    return units;
}

QString unitRangesText(QList<int> units)
{
    units = ascendingOnce(units);
    QStringList parts;
    for (qsizetype i = 0; i < units.size();) {
        qsizetype end = i;
        while (end + 1 < units.size() && units[end + 1] == units[end] + 1)
            ++end;
        // end is the last index of the run, so a difference of 2 means three numbers: 1, 2, 3, 7,
        // 8 gives "1-3, 7, 8".
        if (end - i >= 2) {
            parts.append(QStringLiteral("%1-%2").arg(units[i]).arg(units[end]));
        } else {
            for (qsizetype k = i; k <= end; ++k)
                parts.append(QString::number(units[k]));
        }
        i = end + 1;
    }
    return parts.join(QStringLiteral(", "));
}

QString unitListText(QList<int> units, const QString& separator)
{
    QStringList parts;
    for (const int unit : ascendingOnce(units))
        parts.append(QString::number(unit));
    return parts.join(separator);
}

} // namespace ostrik
