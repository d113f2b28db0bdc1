/*
 * Checks the codecs against byte tables written out by hand, with no socket or event loop. Two
 * valid messages, a 25-byte discovery reply and a 55-byte configuration reply, serve as shared
 * constant fixtures. Most table-driven tests overwrite one field in a copy of a fixture, decode
 * the copy and compare the result with the fixture's known values, changed in that one field. A
 * field read at the wrong offset, or one that spills into its neighbour, therefore shows up as a
 * difference. The remaining tests cover the formatting helpers, the request bytes and the refusal
 * of wrong lengths.
 */
#include "Codecs.h"

#include <QTest>

using namespace ostrik;

namespace {

// Hex as written in the byte tables; blanks and '|' only group the fields.
QByteArray hex(const char* text)
{
    // fromHex skips whatever is not a hex digit and pairs up the digits that remain, so "C0 A8 |
    // 01" gives three bytes. A mistyped letter from A to F would count as a digit and shift the
    // pairs.
    return QByteArray::fromHex(QByteArray(text).replace('|', ' '));
}

// Overwrites as many bytes as it puts in, so the message keeps its length as long as the field
// ends inside it: two bytes at offset 53 replace bytes 53 and 54 of 55. The message comes by
// value, which leaves the shared fixture untouched for the next row.
QByteArray placed(QByteArray message, int offset, const QByteArray& bytes)
{
    message.replace(offset, bytes.size(), bytes);
    return message;
}

// Cuts the copy at the end or pads it with zero bytes; the bytes that stay keep their offsets.
QByteArray resized(QByteArray message, int length)
{
    message.resize(length, '\0');
    return message;
}

// name "CONV-A" | MAC AC-1B-2C-3D-4E-5F | 4 uninterpreted bytes.
// The MAC's first byte is not zero, so a name read one byte too far shows.
const QByteArray discoveryBase = hex("43 4F 4E 56 2D 41 00 00 00 00 00 00 00 00 00 | AC 1B 2C 3D 4E 5F | DE AD BE EF");
// The name takes bytes 0 to 14 and the MAC 15 to 20; the uninterpreted trailer starts at 21 and
// ends the message at 25 bytes.
constexpr int discoveryNameAt = 0;
constexpr int discoveryMacAt = 15;

// 6 uninterpreted | IP 192.168.1.10 | 16 uninterpreted | name "CONV-A" |
// 1 uninterpreted | DHCP 1 | MAC 00-1A-2B-3C-4D-5E | 9.600,8,N,1 | port 502.
// The uninterpreted bytes are not zero, so a field read off its offset shows.
const QByteArray configBase = hex("A5 A5 A5 A5 A5 A5 | C0 A8 01 0A | 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A |"
                                  "43 4F 4E 56 2D 41 00 00 00 00 00 00 00 00 00 | 77 | 01 | 00 1A 2B 3C 4D 5E |"
                                  "06 08 01 01 | 01 F6");
// Each offset is the sum of the field lengths before it: 6 + 4 + 16 = 26 for the name, 26 + 15 + 1
// = 42 for DHCP, 42 + 1 = 43 for the MAC, 43 + 6 = 49 for the serial bytes and 49 + 4 = 53 for the
// port, which ends at 55. Any change to configBase must be carried over here.
constexpr int configIpAt = 6;
constexpr int configNameAt = 26;
constexpr int configDhcpAt = 42;
constexpr int configMacAt = 43;
constexpr int configSerialAt = 49;
constexpr int configPortAt = 53;

// Must say the same as configBase, field by field. It returns a fresh value, so a test can change
// the one field it replaced and still compare the others.
ConfigReply configBaseDecoded()
{
    ConfigReply reply;
    reply.ipText = QStringLiteral("192.168.1.10");
    reply.deviceName = QStringLiteral("CONV-A");
    reply.dhcp = 1;
    reply.macText = QStringLiteral("00-1A-2B-3C-4D-5E");
    reply.serialParams = QStringLiteral("9.600,8,N,1");
    reply.port = 502;
    return reply;
}

// Lets a test compare a whole reply in one expression. On a rejected reply it records a failure
// and returns a default ConfigReply, so the empty result is never dereferenced. The calling test
// still goes on to its comparison.
ConfigReply decodedConfig(const QByteArray& reply)
{
    const auto decoded = decodeConfigReply(reply);
    if (!decoded) {
        // QVERIFY would leave with a plain return, which does not compile in a function that
        // returns a value. The failure is reported at this line, so the test and row names tell
        // which call it was.
        QTest::qFail("a 55-byte reply was rejected", __FILE__, __LINE__);
        return {};
    }
    return *decoded;
}

} // namespace

