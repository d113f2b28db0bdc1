/*
 * Wraps one IPv4 UDP socket with recvmsg and sendmsg, whose control messages carry the local
 * address that plain recvfrom and sendto leave out. bind() must succeed first, as it creates the
 * descriptor that receive() and send() share. Neither of those blocks: receive() can be repeated
 * until it yields nothing, and send() hands back an errno. Addresses and ports cross the interface
 * in host byte order and are swapped here.
 */
#include "PacketSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrik::sim {

namespace {

// Call it straight after the failed call: errno is read here, and a later library call may
// overwrite it.
QString systemError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

PacketSocket::~PacketSocket()
{
    // m_fd is still -1 when no socket was created; after a failed setsockopt or bind it is open
    // and is closed here.
    if (m_fd >= 0)
        ::close(m_fd);
}

QString PacketSocket::bind(quint16 port)
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return systemError("socket");
    const int on = 1;
    if (::setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0)
        return systemError("IP_PKTINFO");
    // Broadcast answers need it; without it the kernel refuses them.
    if (::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        return systemError("SO_BROADCAST");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return systemError("bind");
    return {};
}

std::optional<PacketSocket::Datagram> PacketSocket::receive()
{
    iovec io{m_buffer.data(), m_buffer.size()};
    sockaddr_in sender{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;

    ssize_t size = -1;
    do {
        size = ::recvmsg(m_fd, &message, 0);
    } while (size < 0 && errno == EINTR);
    // An empty queue (EAGAIN) and a real error both end as nothing; an empty datagram has size 0
    // and is returned.
    if (size < 0)
        return std::nullopt;

    Datagram datagram;
    datagram.data = QByteArray(m_buffer.data(), qsizetype(size));
    datagram.sender = ntohl(sender.sin_addr.s_addr);
    datagram.senderPort = ntohs(sender.sin_port);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            // Copied out because CMSG_DATA is not guaranteed to be aligned for in_pktinfo.
            std::memcpy(&info, CMSG_DATA(header), sizeof info);
            datagram.destination = ntohl(info.ipi_addr.s_addr);
        }
    }
    return datagram;
}

int PacketSocket::send(const QByteArray& data, quint32 source, quint32 destination, quint16 port)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(destination);
    iovec io{const_cast<char*>(data.constData()), size_t(data.size())};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &target;
    message.msg_namelen = sizeof target;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counted for the buffer.
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(source); // on sending, the source address
    std::memcpy(CMSG_DATA(header), &info, sizeof info);

    ssize_t sent = -1;
    do {
        sent = ::sendmsg(m_fd, &message, 0);
    } while (sent < 0 && errno == EINTR);
    // A full send queue is reported as EAGAIN, not retried; a short count becomes EMSGSIZE.
    return sent == data.size() ? 0 : (sent < 0 ? errno : EMSGSIZE);
}

} // namespace ostrik::sim
