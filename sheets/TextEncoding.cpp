#include "TextEncoding.h"

#include <QStringDecoder>
#include <QUtf8StringView>

namespace ostrik::sheets {

namespace {

// The first line (counting CR, LF and CR LF as line ends) holding bytes that are not UTF-8.
int firstLineNotUtf8(QByteArrayView text)
{
    int line = 1;
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        if (!QUtf8StringView(text.sliced(start, end - start)).isValidUtf8())
            return line;
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            ++end;
        start = end + 1;
        ++line;
    }
    return line - 1;
}

QByteArray utf16AsUtf8(QByteArrayView bytes, QStringDecoder::Encoding encoding)
{
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return text.toUtf8();
}

} // namespace

DecodedText decodedText(const QByteArray& bytes)
{
    const QByteArrayView view(bytes);
    if (view.startsWith("\xFF\xFE"))
        return {utf16AsUtf8(view.sliced(2), QStringDecoder::Utf16LE), 0, QStringLiteral("UTF-16LE")};
    if (view.startsWith("\xFE\xFF"))
        return {utf16AsUtf8(view.sliced(2), QStringDecoder::Utf16BE), 0, QStringLiteral("UTF-16BE")};
    DecodedText decoded;
    decoded.encoding = QStringLiteral("UTF-8");
    decoded.utf8 = view.startsWith("\xEF\xBB\xBF") ? bytes.sliced(3) : bytes;
    if (!QUtf8StringView(decoded.utf8).isValidUtf8())
        decoded.badLine = firstLineNotUtf8(decoded.utf8);
    return decoded;
}

QString notUtf8Text(int badLine)
{
    return QStringLiteral("the file is not UTF-8 text (line %1 is the first that is not; it may be Windows-1252 or "
                          "Latin-1): save it as \"CSV UTF-8\" in the spreadsheet program (LibreOffice: \"Text CSV\" "
                          "with the character set \"Unicode (UTF-8)\") and import that file")
        .arg(badLine);
}

} // namespace ostrik::sheets
