#pragma once

#include <QChar>
#include <QLatin1String>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <array>
#include <optional>

// How a converter's registered value compares with its actual value. Both sides are
// taken as the texts the grids show; the window's difference tint and the command-line
// comparison use the same rules, so the two never disagree about a converter.
namespace ostrik {

enum class ValueComparison {
    NotCompared, // one side (or both) is empty: nothing to compare
    Equal,
    Different,
};

enum class ValueForm {
    Text,         // equal when the texts are equal
    SerialParams, // equal when the four serial values are equal
};

// The registered/actual column pairs of the converter table.
struct RegisteredPair
{
    QLatin1String registeredColumn;
    QLatin1String actualColumn;
    ValueForm form;
};

inline constexpr std::array<RegisteredPair, 4> RegisteredPairs{{
    {QLatin1String("IPAddressReg"), QLatin1String("IPAddressAct"), ValueForm::Text},
    {QLatin1String("DeviceNameReg"), QLatin1String("DeviceNameAct"), ValueForm::Text},
    {QLatin1String("MODBUSParReg"), QLatin1String("MODBUSParAct"), ValueForm::SerialParams},
    {QLatin1String("PortReg"), QLatin1String("PortAct"), ValueForm::Text},
}};

// The pair an actual column belongs to, or nullptr for a column without a registered partner.
const RegisteredPair* pairOfActualColumn(QStringView actualColumn);

// A cell's value as the grid shows it (a null is an empty text, 502 is "502").
QString shownText(const QVariant& value);

// The four values of a serial parameter text. The baud rate may carry "." or ","
// as thousands separator or none ("9.600", "9,600", "9600"), blanks around the
// commas are ignored, the parity is one letter (N, E, O, M, S) or its word
// (none, even, odd, mark, space) in any case, and the stop bits are a whole number
// or one and a half ("1.5"). Anything else (such as "Err bps12") is no serial
// parameter text.
struct SerialParams
{
    quint32 baud = 0;
    quint32 dataBits = 0;
    QChar parity;              // upper-case letter
    quint32 stopBitHalves = 0; // "1" is 2, "1.5" is 3

    friend bool operator==(const SerialParams&, const SerialParams&) = default;
};

std::optional<SerialParams> parseSerialParams(QStringView text);

// Both texts are first taken as the file stores them (cut at a zero character,
// blanks and control characters at the end left off); an empty one is not compared.
// Texts are then equal when they are the same character by character, except that
// serial parameters that both parse are equal when their four values are; a serial
// text that does not parse (such as "Err bps12") equals only the same text.
ValueComparison compareRegistered(const QString& registered, const QString& actual, ValueForm form);
ValueComparison compareRegistered(const QVariant& registered, const QVariant& actual, ValueForm form);

} // namespace ostrik