namespace QTest {
// QCOMPARE uses this to print both sides when two replies differ. The specialization has to stand
// before the first comparison of ConfigReply values. Qt Test frees the text with delete[], hence
// the qstrdup copy.
template <>
char* toString(const ConfigReply& r)
{
    // Each arg call fills the lowest place numbers still open, so the calls have to follow the
    // order of the numbers: %1 and %2, then %3, then %4 and %5, then %6.
    return qstrdup(QStringLiteral("{ip %1, name \"%2\", dhcp %3, mac %4, serial %5, port %6}")
                       .arg(r.ipText, r.deviceName)
                       .arg(r.dhcp)
                       .arg(r.macText, r.serialParams)
                       .arg(r.port)
                       .toUtf8()
                       .constData());
}
} // namespace QTest

namespace ostrik {
// Lies in the namespace of ConfigReply so that QCOMPARE's templates find it by argument-dependent
// lookup. A field added to ConfigReply has to be added here, in toString and in
// configBaseDecoded(), or a wrong value in it passes unnoticed.
bool operator==(const ConfigReply& a, const ConfigReply& b)
{
    return a.ipText == b.ipText && a.deviceName == b.deviceName && a.dhcp == b.dhcp && a.macText == b.macText
        && a.serialParams == b.serialParams && a.port == b.port;
}
} // namespace ostrik

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data fills the table for the slot named without that ending, which then runs once per row.
class CodecsTest : public QObject
{
    Q_OBJECT

private slots:
    // Comes first, so a byte lost or doubled in a fixture is reported as such before the
    // offset-based tests fail because of it.
    void fixturesMatchTheLayouts()
    {
        QCOMPARE(discoveryBase.size(), 25);
        QCOMPARE(configBase.size(), 55);
    }

    // A count of 0 takes the whole run, and a count above the run's length stops at its end: 6 on
    // three bytes gives three pairs. The separator stands between pairs, never after the last one.
    void formatMacText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("expected");

