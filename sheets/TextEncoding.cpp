#include "TextEncoding.h"

#include <QStringDecoder>
#include <QUtf8StringView>

#include <algorithm>
#include <optional>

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

// UTF-16 saved without its mark, told by its zero bytes: the titles of a table are
// mostly Latin letters, each a zero byte and a letter (in this order big-endian). No
// text file of another encoding holds zero bytes.
std::optional<QStringDecoder::Encoding> unmarkedUtf16(QByteArrayView bytes)
{
    const qsizetype pairs = std::min<qsizetype>(bytes.size(), 256) / 2;
    int zeroFirst = 0;
    int zeroSecond = 0;
    for (qsizetype pair = 0; pair < pairs; ++pair) {
        zeroFirst += bytes[2 * pair] == 0 ? 1 : 0;
        zeroSecond += bytes[2 * pair + 1] == 0 ? 1 : 0;
    }
    if (pairs == 0 || std::max(zeroFirst, zeroSecond) * 2 <= pairs || std::min(zeroFirst, zeroSecond) * 4 > pairs)
        return std::nullopt;
    return zeroSecond > zeroFirst ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE;
}

} // namespace

DecodedText decodedText(const QByteArray& bytes)
{
    const QByteArrayView view(bytes);
    if (view.startsWith("\xFF\xFE"))
        return {utf16AsUtf8(view.sliced(2), QStringDecoder::Utf16LE), 0, QStringLiteral("UTF-16LE")};
    if (view.startsWith("\xFE\xFF"))
        return {utf16AsUtf8(view.sliced(2), QStringDecoder::Utf16BE), 0, QStringLiteral("UTF-16BE")};
    if (const auto utf16 = unmarkedUtf16(view)) {
        const bool little = *utf16 == QStringDecoder::Utf16LE;
        return {utf16AsUtf8(view, *utf16), 0, little ? QStringLiteral("UTF-16LE") : QStringLiteral("UTF-16BE")};
    }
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
