/*
 * Recognises the two requests by exact comparison and builds their replies at fixed byte offsets,
 * multi-byte numbers high byte first. Field sizes are not checked here, so names must already be
 * 15 bytes, MACs 6 and the trailer 4 for the offsets to hold.
 */
#include "SimFrames.h"

namespace ostrik::sim {

namespace {

constexpr int ConfigReplySize = 55;

void put(QByteArray& message, int offset, const QByteArray& bytes)
{
    message.replace(offset, bytes.size(), bytes);
}

} // namespace

bool isDiscoveryRequest(const QByteArray& datagram)
{
    return datagram == QByteArrayLiteral("\x44\x45");
}

bool isConfigRequest(const QByteArray& request)
{
    // The request is as long as the reply: BE 0B followed by 53 zero bytes; any other length or
    // byte fails.
    QByteArray expected(ConfigReplySize, '\0');
    expected[0] = char(0xBE);
    expected[1] = char(0x0B);
    return request == expected;
}

QByteArray discoveryReply(const SimSettings& settings, const QByteArray& mac)
{
    QByteArray reply;
    reply.reserve(25);
    reply += settings.name;    // bytes 0..14
    reply += mac;              // bytes 15..20
    reply += settings.trailer; // bytes 21..24
    return reply;
}

QByteArray configReply(const SimSettings& settings, quint32 ipv4, const QByteArray& mac)
{
    // Bytes 0-5, 10-25 and 41 keep the filler, since nothing below writes them.
    QByteArray reply(ConfigReplySize, char(settings.filler));
    const char ip[4] = {char(ipv4 >> 24), char(ipv4 >> 16), char(ipv4 >> 8), char(ipv4)};
    put(reply, 6, QByteArray(ip, 4));
    put(reply, 26, settings.configName);
    reply[42] = char(settings.dhcp);
    put(reply, 43, mac);
    reply[49] = char(settings.baudCode);
    reply[50] = char(settings.dataBits);
    reply[51] = char(settings.parityCode);
    reply[52] = char(settings.stopBits);
    // Port 502 becomes 01 F6.
    reply[53] = char(settings.reportedPort >> 8);
    reply[54] = char(settings.reportedPort & 0xFF);
    return reply;
}

QString macText(const QByteArray& mac)
{
    return QString::fromLatin1(mac.toHex('-').toUpper());
}

QByteArray macPlus(const QByteArray& mac, quint64 step)
{
    quint64 value = 0;
    for (const char byte : mac)
        value = (value << 8) | quint8(byte);
    value += step;
    // Only the low 48 bits are kept, so FF-FF-FF-FF-FF-FF plus 1 wraps to zeros.
    QByteArray result(6, '\0');
    for (int i = 5; i >= 0; --i, value >>= 8)
        result[i] = char(value & 0xFF);
    return result;
}

} // namespace ostrik::sim
