#pragma once

#include "SheetTable.h"

#include <QByteArray>

// Comma-separated values as spreadsheets save them, read for an import: in one of the
// encodings TextEncoding tells apart, lines ending in CR LF, LF or CR, fields quoted
// as RFC 4180 quotes them (delimiters, quotes and line breaks inside a quoted field).
// The delimiter is the comma, the semicolon or the tab, whichever the header line uses
// most (spreadsheets in many locales save with semicolons, Excel's "Unicode Text" with
// tabs). Fields are kept exactly as written, blanks included; a field longer than a
// cell holds (LongestCellText) is refused once the reader is past that bound, and the
// reading ends there. Lines of blanks above the header are passed over.
namespace ostrik::sheets {

SheetTable readCsvTable(const QByteArray& bytes);
// The same records handed to `sink` one at a time as they are read.
void readCsvRows(const QByteArray& bytes, SheetRowSink& sink);

} // namespace ostrik::sheets
