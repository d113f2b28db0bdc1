#include "DatagramListener.h"

#include "Failure.h"
#include "LocalAddresses.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QPointer>
#include <QUdpSocket>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace ostrik {
namespace {

const QString AddressInUseText = QStringLiteral("Could not bind socket. Address and port are already in use.");

QString bindFailureText(QAbstractSocket::SocketError error, const QString& errorText)
{
    switch (error) {
    case QAbstractSocket::AddressInUseError:
        return AddressInUseText;
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("Could not bind socket. Permission denied.");
    default:
        return QStringLiteral("Could not bind socket. ") + errorText;
    }
}

bool systemLacksIpv6(QAbstractSocket::SocketError error)
{
    return error == QAbstractSocket::UnsupportedSocketOperationError
        || error == QAbstractSocket::SocketAddressNotAvailableError;
}

void setIntOption(QUdpSocket& socket, int option, int value)
{
    ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, option, &value, sizeof value);
}

void enlargeKernelQueue(QUdpSocket& socket, int bytes)
{
    // SO_RCVBUFFORCE passes the system's ceiling where we are allowed to; otherwise
    // the ordinary request is granted up to that ceiling.
    int value = bytes;
    if (::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_RCVBUFFORCE, &value, sizeof value) != 0)
        setIntOption(socket, SO_RCVBUF, bytes);
}

quint64 droppedAt(const QUdpSocket& socket)
{
    std::array<quint32, SK_MEMINFO_VARS> memory{};
    socklen_t length = sizeof memory;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_MEMINFO, memory.data(), &length) != 0
        || length <= SK_MEMINFO_DROPS * sizeof(quint32))
        return 0;
    return memory[SK_MEMINFO_DROPS];
}

QString senderText(const QHostAddress& sender)
{
    bool isMappedIpv4 = false;
    const quint32 ipv4 = sender.toIPv4Address(&isMappedIpv4);
    return isMappedIpv4 ? QHostAddress(ipv4).toString() : sender.toString();
}

} // namespace

DatagramListener::DatagramListener(QObject* parent)
    : QObject(parent)
{
    m_nextSlice.setSingleShot(true);
    m_nextSlice.setInterval(0);
    connect(&m_nextSlice, &QTimer::timeout, this, &DatagramListener::takeSlice);
}

DatagramListener::~DatagramListener() = default;

QUdpSocket* DatagramListener::bind(const QHostAddress& address, quint16 port, QAbstractSocket::SocketError* error,
                                   QString* errorText)
{
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(address, port, QAbstractSocket::DontShareAddress)) {
        *error = socket->error();
        *errorText = socket->errorString();
        return nullptr;
    }
    enlargeKernelQueue(*socket, KernelReceiveBuffer);
    QUdpSocket* raw = socket.get();
    connect(raw, &QUdpSocket::readyRead, this, &DatagramListener::onReadyRead);
    m_sockets.push_back(std::move(socket));
    return raw;
}

void DatagramListener::openStartup(quint16 port)
{
    close();
    m_maxDatagram = StartupMaxDatagram;

    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    QString errorText;
    QUdpSocket* ipv4 = bind(QHostAddress::AnyIPv4, port, &error, &errorText);
    if (!ipv4)
        throw Failure(bindFailureText(error, errorText));
    setIntOption(*ipv4, SO_BROADCAST, 0);

    if (QUdpSocket* ipv6 = bind(QHostAddress::AnyIPv6, port, &error, &errorText)) {
        setIntOption(*ipv6, SO_BROADCAST, 0);
    } else if (!systemLacksIpv6(error)) {
        close();
        throw Failure(bindFailureText(error, errorText));
    }
}

DatagramListener::ScanAddress DatagramListener::chosenAddress(const QString& text) const
{
    QHostAddress address;
    if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv4Protocol)
        throw Failure(AddressInUseText);
    // Not an address of this machine: no binding could take it.
    const std::optional<LocalSegment> segment = segmentOf(address);
    if (!segment)
        throw Failure(AddressInUseText);
    return ScanAddress{address, segment->interfaceIndex, segment->broadcast};
}

// The any-address, so that broadcast replies reach the socket too; what belongs to the
// chosen addresses is told apart when a datagram arrives.
QUdpSocket& DatagramListener::bindForScan(quint16 port)
{
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    QString errorText;
    QUdpSocket* socket = bind(QHostAddress::AnyIPv4, port, &error, &errorText);
    if (!socket)
        throw Failure(AddressInUseText);
    setIntOption(*socket, SO_BROADCAST, 1);
    return *socket;
}

