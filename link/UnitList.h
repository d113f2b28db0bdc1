#pragma once

#include <QList>
#include <QString>

#include <optional>

// MODBUS numbers as the operator writes them and as the window shows them.
namespace ostrik {

inline constexpr int LowestUnit = 1;    // 0 is the broadcast number: never asked
inline constexpr int HighestUnit = 255;
inline constexpr int HighestDeviceUnit = 247; // 248-255 are reserved

// "1-32", "1-10,100", " 5 , 7-9 ": ascending, each number once. nullopt, with the
// reason in *error when given, for an empty list, a number outside 1-255, a range
// written backwards or anything that is not a number.
std::optional<QList<int>> parseUnitList(const QString& text, QString* error = nullptr);

// The default range, 1-247.
QList<int> defaultUnits();

// Ascending numbers with their runs of three or more written as ranges: "1-3, 7".
// Two neighbours stay apart ("4, 5"), as a range of two reads like a typing slip.
QString unitRangesText(QList<int> units);

// The numbers joined by separator, ascending: "7, 9".
QString unitListText(QList<int> units, const QString& separator);

} // namespace ostrik
