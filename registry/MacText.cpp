#include "MacText.h"

namespace ostrik {

namespace {

constexpr int MacBytes = 6;

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The twelve digits, when the text is pairs joined by one separator or bare digits.
std::optional<QString> macDigits(QStringView text)
{
    if (text.size() == 2 * MacBytes)
        return text.toString();
    if (text.size() != 3 * MacBytes - 1)
        return std::nullopt;
    const QChar separator = text[2];
    if (separator != u'-' && separator != u':')
        return std::nullopt;
    QString digits;
    for (int pair = 0; pair < MacBytes; ++pair) {
        if (pair > 0 && text[3 * pair - 1] != separator)
            return std::nullopt;
        digits += text.mid(3 * pair, 2);
    }
    return digits;
}

} // namespace

std::optional<QString> normalMacText(QStringView text)
{
    const std::optional<QString> digits = macDigits(text.trimmed());
    if (!digits)
        return std::nullopt;
    QString normal;
    normal.reserve(3 * MacBytes - 1);
    for (int i = 0; i < digits->size(); ++i) {
        const QChar c = digits->at(i);
        if (!isHexDigit(c))
            return std::nullopt;
        if (i > 0 && i % 2 == 0)
            normal += u'-';
        normal += c.toUpper();
    }
    return normal;
}

} // namespace ostrik
