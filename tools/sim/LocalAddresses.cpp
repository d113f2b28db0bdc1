/*
 * Works out subnet broadcast addresses from each IPv4 address and its prefix length, as numbers in
 * host byte order.
 */
#include "LocalAddresses.h"

#include <QNetworkInterface>

namespace ostrik::sim {

namespace {

constexpr quint32 LimitedBroadcast = 0xFFFFFFFF;

quint32 subnetBroadcast(const QNetworkAddressEntry& entry)
{
    const int prefix = entry.prefixLength();
    const quint32 hostBits = prefix <= 0 ? LimitedBroadcast : (prefix >= 32 ? 0 : LimitedBroadcast >> prefix);
    return entry.ip().toIPv4Address() | hostBits;
}

bool isIpv4(const QNetworkAddressEntry& entry)
{
    return entry.ip().protocol() == QAbstractSocket::IPv4Protocol;
}

} // namespace

QHash<quint32, quint32> localSubnetBroadcasts()
{
    // An address found on two interfaces keeps the broadcast of the later one.
    QHash<quint32, quint32> broadcasts;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (isIpv4(entry))
                broadcasts.insert(entry.ip().toIPv4Address(), subnetBroadcast(entry));
        }
    }
    return broadcasts;
}

quint32 interfaceSubnetBroadcast(int interfaceIndex)
{
    for (const QNetworkAddressEntry& entry : QNetworkInterface::interfaceFromIndex(interfaceIndex).addressEntries()) {
        if (isIpv4(entry))
            return subnetBroadcast(entry);
    }
    return LimitedBroadcast;
}

} // namespace ostrik::sim
