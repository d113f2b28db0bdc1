#pragma once

#include "ModbusFrames.h"
#include "UnitList.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <optional>

namespace ostrik {

// How the MODBUS numbers behind one converter are asked.
struct ProbeSettings
{
    static constexpr int DefaultUnitTimeoutMs = 250;
    static constexpr int ConnectTimeoutMs = 2000;
    static constexpr int BusyPauseMs = 100;
    // A reply may still come this long after its request, though its wait has ended: it
    // is read and told as late, never counted as present. After the last number the
    // connection is held open until then.
    static constexpr int LateListenMs = 1000;

    QList<int> units = defaultUnits();
    std::optional<Framing> framing; // none: both tried until one gets an answer
    // With no framing: the one asked first, number after number over the whole list as
    // a search in that framing would; the list is asked again in the other only when
    // no number answered in it. None: both on each number until one gets an answer.
    std::optional<Framing> firstFraming;
    int unitTimeoutMs = DefaultUnitTimeoutMs;
    bool identify = false;
};

// One converter to probe: where it is and how fast its serial line runs.
struct ProbeTarget
{
    qint64 converterId = -1;
    QString host;
    std::optional<quint16> port; // none: the port is unknown
    QString serialParams;
};

// What Read Device Identification told about one number (basic objects).
struct DeviceIdentity
{
    int unit = 0;
    QString vendor;
    QString product;
    QString revision;
};

// Everything one converter's probe found; the numbers found stay found whatever
// ended it.
struct ProbeFinding
{
    enum class Ending {
        Done,         // every number of the range was asked
        PortUnknown,  // neither an actual port nor a registered whole number
        NoConnection, // the connection attempt got no answer, or no route
        Refused,      // the connection was refused
        Closed,       // the converter closed the connection midway
        Reset,        // the connection broke midway
        Stopped,      // the operator stopped the search
    };

    Ending ending = Ending::Done;
    std::optional<Framing> framing; // the framing that got answers
    QList<int> asked;               // numbers whose presence was settled, in asking order
    QList<int> answered;            // present numbers, ascending
    QList<int> busy;                // numbers a gateway still called busy after the retry
    QList<int> unclear;             // replies from another number, bad CRCs, garbage
    QList<int> late;                // numbers that answered after their wait: not present
    int longestLateMs = 0;          // the longest time from a request to its late reply
    bool framingHeard = false;      // framing got a well-formed reply (0x0B included)
    bool everyNumberAnswers = false;
    bool bothFramingsTried = false; // auto framing, and neither got an answer
    QList<DeviceIdentity> identities;
    // A search cut short (closed, reset, stopped): the first number whose presence was
    // not settled, and every number of the range that was not.
    std::optional<int> cutAt;
    QList<int> notAsked;

    // Closed, reset or stopped after the search began: what was found is not all there is.
    bool incomplete() const;
    // Nothing could be asked (port unknown, no connection, refused), or the line answers
    // for any number: a finding about the converter, not about its analyzers.
    bool notSearched() const;
};

// The outcome as one word or a few: "done", "no answer", "port unknown", "no connection",
// "refused", "every number answers"; a search cut short "closed at 5 (incomplete)",
// "reset at 5 (incomplete)", "stopped at 12 (incomplete)" ("closed (incomplete)" when
// every number had been asked).
QString findingStatusText(const ProbeFinding& finding);
// How a search was cut short: "closed at 5", "reset at 5", "stopped at 12"; empty when
// it was not.
QString cutShortText(const ProbeFinding& finding);
// The --unit-timeout in milliseconds that would have caught a reply that came after
// that long: the delay with a tenth of a second to spare, in whole tenths.
int unitTimeoutToCatch(int lateMs);
// What the probe says of one registered analyzer's number.
enum class AnalyzerAnswer {
    Unknown,  // not asked (not reached, no connection), or the line answers for any number
    Answered, // the number answered
    NoAnswer, // the number was asked and did not answer
};
AnalyzerAnswer analyzerAnswer(const ProbeFinding& finding, int unit);
// Numbers that answered that are not among the registered ones, ascending.
QList<int> unregisteredAnswers(const ProbeFinding& finding, const QList<int>& registered);

// What the converter's "Analyzer #" shows: the numbers that answered ("1-3, 7"), else
// the outcome ("no answer (tcp and rtu tried)" when auto framing found neither), with
// what else there is to know in brackets: "1, 2 (closed at 5)", "1, 2 (late: 5, 8)",
// "no answer (busy: 3)".
QString findingDisplayText(const ProbeFinding& finding);

// The probe of one converter: one TCP connection, one request at a time on it, each
// number of the range asked with Read Holding Registers, with the serial line's quiet
// time between frames. Runs on the event loop; finished() comes once per start(), and
// askingEnded() before it when the connection is then held open for late replies.
class AnalyzerProbe : public QObject
{
    Q_OBJECT

public:
    explicit AnalyzerProbe(QObject* parent = nullptr);
    ~AnalyzerProbe() override;

