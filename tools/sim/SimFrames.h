#pragma once

#include "SimSettings.h"

#include <QByteArray>
#include <QString>

// The converter's side of the two exchanges, written byte by byte from the
// message layouts on purpose: the simulator shares no code with the tool, so
// it checks the tool's codecs instead of repeating them.
namespace ostrik::sim {

bool isDiscoveryRequest(const QByteArray& datagram);
bool isConfigRequest(const QByteArray& request);

// 25 bytes: name (15), MAC (6), trailer (4).
QByteArray discoveryReply(const SimSettings& settings, const QByteArray& mac);

// 55 bytes carrying the given IPv4 address and MAC.
QByteArray configReply(const SimSettings& settings, quint32 ipv4, const QByteArray& mac);

// MAC text: upper-case hexadecimal byte pairs joined by "-".
QString macText(const QByteArray& mac);

// The MAC counted up by step as a 48-bit number.
QByteArray macPlus(const QByteArray& mac, quint64 step);

} // namespace ostrik::sim
