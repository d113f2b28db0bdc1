// How a registered value compares with an actual value: the rules the window's
// difference tint and the command line's comparison share.

#include "RegisteredValues.h"

#include <QTest>

using namespace ostrik;

// Qt Test stores each table cell by its meta type, so addColumn and QFETCH need both enums known
// to the meta type system. The macro specialises a global template, so it stands outside any
// namespace and spells the types out in full.
Q_DECLARE_METATYPE(ostrik::ValueComparison)
Q_DECLARE_METATYPE(ostrik::ValueForm)

namespace {

// The tests compare these texts instead of the enum values, so that a failing row prints words.
// Each value therefore needs a text of its own here.
QString comparisonName(ValueComparison comparison)
{
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // at this switch when a value is added.
    switch (comparison) {
    case ValueComparison::NotCompared:
        return QStringLiteral("not compared");
    case ValueComparison::Equal:
        return QStringLiteral("equal");
    case ValueComparison::Different:
        return QStringLiteral("different");
    }
    return QStringLiteral("?");
}

} // namespace

// Qt Test calls the private slots itself. A slot ending in _data fills a table first, and the slot
// of the same name without that ending then runs once for each row; pairs() has no table and runs
// once.
class RegisteredValuesTest : public QObject
{
    Q_OBJECT

private slots:
    void compareTexts_data();
    void compareTexts();
    void compareCells_data();
    void compareCells();
    void serialParams_data();
    void serialParams();
    void pairs();
};

