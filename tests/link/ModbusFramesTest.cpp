/*
 * Checks, with no socket or serial line, how MODBUS frames are built and cut apart, how a reply is
 * judged for the number asked, and how unit lists, quiet times and probe findings turn into text
 * and back. Test functions come in pairs: the one ending in _data fills a table, and its partner
 * runs once per row, fetching columns by name. Enums travel through the tables as int and are cast
 * where used. Expected frames are mostly written out as hex, while the scanning tests feed in
 * frames from mbapFrame and rtuFrame, so a fault in those builders can show up in several tests at
 * once.
 */
#include "ModbusFrames.h"
#include "AnalyzerProbe.h"
#include "AnalyzerSearch.h"
#include "FoundAnalyzers.h"
#include "UnitList.h"

#include <QModbusDeviceIdentification>
#include <QTest>

using namespace ostrik;

namespace {

// Bars and blanks only group the bytes for the reader: fromHex skips what is not a hex digit, so
// "00 06 | 07" gives the three bytes 00 06 07. A mistyped digit would therefore be dropped
// silently, not reported.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace('|', ' '));
}

// Its protocol unit is four bytes, 03 02 12 34: function, byte count 2, one register with the high
// byte first. The lengths expected below rest on that: 7 + 4 = 11 with the MBAP header, 1 + 4 + 2
// = 7 in RTU.
QModbusResponse registerReply()
{
    return QModbusResponse(QModbusPdu::ReadHoldingRegisters, quint8(2), quint16(0x1234));
}

// Two bytes on the wire: the function with its high bit set, 83, then the code. The function stays
// ReadHoldingRegisters, so the reply belongs to the presence request.
QModbusResponse exceptionReply(QModbusPdu::ExceptionCode code)
{
    return QModbusExceptionResponse(QModbusPdu::ReadHoldingRegisters, code);
}

} // namespace

// Qt Test finds the slots by name through the meta-object, so a _data slot must keep exactly its
// test's name plus the suffix; otherwise the test runs without rows and its QFETCH fails.
class ModbusFramesTest : public QObject
{
    Q_OBJECT

private slots:
    void crcMatchesTheProtocolExamples_data();
    void crcMatchesTheProtocolExamples();
    void framesCarryQtProtocolUnits_data();
    void framesCarryQtProtocolUnits();
    void tcpRepliesAreCutAtTheirLength_data();
    void tcpRepliesAreCutAtTheirLength();
    void rtuRepliesAreCutAtTheirLength_data();
    void rtuRepliesAreCutAtTheirLength();
    void repliesAreClassifiedForTheNumberAsked_data();
    void repliesAreClassifiedForTheNumberAsked();
    void requestsAreReadAsAServerReadsThem_data();
    void requestsAreReadAsAServerReadsThem();
    void identificationRepliesDecode();
    void unitListsParse_data();
    void unitListsParse();
    void unitRangesAreWrittenShort_data();
    void unitRangesAreWrittenShort();
    void quietTimeFollowsTheSerialSpeed_data();
    void quietTimeFollowsTheSerialSpeed();
    void findingsReadAsTheWindowShowsThem_data();
    void findingsReadAsTheWindowShowsThem();
    void theFramingMostLinesSpokeIsAskedFirst_data();
    void theFramingMostLinesSpokeIsAskedFirst();
};

// The CRC bytes stand as they go over the line, low byte first: 84 0A is the number 0x0A84.
void ModbusFramesTest::crcMatchesTheProtocolExamples_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("crcBytes");
    QTest::newRow("unit 1, read register 0") << hex("01 03 00 00 00 01") << hex("84 0A");
    QTest::newRow("unit 17, read 3 registers from 107") << hex("11 03 00 6B 00 03") << hex("76 87");
}

void ModbusFramesTest::crcMatchesTheProtocolExamples()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, crcBytes);
    const quint16 crc = modbusCrc16(frame);
    // The number is split by hand, so that a swapped byte order in rtuFrame cannot hide behind a
    // correct CRC value.
    const char lowFirst[] = {char(crc & 0xFF), char(crc >> 8)};
    QCOMPARE(QByteArray(lowFirst, 2), crcBytes);
    // The example is taken apart again, byte 0 as the unit, byte 1 as the function and the rest as
    // data, and rtuFrame must put the same bytes together with the CRC at the end.
    const QModbusRequest pdu(QModbusPdu::FunctionCode(frame[1]), frame.mid(2));
    QCOMPARE(rtuFrame(quint8(frame[0]), pdu), frame + crcBytes);
}

