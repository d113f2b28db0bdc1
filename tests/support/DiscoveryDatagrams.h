#pragma once

// Discovery replies as converters send them, for the tests and benchmarks that play
// the converters of a site.

#include <QByteArray>
#include <QString>

namespace ostrik::testing {

// The MAC of a site's n-th converter: its leading bytes, then n, big-endian, in the rest
// of the six.
inline QByteArray numberedMac(const QByteArray& leadingBytes, quint32 n)
{
    QByteArray mac = leadingBytes.left(6);
    for (qsizetype byte = 6 - mac.size() - 1; byte >= 0; --byte)
        mac.append(char((n >> (8 * byte)) & 0xFF));
    return mac;
}

// The MAC as the registry holds it: "00-1A-2B-00-00-01".
inline QString macText(const QByteArray& mac)
{
    return QString::fromLatin1(mac.toHex('-').toUpper());
}

// A discovery reply: the name in a field of 15 bytes (cut or padded with zeros), the six
// bytes of the MAC, then at most four bytes the tool does not read.
inline QByteArray discoveryReply(const QByteArray& name, const QByteArray& mac,
                                 const QByteArray& trailer = QByteArray("\x01\x02\x03\x04", 4))
{
    return name.left(15).leftJustified(15, '\0') + mac + trailer.left(4);
}

} // namespace ostrik::testing
