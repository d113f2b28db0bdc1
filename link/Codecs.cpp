/*
 * Builds the discovery and configuration requests and turns the replies into texts and numbers.
 * Both decoders first compare the reply's length with the one exact size they accept and return
 * nothing for any other; the helpers then read at fixed offsets without checks of their own. No
 * state is kept between calls.
 */
#include "Codecs.h"

#include <algorithm>
#include <array>

namespace ostrik {

namespace {

constexpr int DeviceNameSize = 15;
constexpr int MacSize = 6;

// Discovery reply offsets.
constexpr int DiscoveryNameOffset = 0;
// The MAC follows the 15 name bytes directly and takes bytes 15 to 20.
constexpr int DiscoveryMacOffset = 15;

// Configuration reply offsets.
constexpr int ConfigIpOffset = 6;
constexpr int ConfigNameOffset = 26;
constexpr int ConfigDhcpOffset = 42;
constexpr int ConfigMacOffset = 43;
constexpr int ConfigBaudOffset = 49;
constexpr int ConfigDataBitsOffset = 50;
constexpr int ConfigParityOffset = 51;
constexpr int ConfigStopBitsOffset = 52;
// The port takes two bytes, 53 and 54, high byte first.
constexpr int ConfigPortOffset = 53;

// Numbered from 1: baud rates 1..11, then the parity letters at parity code + 11.
constexpr std::array<const char*, 14> SerialParamTexts = {
    "300", "600", "1.200", "2.400", "4.800", "9.600", "14.400", "19.200", "38.400", "56.000", "57.600", "N", "E", "O",
};
constexpr int LastBaudCode = 11;
// Parity code 1 becomes entry 12, "N"; code 3 becomes entry 14, "O", the last one.
constexpr int ParityTextOffset = 11;
constexpr int LastParityCode = 3;

const char* serialParamEntry(int number)
{
    // The number is not checked here: callers must keep it within 1 to 14, as 0 would wrap to a
    // huge index.
    return SerialParamTexts[static_cast<std::size_t>(number - 1)];
}

int byteAt(QByteArrayView bytes, qsizetype offset)
{
    // char may be signed; without the cast a byte 0xC0 could come out as -64 instead of 192.
    return static_cast<quint8>(bytes[offset]);
}

QString parityText(int parityCode)
{
    // Codes outside 1..3 have no table entry; they show as "?" rather than
    // borrowing a neighbouring text.
    if (parityCode < 1 || parityCode > LastParityCode)
        return QStringLiteral("?");
    return QString::fromLatin1(serialParamEntry(parityCode + ParityTextOffset));
}

QString dottedIpText(QByteArrayView fourBytes)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(byteAt(fourBytes, 0))
        .arg(byteAt(fourBytes, 1))
        .arg(byteAt(fourBytes, 2))
        .arg(byteAt(fourBytes, 3));
}

QString macText(QByteArrayView sixBytes)
{
    return FormatMacText(sixBytes, 0, u"-");
}

} // namespace

QString FormatMacText(QByteArrayView bytes, int count, QStringView separator)
{
    // A count of zero or less means all bytes, and a larger count than there are bytes is cut to
    // their number.
    const qsizetype used = count <= 0 ? bytes.size() : std::min<qsizetype>(count, bytes.size());
    QString text;
    text.reserve(used * (2 + separator.size()));
    for (qsizetype i = 0; i < used; ++i) {
        if (i > 0)
            text += separator;
        // Padded to two digits, so 0x0A gives "0A" and not "A".
        text += QStringLiteral("%1").arg(byteAt(bytes, i), 2, 16, QLatin1Char('0')).toUpper();
    }
    return text;
}

QString decodeDeviceName(QByteArrayView field)
{
    // A name that fills its field has no terminating zero and is taken whole.
    const qsizetype end = field.indexOf('\0');
    return QString::fromLatin1(end < 0 ? field : field.first(end));
}

QByteArray DiscoveryRequest()
{
    return QByteArrayLiteral("DE");
}

std::optional<DiscoveryReply> decodeDiscoveryReply(QByteArrayView datagram)
{
    if (datagram.size() != DiscoveryReplySize)
        return std::nullopt;
    return DiscoveryReply{
        decodeDeviceName(datagram.sliced(DiscoveryNameOffset, DeviceNameSize)),
        macText(datagram.sliced(DiscoveryMacOffset, MacSize)),
    };
}

QByteArray ConfigRequest()
{
    // All bytes after the two set below stay zero.
    QByteArray request(ConfigMessageSize, '\0');
    request[0] = char(0xBE);
    request[1] = char(0x0B);
    return request;
}

QString serialParamText(quint8 baudCode, quint8 dataBits, quint8 parityCode, quint8 stopBits)
{
    // A bad baud code replaces the whole text: 12 gives "Err bps12", where the table would have
    // given "N". Codes 6, 8, 1, 1 give "9.600,8,N,1".
    if (baudCode < 1 || baudCode > LastBaudCode)
        return QStringLiteral("Err bps%1").arg(int(baudCode));
    return QStringLiteral("%1,%2,%3,%4")
        .arg(QString::fromLatin1(serialParamEntry(baudCode)))
        .arg(int(dataBits))
        .arg(parityText(parityCode))
        .arg(int(stopBits));
}

std::optional<ConfigReply> decodeConfigReply(QByteArrayView reply)
{
    if (reply.size() != ConfigMessageSize)
        return std::nullopt;
    ConfigReply decoded;
    decoded.ipText = dottedIpText(reply.sliced(ConfigIpOffset, 4));
    decoded.deviceName = decodeDeviceName(reply.sliced(ConfigNameOffset, DeviceNameSize));
    decoded.dhcp = byteAt(reply, ConfigDhcpOffset);
    decoded.macText = macText(reply.sliced(ConfigMacOffset, MacSize));
    decoded.serialParams = serialParamText(byteAt(reply, ConfigBaudOffset), byteAt(reply, ConfigDataBitsOffset),
                                           byteAt(reply, ConfigParityOffset), byteAt(reply, ConfigStopBitsOffset));
    // Bytes 0x01 and 0xF6 give 256 + 246 = 502. Zero is passed on as it came.
    decoded.port = (byteAt(reply, ConfigPortOffset) << 8) | byteAt(reply, ConfigPortOffset + 1);
    return decoded;
}

} // namespace ostrik