// The MBAP length field counts the unit byte and the protocol unit, not the six bytes before them.
// The presence request has 5 bytes, so 00 06; the identification request 4, so 00 05; the
// exception 2, so 00 03.
void ModbusFramesTest::framesCarryQtProtocolUnits_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("presence request, MBAP")
        << mbapFrame(0x0102, 7, presenceRequest()) << hex("01 02 | 00 00 | 00 06 | 07 | 03 00 00 00 01");
    QTest::newRow("presence request, RTU") << rtuFrame(1, presenceRequest()) << hex("01 03 00 00 00 01 84 0A");
    QTest::newRow("identification request, MBAP")
        << mbapFrame(5, 2, identificationRequest()) << hex("00 05 | 00 00 | 00 05 | 02 | 2B 0E 01 00");
    // Qt's functionCode() leaves out the exception bit, so a frame built from it alone would carry
    // 03 and look like an ordinary reply. The expected 83 guards against that.
    QTest::newRow("exception reply keeps its high bit")
        << mbapFrame(9, 3, exceptionReply(QModbusPdu::GatewayTargetDeviceFailedToRespond))
        << hex("00 09 | 00 00 | 00 03 | 03 | 83 0B");
}

void ModbusFramesTest::framesCarryQtProtocolUnits()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    // Compared as spaced hex, so that a failure prints readable bytes.
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
}

// The length column is what the scan reports for the bytes at the front of the buffer: 11 for a
// whole reply even when more follows, 0 while it is incomplete. The unit column counts only in
// rows that expect a Frame; elsewhere it is a filler.
void ModbusFramesTest::tcpRepliesAreCutAtTheirLength_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("unit");
    const QByteArray reply = mbapFrame(4, 9, registerReply());
    QTest::newRow("whole reply") << reply << int(FrameScan::Kind::Frame) << 11 << 9;
    QTest::newRow("reply and the start of another") << reply + hex("00 05") << int(FrameScan::Kind::Frame) << 11 << 9;
    QTest::newRow("header only") << reply.left(7) << int(FrameScan::Kind::Incomplete) << 0 << 0;
    QTest::newRow("one byte short") << reply.chopped(1) << int(FrameScan::Kind::Incomplete) << 0 << 0;
    // A late answer to transaction 3 is well formed but not the one awaited. Skip still gives its
    // 11 bytes, so that a reader can step over it to what follows.
    QTest::newRow("an earlier transaction")
        << mbapFrame(3, 9, registerReply()) << int(FrameScan::Kind::Skip) << 11 << 0;
    QTest::newRow("protocol not MODBUS") << hex("00 04 00 01 00 05 09 03 02 12 34") << int(FrameScan::Kind::Malformed)
                                         << 0 << 0;
    // Taken as a header, these bytes have protocol 0 and length 1, which leaves room for a unit
    // but for no function code. Malformed, not Incomplete: waiting for more bytes would not help.
    QTest::newRow("RTU bytes read as MBAP")
        << hex("01 03 00 00 00 01 84 0A") << int(FrameScan::Kind::Malformed) << 0 << 0;
    // The header announces 6 bytes after the length field, but unit, function, byte count and two
    // data bytes make 5. The frame's extent is still known from the header, 6 + 6 = 12, and is
    // reported although the frame is refused.
    QTest::newRow("length disagrees with byte count")
        << hex("00 04 00 00 00 06 09 03 02 12 34 00") << int(FrameScan::Kind::Malformed) << 12 << 0;
}

void ModbusFramesTest::tcpRepliesAreCutAtTheirLength()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, kind);
    QFETCH(int, length);
    QFETCH(int, unit);
    // Transaction 4 is the one awaited; the rows number their frames to match it or, for the
    // earlier one, to miss it.
    const FrameScan scan = scanTcpReply(bytes, 4);
    QCOMPARE(int(scan.kind), kind);
    QCOMPARE(int(scan.length), length);
    if (scan.kind == FrameScan::Kind::Frame) {
        QCOMPARE(int(scan.unit), unit);
        QCOMPARE(pduBytes(scan.pdu), pduBytes(registerReply()));
    }
}

