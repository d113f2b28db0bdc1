#include "AnalyzerProbe.h"

#include <QHostAddress>
#include <QModbusDeviceIdentification>

#include <algorithm>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrik {

namespace {

constexpr int PresenceRtuReply = 7; // unit, function, byte count, one register, CRC
constexpr int MaxRtuReply = 256;
constexpr int LineMarginMs = 100;

QString identityText(const QModbusDeviceIdentification& identity, QModbusDeviceIdentification::ObjectId object)
{
    return QString::fromLatin1(identity.value(object));
}

// A number outside the range that no device may use: if it answers too, the line
// answers for any number.
std::optional<int> reservedNumberOutside(const QList<int>& units)
{
    for (int unit = HighestDeviceUnit + 1; unit <= HighestUnit; ++unit) {
        if (!units.contains(unit))
            return unit;
    }
    return std::nullopt;
}

} // namespace

bool ProbeFinding::incomplete() const
{
    return ending == Ending::Closed || ending == Ending::Reset || ending == Ending::Stopped;
}

bool ProbeFinding::notSearched() const
{
    return everyNumberAnswers || ending == Ending::PortUnknown || ending == Ending::NoConnection
           || ending == Ending::Refused;
}

QString cutShortText(const ProbeFinding& finding)
{
    QString how;
    switch (finding.ending) {
    case ProbeFinding::Ending::Closed:
        how = QStringLiteral("closed");
        break;
    case ProbeFinding::Ending::Reset:
        how = QStringLiteral("reset");
        break;
    case ProbeFinding::Ending::Stopped:
        how = QStringLiteral("stopped");
        break;
    default:
        return {};
    }
    return finding.cutAt ? QStringLiteral("%1 at %2").arg(how).arg(*finding.cutAt) : how;
}

int unitTimeoutToCatch(int lateMs)
{
    return (lateMs + 100 + 99) / 100 * 100;
}

QString findingStatusText(const ProbeFinding& finding)
{
    if (finding.everyNumberAnswers)
        return QStringLiteral("every number answers");
    if (finding.incomplete())
        return cutShortText(finding) + QStringLiteral(" (incomplete)");
    switch (finding.ending) {
    case ProbeFinding::Ending::Done:
        return finding.answered.isEmpty() ? QStringLiteral("no answer") : QStringLiteral("done");
    case ProbeFinding::Ending::PortUnknown:
        return QStringLiteral("port unknown");
    case ProbeFinding::Ending::NoConnection:
        return QStringLiteral("no connection");
    case ProbeFinding::Ending::Refused:
        return QStringLiteral("refused");
    case ProbeFinding::Ending::Closed:
    case ProbeFinding::Ending::Reset:
    case ProbeFinding::Ending::Stopped:
        break;
    }
    return {};
}

QString findingDisplayText(const ProbeFinding& finding)
{
    QStringList notes;
    QString text;
    if (!finding.answered.isEmpty() && !finding.everyNumberAnswers) {
        text = unitRangesText(finding.answered);
        if (finding.incomplete())
            notes.append(cutShortText(finding));
    } else if (finding.bothFramingsTried && finding.ending == ProbeFinding::Ending::Done) {
        text = QStringLiteral("no answer (tcp and rtu tried)");
    } else {
        text = finding.incomplete() ? cutShortText(finding) : findingStatusText(finding);
    }
    if (!finding.late.isEmpty())
        notes.append(QStringLiteral("late: ") + unitRangesText(finding.late));
    if (!finding.busy.isEmpty())
        notes.append(QStringLiteral("busy: ") + unitRangesText(finding.busy));
    if (notes.isEmpty())
        return text;
    return text + QStringLiteral(" (") + notes.join(QStringLiteral("; ")) + u')';
}