void DatagramListener::rebindForScan(const QString& localAddressText, quint16 port)
{
    holdWaiting();
    close();
    m_maxDatagram = ScanMaxDatagram;

    std::vector<ScanAddress> chosen;
    if (!localAddressText.isEmpty())
        chosen.push_back(chosenAddress(localAddressText));
    bindForScan(port);
    m_scanAddresses = std::move(chosen);
    m_takes = m_scanAddresses.empty() ? Takes::Everything : Takes::UnicastToChosen;
}

void DatagramListener::rebindForSurvey(const QStringList& broadcastAddressTexts, quint16 port, bool everyBroadcast)
{
    holdWaiting();
    close();
    m_maxDatagram = ScanMaxDatagram;

    std::vector<ScanAddress> chosen;
    for (const QString& text : broadcastAddressTexts) {
        try {
            chosen.push_back(chosenAddress(text));
        } catch (const Failure&) {
            throw Failure(QStringLiteral("%1 is not an IPv4 address of this machine.").arg(text));
        }
    }
    bindForScan(port);
    m_scanAddresses = std::move(chosen);
    m_takes = everyBroadcast ? Takes::Everything : Takes::UnicastToAnyLocal;
    m_localAddresses.clear();
    for (const QString& text : localIpv4Addresses())
        m_localAddresses.insert(QHostAddress(text).toIPv4Address());
}

void DatagramListener::sendBroadcast(const QByteArray& datagram, quint16 port)
{
    if (m_sockets.empty())
        throw Failure(QStringLiteral("Could not send: the listener has no socket."));
    QUdpSocket& socket = *m_sockets.front();
    if (m_scanAddresses.empty()) {
        if (socket.writeDatagram(datagram, QHostAddress::Broadcast, port) != datagram.size())
            throw Failure(socket.errorString());
        return;
    }
    QString firstFailure;
    for (const ScanAddress& chosen : m_scanAddresses) {
        QNetworkDatagram request(datagram, QHostAddress::Broadcast, port);
        request.setSender(chosen.address);
        request.setInterfaceIndex(uint(chosen.interfaceIndex));
        if (socket.writeDatagram(request) != datagram.size() && firstFailure.isEmpty())
            firstFailure = m_scanAddresses.size() == 1
                ? socket.errorString()
                : QStringLiteral("%1: %2").arg(chosen.address.toString(), socket.errorString());
    }
    if (!firstFailure.isEmpty())
        throw Failure(firstFailure);
}

DatagramListener::Sent DatagramListener::sendTo(const QByteArray& datagram, const QHostAddress& target, quint16 port,
                                                QString* errorText)
{
    if (m_sockets.empty()) {
        *errorText = QStringLiteral("the listener has no socket");
        return Sent::No;
    }
    // The system's own call: the socket class folds a full queue into a failure like any other.
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(target.toIPv4Address());
    const int fd = int(m_sockets.front()->socketDescriptor());
    for (;;) {
        const ssize_t sent = ::sendto(fd, datagram.constData(), size_t(datagram.size()), MSG_DONTWAIT,
                                      reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        if (sent == datagram.size())
            return Sent::Yes;
        const int error = sent < 0 ? errno : EMSGSIZE;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS)
            return Sent::TryAgain;
        *errorText = QString::fromLocal8Bit(std::strerror(error));
        return Sent::No;
    }
}

quint64 DatagramListener::droppedBySystem() const
{
    quint64 dropped = m_droppedByClosedSockets;
    for (const auto& socket : m_sockets)
        dropped += droppedAt(*socket);
    return dropped;
}

void DatagramListener::close()
{
    for (const auto& socket : m_sockets)
        m_droppedByClosedSockets += droppedAt(*socket);
    m_sockets.clear();
    m_scanAddresses.clear();
    m_takes = Takes::Everything;
    m_localAddresses.clear();
}

void DatagramListener::closeThenHandOver(std::function<void()> handedOver)
{
    holdWaiting();
    close();
    m_afterHandingOver = std::move(handedOver);
    m_nextSlice.start();
}

void DatagramListener::holdWaiting()
{
    for (auto& socket : m_sockets) {
        while (std::optional<Received> datagram = receive(*socket))
            m_held.push_back(std::move(*datagram));
    }
    if (!m_held.empty())
        m_nextSlice.start();
}

void DatagramListener::onReadyRead()
{
    // While the rest of a burst waits for its slice, newer datagrams wait behind it.
    if (!m_nextSlice.isActive())
        takeSlice();
}

void DatagramListener::pause()
{
    m_paused = true;
}

void DatagramListener::resume()
{
    m_paused = false;
    // A socket tells of new datagrams once those before them were read: what waits is
    // taken up here.
    if (!m_sliceEnding)
        goOnAfterSlice();
}