// RTU has no length field, so the end of a reply must follow from its function and byte count. The
// reply here is 01 03 02 12 34 and two CRC bytes, 7 in all.
void ModbusFramesTest::rtuRepliesAreCutAtTheirLength_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("length");
    const QByteArray reply = rtuFrame(1, registerReply());
    QByteArray badCrc = reply;
    // One flipped bit in the last byte spoils the CRC and leaves the length alone, so the row must
    // give BadCrc with 7, not Incomplete.
    badCrc[badCrc.size() - 1] = char(badCrc.back() ^ 0x01);
    QTest::newRow("whole reply") << reply << int(FrameScan::Kind::Frame) << 7;
    QTest::newRow("reply with bytes after it") << reply + hex("FF") << int(FrameScan::Kind::Frame) << 7;
    QTest::newRow("no byte count yet") << reply.left(2) << int(FrameScan::Kind::Incomplete) << 0;
    QTest::newRow("CRC not yet in") << reply.chopped(1) << int(FrameScan::Kind::Incomplete) << 0;
    QTest::newRow("bad CRC") << badCrc << int(FrameScan::Kind::BadCrc) << 7;
    // An exception has no byte count: unit, 83, code and CRC make 5 bytes. Its third byte, 02, is
    // the exception code and must not be taken for a count, which would make the scan wait for 7.
    QTest::newRow("exception reply") << rtuFrame(1, exceptionReply(QModbusPdu::IllegalDataAddress))
                                     << int(FrameScan::Kind::Frame) << 5;
    // Some serial lines send our own bytes back. The echo has the function that was asked, so it
    // is told from a reply by comparing it with the request, and its 8 bytes are skipped.
    QTest::newRow("echo of our request") << rtuFrame(1, presenceRequest()) << int(FrameScan::Kind::Skip) << 8;
    // The first five bytes are 01 03 00 00 00. Read as a reply, byte count 0 would make them a
    // full frame already; as they match the start of the request, the scan has to wait for the
    // rest.
    QTest::newRow("part of the echo") << rtuFrame(1, presenceRequest()).left(5) << int(FrameScan::Kind::Incomplete)
                                      << 0;
    QTest::newRow("another function") << hex("01 04 02 00 00 B9 30") << int(FrameScan::Kind::Malformed) << 0;
    // The MBAP frame begins 00 01, which in RTU is unit 0 and function 01, not the function asked.
    QTest::newRow("MBAP bytes read as RTU") << mbapFrame(1, 1, registerReply()) << int(FrameScan::Kind::Malformed) << 0;
}

void ModbusFramesTest::rtuRepliesAreCutAtTheirLength()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, kind);
    QFETCH(int, length);
    // The second argument is the request as sent. It gives the scan the echo to recognise and the
    // function a reply must carry.
    const FrameScan scan = scanRtuReply(bytes, rtuFrame(1, presenceRequest()));
    QCOMPARE(int(scan.kind), kind);
    QCOMPARE(int(scan.length), length);
}

// The number asked is 5 in every row; the unit column is the number the reply came from. An
// exception can still prove that a device is there, since something at that number had to refuse
// the request.
void ModbusFramesTest::repliesAreClassifiedForTheNumberAsked_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<QModbusResponse>("pdu");
    QTest::addColumn<int>("verdict");
    QTest::newRow("register value") << 5 << registerReply() << int(UnitVerdict::Present);
    QTest::newRow("illegal function") << 5 << exceptionReply(QModbusPdu::IllegalFunction) << int(UnitVerdict::Present);
    QTest::newRow("illegal address") << 5 << exceptionReply(QModbusPdu::IllegalDataAddress)
                                     << int(UnitVerdict::Present);
    QTest::newRow("illegal value") << 5 << exceptionReply(QModbusPdu::IllegalDataValue) << int(UnitVerdict::Present);
    QTest::newRow("device failure") << 5 << exceptionReply(QModbusPdu::ServerDeviceFailure)
                                    << int(UnitVerdict::Present);
    // Here the gateway speaks for the silent device: the target did not respond, so the number
    // counts as Absent. The next two rows say only that it could not be asked just now, and so
    // give GatewayBusy.
    QTest::newRow("gateway: target failed to respond")
        << 5 << exceptionReply(QModbusPdu::GatewayTargetDeviceFailedToRespond) << int(UnitVerdict::Absent);
    QTest::newRow("gateway: path unavailable")
        << 5 << exceptionReply(QModbusPdu::GatewayPathUnavailable) << int(UnitVerdict::GatewayBusy);
    QTest::newRow("busy") << 5 << exceptionReply(QModbusPdu::ServerDeviceBusy) << int(UnitVerdict::GatewayBusy);
    // This exception is not among those accepted as a sign of life for the request, so it gives
    // NotPresent although the unit and the function match.
    QTest::newRow("memory parity") << 5 << exceptionReply(QModbusPdu::MemoryParityError)
                                   << int(UnitVerdict::NotPresent);
    // A register value would mean Present, but it came from 6 while 5 was asked, so the unit is
    // checked as well as the content.
    QTest::newRow("another number") << 6 << registerReply() << int(UnitVerdict::NotPresent);
    QTest::newRow("another function") << 5 << QModbusResponse(QModbusPdu::ReadInputRegisters, quint8(2), quint16(1))
                                      << int(UnitVerdict::NotPresent);
}

