#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class QNetworkDatagram;
class QUdpSocket;

namespace ostrik {

// The datagram listener: its sockets live on the UI thread's event loop, and every
// datagram is handed to datagramReceived, one at a time, in arrival order.
class DatagramListener : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 StartupPort = 161;
    static constexpr int StartupMaxDatagram = 8192;
    static constexpr int ScanMaxDatagram = 5000;
    // What the kernel may queue for us: a large site answers a broadcast in one burst.
    static constexpr int KernelReceiveBuffer = 8 * 1024 * 1024;

    explicit DatagramListener(QObject* parent = nullptr);
    ~DatagramListener() override;

    // Binds the IPv4 any-address and, where the system offers IPv6, the IPv6
    // any-address. On failure every socket is closed again and a Failure names the cause.
    void openStartup(quint16 port = StartupPort);

    // Replaces every binding by one for localAddressText (empty: every local IPv4
    // address) and port. It takes what reaches that address, and the replies that
    // converters broadcast on its segment (to 255.255.255.255 or to the segment's
    // broadcast address) when they arrive on its interface; a socket bound to the
    // address alone would not see those. On failure no socket is left and the Failure
    // says the address and port are in use.
    void rebindForScan(const QString& localAddressText, quint16 port);

    // Broadcasts from the scan binding: the source is the chosen address and the
    // listener's port, out of the chosen address's interface.
    void sendBroadcast(const QByteArray& datagram, quint16 port);

    void close();
    int socketCount() const { return int(m_sockets.size()); }

signals:
    void datagramReceived(const QString& senderText, const QByteArray& datagram);

private:
    // The bound socket, or nullptr with the socket's error left in *error.
    QUdpSocket* bind(const QHostAddress& address, quint16 port, QAbstractSocket::SocketError* error,
                     QString* errorText);
    void handlePending(QUdpSocket* socket);
    void drainAll();
    bool isForScanAddress(const QNetworkDatagram& datagram) const;

    // The chosen address of a scan binding, where one was chosen.
    struct ScanAddress
    {
        QHostAddress address;
        int interfaceIndex = 0;
        QHostAddress segmentBroadcast;
    };

    std::vector<std::unique_ptr<QUdpSocket>> m_sockets;
    int m_maxDatagram = StartupMaxDatagram;
    std::optional<ScanAddress> m_scanAddress;
};

} // namespace ostrik