    void start(const ProbeTarget& target, const ProbeSettings& settings);
    // Ends after the request in flight; what was found stays found.
    void stop();
    bool isRunning() const { return m_step != Step::Idle || m_announcing; }

    const ProbeTarget& target() const { return m_target; }
    const ProbeFinding& finding() const { return m_finding; }

signals:
    // A number's presence request went out (not its retries).
    void asking(int unit);
    // Every number was asked and only late replies are still read: nothing more is sent
    // on the connection until finished().
    void askingEnded();
    // The first well-formed reply (0x0B included) came, in that framing.
    void framingHeard(Framing framing);
    void finished();

private:
    enum class Step { Idle, Connecting, Waiting, Pausing };
    enum class Asking { Presence, Identity, Control };

    // A request whose wait ended without its reply: a reply that comes later is its own.
    struct UnansweredRequest
    {
        Asking asking = Asking::Presence;
        int unit = 0;
        Framing framing = Framing::Tcp;
        quint16 transactionId = 0;
        QByteArray frame;
        qint64 sentAtMs = 0;
    };
    static constexpr int UnansweredKept = 64;

    // A copy of the connection's descriptor: Qt closes its own when a read meets the
    // peer's close or reset, and tells both as RemoteHostClosedError; the copy keeps the
    // connection's state to tell them apart.
    class DescriptorCopy
    {
    public:
        DescriptorCopy() = default;
        ~DescriptorCopy() { reset(); }
        DescriptorCopy(const DescriptorCopy&) = delete;
        DescriptorCopy& operator=(const DescriptorCopy&) = delete;
        void reset(int descriptor = -1);
        bool wasReset() const;

    private:
        int m_descriptor = -1;
    };

    void onConnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void onReadable();
    void takeLateReplies();
    bool takeOneLateReply();
    void noteUnanswered();
    bool replyAlreadyHeld();
    void onTimer();
    void askCurrent();
    void send(Asking asking, int unit, Framing framing);
    void onVerdict(UnitVerdict verdict, const QModbusResponse& pdu);
    void onPresenceVerdict(UnitVerdict verdict, bool timedOut);
    QModbusPdu::FunctionCode askedFunction() const;
    int replyTimeoutMs(int replyCharacters) const;
    void nextUnit(int gapMicros);
    void pauseThen(int micros, std::function<void()> next);
    void afterRange();
    void settleNumbersAskedFirst();
    bool listenForLateReplies();
    void afterLateReplies();
    void endLateListening();
    void noteWhereCutShort();
    void finish(ProbeFinding::Ending ending);
    Framing currentFraming() const;

    ProbeTarget m_target;
    ProbeSettings m_settings;
    ProbeFinding m_finding;
    QTcpSocket m_socket;
    DescriptorCopy m_connectionCopy;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_sentAtMs = 0;
    QList<UnansweredRequest> m_unanswered;
    bool m_listeningLate = false; // every number asked; late replies still read
    Step m_step = Step::Idle;
    Asking m_asking = Asking::Presence;
    QByteArray m_received;
    QByteArray m_request;
    quint16 m_transactionId = 0;
    static constexpr int LateReadTurns = 3;
    int m_lateReadTurns = LateReadTurns; // turns of the event loop a held reply may still take
    qsizetype m_unitIndex = 0;
    int m_askedUnit = 0;
    Framing m_askedFraming = Framing::Tcp;
    bool m_triedOther = false;  // auto framing: the second framing on this number
    bool m_otherPass = false;   // auto framing: the list again, in the framing not asked first
    // Auto framing, asked first in one framing: the numbers that got no answer in it while
    // the line's framing is unknown; settled once a number answers in it.
    struct AskedFirst
    {
        int unit = 0;
        bool unclear = false;
    };
    QList<AskedFirst> m_askedFirst;
    bool m_retriedBusy = false; // the one retry of a busy gateway on this number
    bool m_sawOtherUnit = false;
    bool m_stopRequested = false;
    bool m_timedOut = false;
    bool m_announcing = false; // finished, not yet told
    std::function<void()> m_afterPause;
    int m_gapMicros = 0;
};

} // namespace ostrik