void ModbusFramesTest::repliesAreClassifiedForTheNumberAsked()
{
    QFETCH(int, unit);
    QFETCH(QModbusResponse, pdu);
    QFETCH(int, verdict);
    QCOMPARE(int(classifyReply(5, QModbusPdu::ReadHoldingRegisters, quint8(unit), pdu)), verdict);
}

// The same frames seen from the answering side, where no transaction or earlier request is known
// to compare with. Either framing must refuse the other's bytes.
void ModbusFramesTest::requestsAreReadAsAServerReadsThem_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("unit");
    QTest::newRow("MBAP presence") << true << mbapFrame(7, 12, presenceRequest()) << int(FrameScan::Kind::Frame) << 12;
    QTest::newRow("MBAP identification") << true << mbapFrame(7, 3, identificationRequest())
                                         << int(FrameScan::Kind::Frame) << 3;
    QTest::newRow("RTU presence") << false << rtuFrame(200, presenceRequest()) << int(FrameScan::Kind::Frame) << 200;
    QTest::newRow("RTU identification") << false << rtuFrame(3, identificationRequest()) << int(FrameScan::Kind::Frame)
                                        << 3;
    QTest::newRow("RTU read as MBAP") << true << rtuFrame(1, presenceRequest()) << int(FrameScan::Kind::Malformed) << 0;
    // Unlike a reply, a request may carry any function a server could be asked. The MBAP header
    // reads as unit 0, function 01, which has a valid shape, so it is the CRC that gives it away.
    QTest::newRow("MBAP read as RTU") << false << mbapFrame(1, 1, presenceRequest()) << int(FrameScan::Kind::BadCrc)
                                      << 0;
}

void ModbusFramesTest::requestsAreReadAsAServerReadsThem()
{
    QFETCH(bool, tcp);
    QFETCH(QByteArray, bytes);
    QFETCH(int, kind);
    QFETCH(int, unit);
    const RequestScan scan = tcp ? scanTcpRequest(bytes) : scanRtuRequest(bytes);
    QCOMPARE(int(scan.kind), kind);
    if (scan.kind == FrameScan::Kind::Frame) {
        QCOMPARE(int(scan.unit), unit);
        // Each accepted row holds exactly one request, so the scan must use up the whole buffer.
        QCOMPARE(scan.length, bytes.size());
        QVERIFY(pduBytes(scan.pdu) == pduBytes(presenceRequest())
                || pduBytes(scan.pdu) == pduBytes(identificationRequest()));
    }
}

