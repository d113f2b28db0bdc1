#pragma once

#include "PacketSocket.h"
#include "SimSettings.h"

#include <QHash>
#include <QObject>
#include <QSocketNotifier>

#include <memory>
#include <vector>

namespace ostrik::sim {

// The discovery side of a whole site on one socket. A request sent to a
// converter's address concerns that converter; one sent to 255.255.255.255
// concerns them all; one sent to a subnet's broadcast address concerns the
// converters of that subnet. Each concerned converter answers from its own
// address.
class SiteDiscovery : public QObject
{
    Q_OBJECT

public:
    // subnetBroadcasts: every local address with its subnet's broadcast address.
    SiteDiscovery(const std::vector<SimSettings>& converters, const QHash<quint32, quint32>& subnetBroadcasts,
                  QObject* parent = nullptr);

    // False (with the reason on stderr) when the port cannot be bound.
    bool listen();

private:
    void readDatagrams();
    void answer(const PacketSocket::Datagram& request);
    std::vector<size_t> concerned(quint32 destination) const;
    quint32 target(size_t converter, const PacketSocket::Datagram& request) const;
    int send(const QByteArray& reply, quint32 source, quint32 destination, quint16 port);

    const std::vector<SimSettings>& m_converters;
    std::vector<quint32> m_addresses;
    std::vector<quint32> m_directed;
    QHash<quint32, size_t> m_byAddress;
    PacketSocket m_socket;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace ostrik::sim
