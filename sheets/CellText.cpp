/*
 * Decides whether a text can go into a spreadsheet file and words the reason when it cannot. Both
 * public functions rest on the same test of single UTF-16 code units, so they agree on which
 * characters are refused. cellTextFault looks at the length first and stops at the first fault, so
 * a text gets one reason at most.
 */
#include "CellText.h"

#include <algorithm>

namespace ostrik::sheets {

namespace {

// Whether a file may hold the character at `at`.
bool writableAt(QStringView text, qsizetype at)
{
    const char16_t c = text[at].unicode();
    if (c >= 0x20 && c < 0xD800)
        return true;
    if (c == u'\t' || c == u'\n' || c == u'\r')
        return true;
    // Each half of a pair is judged by its neighbour, so both positions of a whole pair pass; the
    // bounds keep the look ahead and the look back inside the text.
    if (QChar::isHighSurrogate(c) && at + 1 < text.size() && QChar::isLowSurrogate(text[at + 1].unicode()))
        return true;
    if (QChar::isLowSurrogate(c) && at > 0 && QChar::isHighSurrogate(text[at - 1].unicode()))
        return true;
    // Control characters and lone surrogates also get this far, and the lower bound refuses them.
    return c >= 0xE000 && c != 0xFFFE && c != 0xFFFF;
}

// What is wrong with the character at `at`; empty when a file may hold it.
QString characterFault(QStringView text, qsizetype at)
{
    if (writableAt(text, at))
        return {};
    const char16_t c = text[at].unicode();
    const QString code = QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
    if (c == 0)
        return QStringLiteral("a NUL character (U+0000)");
    if (c < 0x20)
        return QStringLiteral("the control character %1").arg(code);
    if (QChar::isSurrogate(c))
        return QStringLiteral("half of a surrogate pair (%1)").arg(code);
    // Only U+FFFE and U+FFFF are left here.
    return QStringLiteral("the noncharacter %1").arg(code);
}

} // namespace

qsizetype firstUnwritableCharacter(QStringView text)
{
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (!writableAt(text, at))
            return at;
    }
    return -1;
}

QString cellTextFault(QStringView text)
{
    if (text.size() > MaxCellText) {
        // A pair is two code units but one character: 20000 paired characters are 40000 units,
        // over the limit, so the message gives both counts.
        const qsizetype characters
            = text.size() - std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLowSurrogate(); });
        if (characters == text.size())
            return QStringLiteral("the text is %1 characters long; a cell holds at most %2")
                .arg(characters)
                .arg(MaxCellText);
        return QStringLiteral("the text is %1 characters long (%2 UTF-16 code units); a cell holds at most %3 UTF-16 "
                              "code units")
            .arg(characters)
            .arg(text.size())
            .arg(MaxCellText);
    }
    qsizetype character = 0; // counted as a reader counts them, a surrogate pair one character
    for (qsizetype at = 0; at < text.size(); ++at) {
        // The second half of a pair is not counted again: in "a", a pair and a NUL, the NUL is
        // code unit 3 (from 0) and is reported as character 3.
        if (!text[at].isLowSurrogate() || at == 0 || !text[at - 1].isHighSurrogate())
            ++character;
        if (const QString fault = characterFault(text, at); !fault.isEmpty())
            return QStringLiteral("the text holds %1 at character %2; a spreadsheet file cannot hold it")
                .arg(fault)
                .arg(character);
    }
    return {};
}

} // namespace ostrik::sheets