void RegisteredValuesTest::compareTexts_data()
{
    // The << chains below fill the columns in this order, and QFETCH finds them again by name and
    // type, so a renamed or retyped column has to change in compareTexts() too.
    QTest::addColumn<QString>("registered");
    QTest::addColumn<QString>("actual");
    QTest::addColumn<ValueForm>("form");
    QTest::addColumn<ValueComparison>("expected");

    const auto text = ValueForm::Text;
    const auto serial = ValueForm::SerialParams;
    const auto equal = ValueComparison::Equal;
    const auto different = ValueComparison::Different;
    const auto notCompared = ValueComparison::NotCompared;

    QTest::newRow("same name") << "PUMP-01"
                               << "PUMP-01" << text << equal;
    QTest::newRow("other name") << "PUMP-01"
                                << "PUMP-02" << text << different;
    // Texts are compared with regard to case, in contrast to the parity letter of serial
    // parameters further down.
    QTest::newRow("names differ in case") << "Pump-01"
                                          << "PUMP-01" << text << different;
    QTest::newRow("blanks at the end, as the file drops them") << "PUMP-01   "
                                                               << "PUMP-01" << text << equal;
    // The end is trimmed on both sides, and tab, carriage return and line feed count as blanks
    // there.
    QTest::newRow("control characters at the end of the actual name") << "PUMP-01"
                                                                      << "PUMP-01\t\r\n"
                                                                      << text << equal;
    // Trimming is confined to the end: " PUMP-01" keeps its blank and so differs from "PUMP-01".
    QTest::newRow("a blank in front counts") << " PUMP-01"
                                             << "PUMP-01" << text << different;
    // The actual value is put together from pieces, because a plain character literal would end at
    // the zero character. Comparison stops at that character too, so "junk" plays no part and the
    // row is equal.
    QTest::newRow("text after a zero character is not kept")
        << QStringLiteral("PUMP-01") << QString(QStringLiteral("PUMP-01") + QChar(0) + QStringLiteral("junk")) << text
        << equal;
    QTest::newRow("addresses as texts") << "192.168.1.10"
                                        << "192.168.1.10" << text << equal;
    // Addresses get no parsing of their own: "001" and "1" are different characters, though they
    // name the same number.
    QTest::newRow("an address written otherwise differs") << "192.168.001.010"
                                                          << "192.168.1.10" << text << different;
    QTest::newRow("non-Latin names") << QStringLiteral("Насос-Ω") << QStringLiteral("Насос-Ω") << text << equal;

    // One empty side is enough for NotCompared, whichever side it is. Two empty sides also give
    // NotCompared rather than Equal.
    QTest::newRow("nothing registered") << ""
                                        << "PUMP-01" << text << notCompared;
    QTest::newRow("nothing read") << "PUMP-01"
                                  << "" << text << notCompared;
    QTest::newRow("both empty") << ""
                                << "" << text << notCompared;
    // Blanks are dropped before the test for emptiness: "   " becomes "" and counts as nothing
    // registered.
    QTest::newRow("registered blanks are nothing registered") << "   "
                                                              << "PUMP-01" << text << notCompared;

    // With the serial form both texts are parsed and their values compared. "9600,8,N,1" and
    // "9.600,8,N,1" both give baud 9600, 8 data bits, parity N and one stop bit.
    QTest::newRow("serial: baud with a point and without") << "9600,8,N,1"
                                                           << "9.600,8,N,1" << serial << equal;
    // The comma serves as field separator and as thousands separator. The five pieces 9, 600, 8,
    // N, 1 are read as baud 9600 followed by the other three values.
    QTest::newRow("serial: baud with a comma") << "9,600,8,N,1"
                                               << "9.600,8,N,1" << serial << equal;
    QTest::newRow("serial: blanks around the commas") << " 9600 , 8 , N , 1 "
                                                      << "9.600,8,N,1" << serial << equal;
    QTest::newRow("serial: parity in lower case") << "57600,8,e,1"
                                                  << "57.600,8,E,1" << serial << equal;
    QTest::newRow("serial: parity as a word") << "19200,8,None,1"
                                              << "19.200,8,N,1" << serial << equal;
    QTest::newRow("serial: other baud rate") << "9600,8,N,1"
                                             << "19.200,8,N,1" << serial << different;
    QTest::newRow("serial: other data bits") << "9600,7,N,1"
                                             << "9.600,8,N,1" << serial << different;
    QTest::newRow("serial: other parity") << "9600,8,E,1"
                                          << "9.600,8,N,1" << serial << different;
    QTest::newRow("serial: other stop bits") << "9600,8,N,2"
                                             << "9.600,8,N,1" << serial << different;
    // Dropping the point would give 9600, but a group after a separator must have three digits.
    // "96.00" therefore does not parse, and the texts differ.
    QTest::newRow("serial: a point inside a group is no separator") << "96.00,8,N,1"
                                                                    << "9.600,8,N,1" << serial << different;
    QTest::newRow("serial: semicolons are no separators") << "9600;8;N;1"
                                                          << "9.600,8,N,1" << serial << different;
    // Neither side parses here, so the texts themselves decide. The next two rows show that this
    // fallback is exact, down to the case of the letters.
    QTest::newRow("serial: a baud error equals itself") << "Err bps12"
                                                        << "Err bps12" << serial << equal;
    QTest::newRow("serial: and only itself") << "Err bps0"
                                             << "Err bps12" << serial << different;
    QTest::newRow("serial: nor in other case") << "err bps12"
                                               << "Err bps12" << serial << different;
    // When one side parses and the other does not, the result is Different, not NotCompared.
    QTest::newRow("serial: against real parameters") << "9600,8,N,1"
                                                     << "Err bps12" << serial << different;
    // "?" is no known parity, so both sides fail to parse; they are equal because their texts are
    // the same.
    QTest::newRow("serial: unknown parity equals the same text") << "9.600,8,?,1"
                                                                 << "9.600,8,?,1" << serial << equal;
    // The rule for empty values holds for the serial form as well and goes before any parsing.
    QTest::newRow("serial: nothing registered") << ""
                                                << "9.600,8,N,1" << serial << notCompared;
    // The same two texts as in the first serial row, now with the Text form: the tolerance depends
    // on the form passed in, not on what the text looks like.
    QTest::newRow("serial tolerance only for serial parameters") << "9600,8,N,1"
                                                                 << "9.600,8,N,1" << text << different;
}

