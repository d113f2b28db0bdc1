#pragma once

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

// Comma-separated values as spreadsheets save them, read for an import: UTF-8 with or
// without a byte order mark, lines ending in CR LF or LF, fields quoted as RFC 4180
// quotes them (delimiters, quotes and line breaks inside a quoted field). The
// delimiter is the comma, the semicolon or the tab, whichever the header line uses
// most (spreadsheets in many locales save with semicolons). Fields are kept exactly
// as written, blanks included.
namespace ostrik {

struct CsvRecordRead
{
    int line = 0; // the line the record begins on, counting from 1
    QStringList fields;
};

// A fault in the file's text, with the line and field (counting from 1) it is in; a
// field of 0 stands for the whole line.
struct CsvFault
{
    int line = 0;
    int field = 0;
    QString text;
};

struct CsvTable
{
    QChar delimiter = u',';
    QStringList header;
    int headerLine = 0; // 0: the file holds no record at all
    // The records after the header; empty lines and records of empty fields only
    // (as spreadsheets leave below a table) are left out.
    QList<CsvRecordRead> records;
    // Every field that is not UTF-8; quoting that no reading makes sense of ends the
    // reading at its line.
    QList<CsvFault> faults;
};

CsvTable readCsvTable(const QByteArray& bytes);

} // namespace ostrik
