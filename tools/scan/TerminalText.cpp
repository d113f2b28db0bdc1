#include "TerminalText.h"

#include <QChar>

#include <array>
#include <utility>

namespace ostrik::scan {

namespace {

QString hexEscape(char32_t codePoint)
{
    if (codePoint <= 0xFF)
        return QStringLiteral("\\x%1").arg(uint(codePoint), 2, 16, QLatin1Char('0'));
    if (codePoint <= 0xFFFF)
        return QStringLiteral("\\u%1").arg(uint(codePoint), 4, 16, QLatin1Char('0'));
    return QStringLiteral("\\U%1").arg(uint(codePoint), 8, 16, QLatin1Char('0'));
}

bool isWide(char32_t c)
{
    // East Asian Wide and Fullwidth blocks (Unicode's EastAsianWidth W and F), in brief.
    static constexpr std::array<std::pair<char32_t, char32_t>, 16> wideBlocks{{
        {0x1100, 0x115F},   // Hangul Jamo leading consonants
        {0x2E80, 0x303E},   // CJK radicals, symbols and punctuation
        {0x3041, 0x33FF},   // kana, bopomofo, compatibility
        {0x3400, 0x4DBF},   // CJK extension A
        {0x4E00, 0x9FFF},   // CJK unified ideographs
        {0xA000, 0xA4CF},   // Yi
        {0xAC00, 0xD7A3},   // Hangul syllables
        {0xF900, 0xFAFF},   // CJK compatibility ideographs
        {0xFE30, 0xFE4F},   // CJK compatibility forms
        {0xFF00, 0xFF60},   // full-width forms
        {0xFFE0, 0xFFE6},   // full-width signs
        {0x1F300, 0x1F64F}, // pictographs and emoticons
        {0x1F680, 0x1F6FF}, // transport and map pictographs
        {0x1F900, 0x1F9FF}, // supplemental pictographs
        {0x1FA70, 0x1FAFF}, // more pictographs
        {0x20000, 0x3FFFD}, // CJK extensions B and later
    }};
    for (const auto& [first, last] : wideBlocks) {
        if (c >= first && c <= last)
            return true;
    }
    return false;
}

// Code points in turn; an unpaired surrogate comes as itself.
template <typename Visit>
void forEachCodePoint(QStringView text, Visit visit)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        visit(c);
    }
}

void appendCodePoint(QString& text, char32_t c)
{
    if (QChar::requiresSurrogates(c)) {
        text += QChar(QChar::highSurrogate(c));
        text += QChar(QChar::lowSurrogate(c));
    } else {
        text += QChar(char16_t(c));
    }
}

} // namespace

bool isUnsafeOnTerminal(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    switch (QChar::category(c)) {
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString escapedForTerminal(QStringView text)
{
    QString escaped;
    escaped.reserve(text.size());
    forEachCodePoint(text, [&escaped](char32_t c) {
        if (c == u'\\')
            escaped += QLatin1String("\\\\");
        else if (isUnsafeOnTerminal(c))
            escaped += hexEscape(c);
        else
            appendCodePoint(escaped, c);
    });
    return escaped;
}

int displayWidth(QStringView text)
{
    int width = 0;
    forEachCodePoint(text, [&width](char32_t c) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing)
            return;
        width += isWide(c) ? 2 : 1;
    });
    return width;
}

void writeTo(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace ostrik::scan