void RegisteredValuesTest::compareTexts()
{
    QFETCH(QString, registered);
    QFETCH(QString, actual);
    QFETCH(ValueForm, form);
    QFETCH(ValueComparison, expected);

    QCOMPARE(comparisonName(compareRegistered(registered, actual, form)), comparisonName(expected));
}

// Cells as the views hold them: integers, texts and nulls compare as the grid shows them.
void RegisteredValuesTest::compareCells_data()
{
    // The columns are QVariant so that a row can hold a number, a text or a null, and the overload
    // taking cells is the one called.
    QTest::addColumn<QVariant>("registered");
    QTest::addColumn<QVariant>("actual");
    QTest::addColumn<ValueComparison>("expected");

    QTest::newRow("registered text 502, actual number 502")
        << QVariant(QStringLiteral("502")) << QVariant(502) << ValueComparison::Equal;
    // The two integers have different types, qlonglong and int; both read "502", so the type does
    // not matter.
    QTest::newRow("both numbers") << QVariant(qlonglong(502)) << QVariant(502) << ValueComparison::Equal;
    QTest::newRow("number 502 against text 503")
        << QVariant(502) << QVariant(QStringLiteral("503")) << ValueComparison::Different;
    // Numbers are turned into text, not texts into numbers: " 502" against "502" differs by the
    // blank in front, just as two texts would.
    QTest::newRow("text with a blank in front")
        << QVariant(QStringLiteral(" 502")) << QVariant(502) << ValueComparison::Different;
    QTest::newRow("text with blanks at the end")
        << QVariant(QStringLiteral("502  ")) << QVariant(502) << ValueComparison::Equal;
    // A null cell behaves like an empty text, on either side.
    QTest::newRow("null actual port") << QVariant(QStringLiteral("502")) << QVariant() << ValueComparison::NotCompared;
    QTest::newRow("null registered port") << QVariant() << QVariant(502) << ValueComparison::NotCompared;
    // Zero must not be mistaken for a missing value: "0" against "502" is a real difference.
    QTest::newRow("port 0 is a value") << QVariant(0) << QVariant(502) << ValueComparison::Different;
}

void RegisteredValuesTest::compareCells()
{
    QFETCH(QVariant, registered);
    QFETCH(QVariant, actual);
    QFETCH(ValueComparison, expected);

    QCOMPARE(comparisonName(compareRegistered(registered, actual, ValueForm::Text)), comparisonName(expected));
}