// An identification reply has no overall byte count: its end is found by walking the objects, each
// an id, a length and its text. The data is 6 + 6 + 6 + 5 = 23 bytes, and with unit, function and
// CRC the frame has 27.
void ModbusFramesTest::identificationRepliesDecode()
{
    // MEI 0E, basic, conformity 01, no more, next 00, 3 objects: "ACME", "PM-5", "1.2".
    const QByteArray data = hex("0E 01 01 00 00 03 | 00 04 41 43 4D 45 | 01 04 50 4D 2D 35 | 02 03 31 2E 32");
    const QByteArray framed = rtuFrame(1, QModbusResponse(QModbusPdu::EncapsulatedInterfaceTransport, data));
    const QByteArray ownRequest = rtuFrame(1, identificationRequest());
    // Three bytes less takes away the CRC and the last character of "1.2", so the scan runs out
    // inside the third object and must ask for more rather than report a bad CRC.
    QCOMPARE(int(scanRtuReply(framed.chopped(3), ownRequest).kind), int(FrameScan::Kind::Incomplete));
    // The two bytes after the frame look like the start of another reply and must not be counted
    // into this one.
    const FrameScan whole = scanRtuReply(framed + hex("01 03"), ownRequest);
    QCOMPARE(int(whole.kind), int(FrameScan::Kind::Frame));
    QCOMPARE(whole.length, framed.size());
    QCOMPARE(int(whole.pdu.functionCode()), int(QModbusPdu::EncapsulatedInterfaceTransport));
    // Qt's decoder expects the data without the function code, beginning at the MEI type 0E.
    const auto identity = QModbusDeviceIdentification::fromByteArray(whole.pdu.data());
    QVERIFY(identity.isValid());
    QCOMPARE(identity.value(QModbusDeviceIdentification::VendorNameObjectId), QByteArray("ACME"));
    QCOMPARE(identity.value(QModbusDeviceIdentification::MajorMinorRevisionObjectId), QByteArray("1.2"));
}

// A valid list comes back sorted and without repeats: " 9 , 2-3, 3 " gives 2, 3, 9. One bad item
// rejects the whole text, so "0-3" does not fall back to 1-3, and the limits are 1 and 255, both
// included at the top of the range.
void ModbusFramesTest::unitListsParse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("units");
    QTest::addColumn<bool>("valid");
    QTest::newRow("one range") << "1-4" << QList<int>{1, 2, 3, 4} << true;
    QTest::newRow("range and number") << "1-3,100" << QList<int>{1, 2, 3, 100} << true;
    QTest::newRow("blanks, overlap, disorder") << " 9 , 2-3, 3 " << QList<int>{2, 3, 9} << true;
    QTest::newRow("highest number") << "255" << QList<int>{255} << true;
    QTest::newRow("zero is never asked") << "0-3" << QList<int>{} << false;
    QTest::newRow("beyond 255") << "250-256" << QList<int>{} << false;
    QTest::newRow("backwards") << "9-2" << QList<int>{} << false;
    QTest::newRow("empty") << "" << QList<int>{} << false;
    QTest::newRow("empty item") << "1,,2" << QList<int>{} << false;
    QTest::newRow("not a number") << "a-3" << QList<int>{} << false;
    QTest::newRow("two dashes") << "1-2-3" << QList<int>{} << false;
}

void ModbusFramesTest::unitListsParse()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, units);
    QFETCH(bool, valid);
    QString error;
    // A rejected list must also leave a message behind; its wording is not fixed here.
    const auto parsed = parseUnitList(text, &error);
    QCOMPARE(parsed.has_value(), valid);
    if (valid)
        QCOMPARE(*parsed, units);
    else
        QVERIFY(!error.isEmpty());
}

// A dash needs at least three numbers in a row, so 4 and 5 stay "4, 5". The input may be in any
// order and hold repeats: 9, 7, 9, 8, 20 is written "7-9, 20".
void ModbusFramesTest::unitRangesAreWrittenShort_data()
{
    QTest::addColumn<QList<int>>("units");
    QTest::addColumn<QString>("text");
    QTest::newRow("run and single") << QList<int>{1, 2, 3, 7} << "1-3, 7";
    QTest::newRow("two neighbours") << QList<int>{4, 5} << "4, 5";
    QTest::newRow("unsorted with repeats") << QList<int>{9, 7, 9, 8, 20} << "7-9, 20";
    QTest::newRow("one") << QList<int>{247} << "247";
    QTest::newRow("none") << QList<int>{} << "";
}

void ModbusFramesTest::unitRangesAreWrittenShort()
{
    QFETCH(QList<int>, units);
    QFETCH(QString, text);
    QCOMPARE(unitRangesText(units), text);
}

