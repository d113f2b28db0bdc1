#include "MacText.h"

namespace ostrik {

namespace {

constexpr int MacBytes = 6;

// The digit's value, or -1 for a character that is no hexadecimal digit.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Where the digits of each pair begin: pairs joined by one separator, or bare digits.
std::optional<int> pairStride(QStringView text)
{
    if (text.size() == 2 * MacBytes)
        return 2;
    if (text.size() != 3 * MacBytes - 1)
        return std::nullopt;
    const QChar separator = text[2];
    if (separator != u'-' && separator != u':')
        return std::nullopt;
    for (int pair = 1; pair < MacBytes; ++pair) {
        if (text[3 * pair - 1] != separator)
            return std::nullopt;
    }
    return 3;
}

} // namespace

std::optional<QString> normalMacText(QStringView text)
{
    text = text.trimmed();
    const std::optional<int> stride = pairStride(text);
    if (!stride)
        return std::nullopt;
    static constexpr char16_t Digits[] = u"0123456789ABCDEF";
    QString normal(3 * MacBytes - 1, u'-');
    QChar* out = normal.data();
    for (int pair = 0; pair < MacBytes; ++pair) {
        const int high = hexValue(text[*stride * pair]);
        const int low = hexValue(text[*stride * pair + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out[3 * pair] = QChar(Digits[high]);
        out[3 * pair + 1] = QChar(Digits[low]);
    }
    return normal;
}

} // namespace ostrik