void RegisteredValuesTest::serialParams_data()
{
    // Stop bits are counted in halves so that one and a half stays a whole number: 1 gives 2, 1.5
    // gives 3 and 2 gives 4.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<uint>("baud");
    QTest::addColumn<uint>("dataBits");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<uint>("stopBitHalves");

    QTest::newRow("as the converter reports") << "9.600,8,N,1" << true << 9600u << 8u << "N" << 2u;
    QTest::newRow("plain") << "115200,8,O,2" << true << 115200u << 8u << "O" << 4u;
    QTest::newRow("300 has no separator") << "300,7,E,1" << true << 300u << 7u << "E" << 2u;
    QTest::newRow("comma in the baud rate") << "57,600,8,N,1" << true << 57600u << 8u << "N" << 2u;
    QTest::newRow("two separators") << "1.000.000,8,N,1" << true << 1000000u << 8u << "N" << 2u;
    // Parity comes out as one capital letter whatever the input: "n" gives "N", and the word
    // "space" in the next row gives "S".
    QTest::newRow("one and a half stop bits") << "9600,5,n,1.5" << true << 9600u << 5u << "N" << 3u;
    QTest::newRow("parity words") << "9600,8,space,1" << true << 9600u << 8u << "S" << 2u;
    QTest::newRow("leading zero in data bits") << "9600,08,N,1" << true << 9600u << 8u << "N" << 2u;

    // From here on the texts must be refused. The zeros and the empty parity merely fill the row,
    // since serialParams() returns before it looks at them.
    QTest::newRow("baud error") << "Err bps12" << false << 0u << 0u << "" << 0u;
    QTest::newRow("unknown parity") << "9.600,8,?,1" << false << 0u << 0u << "" << 0u;
    QTest::newRow("three values") << "9600,8,N" << false << 0u << 0u << "" << 0u;
    // Five pieces are accepted only if the second can be a thousands group. "8" has one digit, so
    // it is not joined to the baud rate and one value is left over.
    QTest::newRow("five values, the second no thousands") << "9600,8,N,1,1" << false << 0u << 0u << "" << 0u;
    QTest::newRow("group of two after a point") << "9.60,8,N,1" << false << 0u << 0u << "" << 0u;
    // One baud rate may not mix point and comma as thousands separators, although each group here
    // has three digits.
    QTest::newRow("mixed separators") << "1.000,000,8,N,1" << false << 0u << 0u << "" << 0u;
    QTest::newRow("empty data bits") << "9600,,N,1" << false << 0u << 0u << "" << 0u;
    QTest::newRow("signed stop bits") << "9600,8,N,-1" << false << 0u << 0u << "" << 0u;
    // 96000000000 is beyond the 4294967295 that a 32-bit unsigned number can hold, so the text is
    // refused rather than wrapped round.
    QTest::newRow("too many digits") << "96000000000,8,N,1" << false << 0u << 0u << "" << 0u;
    QTest::newRow("empty") << "" << false << 0u << 0u << "" << 0u;
}

void RegisteredValuesTest::serialParams()
{
    QFETCH(QString, text);
    QFETCH(bool, parses);
    QFETCH(uint, baud);
    QFETCH(uint, dataBits);
    QFETCH(QString, parity);
    QFETCH(uint, stopBitHalves);

    const std::optional<SerialParams> params = parseSerialParams(text);
    QCOMPARE(params.has_value(), parses);
    // A refused text has no values to read. The check above has already confirmed that the refusal
    // was expected.
    if (!params)
        return;
    QCOMPARE(params->baud, baud);
    QCOMPARE(params->dataBits, dataBits);
    QCOMPARE(QString(params->parity), parity);
    QCOMPARE(params->stopBitHalves, stopBitHalves);
}

void RegisteredValuesTest::pairs()
{
    const RegisteredPair* port = pairOfActualColumn(u"PortAct");
    // QVERIFY leaves the function when it fails, so the lines below do not read through a null
    // pointer.
    QVERIFY(port);
    QCOMPARE(QString(port->registeredColumn), QStringLiteral("PortReg"));
    QCOMPARE(port->form, ValueForm::Text);

    const RegisteredPair* serial = pairOfActualColumn(u"MODBUSParAct");
    QVERIFY(serial);
    QCOMPARE(QString(serial->registeredColumn), QStringLiteral("MODBUSParReg"));
    QCOMPARE(serial->form, ValueForm::SerialParams);

    QCOMPARE(QString(pairOfActualColumn(u"IPAddressAct")->registeredColumn), QStringLiteral("IPAddressReg"));
    QCOMPARE(QString(pairOfActualColumn(u"DeviceNameAct")->registeredColumn), QStringLiteral("DeviceNameReg"));
    // Null is the answer for a column without a registered partner. DHCPAct shows that the ending
    // "Act" alone makes no pair, and PortReg that the lookup goes from actual to registered and
    // not back.
    QVERIFY(!pairOfActualColumn(u"Status"));
    QVERIFY(!pairOfActualColumn(u"DHCPAct"));
    QVERIFY(!pairOfActualColumn(u"PortReg"));
}

// This main function creates no application object; these tests run without an event loop. The moc
// output is included after it because the Q_OBJECT class is declared in a .cpp file.
QTEST_APPLESS_MAIN(RegisteredValuesTest)
#include "RegisteredValuesTest.moc"
