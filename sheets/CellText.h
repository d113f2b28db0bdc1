#pragma once

#include <QString>
#include <QStringView>

// The texts a spreadsheet file written here may hold: what a spreadsheet cell takes
// and what reading the file gives back exactly, in CSV as in a workbook.
namespace ostrik::sheets {

// The longest text a spreadsheet cell holds, in UTF-16 code units, as spreadsheet
// programs count it.
inline constexpr qsizetype MaxCellText = 32767;

// Why the text cannot go into a written file; empty when it can. Refused: a text longer
// than MaxCellText, and a text holding a character XML cannot carry (NUL, a control
// character other than tab, line feed and carriage return, U+FFFE, U+FFFF, half of a
// surrogate pair), which no reader would give back.
QString cellTextFault(QStringView text);

// Where the text holds the first character XML cannot carry (as above), in UTF-16 code
// units; -1 when it holds none.
qsizetype firstUnwritableCharacter(QStringView text);

} // namespace ostrik::sheets