AnalyzerAnswer analyzerAnswer(const ProbeFinding& finding, int unit)
{
    if (finding.everyNumberAnswers)
        return AnalyzerAnswer::Unknown;
    if (finding.answered.contains(unit))
        return AnalyzerAnswer::Answered;
    return finding.asked.contains(unit) ? AnalyzerAnswer::NoAnswer : AnalyzerAnswer::Unknown;
}

QList<int> unregisteredAnswers(const ProbeFinding& finding, const QList<int>& registered)
{
    QList<int> unregistered;
    if (finding.everyNumberAnswers)
        return unregistered;
    for (const int unit : finding.answered) {
        if (!registered.contains(unit))
            unregistered.append(unit);
    }
    return unregistered;
}

void AnalyzerProbe::DescriptorCopy::reset(int descriptor)
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = descriptor >= 0 ? ::dup(descriptor) : -1;
}

bool AnalyzerProbe::DescriptorCopy::wasReset() const
{
    if (m_descriptor < 0)
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(m_descriptor, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == ECONNRESET)
        return true;
    // A peer that closed leaves this end waiting to close (CLOSE_WAIT); a reset leaves
    // nothing (CLOSE).
    tcp_info info{};
    length = sizeof info;
    return ::getsockopt(m_descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE;
}

AnalyzerProbe::AnalyzerProbe(QObject* parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &AnalyzerProbe::onTimer);
    connect(&m_socket, &QTcpSocket::connected, this, &AnalyzerProbe::onConnected);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &AnalyzerProbe::onSocketError);
    connect(&m_socket, &QTcpSocket::readyRead, this, &AnalyzerProbe::onReadable);
}

AnalyzerProbe::~AnalyzerProbe()
{
    m_step = Step::Idle;
    m_socket.abort();
}

void AnalyzerProbe::start(const ProbeTarget& target, const ProbeSettings& settings)
{
    m_target = target;
    m_settings = settings;
    m_finding = ProbeFinding();
    m_finding.framing = settings.framing;
    m_unitIndex = 0;
    m_triedOther = false;
    m_otherPass = false;
    m_askedFirst.clear();
    m_retriedBusy = false;
    m_stopRequested = false;
    m_listeningLate = false;
    m_unanswered.clear();
    m_clock.start();
    m_gapMicros = interFrameGapMicros(target.serialParams);
    m_received.clear();
    m_socket.abort();
    m_step = Step::Connecting;
    if (!target.port) {
        finish(ProbeFinding::Ending::PortUnknown);
        return;
    }
    // An address only: a name is never looked up, as the configuration read never does.
    const QHostAddress address(target.host);
    if (address.protocol() != QAbstractSocket::IPv4Protocol) {
        finish(ProbeFinding::Ending::NoConnection);
        return;
    }
    m_timer.start(ProbeSettings::ConnectTimeoutMs);
    m_socket.connectToHost(address, *target.port);
}

void AnalyzerProbe::stop()
{
    if (m_step == Step::Idle)
        return;
    m_stopRequested = true;
    if (m_listeningLate) {
        endLateListening();
        return;
    }
    // A request in flight is waited for; nothing else is.
    if (m_step != Step::Waiting)
        finish(ProbeFinding::Ending::Stopped);
}

void AnalyzerProbe::onConnected()
{
    if (m_step != Step::Connecting)
        return;
    m_timer.stop();
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_connectionCopy.reset(int(m_socket.socketDescriptor()));
    askCurrent();
}

void AnalyzerProbe::onSocketError(QAbstractSocket::SocketError error)
{
    if (m_step == Step::Idle)
        return;
    if (m_step == Step::Connecting) {
        finish(error == QAbstractSocket::ConnectionRefusedError ? ProbeFinding::Ending::Refused
                                                                : ProbeFinding::Ending::NoConnection);
        return;
    }
    if (m_listeningLate) {
        endLateListening();
        return;
    }
    // Qt's socket tells a reset met while reading as RemoteHostClosedError too: the
    // connection's own state tells.
    const bool closed = error == QAbstractSocket::RemoteHostClosedError && !m_connectionCopy.wasReset();
    finish(closed ? ProbeFinding::Ending::Closed : ProbeFinding::Ending::Reset);
}

