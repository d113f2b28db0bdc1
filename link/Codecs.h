#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

// Byte formats of the converters' discovery and configuration exchanges.
// Pure functions: no sockets, no registry.
namespace ostrik {

inline constexpr quint16 DiscoveryPort = 30303;
inline constexpr quint16 ConfigPort = 9760;
inline constexpr int DiscoveryReplySize = 25;
inline constexpr int ConfigMessageSize = 55;

// Upper-case two-digit hex of each byte, joined by separator, first byte first.
// count 0 means the whole run; a count beyond the run is cut to the run.
QString FormatMacText(QByteArrayView bytes, int count, QStringView separator);

// A device name field: one Latin-1 character per byte, ending at the first zero byte.
QString decodeDeviceName(QByteArrayView field);

QByteArray DiscoveryRequest(); // "DE"

struct DiscoveryReply
{
    QString deviceName;
    QString macText;
};

// nullopt unless the datagram is exactly 25 bytes.
std::optional<DiscoveryReply> decodeDiscoveryReply(QByteArrayView datagram);

QByteArray ConfigRequest(); // 0xBE 0x0B then 53 zero bytes

// Text of the serial parameters, such as "9.600,8,N,1" or "Err bps12".
QString serialParamText(quint8 baudCode, quint8 dataBits, quint8 parityCode, quint8 stopBits);

struct ConfigReply
{
    QString ipText;
    QString deviceName;
    int dhcp = 0;
    QString macText;
    QString serialParams;
    int port = 0;
};

// nullopt unless the reply is exactly 55 bytes.
std::optional<ConfigReply> decodeConfigReply(QByteArrayView reply);

} // namespace ostrik
