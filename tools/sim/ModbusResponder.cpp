#include "ModbusResponder.h"

#include "ConnectionEnds.h"
#include "ModbusFrames.h"
#include "SimLog.h"

#include <QTimer>

namespace ostrik::sim {

namespace {

constexpr int BitsPerCharacter = 11; // start, 8 data, parity or second stop, stop
constexpr int DeviceTurnaroundMs = 2;
constexpr int GatewayTimeoutMs = 100;    // how long a gateway waits before its 0x0B
constexpr qsizetype MaxHeldBytes = 1024; // unreadable bytes kept while they may still end a request

const int BaudRates[] = {0, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200};

int baudRate(quint8 baudCode)
{
    return baudCode < std::size(BaudRates) && baudCode > 0 ? BaudRates[baudCode] : 9600;
}

// The time the serial line takes to carry that many characters.
int serialMs(const SimSettings& settings, qsizetype characters)
{
    if (!settings.modbus.serialDelay)
        return 0;
    return int((characters * BitsPerCharacter * 1000 + baudRate(settings.baudCode) - 1) / baudRate(settings.baudCode));
}

QModbusResponse registerReply(int unit)
{
    return QModbusResponse(QModbusPdu::ReadHoldingRegisters, quint8(2), quint16(unit));
}

QModbusResponse identityReply(const ModbusSettings& modbus)
{
    QByteArray data;
    data.append(char(0x0E)); // Read Device Identification
    data.append(char(0x01)); // basic
    data.append(char(0x01)); // conformity: basic
    data.append(char(0x00)); // no more follows
    data.append(char(0x00));
    const QList<QByteArray> objects = {modbus.vendor, modbus.product, modbus.revision};
    data.append(char(objects.size()));
    for (int id = 0; id < objects.size(); ++id) {
        data.append(char(id));
        data.append(char(objects[id].size()));
        data.append(objects[id]);
    }
    return QModbusResponse(QModbusPdu::EncapsulatedInterfaceTransport, data);
}

} // namespace

ModbusResponder::ModbusResponder(const SimSettings& settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ModbusResponder::acceptConnections);
}

bool ModbusResponder::listen()
{
    if (!m_settings.modbus.enabled || m_settings.tcpMode == TcpMode::Refuse || m_settings.tcpMode == TcpMode::Silent)
        return true;
    const QHostAddress address = m_settings.address.value_or(QHostAddress(QHostAddress::AnyIPv4));
    if (!m_server.listen(address, m_settings.reportedPort)) {
        logLine(QStringLiteral("cannot listen for MODBUS on %1:%2: %3")
                    .arg(address.toString())
                    .arg(m_settings.reportedPort)
                    .arg(m_server.errorString()));
        return false;
    }
    return true;
}

void ModbusResponder::acceptConnections()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        if (m_settings.modbus.oneConnection && m_open > 0) {
            traceLine(
                QStringLiteral("modbus: a second connection from %1, closed").arg(socket->peerAddress().toString()));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_open;
        auto* session = new ModbusSession(m_settings, socket, this);
        connect(session, &QObject::destroyed, this, [this] { --m_open; });
    }
}

ModbusSession::ModbusSession(const SimSettings& settings, QTcpSocket* socket, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_socket(socket)
    , m_peer(QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort()))
{
    m_socket->setParent(this);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    for (const int unit : settings.modbus.busyNumbers)
        m_busyLeft.insert(unit, settings.modbus.busyCount);
    connect(m_socket, &QTcpSocket::readyRead, this, &ModbusSession::readRequests);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &QObject::deleteLater);
    traceLine(QStringLiteral("modbus: connection from %1").arg(m_peer));
}

RequestScan ModbusSession::scanRequest(QByteArrayView bytes) const
{
    return m_settings.modbus.framing == Framing::Tcp ? scanTcpRequest(bytes) : scanRtuRequest(bytes);
}

// Where the next whole request this line can read begins, past bytes it cannot: -1 when
// none does (yet).
qsizetype ModbusSession::nextRequestStart() const
{
    for (qsizetype at = 1; at < m_received.size(); ++at) {
        if (scanRequest(QByteArrayView(m_received).sliced(at)).kind == FrameScan::Kind::Frame)
            return at;
    }
    return -1;
}

