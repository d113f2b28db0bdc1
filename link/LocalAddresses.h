#pragma once

#include <QHostAddress>
#include <QStringList>

#include <optional>

namespace ostrik {

// The machine's IPv4 unicast addresses as dotted text, in the order the system lists
// its interfaces and their addresses; loopback, interfaces that are down and
// deprecated addresses are left out. No sorting, no removal of duplicates.
QStringList localIpv4Addresses();

// Where a local IPv4 address sits: its interface and that segment's broadcast address
// (null where the interface has none, as on a point-to-point link).
struct LocalSegment
{
    int interfaceIndex = 0;
    QHostAddress broadcast;
};

// None when no interface of this machine holds the address.
std::optional<LocalSegment> segmentOf(const QHostAddress& address);

} // namespace ostrik