        QTest::newRow("six bytes, whole run") << hex("00 1A 2B 3C 4D 5E") << 0 << "-"
                                              << "00-1A-2B-3C-4D-5E";
        QTest::newRow("upper case, leading zeros kept") << hex("0a 0b 0c fe ff 01") << 0 << "-"
                                                        << "0A-0B-0C-FE-FF-01";
        QTest::newRow("all zero") << hex("00 00 00 00 00 00") << 0 << "-"
                                  << "00-00-00-00-00-00";
        QTest::newRow("count cuts the run") << hex("00 1A 2B 3C 4D 5E") << 3 << "-"
                                            << "00-1A-2B";
        QTest::newRow("count one has no separator") << hex("00 1A 2B 3C 4D 5E") << 1 << "-"
                                                    << "00";
        QTest::newRow("count equal to the run") << hex("00 1A 2B 3C 4D 5E") << 6 << "-"
                                                << "00-1A-2B-3C-4D-5E";
        QTest::newRow("count beyond the run") << hex("00 1A 2B") << 6 << "-"
                                              << "00-1A-2B";
        QTest::newRow("count 0 takes a longer run whole") << hex("01 02 03 04 05 06 07 08") << 0 << "-"
                                                          << "01-02-03-04-05-06-07-08";
        QTest::newRow("empty separator") << hex("00 1A 2B 3C 4D 5E") << 0 << ""
                                         << "001A2B3C4D5E";
        QTest::newRow("colon separator") << hex("00 1A 2B 3C 4D 5E") << 0 << ":"
                                         << "00:1A:2B:3C:4D:5E";
        QTest::newRow("several-character separator") << hex("AB CD EF") << 0 << " - "
                                                     << "AB - CD - EF";
        QTest::newRow("one byte") << hex("7F") << 0 << "-"
                                  << "7F";
        QTest::newRow("empty run") << QByteArray() << 0 << "-"
                                   << "";
        QTest::newRow("empty run with a count") << QByteArray() << 4 << "-"
                                                << "";
    }

    void formatMacText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, count);
        QFETCH(QString, separator);
        QFETCH(QString, expected);

        QCOMPARE(FormatMacText(bytes, count, separator), expected);
    }

    void requests()
    {
        QCOMPARE(DiscoveryRequest(), hex("44 45"));
        // Two leading bytes and 53 zeros. The adjoining literals join without a blank between
        // them, which does no harm because the digits are paired regardless of blanks.
        QCOMPARE(ConfigRequest(),
                 hex("BE 0B 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                     "00 00"));
        QCOMPARE(ConfigRequest().size(), 55);
    }

    void discoveryReply()
    {
        const auto decoded = decodeDiscoveryReply(discoveryBase);
        // QVERIFY leaves the test on failure, so the lines below never dereference an empty
        // result.
        QVERIFY(decoded);
        QCOMPARE(decoded->deviceName, QStringLiteral("CONV-A"));
        QCOMPARE(decoded->macText, QStringLiteral("AC-1B-2C-3D-4E-5F"));
    }

    void discoveryReplyIgnoresItsLastFourBytes()
    {
        // The trailer is bytes 21 to 24. Zeros and ones both differ from the fixture's own
        // trailer, so a decoder that checked these bytes or let them into a field would fail on at
        // least one of them.
        const QByteArray otherTrailer = placed(discoveryBase, 21, hex("00 00 00 00"));
        const QByteArray onesTrailer = placed(discoveryBase, 21, hex("FF FF FF FF"));
        for (const QByteArray& datagram : {otherTrailer, onesTrailer}) {
            const auto decoded = decodeDiscoveryReply(datagram);
            QVERIFY(decoded);
            QCOMPARE(decoded->deviceName, QStringLiteral("CONV-A"));
            QCOMPARE(decoded->macText, QStringLiteral("AC-1B-2C-3D-4E-5F"));
        }
    }

    // The unchanged fixture has to decode first of all; the single-field tests below rest on it.
    void configReply() { QCOMPARE(decodedConfig(configBase), configBaseDecoded()); }

    // One name field table, checked where both replies carry the name.
    void deviceName_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("expected");

        QTest::newRow("six letters, nine zeros") << hex("41 4E 41 4C 59 5A 00 00 00 00 00 00 00 00 00") << "ANALYZ";
        // Only a zero byte ends a name. Blanks, and the control characters in a later row, stay
        // part of it.
        QTest::newRow("six letters, nine blanks are kept")
            << hex("41 4E 41 4C 59 5A 20 20 20 20 20 20 20 20 20") << "ANALYZ         ";
        QTest::newRow("fifteen letters, no zero")
            << hex("41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F") << "ABCDEFGHIJKLMNO";
        QTest::newRow("zero in the middle ends the name")
            << hex("41 42 00 43 44 00 00 00 00 00 00 00 00 00 00") << "AB";
        QTest::newRow("zero in the middle, letters after it")
            << hex("41 42 43 00 44 45 46 47 48 49 4A 4B 4C 4D 4E") << "ABC";
        QTest::newRow("zero first gives an empty name") << hex("00 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E") << "";
        QTest::newRow("all zero") << hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00") << "";
        QTest::newRow("control characters at the end are kept")
            << hex("41 42 43 09 0D 0A 01 1F 00 00 00 00 00 00 00") << "ABC\t\r\n\x01\x1F";
        // Each byte becomes the character of the same code. The expected text is a UTF-16 literal
        // because a narrow literal would be read as UTF-8, where a lone byte such as 0xC4 is not a
        // character.
        QTest::newRow("bytes 0x80-0xFF as Latin-1")
            << hex("C4 D6 DC E9 FF 80 A0 DF B5 00 00 00 00 00 00")
            << QStringView(u"\u00C4\u00D6\u00DC\u00E9\u00FF\u0080\u00A0\u00DF\u00B5").toString();
        // With no zero in the field, only the 15-byte limit ends the name.
        QTest::newRow("high bytes fill the field")
            << hex("FF FE FD FC FB FA F9 F8 F7 F6 F5 F4 F3 F2 F1")
            << QStringView(
                   u"\u00FF\u00FE\u00FD\u00FC\u00FB\u00FA\u00F9\u00F8\u00F7\u00F6\u00F5\u00F4\u00F3\u00F2\u00F1")
                   .toString();
    }

    void deviceName()
    {
        QFETCH(QByteArray, field);
        QFETCH(QString, expected);
        // placed() overwrites just as many bytes as the row has, so a short row would leave part
        // of the fixture's name in place and test something else.
        QCOMPARE(field.size(), 15);

        QCOMPARE(decodeDeviceName(field), expected);

        const auto discovery = decodeDiscoveryReply(placed(discoveryBase, discoveryNameAt, field));
        QVERIFY(discovery);
        QCOMPARE(discovery->deviceName, expected);
        // A name without a zero runs right up to the MAC, so both are checked to show that neither
        // takes a byte of the other.
        QCOMPARE(discovery->macText, QStringLiteral("AC-1B-2C-3D-4E-5F"));

        ConfigReply expectedConfig = configBaseDecoded();
        expectedConfig.deviceName = expected;
        QCOMPARE(decodedConfig(placed(configBase, configNameAt, field)), expectedConfig);
    }

    // One MAC field table, checked where both replies carry the MAC.
    void macAddress_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("expected");

        QTest::newRow("leading zeros") << hex("00 01 02 03 04 05") << "00-01-02-03-04-05";
        QTest::newRow("letters upper case") << hex("ab cd ef 0a 0b 0c") << "AB-CD-EF-0A-0B-0C";
        QTest::newRow("all ones") << hex("FF FF FF FF FF FF") << "FF-FF-FF-FF-FF-FF";
        // Differs at its two ends, so a decoder that reversed the bytes would give
        // 80-00-00-00-00-01. The all-ones row could not show that.
        QTest::newRow("first byte first") << hex("01 00 00 00 00 80") << "01-00-00-00-00-80";
    }

    void macAddress()
    {
        QFETCH(QByteArray, field);
        QFETCH(QString, expected);
        QCOMPARE(field.size(), 6);

        const auto discovery = decodeDiscoveryReply(placed(discoveryBase, discoveryMacAt, field));
        QVERIFY(discovery);
        QCOMPARE(discovery->macText, expected);
        QCOMPARE(discovery->deviceName, QStringLiteral("CONV-A"));

        ConfigReply expectedConfig = configBaseDecoded();
        expectedConfig.macText = expected;
        QCOMPARE(decodedConfig(placed(configBase, configMacAt, field)), expectedConfig);
    }

    void configIp_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("expected");

        QTest::newRow("no leading zeros") << hex("C0 A8 01 09") << "192.168.1.9";
        QTest::newRow("zeros inside") << hex("0A 00 00 01") << "10.0.0.1";
        QTest::newRow("all zero") << hex("00 00 00 00") << "0.0.0.0";
        QTest::newRow("all 255") << hex("FF FF FF FF") << "255.255.255.255";
        QTest::newRow("byte order") << hex("01 02 03 04") << "1.2.3.4";
    }

    void configIp()
    {
        QFETCH(QByteArray, field);
        QFETCH(QString, expected);
        QCOMPARE(field.size(), 4);

        ConfigReply expectedConfig = configBaseDecoded();
        expectedConfig.ipText = expected;
        QCOMPARE(decodedConfig(placed(configBase, configIpAt, field)), expectedConfig);
    }

    void configDhcp_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<int>("expected");

        QTest::newRow("0") << hex("00") << 0;
        QTest::newRow("1") << hex("01") << 1;
        // 0x80 read through a signed char would come out as -128, and 0xFF as -1.
        QTest::newRow("128 is not negative") << hex("80") << 128;
        QTest::newRow("255 is not negative") << hex("FF") << 255;
    }

    void configDhcp()
    {
        QFETCH(QByteArray, field);
        QFETCH(int, expected);

        ConfigReply expectedConfig = configBaseDecoded();
        expectedConfig.dhcp = expected;
        QCOMPARE(decodedConfig(placed(configBase, configDhcpAt, field)), expectedConfig);
    }

    void configPort_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<int>("expected");

        // High byte first: 1 * 256 + 246 = 502. Swapped, the same bytes would give 246 * 256 + 1 =
        // 62977.
        QTest::newRow("01 F6 is 502") << hex("01 F6") << 502;
        QTest::newRow("FF FF is 65535") << hex("FF FF") << 65535;
        QTest::newRow("00 00 is 0") << hex("00 00") << 0;
        QTest::newRow("high byte first: FF 00") << hex("FF 00") << 65280;
        QTest::newRow("high byte first: 00 FF") << hex("00 FF") << 255;
        QTest::newRow("26 20 is 9760") << hex("26 20") << 9760;
    }

    void configPort()
    {
        QFETCH(QByteArray, field);
        QFETCH(int, expected);

        ConfigReply expectedConfig = configBaseDecoded();
        expectedConfig.port = expected;
        QCOMPARE(decodedConfig(placed(configBase, configPortAt, field)), expectedConfig);
    }

    // Bytes 49..52: baud-rate code, data bits, parity code, stop bits.
    void serialParams_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("expected");

        // Codes 1 to 11 select a baud rate, written with a period between the thousands.
        QTest::newRow("baud 1") << hex("01 08 01 01") << "300,8,N,1";
        QTest::newRow("baud 2") << hex("02 08 01 01") << "600,8,N,1";
        QTest::newRow("baud 3") << hex("03 08 01 01") << "1.200,8,N,1";
        QTest::newRow("baud 4") << hex("04 08 01 01") << "2.400,8,N,1";
        QTest::newRow("baud 5") << hex("05 08 01 01") << "4.800,8,N,1";
        QTest::newRow("baud 6") << hex("06 08 01 01") << "9.600,8,N,1";
        QTest::newRow("baud 7") << hex("07 08 01 01") << "14.400,8,N,1";
        QTest::newRow("baud 8") << hex("08 08 01 01") << "19.200,8,N,1";
        QTest::newRow("baud 9") << hex("09 08 01 01") << "38.400,8,N,1";
        QTest::newRow("baud 10") << hex("0A 08 01 01") << "56.000,8,N,1";
        QTest::newRow("baud 11") << hex("0B 08 01 01") << "57.600,8,N,1";
        // A code outside 1 to 11 replaces the whole text by an error that carries the code in
        // decimal; data bits, parity and stop bits are then not shown.
        QTest::newRow("baud 0") << hex("00 08 01 01") << "Err bps0";
        QTest::newRow("baud 12") << hex("0C 08 01 01") << "Err bps12";
        QTest::newRow("baud 255") << hex("FF 08 01 01") << "Err bps255";
        QTest::newRow("baud error leaves the other bytes unused") << hex("0C FF FF FF") << "Err bps12";

        QTest::newRow("parity 1 none") << hex("06 08 01 01") << "9.600,8,N,1";
        QTest::newRow("parity 2 even") << hex("06 08 02 01") << "9.600,8,E,1";
        QTest::newRow("parity 3 odd") << hex("06 08 03 01") << "9.600,8,O,1";
        // An unknown parity code costs only its letter: a question mark takes its place and the
        // other three parts stay.
        QTest::newRow("parity 0 has no letter") << hex("06 08 00 01") << "9.600,8,?,1";
        QTest::newRow("parity 4 has no letter") << hex("06 08 04 01") << "9.600,8,?,1";
        QTest::newRow("parity 255 has no letter") << hex("06 08 FF 01") << "9.600,8,?,1";
        QTest::newRow("parity 0 at the last baud rate") << hex("0B 08 00 01") << "57.600,8,?,1";

        QTest::newRow("seven data bits, two stop bits") << hex("0B 07 02 02") << "57.600,7,E,2";
        // Data and stop bits are printed as plain unsigned numbers with no range check: 0xFF gives
        // 255 and 0x00 gives 0.
        QTest::newRow("data and stop bits in decimal") << hex("01 FF 03 00") << "300,255,O,0";
        QTest::newRow("data bits 10") << hex("03 0A 01 0C") << "1.200,10,N,12";
    }

    void serialParams()
    {
        QFETCH(QByteArray, field);
        QFETCH(QString, expected);
        QCOMPARE(field.size(), 4);

        // QByteArray yields char, which is signed on many platforms; the cast keeps 0xFF at 255.
        const auto byte = [&](int i) { return static_cast<quint8>(field[i]); };
        QCOMPARE(serialParamText(byte(0), byte(1), byte(2), byte(3)), expected);

        ConfigReply expectedConfig = configBaseDecoded();
        expectedConfig.serialParams = expected;
        QCOMPARE(decodedConfig(placed(configBase, configSerialAt, field)), expectedConfig);
    }

    void onlyExactLengthsDecode_data()
    {
        QTest::addColumn<int>("length");

        // Both valid lengths with their neighbours on each side, so each decoder is also given the
        // length that belongs to the other. The short lengths include an empty message.
        for (int length : {0, 1, 2, 24, 25, 26, 54, 55, 56, 5000})
            QTest::addRow("%d bytes", length) << length;
    }

    // The valid messages cut short or padded, so only the length is wrong.
    void onlyExactLengthsDecode()
    {
        QFETCH(int, length);

        // Compares with the condition itself, so a row checks acceptance at the right length and
        // refusal at the others.
        QCOMPARE(decodeDiscoveryReply(resized(discoveryBase, length)).has_value(), length == 25);
        QCOMPARE(decodeConfigReply(resized(configBase, length)).has_value(), length == 55);
    }

    void ownRequestsAreNoReplies()
    {
        // The discovery request is 2 bytes long and fits neither reply. The configuration request
        // has the 55 bytes of a configuration reply, so length tells it apart only from a
        // discovery reply, the one pairing checked for it.
        QVERIFY(!decodeDiscoveryReply(DiscoveryRequest()));
        QVERIFY(!decodeConfigReply(DiscoveryRequest()));
        QVERIFY(!decodeDiscoveryReply(ConfigRequest()));
    }
};

// Starts the tests without an application object, so a test added here cannot rely on an event
// loop. The moc include below is needed because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(CodecsTest)
#include "CodecsTest.moc"
