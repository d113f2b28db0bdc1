#pragma once

#include <QHash>

namespace ostrik::sim {

// Every IPv4 address of this machine (its network namespace), each with the
// broadcast address of its subnet.
QHash<quint32, quint32> localSubnetBroadcasts();

// The broadcast address of the subnet of the interface's first IPv4 address;
// 255.255.255.255 when it has none.
quint32 interfaceSubnetBroadcast(int interfaceIndex);

} // namespace ostrik::sim
