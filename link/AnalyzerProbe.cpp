#include "AnalyzerProbe.h"

#include <QHostAddress>
#include <QModbusDeviceIdentification>

#include <algorithm>

#include <sys/ioctl.h>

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

QString findingStatusText(const ProbeFinding& finding)
{
    if (finding.everyNumberAnswers)
        return QStringLiteral("every number answers");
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
        return QStringLiteral("closed");
    case ProbeFinding::Ending::Reset:
        return QStringLiteral("reset");
    case ProbeFinding::Ending::Stopped:
        return QStringLiteral("stopped");
    }
    return {};
}

QString findingDisplayText(const ProbeFinding& finding)
{
    if (!finding.answered.isEmpty() && !finding.everyNumberAnswers)
        return unitRangesText(finding.answered);
    if (finding.bothFramingsTried && finding.ending == ProbeFinding::Ending::Done)
        return QStringLiteral("no answer (tcp and rtu tried)");
    return findingStatusText(finding);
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
    m_retriedBusy = false;
    m_stopRequested = false;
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
    // Qt's socket tells a reset met while reading as RemoteHostClosedError too: only a
    // failure it names otherwise (a write into a broken connection) reads as a reset.
    finish(error == QAbstractSocket::RemoteHostClosedError ? ProbeFinding::Ending::Closed : ProbeFinding::Ending::Reset);
}

Framing AnalyzerProbe::currentFraming() const
{
    if (m_finding.framing)
        return *m_finding.framing;
    return m_triedOther ? Framing::Rtu : Framing::Tcp;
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
    // Whatever came after the last verdict (the rest of a garbled reply, a late one)
    // must not be read as the answer to this request.
    m_socket.readAll();
    m_received.clear();
    m_asking = asking;
    m_askedUnit = unit;
    m_askedFraming = framing;
    m_sawOtherUnit = false;
    m_lateReadTurns = LateReadTurns;
    ++m_transactionId;
    const QModbusRequest pdu = asking == Asking::Identity ? identificationRequest() : presenceRequest();
    m_request = frameFor(framing, m_transactionId, quint8(unit), pdu);
    m_step = Step::Waiting;
    m_timer.start(replyTimeoutMs(asking == Asking::Identity ? MaxRtuReply : PresenceRtuReply));
    m_socket.write(m_request);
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
    if (m_step != Step::Waiting) {
        m_socket.readAll();
        return;
    }
    m_received.append(m_socket.readAll());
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
        nextUnit();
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
    if (!m_finding.framing) {
        if (framingAnswered) {
            m_finding.framing = m_askedFraming;
        } else if (!m_triedOther) {
            m_triedOther = true;
            pauseThen(m_gapMicros, [this] { askCurrent(); });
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
    nextUnit();
}

void AnalyzerProbe::nextUnit()
{
    ++m_unitIndex;
    m_triedOther = false;
    m_retriedBusy = false;
    pauseThen(m_gapMicros, [this] { askCurrent(); });
}

void AnalyzerProbe::pauseThen(int micros, std::function<void()> next)
{
    if (m_stopRequested) {
        finish(ProbeFinding::Ending::Stopped);
        return;
    }
    m_afterPause = std::move(next);
    m_step = Step::Pausing;
    m_timer.start(std::max(1, (micros + 999) / 1000));
}

void AnalyzerProbe::afterRange()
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

void AnalyzerProbe::finish(ProbeFinding::Ending ending)
{
    m_timer.stop();
    m_afterPause = nullptr;
    m_step = Step::Idle;
    m_socket.abort();
    m_finding.ending = ending;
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
