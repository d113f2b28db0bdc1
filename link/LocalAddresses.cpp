/*
 * Asks the system for its interfaces on each call, to list usable IPv4 addresses or to find the
 * interface that holds a given one.
 */
#include "LocalAddresses.h"

#include <QDeadlineTimer>
#include <QNetworkInterface>

namespace ostrik {
namespace {

bool isPreferred(const QNetworkAddressEntry& entry)
{
    // Without a known lifetime there is no sign of deprecation, so the address counts as
    // preferred.
    return !entry.isLifetimeKnown() || !entry.preferredLifetime().hasExpired();
}

} // namespace

QStringList localIpv4Addresses()
{
    QStringList addresses;
    for (const QNetworkInterface& adapter : QNetworkInterface::allInterfaces()) {
        const auto flags = adapter.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : adapter.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && isPreferred(entry))
                addresses.append(entry.ip().toString());
        }
    }
    return addresses;
}

std::optional<LocalSegment> segmentOf(const QHostAddress& address)
{
    // Unlike the listing, this skips nothing: an address on a loopback or downed interface is
    // found too, and the first match wins.
    for (const QNetworkInterface& adapter : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : adapter.addressEntries()) {
            if (entry.ip().isEqual(address))
                return LocalSegment{adapter.index(), entry.broadcast()};
        }
    }
    return std::nullopt;
}

} // namespace ostrik