Framing AnalyzerProbe::currentFraming() const
{
    if (m_finding.framing)
        return *m_finding.framing;
    const Framing first = m_settings.firstFraming.value_or(Framing::Tcp);
    if (!m_triedOther && !m_otherPass)
        return first;
    return first == Framing::Tcp ? Framing::Rtu : Framing::Tcp;
}

void AnalyzerProbe::askCurrent()
{
    if (m_stopRequested) {
        finish(ProbeFinding::Ending::Stopped);
        return;
    }
    if (m_unitIndex >= m_settings.units.size()) {
        afterRange();
        return;
    }
    const int unit = m_settings.units[m_unitIndex];
    send(Asking::Presence, unit, currentFraming());
    if (!m_triedOther && !m_retriedBusy)
        emit asking(unit);
}

void AnalyzerProbe::send(Asking asking, int unit, Framing framing)
{
    // Whatever came after the last verdict must not be read as the answer to this
    // request: a late reply is told as late, the rest (of a garbled reply) dropped.
    m_received.append(m_socket.readAll());
    takeLateReplies();
    m_received.clear();
    m_asking = asking;
    m_askedUnit = unit;
    m_askedFraming = framing;
    m_sawOtherUnit = false;
    m_lateReadTurns = LateReadTurns;
    ++m_transactionId;
    const QModbusRequest pdu = asking == Asking::Identity ? identificationRequest() : presenceRequest();
    m_request = frameFor(framing, m_transactionId, quint8(unit), pdu);
    m_sentAtMs = m_clock.elapsed();
    m_step = Step::Waiting;
    m_timer.start(replyTimeoutMs(asking == Asking::Identity ? MaxRtuReply : PresenceRtuReply));
    m_socket.write(m_request);
    // Out now, not at the event loop's next turn: the wait runs from here, and a turn held
    // up by other work (a window storing other converters' findings) must not eat it.
    m_socket.flush();
}

int AnalyzerProbe::replyTimeoutMs(int replyCharacters) const
{
    // On a slow line the request and the reply alone may take longer than the time-out
    // (300 baud: half a second): a device must have the time the line needs.
    // A character counted a tenth longer than the parameters make it (MODBUS counts 11
    // bits where 8N1 has 10); the margin is the device's own turnaround.
    const int characterMicros = int(m_gapMicros / 3.5 * 11 / 10);
    const qsizetype characters = pduBytes(presenceRequest()).size() + 3 + replyCharacters;
    const int lineMs = int(characters * characterMicros / 1000) + LineMarginMs;
    return std::max(m_settings.unitTimeoutMs, lineMs);
}

void AnalyzerProbe::onReadable()
{
    m_received.append(m_socket.readAll());
    takeLateReplies();
    if (m_step != Step::Waiting) {
        // Only the start of a late reply is worth keeping until the next request.
        if (m_received.size() > MaxRtuReply + 7)
            m_received.clear();
        return;
    }
    for (;;) {
        const FrameScan scan = m_askedFraming == Framing::Tcp ? scanTcpReply(m_received, m_transactionId)
                                                              : scanRtuReply(m_received, m_request);
        switch (scan.kind) {
        case FrameScan::Kind::Incomplete:
            return;
        case FrameScan::Kind::Skip:
            m_received.remove(0, scan.length);
            continue;
        case FrameScan::Kind::Frame:
            // On a serial line another number's frame may be a late reply to an earlier
            // request: it is dropped, and this number still has its time to answer.
            if (m_askedFraming == Framing::Rtu && scan.unit != m_askedUnit) {
                m_received.remove(0, scan.length);
                m_sawOtherUnit = true;
                continue;
            }
            onVerdict(classifyReply(quint8(m_askedUnit), askedFunction(), scan.unit, scan.pdu), scan.pdu);
            return;
        case FrameScan::Kind::Malformed:
        case FrameScan::Kind::BadCrc:
            onVerdict(UnitVerdict::NotPresent, QModbusResponse());
            return;
        }
    }
}

