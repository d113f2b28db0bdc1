// Any reply handed to the configuration-reply decoder: it never fails, decodes exactly
// the 55-byte ones, and every field has the stated form and value. The serial
// parameter text is also made from the first four bytes of every input.

#include "Codecs.h"
#include "FuzzCheck.h"

#include <QStringList>

#include <array>

using namespace ostrik;
using namespace ostrik::fuzz;

namespace {

const std::array<QString, 11> BaudTexts = {
    QStringLiteral("300"),    QStringLiteral("600"),    QStringLiteral("1.200"),  QStringLiteral("2.400"),
    QStringLiteral("4.800"),  QStringLiteral("9.600"),  QStringLiteral("14.400"), QStringLiteral("19.200"),
    QStringLiteral("38.400"), QStringLiteral("56.000"), QStringLiteral("57.600"),
};
const std::array<QString, 3> ParityTexts = {QStringLiteral("N"), QStringLiteral("E"), QStringLiteral("O")};

// Goes through unsigned char because plain char may be signed: a byte 0xC0 must count as 192, not
// -64.
int byteAt(QByteArrayView bytes, qsizetype offset)
{
    return static_cast<unsigned char>(bytes[offset]);
}

// Takes the text apart at its commas and compares each field with the code it came from. The codes
// 6, 8, 1, 1 must give "9.600,8,N,1": entry 5 of the baud table and entry 0 of the parity table,
// since both codes count from one.
void checkSerialParamText(const QString& text, int baud, int dataBits, int parity, int stopBits)
{
    // A baud code outside the table replaces the whole text, so 0 must give "Err bps0" with no
    // other fields. Returning here also keeps baud - 1 a valid index below.
    if (baud < 1 || baud > 11) {
        FUZZ_CHECK(text == QStringLiteral("Err bps%1").arg(baud), text);
        return;
    }
    const QStringList fields = text.split(u',');
    // Must come before the fields are indexed: a failed check aborts, so fields[3] is never read
    // from a shorter list.
    FUZZ_CHECK(fields.size() == 4, text);
    FUZZ_CHECK(fields[0] == BaudTexts[baud - 1], text);
    FUZZ_CHECK(fields[1] == QString::number(dataBits), text);
    FUZZ_CHECK(fields[3] == QString::number(stopBits), text);
    if (parity >= 1 && parity <= 3) {
        FUZZ_CHECK(fields[2] == ParityTexts[parity - 1], text);
    } else {
        // No table entry: whatever is shown must not be borrowed from the table.
        FUZZ_CHECK(!fields[2].isEmpty(), text);
        FUZZ_CHECK(std::find(BaudTexts.begin(), BaudTexts.end(), fields[2]) == BaudTexts.end(), text);
        FUZZ_CHECK(std::find(ParityTexts.begin(), ParityTexts.end(), fields[2]) == ParityTexts.end(), text);
    }
}

QString dottedText(QByteArrayView fourBytes)
{
    QStringList numbers;
    for (qsizetype i = 0; i < 4; ++i)
        numbers.append(QString::number(byteAt(fourBytes, i)));
    return numbers.join(u'.');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes = inputBytes(data, size);

    // Shorter inputs have no four codes to read. This runs ahead of the decoder so that the text
    // is checked for inputs of other lengths than 55 too.
    if (size >= 4) {
        const QString text = serialParamText(data[0], data[1], data[2], data[3]);
        checkSerialParamText(text, data[0], data[1], data[2], data[3]);
    }

    const std::optional<ConfigReply> reply = decodeConfigReply(bytes);
    FUZZ_CHECK(reply.has_value() == (size == 55), QStringLiteral("length %1").arg(size));
    // From here on the input has exactly 55 bytes, so the fixed offsets below, up to 54, are in
    // range.
    if (!reply)
        return 0;

    FUZZ_CHECK(reply->ipText == dottedText(bytes.sliced(6, 4)), reply->ipText);
    FUZZ_CHECK(isDeviceName(reply->deviceName), reply->deviceName);
    FUZZ_CHECK(reply->deviceName == expectedDeviceName(bytes.sliced(26, 15)), reply->deviceName);
    FUZZ_CHECK(reply->dhcp == byteAt(bytes, 42), QString::number(reply->dhcp));
    FUZZ_CHECK(isMacText(reply->macText), reply->macText);
    FUZZ_CHECK(reply->macText == upperHexPairs(bytes.sliced(43, 6), QStringLiteral("-")), reply->macText);
    checkSerialParamText(reply->serialParams, byteAt(bytes, 49), byteAt(bytes, 50), byteAt(bytes, 51),
                         byteAt(bytes, 52));
    // High byte first: 1 and 246 make 502.
    FUZZ_CHECK(reply->port == byteAt(bytes, 53) * 256 + byteAt(bytes, 54), QString::number(reply->port));
    return 0;
}