void DatagramListener::takeSlice()
{
    m_nextSlice.stop();
    if (m_paused)
        return;
    // The last slice's scope has not ended: its end goes on.
    if (m_sliceEnding)
        return;
    QElapsedTimer spent;
    spent.start();
    // The handler's end of the slice on this thread (a commit made here waits for the
    // disk; one made beside the event loop does not) takes its share of the budget as
    // the last slice's end took it, so that the whole slice
    // stays near the budget; handing over keeps at least a third of it.
    const std::chrono::nanoseconds handOverBudget
        = std::max<std::chrono::nanoseconds>(m_sliceBudget - m_sliceEnd, m_sliceBudget / 3);
    std::chrono::nanoseconds handedOver{0};
    const auto handOver = [&] {
        do {
            std::optional<Received> datagram = nextWaiting();
            if (!datagram)
                break;
            emit datagramReceived(datagram->senderText, datagram->data);
        } while (std::chrono::nanoseconds(spent.nsecsElapsed()) < handOverBudget);
        handedOver = std::chrono::nanoseconds(spent.nsecsElapsed());
    };
    m_inSlice = true;
    m_sliceEnding = true;
    if (m_sliceScope) {
        m_sliceScope(handOver, [listener = QPointer<DatagramListener>(this)] {
            if (listener)
                listener->endSlice();
        });
    } else {
        handOver();
        m_sliceEnding = false;
    }
    m_inSlice = false;
    m_sliceEnd = std::chrono::nanoseconds(spent.nsecsElapsed()) - handedOver;
    if (!m_sliceEnding)
        goOnAfterSlice();
}

void DatagramListener::endSlice()
{
    m_sliceEnding = false;
    if (!m_inSlice) // ended later, from the event loop
        goOnAfterSlice();
}

void DatagramListener::goOnAfterSlice()
{
    // The rest in the next turn of the event loop, once the window has painted and the
    // timers that are due have fired: a timer, unlike a posted call, waits for those.
    if (anyWaiting())
        m_nextSlice.start();
    else if (m_afterHandingOver)
        std::exchange(m_afterHandingOver, nullptr)();
}

std::optional<DatagramListener::Received> DatagramListener::nextWaiting()
{
    if (!m_held.empty()) {
        Received datagram = std::move(m_held.front());
        m_held.pop_front();
        return datagram;
    }
    for (auto& socket : m_sockets) {
        if (std::optional<Received> datagram = receive(*socket))
            return datagram;
    }
    return std::nullopt;
}

std::optional<DatagramListener::Received> DatagramListener::receive(QUdpSocket& socket) const
{
    while (socket.hasPendingDatagrams()) {
        // One byte more than the receive buffer tells a datagram too long for it, without
        // asking the system for each datagram's size first.
        const QNetworkDatagram datagram = socket.receiveDatagram(m_maxDatagram + 1);
        const QByteArray data = datagram.data();
        // Larger than the receive buffer: dropped before it reaches the handler.
        if (data.size() > m_maxDatagram)
            continue;
        if (!isForScanAddress(datagram))
            continue;
        return Received{senderText(datagram.senderAddress()), QByteArray(data.constData(), data.size())};
    }
    return std::nullopt;
}

bool DatagramListener::anyWaiting() const
{
    if (!m_held.empty())
        return true;
    for (const auto& socket : m_sockets) {
        if (socket->hasPendingDatagrams())
            return true;
    }
    return false;
}

// Unicast to a chosen address, from wherever it came, as a binding on that address
// alone would take it (for a survey: to any address of this machine); a broadcast only
// when it arrived on a chosen address's interface. Where the system does not tell a
// datagram's destination, it is taken.
bool DatagramListener::isForScanAddress(const QNetworkDatagram& datagram) const
{
    if (m_takes == Takes::Everything)
        return true;
    const QHostAddress destination = datagram.destinationAddress();
    if (destination.isNull())
        return true;
    if (m_takes == Takes::UnicastToAnyLocal && m_localAddresses.contains(destination.toIPv4Address()))
        return true;
    const bool limitedBroadcast = destination.isEqual(QHostAddress(QHostAddress::Broadcast));
    for (const ScanAddress& chosen : m_scanAddresses) {
        if (destination.isEqual(chosen.address))
            return true;
        const bool broadcast
            = limitedBroadcast || (!chosen.segmentBroadcast.isNull() && destination.isEqual(chosen.segmentBroadcast));
        if (broadcast && datagram.interfaceIndex() == uint(chosen.interfaceIndex))
            return true;
    }
    return false;
}

} // namespace ostrik