// Replies at the start of what was received that answer a request whose wait has
// ended: read and noted, so that they are neither credited to the number asked now nor
// taken for its answer.
void AnalyzerProbe::takeLateReplies()
{
    while (!m_received.isEmpty() && !m_unanswered.isEmpty() && takeOneLateReply()) {
    }
}

bool AnalyzerProbe::takeOneLateReply()
{
    for (qsizetype i = m_unanswered.size() - 1; i >= 0; --i) {
        const UnansweredRequest& request = m_unanswered[i];
        // On a serial line the number asked now answers for itself, however late an
        // earlier request to it was.
        if (request.framing == Framing::Rtu && m_askedFraming == Framing::Rtu && m_step == Step::Waiting
            && request.unit == m_askedUnit)
            continue;
        const FrameScan scan = request.framing == Framing::Tcp ? scanTcpReply(m_received, request.transactionId)
                                                               : scanRtuReply(m_received, request.frame);
        if (scan.kind != FrameScan::Kind::Frame || scan.unit != request.unit)
            continue;
        m_received.remove(0, scan.length);
        const QModbusPdu::FunctionCode function = request.asking == Asking::Identity
                                                      ? QModbusPdu::EncapsulatedInterfaceTransport
                                                      : QModbusPdu::ReadHoldingRegisters;
        const bool present = classifyReply(quint8(request.unit), function, scan.unit, scan.pdu) == UnitVerdict::Present;
        if (request.asking == Asking::Presence && present) {
            if (!m_finding.late.contains(request.unit)) {
                m_finding.late.append(request.unit);
                std::sort(m_finding.late.begin(), m_finding.late.end());
            }
            m_finding.longestLateMs = std::max(m_finding.longestLateMs, int(m_clock.elapsed() - request.sentAtMs));
        }
        m_unanswered.removeAt(i);
        return true;
    }
    return false;
}

void AnalyzerProbe::noteUnanswered()
{
    if (m_asking == Asking::Control)
        return;
    if (m_unanswered.size() >= UnansweredKept)
        m_unanswered.removeFirst();
    m_unanswered.append({m_asking, m_askedUnit, m_askedFraming, m_transactionId, m_request, m_sentAtMs});
}

QModbusPdu::FunctionCode AnalyzerProbe::askedFunction() const
{
    return m_asking == Asking::Identity ? QModbusPdu::EncapsulatedInterfaceTransport : QModbusPdu::ReadHoldingRegisters;
}

void AnalyzerProbe::onTimer()
{
    switch (m_step) {
    case Step::Idle:
        return;
    case Step::Connecting:
        finish(ProbeFinding::Ending::NoConnection);
        return;
    case Step::Waiting:
        if (replyAlreadyHeld())
            return;
        noteUnanswered();
        m_timedOut = true;
        onVerdict(m_sawOtherUnit ? UnitVerdict::NotPresent : UnitVerdict::Absent, QModbusResponse());
        return;
    case Step::Pausing:
        std::exchange(m_afterPause, nullptr)();
        return;
    }
}

bool AnalyzerProbe::replyAlreadyHeld()
{
    // On a loaded machine the reply and the time-out can be due at once: what has come
    // is read before the silence counts, and bytes the system still holds get the next
    // turns of the event loop.
    const quint16 request = m_transactionId;
    if (m_socket.bytesAvailable() > 0)
        onReadable();
    if (m_step != Step::Waiting || m_transactionId != request)
        return true;
    int unread = 0;
    if (m_lateReadTurns > 0 && ::ioctl(int(m_socket.socketDescriptor()), FIONREAD, &unread) == 0 && unread > 0) {
        --m_lateReadTurns;
        m_timer.start(0);
        return true;
    }
    return false;
}