// The quiet time is 3.5 characters, rounded to the nearest microsecond. 8N1 has 10 bits with the
// start bit: 35 / 9600 s = 3645.8, so 3646. 8E1 and 8N2 have 11: 38.5 / 9600 s = 4010.4, so 4010,
// and 38.5 / 2400 s = 16041.7, so 16042. The dot in "9.600" separates thousands and is no decimal
// point.
void ModbusFramesTest::quietTimeFollowsTheSerialSpeed_data()
{
    QTest::addColumn<QString>("params");
    QTest::addColumn<int>("micros");
    QTest::newRow("9600 8N1") << "9.600,8,N,1" << 3646;
    QTest::newRow("9600 8E1") << "9.600,8,E,1" << 4010;
    QTest::newRow("2400 8N2") << "2.400,8,N,2" << 16042;
    // Calculated, 115200 would give about 304 microseconds; at high speeds the fixed 1750 applies
    // instead.
    QTest::newRow("19200 and faster: fixed") << "115.200,8,N,1" << 1750;
    // Text that cannot be read must not give a zero or failing gap; it counts as 9600 8N1. The
    // digits in "bps12" must not be taken for a speed.
    QTest::newRow("unknown: 9600") << "Err bps12" << 3646;
    QTest::newRow("empty: 9600") << "" << 3646;
}

void ModbusFramesTest::quietTimeFollowsTheSerialSpeed()
{
    QFETCH(QString, params);
    QFETCH(int, micros);
    QCOMPARE(interFrameGapMicros(params), micros);
}

// Each finding has two texts: the status tells how the probe ended, the display lists the numbers
// and puts the ending, the late and the busy ones in brackets. Late and busy numbers appear in the
// display alone, and they do not turn "no answer" into "done".
void ModbusFramesTest::findingsReadAsTheWindowShowsThem_data()
{
    QTest::addColumn<int>("ending");
    QTest::addColumn<QList<int>>("answered");
    QTest::addColumn<bool>("everyNumber");
    QTest::addColumn<bool>("bothFramings");
    QTest::addColumn<int>("cutAt"); // 0: none
    QTest::addColumn<QList<int>>("late");
    QTest::addColumn<QList<int>>("busy");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("display");
    using E = ProbeFinding::Ending;
    const QList<int> none;
    QTest::newRow("found") << int(E::Done) << QList<int>{1, 2, 3, 7} << false << false << 0 << none << none << "done"
                           << "1-3, 7";
    QTest::newRow("nothing") << int(E::Done) << none << false << false << 0 << none << none << "no answer"
                             << "no answer";
    QTest::newRow("nothing in either framing")
        << int(E::Done) << none << false << true << 0 << none << none << "no answer"
        << "no answer (tcp and rtu tried)";
    QTest::newRow("every number") << int(E::Done) << none << true << false << 0 << none << none
                                  << "every number answers"
                                  << "every number answers";
    QTest::newRow("port unknown") << int(E::PortUnknown) << none << false << false << 0 << none << none
                                  << "port unknown"
                                  << "port unknown";
    QTest::newRow("refused") << int(E::Refused) << none << false << false << 0 << none << none << "refused"
                             << "refused";
    QTest::newRow("closed after finds") << int(E::Closed) << QList<int>{1, 2} << false << false << 5 << none << none
                                        << "closed at 5 (incomplete)"
                                        << "1, 2 (closed at 5)";
    QTest::newRow("reset before any find")
        << int(E::Reset) << none << false << false << 3 << none << none << "reset at 3 (incomplete)"
        << "reset at 3";
    // Without a cut number the ending stands alone, "reset", yet the finding still counts as
    // incomplete.
    QTest::newRow("reset after every number was asked")
        << int(E::Reset) << QList<int>{4} << false << false << 0 << none << none << "reset (incomplete)"
        << "4 (reset)";
    // The flag for both framings is set, but a probe cut short must not claim "tcp and rtu tried":
    // the ending takes the place of that remark.
    QTest::newRow("stopped before both were tried")
        << int(E::Stopped) << none << false << true << 1 << none << none << "stopped at 1 (incomplete)"
        << "stopped at 1";
    QTest::newRow("late") << int(E::Done) << QList<int>{1, 2} << false << false << 0 << QList<int>{5, 8} << none
                          << "done"
                          << "1, 2 (late: 5, 8)";
    QTest::newRow("late only") << int(E::Done) << none << false << false << 0 << QList<int>{5} << none << "no answer"
                               << "no answer (late: 5)";
    // The ending, late and busy share one pair of brackets, in that order and parted by
    // semicolons. The remark about the framings, in a row further down, keeps brackets of its own.
    QTest::newRow("cut short, late and busy") << int(E::Stopped) << QList<int>{1} << false << false << 12
                                              << QList<int>{7} << QList<int>{3} << "stopped at 12 (incomplete)"
                                              << "1 (stopped at 12; late: 7; busy: 3)";
    QTest::newRow("late after finds") << int(E::Done) << QList<int>{1, 2, 3} << false << false << 0 << QList<int>{5}
                                      << none << "done"
                                      << "1-3 (late: 5)";
    QTest::newRow("busy after finds") << int(E::Done) << QList<int>{4} << false << false << 0 << none << QList<int>{9}
                                      << "done"
                                      << "4 (busy: 9)";
    QTest::newRow("late in neither framing")
        << int(E::Done) << none << false << true << 0 << QList<int>{5, 8} << none << "no answer"
        << "no answer (tcp and rtu tried) (late: 5, 8)";
    QTest::newRow("stopped before it began")
        << int(E::Stopped) << none << false << false << 1 << none << none << "stopped at 1 (incomplete)"
        << "stopped at 1";
}

