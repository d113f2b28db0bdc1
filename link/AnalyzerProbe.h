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

    QList<int> units = defaultUnits();
    std::optional<Framing> framing; // none: both tried until one gets an answer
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
    QList<int> busy;                // numbers a gateway kept calling busy
    QList<int> unclear;             // replies from another number, bad CRCs, garbage
    bool everyNumberAnswers = false;
    bool bothFramingsTried = false; // auto framing, and neither got an answer
    QList<DeviceIdentity> identities;
};

// The outcome as one word or a few: "done", "no answer", "port unknown", "no connection",
// "refused", "closed", "reset", "every number answers", "stopped".
QString findingStatusText(const ProbeFinding& finding);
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
// the outcome ("no answer (tcp and rtu tried)" when auto framing found neither).
QString findingDisplayText(const ProbeFinding& finding);

// The probe of one converter: one TCP connection, one request at a time on it, each
// number of the range asked with Read Holding Registers, with the serial line's quiet
// time between frames. Runs on the event loop; finished() comes once per start().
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
    void finished();

private:
    enum class Step { Idle, Connecting, Waiting, Pausing };
    enum class Asking { Presence, Identity, Control };

    void onConnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void onReadable();
    bool replyAlreadyHeld();
    void onTimer();
    void askCurrent();
    void send(Asking asking, int unit, Framing framing);
    void onVerdict(UnitVerdict verdict, const QModbusResponse& pdu);
    void onPresenceVerdict(UnitVerdict verdict, bool timedOut);
    QModbusPdu::FunctionCode askedFunction() const;
    int replyTimeoutMs(int replyCharacters) const;
    void nextUnit();
    void pauseThen(int micros, std::function<void()> next);
    void afterRange();
    void finish(ProbeFinding::Ending ending);
    Framing currentFraming() const;

    ProbeTarget m_target;
    ProbeSettings m_settings;
    ProbeFinding m_finding;
    QTcpSocket m_socket;
    QTimer m_timer;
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
    bool m_retriedBusy = false; // the one retry of a busy gateway on this number
    bool m_sawOtherUnit = false;
    bool m_stopRequested = false;
    bool m_timedOut = false;
    bool m_announcing = false; // finished, not yet told
    std::function<void()> m_afterPause;
    int m_gapMicros = 0;
};

} // namespace ostrik