void AnalyzerProbe::onVerdict(UnitVerdict verdict, const QModbusResponse& pdu)
{
    m_timer.stop();
    const bool timedOut = std::exchange(m_timedOut, false);
    switch (m_asking) {
    case Asking::Identity:
        if (verdict == UnitVerdict::Present && !pdu.isException()) {
            const auto identity = QModbusDeviceIdentification::fromByteArray(pdu.data());
            if (identity.isValid())
                m_finding.identities.append({m_askedUnit, identityText(identity, QModbusDeviceIdentification::VendorNameObjectId),
                                             identityText(identity, QModbusDeviceIdentification::ProductCodeObjectId),
                                             identityText(identity, QModbusDeviceIdentification::MajorMinorRevisionObjectId)});
        }
        nextUnit(m_gapMicros);
        return;
    case Asking::Control:
        m_finding.everyNumberAnswers = verdict == UnitVerdict::Present;
        finish(ProbeFinding::Ending::Done);
        return;
    case Asking::Presence:
        onPresenceVerdict(verdict, timedOut);
        return;
    }
}

void AnalyzerProbe::onPresenceVerdict(UnitVerdict verdict, bool timedOut)
{
    // A well-formed reply from the number asked, whatever it says, shows the framing
    // the converter speaks.
    const bool framingAnswered = verdict == UnitVerdict::Present || verdict == UnitVerdict::GatewayBusy
                                 || (verdict == UnitVerdict::Absent && !timedOut);
    if (framingAnswered && !m_finding.framingHeard) {
        m_finding.framingHeard = true;
        emit framingHeard(m_askedFraming);
    }
    // Nothing came back within the wait: the line has been quiet since the request went
    // out, far longer than its quiet time, and the next request may go at once.
    const int gapMicros = timedOut && m_received.isEmpty() && !m_sawOtherUnit ? 0 : m_gapMicros;
    if (!m_finding.framing) {
        if (framingAnswered) {
            m_finding.framing = m_askedFraming;
            settleNumbersAskedFirst();
        } else if (m_settings.firstFraming && !m_otherPass) {
            // Settled only once the line answers in this framing, else asked again in
            // the other.
            m_askedFirst.append({m_askedUnit, verdict == UnitVerdict::NotPresent});
            nextUnit(gapMicros);
            return;
        } else if (!m_triedOther && !m_otherPass) {
            m_triedOther = true;
            pauseThen(gapMicros, [this] { askCurrent(); });
            return;
        }
    }
    if (verdict != UnitVerdict::GatewayBusy || m_retriedBusy)
        m_finding.asked.append(m_askedUnit);
    switch (verdict) {
    case UnitVerdict::Present:
        m_finding.answered.append(m_askedUnit);
        if (m_settings.identify) {
            const int unit = m_askedUnit;
            pauseThen(m_gapMicros, [this, unit] { send(Asking::Identity, unit, *m_finding.framing); });
            return;
        }
        break;
    case UnitVerdict::GatewayBusy:
        if (!std::exchange(m_retriedBusy, true)) {
            pauseThen(ProbeSettings::BusyPauseMs * 1000, [this] { askCurrent(); });
            return;
        }
        m_finding.busy.append(m_askedUnit);
        break;
    case UnitVerdict::NotPresent:
        m_finding.unclear.append(m_askedUnit);
        break;
    case UnitVerdict::Absent:
        break;
    }
    nextUnit(gapMicros);
}

void AnalyzerProbe::nextUnit(int gapMicros)
{
    ++m_unitIndex;
    m_triedOther = false;
    m_retriedBusy = false;
    pauseThen(gapMicros, [this] { askCurrent(); });
}

