/*
 * Compares registered and actual values as texts, with a looser rule for serial parameters, which
 * may be spelled in several ways. compareRegistered brings both sides to their stored form, sets
 * aside empty ones and accepts identical texts at once. Only then, for the serial form, does
 * parseSerialParams split both texts at their commas and read each part with a helper that returns
 * nullopt for what it cannot read. One unreadable part leaves the whole text unparsed, and the two
 * then count as different.
 */
#include "RegisteredValues.h"

#include "Values.h"

#include <QList>

#include <algorithm>
#include <array>

namespace ostrik {

namespace {

// A whole number of at most nine digits, so that it always fits.
std::optional<quint32> smallNumber(QStringView digits)
{
    // Nine digits reach 999999999 at most, which a quint32 holds. The characters are checked one
    // by one because toUInt by itself would also take surrounding blanks.
    if (digits.isEmpty() || digits.size() > 9)
        return std::nullopt;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    return digits.toUInt();
}

// "9600", or groups of three digits after a first group of one to three,
// all joined by the same separator: "9.600", "115.200", "1.000.000".
std::optional<quint32> baudRate(QStringView text)
{
    if (const auto plain = smallNumber(text))
        return plain;
    for (QChar separator : {u'.', u','}) {
        const qsizetype firstEnd = text.indexOf(separator);
        if (firstEnd < 0 || firstEnd > 3)
            continue;
        // Every group but the first is three digits long: the digits, separators left out.
        const qsizetype digits = firstEnd + (text.size() - firstEnd) / 4 * 3;
        // For "115.200" firstEnd is 3 and the other 4 characters are one separator with its group,
        // so digits is 6 and the loop makes 115 * 1000 + 200 = 115200. "9.60" leaves 3 characters,
        // no multiple of 4, and is refused.
        bool wellGrouped = smallNumber(text.first(firstEnd)).has_value() && (text.size() - firstEnd) % 4 == 0;
        quint32 number = wellGrouped ? text.first(firstEnd).toUInt() : 0;
        for (qsizetype at = firstEnd; wellGrouped && at < text.size(); at += 4) {
            const auto group = text[at] == separator ? smallNumber(text.sliced(at + 1, 3)) : std::nullopt;
            wellGrouped = group.has_value();
            number = wellGrouped ? number * 1000 + *group : 0;
        }
        // Beyond nine digits the multiplication may have wrapped around, so the digit count
        // decides and the number is dropped.
        if (wellGrouped)
            return digits <= 9 ? std::optional<quint32>(number) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<QChar> parityLetter(QStringView text)
{
    static const std::array<std::pair<QChar, QLatin1String>, 5> parities{{
        {u'N', QLatin1String("none")},
        {u'E', QLatin1String("even")},
        {u'O', QLatin1String("odd")},
        {u'M', QLatin1String("mark")},
        {u'S', QLatin1String("space")},
    }};
    for (const auto& [letter, word] : parities) {
        if (text.compare(QStringView(&letter, 1), Qt::CaseInsensitive) == 0
            || text.compare(word, Qt::CaseInsensitive) == 0)
            return letter;
    }
    return std::nullopt;
}

std::optional<quint32> stopBitHalves(QStringView text)
{
    // "1.5" leaves "1" and gives 1 * 2 + 1 = 3; ".5" leaves nothing, which smallNumber refuses.
    if (text.endsWith(u".5")) {
        const auto whole = smallNumber(text.chopped(2));
        return whole ? std::optional<quint32>(*whole * 2 + 1) : std::nullopt;
    }
    const auto whole = smallNumber(text);
    return whole ? std::optional<quint32>(*whole * 2) : std::nullopt;
}

// As the file keeps a text: see textAsHeld and textAsWritten.
QString asStored(const QString& text)
{
    return textAsWritten(textAsHeld(text));
}

} // namespace

const RegisteredPair* pairOfActualColumn(QStringView actualColumn)
{
    for (const RegisteredPair& pair : RegisteredPairs) {
        if (actualColumn == pair.actualColumn)
            return &pair;
    }
    return nullptr;
}

QString shownText(const QVariant& value)
{
    return cellData(value, Qt::DisplayRole).toString();
}

std::optional<SerialParams> parseSerialParams(QStringView text)
{
    // At most five parts: a sixth means no serial parameter text.
    std::array<QStringView, 6> parts;
    qsizetype count = 0;
    for (qsizetype start = 0; count < qsizetype(parts.size());) {
        const qsizetype comma = text.indexOf(u',', start);
        parts[count++] = text.sliced(start, (comma < 0 ? text.size() : comma) - start).trimmed();
        if (comma < 0)
            break;
        start = comma + 1;
        if (count == qsizetype(parts.size()))
            return std::nullopt;
    }
    // "9,600,8,N,1": the first comma is the baud rate's thousands separator.
    QString joinedBaud;
    QStringView baudText = parts[0];
    if (count == 5) {
        joinedBaud = parts[0].toString();
        joinedBaud += u',';
        joinedBaud += parts[1];
        // baudText only views joinedBaud, so that string is declared outside this block to be
        // alive still when baudRate reads it.
        baudText = joinedBaud;
        // The later parts move up one place, so data bits, parity and stop bits sit at 1 to 3 in
        // both forms. "9600,8,N,1,x" also comes through here, but baudRate refuses its "9600,8"
        // because the first group has four digits.
        std::move(parts.begin() + 2, parts.begin() + 5, parts.begin() + 1);
        --count;
    }
    if (count != 4)
        return std::nullopt;

    const auto baud = baudRate(baudText);
    const auto dataBits = smallNumber(parts[1]);
    const auto parity = parityLetter(parts[2]);
    const auto stopBits = stopBitHalves(parts[3]);
    if (!baud || !dataBits || !parity || !stopBits)
        return std::nullopt;
    return SerialParams{*baud, *dataBits, *parity, *stopBits};
}

ValueComparison compareRegistered(const QString& registered, const QString& actual, ValueForm form)
{
    const QString registeredText = asStored(registered);
    const QString actualText = asStored(actual);
    if (registeredText.isEmpty() || actualText.isEmpty())
        return ValueComparison::NotCompared;
    if (registeredText == actualText)
        return ValueComparison::Equal;
    if (form == ValueForm::SerialParams) {
        const auto registeredParams = parseSerialParams(registeredText);
        // An actual text that does not parse gives an empty optional, which never equals the
        // filled one, so the result is Different.
        if (registeredParams && registeredParams == parseSerialParams(actualText))
            return ValueComparison::Equal;
    }
    return ValueComparison::Different;
}

ValueComparison compareRegistered(const QVariant& registered, const QVariant& actual, ValueForm form)
{
    return compareRegistered(shownText(registered), shownText(actual), form);
}

} // namespace ostrik
