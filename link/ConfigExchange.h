#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

class QSocketNotifier;

namespace ostrik {

// One configuration exchange with one converter, run as a sequence of steps on the
// event loop so that the window keeps working meanwhile:
//   close, wait 200 ms, empty ReplyBuffer, connect (900 ms time-out), wait 200 ms,
//   empty ReplyBuffer, send the request, wait 1000 ms, wait at most 900 ms for data
//   and take one receive of at most 32768 bytes, hand the reply over, close.
// A connection that cannot be made ends the exchange silently; a failure after the
// connection was made is reported through failed(). How the exchange ended is kept for
// callers that account for every converter (ending()).
//
// At the fast pace (for stock-taking, never the window's) the fixed waits go: it connects
// at once, sends once the connection has stood for PeerSettleFastMs (20 ms), and takes the reply
// as soon as 55 bytes are in (with whatever else had arrived by then, at most 32768 bytes), waiting for
// them at most as long as the window's pace would have (1000 + 900 ms after the request).
// The time-outs are the same, and so is the outcome for every way a converter can
// answer: a reply split in pieces is whole by then, one that is late is as late, one that
// is short is handed over at the time-out. A connection that is not made within
// ConnectGraceFastMs (a converter on the local network accepts within a few) is told
// through connectLingering(), so that a caller running many exchanges can give the next
// converter a go meanwhile; the attempt itself goes on with its whole time-out. Likewise
// a connection that is made is told through connected(): from then on the exchange runs
// its course with this converter alone.
class ConfigExchange : public QObject
{
    Q_OBJECT

public:
    enum class Ending {
        Received,    // the one receive returned bytes: ReplyBuffer holds them
        NoReply,     // connected and asked, nothing came within the read time-out
        NoAnswer,    // the connection attempt got no answer within the time-out
        Refused,     // the connection was refused
        Unreachable, // no route to the host, or the host did not answer the link layer
        Closed,      // the peer closed the connection without sending anything
        Reset,       // the peer reset the connection
        Failed,      // anything else: a host that is no address, a socket the system refused
    };

    static constexpr int SettleMs = 200;
    static constexpr int ConnectTimeoutMs = 900;
    static constexpr int ReplyDelayMs = 1000;
    static constexpr int ReadTimeoutMs = 900;
    static constexpr int MaxReceive = 32768;
    // At the fast pace, the time a converter gets to drop a connection it accepted before
    // the request goes: one that closes at once must read as closed, as at the window's
    // pace, not as reset (a request that reached it unread turns its close into a reset).
    static constexpr int PeerSettleFastMs = 20;
    // At the fast pace, how long a connection attempt runs before it is told as lingering.
    static constexpr int ConnectGraceFastMs = 50;

    enum class Pace { Window, Fast };
    void setPace(Pace pace) { m_pace = pace; }

    explicit ConfigExchange(QObject* parent = nullptr);
    ~ConfigExchange() override;

    // Host is dotted IPv4 text; anything else (a host name, an empty text) is never
    // resolved and fails like a refused connection.
    void SendBin(const QString& host, quint16 port, const QByteArray& cmdBin);
    bool isRunning() const { return m_step != Step::Idle; }
    // Still connecting past the grace of the fast pace (connectLingering() was emitted).
    bool isLingering() const { return m_lingering && m_step == Step::Connecting; }
    // The connection was made, and the exchange has not ended.
    bool isConnected() const;

    // What the one receive of the latest exchange returned; emptied when the next begins.
    const QByteArray& ReplyBuffer() const { return m_replyBuffer; }
    // How the latest exchange ended; read it once finished() was emitted.
    Ending ending() const { return m_ending; }
    // For an exchange that ended Failed before connecting, the system's reason (such as
    // too many open files); empty otherwise.
    const QString& localFailureText() const { return m_localFailureText; }

signals:
    void replyReceived();             // ReplyBuffer holds what the one receive returned
    void failed(const QString& text); // after the connection was made
    void finished();
    // At the fast pace: the connection has not been made within ConnectGraceFastMs.
    void connectLingering();
    // At the fast pace: the connection was made (the request follows PeerSettleFastMs later).
    void connected();

private:
    enum class Step {
        Idle,
        SettleBeforeConnect,
        Connecting,
        SettleAfterConnect,
        WaitBeforeRead,
        WaitingForData,
        CollectingReply, // the fast pace: gathering the reply until 55 bytes are in
    };
    enum class PeerEvent { None, DataWaiting, Closed, Reset };

    void onTimer();
    void onConnectGraceOver();
    void beginConnect();
    void onConnectOutcome();
    void sendRequest();
    void readReply();
    void onReadable();
    void receiveOnce();
    void notePeerEvent();
    void collectReply();
    int settleBeforeConnectMs() const { return m_pace == Pace::Window ? SettleMs : 0; }
    int settleAfterConnectMs() const { return m_pace == Pace::Window ? SettleMs : PeerSettleFastMs; }
    void closeConnection();
    void finish(Ending ending);
    void fail(Ending ending, QString text); // by value: closing the connection clears the noted peer error
    void waitFor(Step step, int ms);

    Pace m_pace = Pace::Window;
    Step m_step = Step::Idle;
    Ending m_ending = Ending::NoAnswer;
    QByteArray m_replyBuffer;
    QString m_host;
    quint16 m_port = 0;
    QByteArray m_request;
    QTimer m_timer;
    QTimer m_connectGrace;
    bool m_lingering = false;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    PeerEvent m_peerEvent = PeerEvent::None;
    QString m_peerErrorText;
    QString m_localFailureText;
};

} // namespace ostrik