void AnalyzerProbe::pauseThen(int micros, std::function<void()> next)
{
    if (m_stopRequested && !m_listeningLate) {
        finish(ProbeFinding::Ending::Stopped);
        return;
    }
    m_afterPause = std::move(next);
    m_step = Step::Pausing;
    m_timer.start(micros <= 0 ? 0 : std::max(1, (micros + 999) / 1000));
}

// The line answered in the framing asked first: the numbers asked before in it are
// settled as a search in that framing would have settled them.
void AnalyzerProbe::settleNumbersAskedFirst()
{
    for (const AskedFirst& number : std::as_const(m_askedFirst)) {
        m_finding.asked.append(number.unit);
        if (number.unclear)
            m_finding.unclear.append(number.unit);
    }
    m_askedFirst.clear();
}

void AnalyzerProbe::afterRange()
{
    if (m_settings.firstFraming && !m_finding.framing && !m_otherPass) {
        // No number answered in the framing asked first: the whole list in the other.
        m_otherPass = true;
        m_askedFirst.clear();
        m_unitIndex = 0;
        askCurrent();
        return;
    }
    if (listenForLateReplies())
        return;
    afterLateReplies();
}

// Every number is asked: a reply still on its way to a request whose wait ended is
// waited for a while, so that it is told.
bool AnalyzerProbe::listenForLateReplies()
{
    qint64 lastSent = -1;
    for (const UnansweredRequest& request : m_unanswered) {
        if (request.asking == Asking::Presence)
            lastSent = std::max(lastSent, request.sentAtMs);
    }
    const qint64 left = lastSent < 0 ? 0 : lastSent + ProbeSettings::LateListenMs - m_clock.elapsed();
    if (left <= 0)
        return false;
    m_listeningLate = true;
    pauseThen(int(left * 1000), [this] { endLateListening(); });
    emit askingEnded();
    return true;
}

// Every number was asked: a stop, or the converter ending the connection, only ends the
// wait for late replies.
void AnalyzerProbe::endLateListening()
{
    m_timer.stop();
    m_afterPause = nullptr;
    m_listeningLate = false;
    afterLateReplies();
}

void AnalyzerProbe::afterLateReplies()
{
    if (!m_finding.framing)
        m_finding.bothFramingsTried = true;
    const bool everyOneAnswered = m_settings.units.size() >= 2 && m_finding.answered.size() == m_settings.units.size();
    if (!everyOneAnswered) {
        finish(ProbeFinding::Ending::Done);
        return;
    }
    const std::optional<int> control = reservedNumberOutside(m_settings.units);
    if (!control) {
        m_finding.everyNumberAnswers = true;
        finish(ProbeFinding::Ending::Done);
        return;
    }
    send(Asking::Control, *control, *m_finding.framing);
}

// Where a search cut short stopped, and what it did not ask.
void AnalyzerProbe::noteWhereCutShort()
{
    m_finding.notAsked.clear();
    for (const int unit : m_settings.units) {
        if (!m_finding.asked.contains(unit))
            m_finding.notAsked.append(unit);
    }
    m_finding.cutAt = m_finding.notAsked.isEmpty() ? std::nullopt : std::optional(m_finding.notAsked.first());
}

void AnalyzerProbe::finish(ProbeFinding::Ending ending)
{
    m_timer.stop();
    m_afterPause = nullptr;
    m_step = Step::Idle;
    m_listeningLate = false;
    m_socket.abort();
    m_connectionCopy.reset();
    m_finding.ending = ending;
    if (m_finding.incomplete())
        noteWhereCutShort();
    if (m_finding.everyNumberAnswers) {
        m_finding.answered.clear();
        m_finding.identities.clear();
    }
    // Told from the event loop: whoever hears it may start the next probe at once, and
    // must not do so inside the socket's own signal.
    m_announcing = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_announcing = false;
            emit finished();
        },
        Qt::QueuedConnection);
}

} // namespace ostrik
