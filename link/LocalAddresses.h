#pragma once

#include <QStringList>

namespace ostrik {

// The machine's IPv4 unicast addresses as dotted text, in the order the system lists
// its interfaces and their addresses; loopback, interfaces that are down and
// deprecated addresses are left out. No sorting, no removal of duplicates.
QStringList localIpv4Addresses();

} // namespace ostrik
