#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QModbusPdu>

#include <optional>

// The frames that carry MODBUS protocol units over a converter's TCP port: the MBAP
// header of MODBUS TCP, and the serial line's RTU frame (unit number, protocol unit,
// CRC-16) as a transparent converter passes it through. The protocol units themselves
// are Qt Serial Bus's. Pure functions: no sockets.
namespace ostrik {

enum class Framing { Tcp, Rtu };

QString framingName(Framing framing); // "tcp", "rtu"

// CRC-16 of the RTU frame (polynomial 0xA001 reflected, start 0xFFFF); the frame
// carries its low byte first.
quint16 modbusCrc16(QByteArrayView bytes);

// Function code and data, as they travel inside either frame.
QByteArray pduBytes(const QModbusPdu& pdu);

QByteArray mbapFrame(quint16 transactionId, quint8 unit, const QModbusPdu& pdu);
QByteArray rtuFrame(quint8 unit, const QModbusPdu& pdu);
QByteArray frameFor(Framing framing, quint16 transactionId, quint8 unit, const QModbusPdu& pdu);

// Read Holding Registers, register 0, count 1: what a device of any make answers to,
// or refuses with an exception that still shows it is there.
QModbusRequest presenceRequest();
// Read Device Identification, basic objects (vendor, product code, revision).
QModbusRequest identificationRequest();

// One frame found at the start of the received bytes.
struct FrameScan
{
    enum class Kind {
        Incomplete, // more bytes are needed to tell
        Frame,      // a whole frame, length bytes, unit and pdu set
        Skip,       // length bytes to drop and read on: our own request echoed, or
                    // a reply that answers an earlier transaction
        Malformed,  // no frame can start here: the rest is garbage
        BadCrc,     // an RTU frame of the right length whose CRC does not match
    };
    Kind kind = Kind::Incomplete;
    qsizetype length = 0;
    quint8 unit = 0;
    QModbusResponse pdu;
};

// A reply as the peer of a request with that transaction id would send it.
FrameScan scanTcpReply(QByteArrayView bytes, quint16 transactionId);
// A reply to the request frame ownRequest (unit, function, CRC); the echo of that frame,
// as some converters send it back, is skipped.
FrameScan scanRtuReply(QByteArrayView bytes, QByteArrayView ownRequest);

// A request as a server reads it (the simulator's side); transactionId set for TCP.
struct RequestScan
{
    FrameScan::Kind kind = FrameScan::Kind::Incomplete;
    qsizetype length = 0;
    quint8 unit = 0;
    quint16 transactionId = 0;
    QModbusRequest pdu;
};
RequestScan scanTcpRequest(QByteArrayView bytes);
RequestScan scanRtuRequest(QByteArrayView bytes);
QByteArray responseFrame(Framing framing, quint16 transactionId, quint8 unit, const QModbusResponse& pdu);

// What one reply from the line says about the number that was asked.
enum class UnitVerdict {
    Present,     // a normal reply, or exception 1-4: a device that refused the register
    Absent,      // nothing came in time, or a gateway's 0x0B (target failed to respond)
    GatewayBusy, // a gateway's 0x0A (path unavailable) or 6 (busy): worth one retry
    NotPresent,  // another number answered, a bad CRC, garbage, an unexpected exception
};

UnitVerdict classifyReply(quint8 askedUnit, QModbusPdu::FunctionCode asked, quint8 unit, const QModbusResponse& pdu);

} // namespace ostrik

namespace ostrik {

// The quiet time between frames on the serial line behind the converter: 3.5 character
// times at its speed, read from serial parameters such as "19.200,8,E,1" (9600 baud
// 8N1 when the text says nothing usable); from 19200 baud on, the fixed 1750 us.
int interFrameGapMicros(const QString& serialParams);

} // namespace ostrik
