// Any bytes a converter's MODBUS port may send, and any text typed as MODBUS numbers:
// the frame scanners never fail, cut a frame only within the bytes they were given,
// and a frame they accept is exactly the frame its unit and protocol unit make again;
// a number list reads back from the ranges text it is written as.

#include "FuzzCheck.h"
#include "ModbusFrames.h"
#include "UnitList.h"

#include <QString>

using namespace ostrik;
using namespace ostrik::fuzz;

namespace {

void checkLength(const FrameScan::Kind kind, qsizetype length, qsizetype size)
{
    if (kind == FrameScan::Kind::Incomplete)
        FUZZ_CHECK(length == 0, QStringLiteral("incomplete with length %1").arg(length));
    else
        FUZZ_CHECK(length >= 0 && length <= size, QStringLiteral("length %1 of %2").arg(length).arg(size));
}

void checkReplies(QByteArrayView bytes)
{
    const FrameScan tcp = scanTcpReply(bytes, 0x0102);
    checkLength(tcp.kind, tcp.length, bytes.size());
    if (tcp.kind == FrameScan::Kind::Frame) {
        FUZZ_CHECK(mbapFrame(0x0102, tcp.unit, tcp.pdu) == bytes.first(tcp.length).toByteArray(),
                   QStringLiteral("MBAP frame of %1 bytes").arg(tcp.length));
        classifyReply(tcp.unit, QModbusPdu::ReadHoldingRegisters, tcp.unit, tcp.pdu);
    }
    for (const QByteArray& own : {rtuFrame(1, presenceRequest()), rtuFrame(1, identificationRequest())}) {
        const FrameScan rtu = scanRtuReply(bytes, own);
        checkLength(rtu.kind, rtu.length, bytes.size());
        if (rtu.kind == FrameScan::Kind::Frame)
            FUZZ_CHECK(rtuFrame(rtu.unit, rtu.pdu) == bytes.first(rtu.length).toByteArray(),
                       QStringLiteral("RTU frame of %1 bytes").arg(rtu.length));
        if (rtu.kind == FrameScan::Kind::Skip)
            FUZZ_CHECK(bytes.first(rtu.length) == QByteArrayView(own), QStringLiteral("a skip that is no echo"));
    }
}

void checkRequests(QByteArrayView bytes)
{
    const RequestScan tcp = scanTcpRequest(bytes);
    checkLength(tcp.kind, tcp.length, bytes.size());
    if (tcp.kind == FrameScan::Kind::Frame)
        FUZZ_CHECK(mbapFrame(tcp.transactionId, tcp.unit, tcp.pdu) == bytes.first(tcp.length).toByteArray(),
                   QStringLiteral("MBAP request of %1 bytes").arg(tcp.length));
    const RequestScan rtu = scanRtuRequest(bytes);
    checkLength(rtu.kind, rtu.length, bytes.size());
    if (rtu.kind == FrameScan::Kind::Frame)
        FUZZ_CHECK(rtuFrame(rtu.unit, rtu.pdu) == bytes.first(rtu.length).toByteArray(),
                   QStringLiteral("RTU request of %1 bytes").arg(rtu.length));
}

void checkUnitText(const QString& text)
{
    const auto units = parseUnitList(text);
    FUZZ_CHECK(interFrameGapMicros(text) > 0, text);
    if (!units)
        return;
    FUZZ_CHECK(!units->isEmpty(), text);
    for (qsizetype i = 0; i < units->size(); ++i) {
        FUZZ_CHECK(units->at(i) >= 1 && units->at(i) <= 255, text);
        FUZZ_CHECK(i == 0 || units->at(i - 1) < units->at(i), text);
    }
    const QString ranges = unitRangesText(*units);
    FUZZ_CHECK(parseUnitList(ranges) == units, ranges);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes = inputBytes(data, size);
    checkReplies(bytes);
    checkRequests(bytes);
    if (size <= 64)
        checkUnitText(QString::fromLatin1(bytes));
    return 0;
}
