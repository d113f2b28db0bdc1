#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace ostrik::sim {

// A UDP socket bound to every local address that tells, for each datagram,
// the address it was sent to, and sends from a source address of our
// choosing (IP_PKTINFO both ways): one socket answers for a whole site.
class PacketSocket
{
public:
    struct Datagram
    {
        QByteArray data;
        quint32 sender = 0;
        quint16 senderPort = 0;
        quint32 destination = 0; // as the IP header says: a broadcast address stays one
    };

    PacketSocket() = default;
    ~PacketSocket();
    PacketSocket(const PacketSocket&) = delete;
    PacketSocket& operator=(const PacketSocket&) = delete;

    // Empty when bound; otherwise why not.
    QString bind(quint16 port);
    int descriptor() const { return m_fd; }

    // The next waiting datagram; nothing when none waits.
    std::optional<Datagram> receive();

    // 0 when sent, otherwise the errno.
    int send(const QByteArray& data, quint32 source, quint32 destination, quint16 port);

private:
    int m_fd = -1;
    std::vector<char> m_buffer = std::vector<char>(65536);
};

} // namespace ostrik::sim
