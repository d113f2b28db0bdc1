#pragma once

#include "SimSettings.h"

#include <QObject>
#include <QUdpSocket>

namespace ostrik::sim {

// Answers every two-byte discovery request with the converter's 25-byte
// reply, sent straight back to the requester's address and port, or as a
// broadcast at the requester's port (--answer-to).
class DiscoveryResponder : public QObject
{
    Q_OBJECT

public:
    explicit DiscoveryResponder(const SimSettings& settings, QObject* parent = nullptr);

    // False (with the reason on stderr) when the port cannot be bound.
    bool listen();

private:
    void readDatagrams();
    void answer(const QNetworkDatagram& request);
    void flood(const QNetworkDatagram& request);
    bool send(const QByteArray& reply, const QNetworkDatagram& request);
    qint64 write(const QByteArray& reply, const QNetworkDatagram& request);
    QHostAddress target(const QNetworkDatagram& request) const;

    const SimSettings& m_settings;
    QUdpSocket m_socket;
    bool m_flooded = false;
};

} // namespace ostrik::sim
