#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkDatagram;
class QUdpSocket;

namespace ostrik {

// The datagram listener: its sockets live on the UI thread's event loop, and every
// datagram is handed to datagramReceived, one at a time, in arrival order. It hands
// them over in slices of at most SliceBudget, then lets the event loop run (the window
// paints and answers, timers fire) before it goes on with the rest: a burst of any
// size never stalls the window for long. The datagrams wait in the kernel's queue
// meanwhile, so nothing is lost to a burst the queue can hold.
class DatagramListener : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 StartupPort = 161;
    static constexpr int StartupMaxDatagram = 8192;
    static constexpr int ScanMaxDatagram = 5000;
    // What the kernel may queue for us: a large site answers a broadcast in one burst.
    static constexpr int KernelReceiveBuffer = 8 * 1024 * 1024;
    // A slice's time: handing over stops once this much went by, less what the
    // handler's end of the last slice (a commit) took, but never before a third of it.
    static constexpr std::chrono::milliseconds SliceBudget{15};

    // Runs handOver, which hands the datagrams of one slice to datagramReceived, in the
    // scope the handler needs around them (the tool state: one registry transaction),
    // and calls sliceEnded once that scope has ended: at once, or later from the event
    // loop (a commit run beside it). The next slice waits for that, its datagrams in the
    // queue, while the event loop runs.
    using SliceScope = std::function<void(const std::function<void()>& handOver, std::function<void()> sliceEnded)>;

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

    // For a survey of several segments at once: one socket on the any-address and port,
    // which broadcasts from each of the given local addresses out of its own interface.
    // It takes what reaches any local address by unicast (the replies to requests sent
    // through a router come to whichever address the route chose), and broadcasts only
    // where they arrive on the interface of one of those addresses, or everywhere with
    // everyBroadcast. Throws Failure as rebindForScan does, naming an address that is
    // not this machine's.
    void rebindForSurvey(const QStringList& broadcastAddressTexts, quint16 port, bool everyBroadcast);

    // Broadcasts from the scan binding: the source is each chosen address and the
    // listener's port, out of that address's interface. When sending from an address
    // fails, the others are still sent from and the first failure is thrown.
    void sendBroadcast(const QByteArray& datagram, quint16 port);

    // Sends by unicast from the scan binding, so that the source port is the listener's.
    enum class Sent {
        Yes,
        TryAgain, // the system's send queue is full for now
        No,       // refused: errorText says why (such as no route to the network)
    };
    Sent sendTo(const QByteArray& datagram, const QHostAddress& target, quint16 port, QString* errorText);

    void close();
    // Closes the sockets and hands over every datagram they had received, in slices from
    // the event loop as a burst is, so that a flood cannot hold the loop up: for a caller
    // that stops listening and must not lose what came before that moment. handedOver
    // runs once the last was.
    void closeThenHandOver(std::function<void()> handedOver);
    int socketCount() const { return int(m_sockets.size()); }
    // Datagrams the system dropped before they reached us since the listener was created
    // (its receive queue was full), from the socket's own drop counter (the counter that
    // SO_RXQ_OVFL reports, read here with SO_MEMINFO); the sockets closed since count too.
    quint64 droppedBySystem() const;

    void setSliceScope(SliceScope scope) { m_sliceScope = std::move(scope); }
    // Hands nothing over until resumed: what arrives meanwhile waits in the system's queue,
    // and the rest of a burst with it. For work beside the event loop that holds what the
    // handler writes to (the registry's connection during an import).
    void pause();
    void resume();
    // Zero hands over one datagram a slice.
    void setSliceBudget(std::chrono::milliseconds budget) { m_sliceBudget = budget; }

signals:
    void datagramReceived(const QString& senderText, const QByteArray& datagram);

private:
    // The bound socket, or nullptr with the socket's error left in *error.
    QUdpSocket* bind(const QHostAddress& address, quint16 port, QAbstractSocket::SocketError* error,
                     QString* errorText);
    struct Received
    {
        QString senderText;
        QByteArray data;
    };

    // The next datagram that reaches the handler: those held from a closed binding
    // first, then those waiting at the sockets; none when nothing waits.
    std::optional<Received> nextWaiting();
    std::optional<Received> receive(QUdpSocket& socket) const;
    bool anyWaiting() const;
    void takeSlice();
    void endSlice();
    void goOnAfterSlice();
    void onReadyRead();
    // Takes every datagram waiting at the sockets out of them before they close: they
    // were received already, and are handed over before anything a new binding gets.
    void holdWaiting();
    bool isForScanAddress(const QNetworkDatagram& datagram) const;

    // A chosen address of a scan binding.
    struct ScanAddress
    {
        QHostAddress address;
        int interfaceIndex = 0;
        QHostAddress segmentBroadcast;
    };

    // What a scan binding takes; broadcasts always only on the chosen addresses' interfaces.
    enum class Takes {
        Everything,      // as a binding on every address
        UnicastToChosen, // as a binding on the chosen address
        UnicastToAnyLocal,
    };

    QUdpSocket& bindForScan(quint16 port);
    ScanAddress chosenAddress(const QString& text) const;

    std::vector<std::unique_ptr<QUdpSocket>> m_sockets;
    int m_maxDatagram = StartupMaxDatagram;
    std::vector<ScanAddress> m_scanAddresses;
    Takes m_takes = Takes::Everything;
    QSet<quint32> m_localAddresses; // this machine's, for a survey
    std::deque<Received> m_held;
    SliceScope m_sliceScope;
    std::function<void()> m_afterHandingOver;
    std::chrono::milliseconds m_sliceBudget = SliceBudget;
    std::chrono::nanoseconds m_sliceEnd{0}; // what the handler's end of the last slice took
    bool m_inSlice = false;                 // takeSlice is running
    bool m_paused = false;
    bool m_sliceEnding = false; // the scope of the last slice has not ended yet
    QTimer m_nextSlice;         // the rest of a burst waits for the next turn of the event loop
    quint64 m_droppedByClosedSockets = 0;
};

} // namespace ostrik