void ModbusFramesTest::findingsReadAsTheWindowShowsThem()
{
    QFETCH(int, ending);
    QFETCH(QList<int>, answered);
    QFETCH(bool, everyNumber);
    QFETCH(bool, bothFramings);
    QFETCH(int, cutAt);
    QFETCH(QList<int>, late);
    QFETCH(QList<int>, busy);
    QFETCH(QString, status);
    QFETCH(QString, display);
    ProbeFinding finding;
    finding.ending = ProbeFinding::Ending(ending);
    finding.answered = answered;
    finding.everyNumberAnswers = everyNumber;
    finding.bothFramingsTried = bothFramings;
    // 0 in the table stands for no cut, and the field is then left unset, since a set 0 would be a
    // number to print.
    if (cutAt > 0)
        finding.cutAt = cutAt;
    finding.late = late;
    finding.busy = busy;
    QCOMPARE(findingStatusText(finding), status);
    QCOMPARE(findingDisplayText(finding), display);
    // What the registry's adoption reads back from the text stored in MODBUSDisc.
    const FoundAnalyzers read = readFoundAnalyzers(display);
    // "every number answers" names no numbers, so nothing can be read back as answered. In the
    // other rows the ranges must unfold again: "1-3, 7" gives 1, 2, 3, 7.
    QCOMPARE(read.answered, everyNumber ? QList<int>() : answered);
    QCOMPARE(read.late, late);
    QCOMPARE(read.busy, busy);
    // The ending has to survive the brackets it shares with late and busy: "1 (stopped at 12;
    // late: 7; busy: 3)" must give the same cut text as the finding itself.
    QCOMPARE(read.cutShort, cutShortText(finding));
    QCOMPARE(read.incomplete(), finding.incomplete());
}

// A framing leads only with more than two thirds of the lines heard. 2 of 3 and 8 of 12 are
// exactly two thirds and give no lead; 9 of 13 does, as 27 is more than 26. A single line is
// enough, being all of them, and with none heard neither leads.
void ModbusFramesTest::theFramingMostLinesSpokeIsAskedFirst_data()
{
    QTest::addColumn<int>("tcpLines");
    QTest::addColumn<int>("rtuLines");
    QTest::addColumn<QString>("first"); // "" for both on each number
    QTest::newRow("no line heard yet") << 0 << 0 << "";
    QTest::newRow("the first gateway") << 1 << 0 << "tcp";
    QTest::newRow("the first transparent converter") << 0 << 1 << "rtu";
    QTest::newRow("one of each") << 1 << 1 << "";
    QTest::newRow("two thirds: no lead") << 2 << 1 << "";
    QTest::newRow("two thirds of transparent converters: no lead") << 4 << 8 << "";
    QTest::newRow("more than two thirds") << 3 << 1 << "tcp";
    QTest::newRow("more than two thirds of transparent converters") << 4 << 9 << "rtu";
    QTest::newRow("a site of gateways with one odd line") << 199 << 1 << "tcp";
    QTest::newRow("a site of both kinds") << 100 << 100 << "";
}

void ModbusFramesTest::theFramingMostLinesSpokeIsAskedFirst()
{
    QFETCH(int, tcpLines);
    QFETCH(int, rtuLines);
    QFETCH(QString, first);
    const std::optional<Framing> framing = framingToAskFirst(tcpLines, rtuLines);
    // No lead gives a null QString, which compares equal to the "" in the table.
    QCOMPARE(framing ? framingName(*framing) : QString(), first);
}

// Needs no display: the generated main() sets up a core application without a GUI.
QTEST_GUILESS_MAIN(ModbusFramesTest)
#include "ModbusFramesTest.moc"
