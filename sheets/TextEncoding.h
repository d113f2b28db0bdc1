#pragma once

#include <QByteArray>
#include <QString>

// The encodings a spreadsheet program saves text files in, told apart before the text
// is read: UTF-8 with or without a byte order mark, and UTF-16 (Excel's "Unicode
// Text") little- or big-endian, with its mark or, told by its zero bytes, without.
// Anything else is refused with one message rather than read wrongly.
namespace ostrik::sheets {

struct DecodedText
{
    QByteArray utf8;     // the text as UTF-8, without a byte order mark
    int badLine = 0;     // the first line that is not UTF-8; 0 when the whole text is
    QString encoding;    // "UTF-8", "UTF-16LE" or "UTF-16BE"
};

DecodedText decodedText(const QByteArray& bytes);

// The message for a text file that is not UTF-8, naming its first bad line.
QString notUtf8Text(int badLine);

} // namespace ostrik::sheets