// A serial device drops a frame it cannot read (another framing's request, garbage) and
// reads the next one afresh after the line's quiet time; so does a gateway. The requests
// of one connection may come here in one read, so the next request is looked for
// wherever it begins.
void ModbusSession::readRequests()
{
    m_received += m_socket->readAll();
    bool dropped = false;
    while (!m_closing && !m_received.isEmpty()) {
        const RequestScan scan = scanRequest(m_received);
        if (scan.kind != FrameScan::Kind::Frame) {
            const qsizetype next = nextRequestStart();
            if (next < 0 && scan.kind == FrameScan::Kind::Incomplete && m_received.size() < MaxHeldBytes)
                break; // the start of a request, or bytes a later request will show to be none
            if (!dropped)
                traceLine(QStringLiteral("modbus: unreadable bytes from %1 dropped").arg(m_peer));
            dropped = true;
            // With no whole request further on, the bytes after the first may still begin one.
            m_received.remove(0, next >= 0 ? next : scan.kind == FrameScan::Kind::Incomplete ? m_received.size() : 1);
            continue;
        }
        const QByteArray requestFrame = m_received.first(scan.length);
        m_received.remove(0, scan.length);
        const bool identification = scan.pdu.functionCode() == QModbusPdu::EncapsulatedInterfaceTransport;
        if (scan.pdu.functionCode() != QModbusPdu::ReadHoldingRegisters && !identification)
            continue;
        traceLine(QStringLiteral("modbus: number %1 asked by %2").arg(scan.unit).arg(m_peer));
        answer(scan.transactionId, scan.unit, requestFrame, identification);
    }
}

void ModbusSession::answer(quint16 transactionId, quint8 unit, const QByteArray& requestFrame, bool identification)
{
    const ModbusSettings& modbus = m_settings.modbus;
    const Framing framing = modbus.framing;
    if (modbus.closeNumbers.contains(unit)) {
        traceLine(QStringLiteral("modbus: number %1 asked by %2, closing").arg(unit).arg(m_peer));
        m_closing = true;
        closeGracefully(*m_socket);
        return;
    }
    if (modbus.resetNumbers.contains(unit)) {
        traceLine(QStringLiteral("modbus: number %1 asked by %2, resetting").arg(unit).arg(m_peer));
        m_closing = true;
        resetConnection(*m_socket);
        return;
    }
    if (framing == Framing::Rtu && modbus.echo)
        send(requestFrame);
    const bool present = modbus.everyNumber || modbus.analyzers.contains(unit);
    // The request too: unit, protocol unit, CRC.
    const qsizetype requestCharacters = framing == Framing::Tcp ? requestFrame.size() - 7 + 3 : requestFrame.size();
    const QModbusPdu::FunctionCode function
        = identification ? QModbusPdu::EncapsulatedInterfaceTransport : QModbusPdu::ReadHoldingRegisters;

    QModbusResponse reply;
    quint8 replyUnit = unit;
    int delayMs = serialMs(m_settings, requestCharacters) + DeviceTurnaroundMs;
    auto busy = m_busyLeft.find(unit);
    if (busy != m_busyLeft.end() && *busy > 0) {
        --*busy;
        reply = QModbusExceptionResponse(function, modbus.busyCode);
    } else if (!present) {
        if (modbus.absent == AbsentReply::Silent)
            return;
        reply = QModbusExceptionResponse(function, QModbusPdu::GatewayTargetDeviceFailedToRespond);
        delayMs += GatewayTimeoutMs;
    } else if (identification) {
        reply = modbus.vendor.isEmpty()
            ? QModbusResponse(QModbusExceptionResponse(function, QModbusPdu::IllegalFunction))
            : identityReply(modbus);
    } else if (modbus.exceptionNumbers.contains(unit)) {
        reply = QModbusExceptionResponse(function, modbus.exceptionCode);
    } else {
        reply = registerReply(unit);
    }
    if (modbus.otherNumbers.contains(unit))
        replyUnit = quint8(unit == 255 ? 1 : unit + 1);
    QByteArray frame = responseFrame(framing, transactionId, replyUnit, reply);
    if (modbus.garbageNumbers.contains(unit))
        frame = QByteArray::fromHex("FFFE00FD7F");
    if (framing == Framing::Rtu && modbus.badCrcNumbers.contains(unit))
        frame[frame.size() - 1] = char(frame.back() ^ 0x5A);
    // On the serial line the reply travels as an RTU frame, whatever frames it here.
    delayMs += serialMs(m_settings, pduBytes(reply).size() + 3);
    if (modbus.lateNumbers.contains(unit))
        delayMs += modbus.lateMs;
    QTimer::singleShot(delayMs, Qt::PreciseTimer, this, [this, frame] { send(frame); });
}

void ModbusSession::send(const QByteArray& bytes)
{
    if (!m_closing && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->write(bytes);
}

} // namespace ostrik::sim
