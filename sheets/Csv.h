#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// Comma-separated values as RFC 4180 writes them: a field is quoted when it holds a
// comma, a quote, a carriage return or a line feed, quotes inside are doubled, and
// every record (the last one too) ends in CR LF. Documents are UTF-8 without a byte
// order mark. Used for every CSV the tool writes, so that all of them read alike.
namespace ostrik {

QString csvField(QStringView value);

// The fields joined by commas, ending in CR LF. A record of one empty field is
// written as "" so that it does not read as an empty line.
QString csvRecord(const QStringList& fields);

// Every record in turn (usually a header row first), as UTF-8.
QByteArray csvDocument(const QList<QStringList>& records);

// A text that a spreadsheet would take for a formula (it begins with "=", "+", "-",
// "@", a tab or a carriage return) gets a leading apostrophe, so that it is read as
// text; so does a text that begins with an apostrophe before such a text, so that
// fromSpreadsheetSafe gives every text back exactly. Other texts stay as they are.
QString spreadsheetSafe(QStringView text);
QString fromSpreadsheetSafe(QStringView text);

} // namespace ostrik
