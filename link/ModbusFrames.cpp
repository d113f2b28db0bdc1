/*
 * Builds and takes apart Modbus frames in two framings, TCP with an MBAP header and RTU with a
 * CRC, and turns a reply into a verdict on the asked unit. Scanning consumes nothing and keeps
 * nothing between calls: bytes that do not yet make a whole frame must be passed again from the
 * same start with more behind them. Both framings rely on the function's own length rules to tell
 * where a protocol unit ends.
 */
#include "ModbusFrames.h"

#include <QModbusDeviceIdentification>
#include <QStringList>

namespace ostrik {

namespace {

constexpr qsizetype MbapHeaderSize = 7; // transaction, protocol, length, unit
constexpr qsizetype MaxPduSize = 253;
constexpr qsizetype RtuOverhead = 3; // unit before, CRC after
constexpr qsizetype MaxRtuFrame = 256;

quint8 frameByte(QByteArrayView bytes, qsizetype at)
{
    return quint8(bytes[at]);
}

quint16 wordAt(QByteArrayView bytes, qsizetype at)
{
    return quint16((frameByte(bytes, at) << 8) | frameByte(bytes, at + 1));
}

void appendWord(QByteArray& bytes, quint16 word)
{
    bytes.append(char(word >> 8));
    bytes.append(char(word & 0xFF));
}

template <typename Pdu>
Pdu pduFrom(QByteArrayView bytes)
{
    return Pdu(QModbusPdu::FunctionCode(frameByte(bytes, 0)), bytes.sliced(1).toByteArray());
}

// The protocol unit's whole size in bytes as its own length rules give it, given the
// bytes so far (function code first); -1 when the function is unknown or the size
// cannot be told yet.
template <typename Pdu>
qsizetype pduSize(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return -1;
    const quint8 function = frameByte(bytes, 0);
    if (function & QModbusPdu::ExceptionByte)
        return 2;
    const int dataSize = Pdu::calculateDataSize(pduFrom<Pdu>(bytes));
    return dataSize < 0 ? -1 : 1 + dataSize;
}

// An RTU frame at the start of bytes: unit, protocol unit, CRC.
template <typename Pdu, typename Scan>
Scan scanRtu(QByteArrayView bytes)
{
    Scan scan;
    if (bytes.size() < 2)
        return scan;
    const quint8 function = frameByte(bytes, 1);
    if (function == 0 || (function & 0x7F) == 0) {
        scan.kind = FrameScan::Kind::Malformed;
        return scan;
    }
    const qsizetype size = pduSize<Pdu>(bytes.sliced(1));
    // A size of -1 makes 2 here and goes on to the next check. A reply with one register has size
    // 4 (function, count, two data bytes), so its frame is 7 bytes.
    if (size + RtuOverhead > MaxRtuFrame) {
        scan.kind = FrameScan::Kind::Malformed;
        return scan;
    }
    if (size < 0) {
        // The length needs more bytes; a frame's worth without one is garbage.
        if (bytes.size() >= MaxRtuFrame)
            scan.kind = FrameScan::Kind::Malformed;
        return scan;
    }
    const qsizetype length = size + RtuOverhead;
    if (bytes.size() < length)
        return scan;
    // Low byte first, unlike the big-endian words of the MBAP header. The length is stored before
    // the comparison, so a BadCrc result still tells how many bytes the frame spans.
    const quint16 crc = quint16(frameByte(bytes, length - 2) | (frameByte(bytes, length - 1) << 8));
    scan.length = length;
    if (crc != modbusCrc16(bytes.first(length - 2))) {
        scan.kind = FrameScan::Kind::BadCrc;
        return scan;
    }
    scan.kind = FrameScan::Kind::Frame;
    scan.unit = frameByte(bytes, 0);
    scan.pdu = pduFrom<Pdu>(bytes.sliced(1, size));
    return scan;
}

// An MBAP frame at the start of bytes; transactionId is left to the caller to check.
template <typename Pdu, typename Scan>
Scan scanMbap(QByteArrayView bytes, quint16* transactionId)
{
    Scan scan;
    if (bytes.size() < MbapHeaderSize)
        return scan;
    const quint16 protocol = wordAt(bytes, 2);
    const quint16 length = wordAt(bytes, 4); // unit and protocol unit
    // The length counts the unit too: at least unit and function, at most 1 + 253. For the 5-byte
    // presence request it is 6, and with the six bytes before the unit the total is 12.
    if (protocol != 0 || length < 2 || length > MaxPduSize + 1) {
        scan.kind = FrameScan::Kind::Malformed;
        return scan;
    }
    const qsizetype total = 6 + length;
    if (bytes.size() < total)
        return scan;
    const QByteArrayView pdu = bytes.sliced(MbapHeaderSize, length - 1);
    const qsizetype size = pduSize<Pdu>(pdu);
    // The header's length must agree with what the function's own rules say.
    if (size != pdu.size() && !(frameByte(pdu, 0) & QModbusPdu::ExceptionByte && pdu.size() == 2)) {
        scan.kind = FrameScan::Kind::Malformed;
        scan.length = total;
        return scan;
    }
    *transactionId = wordAt(bytes, 0);
    scan.kind = FrameScan::Kind::Frame;
    scan.length = total;
    scan.unit = frameByte(bytes, 6);
    scan.pdu = pduFrom<Pdu>(pdu);
    return scan;
}

} // namespace

QString framingName(Framing framing)
{
    return framing == Framing::Tcp ? QStringLiteral("tcp") : QStringLiteral("rtu");
}

quint16 modbusCrc16(QByteArrayView bytes)
{
    // Bits go in lowest first, hence the right shift and the mirrored polynomial 0xA001.
    quint16 crc = 0xFFFF;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

QByteArray pduBytes(const QModbusPdu& pdu)
{
    QByteArray bytes;
    // functionCode() comes without the exception bit, so it is put back here: an exception to
    // function 0x03 goes out as 0x83.
    bytes.append(char(pdu.functionCode() | (pdu.isException() ? QModbusPdu::ExceptionByte : 0)));
    bytes.append(pdu.data());
    return bytes;
}

QByteArray mbapFrame(quint16 transactionId, quint8 unit, const QModbusPdu& pdu)
{
    const QByteArray body = pduBytes(pdu);
    QByteArray frame;
    appendWord(frame, transactionId);
    appendWord(frame, 0);
    appendWord(frame, quint16(body.size() + 1));
    frame.append(char(unit));
    frame.append(body);
    return frame;
}

QByteArray rtuFrame(quint8 unit, const QModbusPdu& pdu)
{
    QByteArray frame;
    frame.append(char(unit));
    frame.append(pduBytes(pdu));
    // The CRC covers everything before it and goes out low byte first: 01 03 00 00 00 01 gives
    // 0x0A84, sent as 84 0A.
    const quint16 crc = modbusCrc16(frame);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

QByteArray frameFor(Framing framing, quint16 transactionId, quint8 unit, const QModbusPdu& pdu)
{
    return framing == Framing::Tcp ? mbapFrame(transactionId, unit, pdu) : rtuFrame(unit, pdu);
}

QModbusRequest presenceRequest()
{
    // One register at address 0. The device need not have it: classifyReply takes a refusal such
    // as IllegalDataAddress as presence too.
    return QModbusRequest(QModbusPdu::ReadHoldingRegisters, quint16(0), quint16(1));
}

QModbusRequest identificationRequest()
{
    return QModbusRequest(QModbusPdu::EncapsulatedInterfaceTransport, quint8(0x0E),
                          quint8(QModbusDeviceIdentification::BasicReadDeviceIdCode),
                          quint8(QModbusDeviceIdentification::VendorNameObjectId));
}

FrameScan scanTcpReply(QByteArrayView bytes, quint16 transactionId)
{
    quint16 received = 0;
    FrameScan scan = scanMbap<QModbusResponse, FrameScan>(bytes, &received);
    // A whole frame with another transaction id, such as a late reply to an earlier request,
    // becomes Skip but keeps its length, so that it can be stepped over.
    if (scan.kind == FrameScan::Kind::Frame && received != transactionId)
        scan.kind = FrameScan::Kind::Skip;
    return scan;
}

// An empty ownRequest turns off both the echo test and the function test.
FrameScan scanRtuReply(QByteArrayView bytes, QByteArrayView ownRequest)
{
    // The echo: our request coming straight back, before any reply.
    if (!ownRequest.isEmpty()) {
        // While the bytes match the start of the request they may still be its echo, so nothing is
        // decided. After asking 01 03 00 00 00 01, a reply begins 01 03 as well; its third byte,
        // the count 02, tells them apart.
        const qsizetype common = std::min(bytes.size(), ownRequest.size());
        if (bytes.first(common) == ownRequest.first(common)) {
            FrameScan scan;
            if (common == ownRequest.size()) {
                scan.kind = FrameScan::Kind::Skip;
                scan.length = common;
            }
            return scan;
        }
    }
    // A reply carries the function that was asked, with or without the exception bit.
    if (bytes.size() >= 2 && ownRequest.size() >= 2 && (frameByte(bytes, 1) & 0x7F) != frameByte(ownRequest, 1)) {
        FrameScan scan;
        scan.kind = FrameScan::Kind::Malformed;
        return scan;
    }
    return scanRtu<QModbusResponse, FrameScan>(bytes);
}

RequestScan scanTcpRequest(QByteArrayView bytes)
{
    quint16 transactionId = 0;
    RequestScan scan = scanMbap<QModbusRequest, RequestScan>(bytes, &transactionId);
    scan.transactionId = transactionId;
    return scan;
}

RequestScan scanRtuRequest(QByteArrayView bytes)
{
    return scanRtu<QModbusRequest, RequestScan>(bytes);
}

QByteArray responseFrame(Framing framing, quint16 transactionId, quint8 unit, const QModbusResponse& pdu)
{
    return frameFor(framing, transactionId, unit, pdu);
}

UnitVerdict classifyReply(quint8 askedUnit, QModbusPdu::FunctionCode asked, quint8 unit, const QModbusResponse& pdu)
{
    // functionCode() leaves out the exception bit, so an exception to the asked function gets past
    // this test and is judged by its code below.
    if (unit != askedUnit || pdu.functionCode() != asked)
        return UnitVerdict::NotPresent;
    if (!pdu.isException())
        return UnitVerdict::Present;
    switch (pdu.exceptionCode()) {
    case QModbusPdu::IllegalFunction:
    case QModbusPdu::IllegalDataAddress:
    case QModbusPdu::IllegalDataValue:
    case QModbusPdu::ServerDeviceFailure:
        return UnitVerdict::Present;
    // Here a gateway answered in place of the unit, which stayed silent.
    case QModbusPdu::GatewayTargetDeviceFailedToRespond:
        return UnitVerdict::Absent;
    case QModbusPdu::GatewayPathUnavailable:
    case QModbusPdu::ServerDeviceBusy:
        return UnitVerdict::GatewayBusy;
    default:
        return UnitVerdict::NotPresent;
    }
}

} // namespace ostrik

namespace ostrik {

// Reads baud, data bits, parity and stop bits, separated by commas. A missing or unusable number
// falls back to 9600, 8 or 1, and a missing parity field means none. Dots in the baud rate are
// dropped, so 9.600 reads as 9600.
int interFrameGapMicros(const QString& serialParams)
{
    const QStringList fields = serialParams.split(u',');
    bool ok = false;
    int baud = fields.value(0).remove(u'.').toInt(&ok);
    if (!ok || baud <= 0)
        baud = 9600;
    if (baud >= 19200)
        return 1750;
    int dataBits = fields.value(1).toInt(&ok);
    if (!ok || dataBits < 5 || dataBits > 8)
        dataBits = 8;
    const bool parity = fields.size() > 2 && fields.value(2).trimmed() != QLatin1String("N");
    int stopBits = fields.value(3).toInt(&ok);
    if (!ok || stopBits < 1 || stopBits > 2)
        stopBits = 1;
    const int bitsPerCharacter = 1 + dataBits + (parity ? 1 : 0) + stopBits;
    // The time of 3.5 characters, rounded to whole microseconds. For 9600,8,N,1 a character is 10
    // bits with its start bit, which gives 3645.83 and so 3646; a parity bit makes it 4010.
    return int((3.5 * bitsPerCharacter * 1'000'000.0) / baud + 0.5);
}

} // namespace ostrik
