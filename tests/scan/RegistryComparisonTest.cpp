// The comparison of the registry with what a run found: one line per registered and
// per found converter, matched by MAC, with the values that differ.

#include "RegistryComparison.h"

#include <QTest>

using namespace ostrik::scan;

namespace {

// The addresses differ only in their last digit pair. They are written in upper case, and one row
// below relies on that when it registers the lower-case form.
const QString MacA = QStringLiteral("00-1A-2B-3C-4D-01");
const QString MacB = QStringLiteral("00-1A-2B-3C-4D-02");
const QString MacC = QStringLiteral("00-1A-2B-3C-4D-03");

// All registered values are texts, the port included. An empty text stands for a value that is not
// registered, and such a value is not compared.
RegistryEntry registered(qint64 id, const QString& mac, const QString& ip, const QString& name, const QString& port,
                         const QString& serial)
{
    return {id, mac, {ip, name, port, serial}};
}

// Found by discovery only.
ConverterFound seen(const QString& mac, const QString& ip, const QString& name)
{
    // An empty optional means that no configuration read was tried, unlike withStatus(), which
    // leaves a record of a read that failed.
    return {mac, ip, name, std::nullopt, {}};
}

// Found, and its configuration read.
ConverterFound read(const QString& mac, const QString& ip, const QString& name, int port, const QString& serial)
{
    // The name goes in twice, as the discovery name and as the configuration's name. A test that
    // needs the two to differ has to change config->deviceName afterwards.
    return {mac, ip, name, ConfigRead{ConfigStatus::Connected, name, 0, port, serial, {}}, {}};
}

// Works on its own copy and replaces the whole configuration, so name, port and serial parameters
// are blank or 0. Code that used them without looking at the status would report false
// differences.
ConverterFound withStatus(ConverterFound found, ConfigStatus status)
{
    found.config = ConfigRead{status, {}, 0, 0, {}, {}};
    return found;
}

// "differs 00-1A-2B-3C-4D-01 ip,port"
QStringList summary(const QList<ComparisonLine>& lines)
{
    // Keeps the order of the lines and of the fields in each, so the expected lists test both
    // orders as well as the verdicts.
    QStringList texts;
    for (const ComparisonLine& line : lines) {
        QStringList fields;
        for (ComparedField field : line.differing)
            fields.append(fieldKey(field));
        QString text = verdictText(line.verdict) + u' ' + line.mac;
        // Without differing fields nothing is appended, not even a blank, so "matches" plus the
        // MAC compares exactly.
        if (!fields.isEmpty())
            text += u' ' + fields.join(u',');
        texts.append(text);
    }
    return texts;
}

} // namespace

// QTest keeps data columns as metatypes, so these types must be declared before addColumn() and
// QFETCH use them, and outside any namespace.
Q_DECLARE_METATYPE(QList<RegistryEntry>)
Q_DECLARE_METATYPE(QList<ConverterFound>)
Q_DECLARE_METATYPE(ConverterFound)

class RegistryComparisonTest : public QObject
{
    Q_OBJECT

private slots:
    void compare_data();
    void compare();
    void linesCarryBothSides();
    void notSeenOnlyWhereScanned();
    void actualValues_data();
    void actualValues();
    void foundInAddressOrder();
};

void RegistryComparisonTest::compare_data()
{
    QTest::addColumn<QList<RegistryEntry>>("registry");
    QTest::addColumn<QList<ConverterFound>>("found");
    QTest::addColumn<QStringList>("lines");

    // The fully registered entry most rows start from; a row then changes a found value and names
    // the field that must be reported.
    const RegistryEntry a = registered(1, MacA, "10.2.0.11", "PUMP-01", "502", "9600,8,N,1");

    // The registry's "9600" and the converter's "9.600" are the same baud rate: the thousands mark
    // is no difference.
    QTest::newRow("everything as registered")
        << QList{a} << QList{read(MacA, "10.2.0.11", "PUMP-01", 502, "9.600,8,N,1")} << QStringList{"matches " + MacA};
    // Here the thousands mark is a comma, the same character that separates the fields, with stray
    // blanks and a small "n" besides. The other registered values are empty, so the serial
    // parameters alone decide.
    QTest::newRow("serial parameters written otherwise still match")
        << QList{registered(1, MacA, "", "", "", " 9,600 , 8 , n , 1 ")}
        << QList{read(MacA, "10.2.0.11", "PUMP-01", 502, "9.600,8,N,1")} << QStringList{"matches " + MacA};
    QTest::newRow("another address") << QList{a} << QList{read(MacA, "10.2.0.12", "PUMP-01", 502, "9.600,8,N,1")}
                                     << QStringList{"differs " + MacA + " ip"};
    QTest::newRow("another name") << QList{a} << QList{read(MacA, "10.2.0.11", "PUMP-1", 502, "9.600,8,N,1")}
                                  << QStringList{"differs " + MacA + " name"};
    QTest::newRow("another port") << QList{a} << QList{read(MacA, "10.2.0.11", "PUMP-01", 503, "9.600,8,N,1")}
                                  << QStringList{"differs " + MacA + " port"};
    QTest::newRow("other serial parameters")
        << QList{a} << QList{read(MacA, "10.2.0.11", "PUMP-01", 502, "19.200,8,N,1")}
        << QStringList{"differs " + MacA + " serial"};
    // A text that is no set of serial parameters still counts as a found value that differs, not
    // as a missing one.
    QTest::newRow("a baud error against registered parameters")
        << QList{a} << QList{read(MacA, "10.2.0.11", "PUMP-01", 502, "Err bps12")}
        << QStringList{"differs " + MacA + " serial"};
    QTest::newRow("everything differs, fields in a fixed order")
        << QList{a} << QList{read(MacA, "10.9.9.9", "OTHER", 1, "300,7,E,2")}
        << QStringList{"differs " + MacA + " ip,name,port,serial"};

    // An empty registered value never differs, so an entry with nothing but a MAC matches whatever
    // was found.
    QTest::newRow("nothing registered: nothing can differ")
        << QList{registered(1, MacA, "", "", "", "")} << QList{read(MacA, "10.2.0.11", "PUMP-01", 502, "9.600,8,N,1")}
        << QStringList{"matches " + MacA};
    QTest::newRow("only the port registered, and it differs")
        << QList{registered(1, MacA, "", "", "503", "")}
        << QList{read(MacA, "10.2.0.11", "PUMP-01", 502, "9.600,8,N,1")} << QStringList{"differs " + MacA + " port"};
    // The registered 503 and "300,7,E,2" would differ from the usual found values, but a side that
    // is unknown is not held against the entry.
    QTest::newRow("without the configuration, port and serial parameters are not compared")
        << QList{registered(1, MacA, "10.2.0.11", "PUMP-01", "503", "300,7,E,2")}
        << QList{seen(MacA, "10.2.0.11", "PUMP-01")} << QStringList{"matches " + MacA};
    // The configuration record exists here, with port 0 and an empty name. The status has to rule
    // it out, or name, port and serial parameters would all differ.
    QTest::newRow("a failed configuration read compares like none")
        << QList{registered(1, MacA, "10.2.0.11", "PUMP-01", "503", "300,7,E,2")}
        << QList{withStatus(seen(MacA, "10.2.0.11", "PUMP-01"), ConfigStatus::Refused)}
        << QStringList{"matches " + MacA};
    QTest::newRow("without the configuration the discovery name is compared")
        << QList{a} << QList{seen(MacA, "10.2.0.11", "PUMP-9")} << QStringList{"differs " + MacA + " name"};

    QTest::newRow("registered, not seen") << QList{a} << QList<ConverterFound>{} << QStringList{"not seen " + MacA};
    QTest::newRow("found, not registered")
        << QList<RegistryEntry>{} << QList{seen(MacB, "10.2.0.12", "NEW")} << QStringList{"new " + MacB};
    // MacC comes first because it is first in the registry list, although its MAC is higher and
    // its id is 7. The new ones keep the order found, with 02 before 00, so nothing is sorted
    // here.
    QTest::newRow("registry lines in registry order, then new ones as found")
        << QList{registered(7, MacC, "", "", "", ""), a}
        << QList{seen(MacB, "10.2.0.12", "B"), seen(MacA, "10.2.0.11", "PUMP-01"),
                 seen("00-1A-2B-3C-4D-00", "10.2.0.10", "Z")}
        << QStringList{"not seen " + MacC, "matches " + MacA, "new " + MacB, "new 00-1A-2B-3C-4D-00"};
    // Repeats are dropped on both paths, for a converter that is registered and for one that is
    // new.
    QTest::newRow("a converter found twice is one line")
        << QList{a}
        << QList{seen(MacA, "10.2.0.11", "PUMP-01"), seen(MacA, "10.2.0.11", "PUMP-01"), seen(MacB, "10.2.0.12", "B"),
                 seen(MacB, "10.2.0.12", "B")}
        << QStringList{"matches " + MacA, "new " + MacB};
    QTest::newRow("two rows with one MAC: each compared")
        << QList{a, registered(2, MacA, "10.2.0.99", "", "", "")} << QList{seen(MacA, "10.2.0.11", "PUMP-01")}
        << QStringList{"matches " + MacA, "differs " + MacA + " ip"};
    // Letter case counts, so one device gives two lines: its entry is not seen and the device
    // itself is new.
    QTest::newRow("MAC texts match character by character, as the registry looks them up")
        << QList{registered(1, MacA.toLower(), "10.2.0.11", "", "", "")} << QList{seen(MacA, "10.2.0.11", "PUMP-01")}
        << QStringList{"not seen " + MacA.toLower(), "new " + MacA};
    QTest::newRow("nothing at all") << QList<RegistryEntry>{} << QList<ConverterFound>{} << QStringList{};
}

void RegistryComparisonTest::compare()
{
    QFETCH(QList<RegistryEntry>, registry);
    QFETCH(QList<ConverterFound>, found);
    QFETCH(QStringList, lines);

    // Called without a filter for scanned addresses, so an entry with no counterpart reads "not
    // seen" here; notSeenOnlyWhereScanned() passes such a filter.
    QCOMPARE(summary(compareWithRegistry(registry, found)), lines);
}

void RegistryComparisonTest::linesCarryBothSides()
{
    const RegistryEntry a = registered(1, MacA, "10.2.0.11", "PUMP-01", "502", "9600,8,N,1");
    const RegistryEntry b = registered(2, MacB, "10.2.0.12", "PUMP-02", "", "");
    const QList<ComparisonLine> lines = compareWithRegistry(
        {a, b}, {read(MacA, "10.2.0.11", "PUMP-01", 502, "9.600,8,N,1"), seen(MacC, "10.2.0.13", "C")});
    // The lines below are read by index, so the count has to be settled first.
    QCOMPARE(lines.size(), 3);

    // Both sides are set only on a matched line. An unseen entry has no found side and a new
    // converter has no entry.
    QVERIFY(lines[0].entry && lines[0].found);
    QCOMPARE(lines[0].entry->id, 1);
    QCOMPARE(lines[0].found->config->port, 502);

    QVERIFY(lines[1].entry && !lines[1].found);
    QCOMPARE(lines[1].entry->registered.deviceName, QStringLiteral("PUMP-02"));

    QVERIFY(!lines[2].entry && lines[2].found);
    QCOMPARE(lines[2].found->deviceName, QStringLiteral("C"));
}

void RegistryComparisonTest::actualValues_data()
{
    QTest::addColumn<ConverterFound>("found");
    QTest::addColumn<QStringList>("values"); // ip, name, port, serial

    QTest::newRow("discovery only") << seen(MacA, "10.2.0.11", "DISC") << QStringList{"10.2.0.11", "DISC", "", ""};
    ConverterFound renamed = read(MacA, "10.2.0.11", "DISC", 502, "9.600,8,N,1");
    // Two different names show which one wins: once the configuration was read, its name replaces
    // the one from discovery.
    renamed.config->deviceName = QStringLiteral("CONF");
    QTest::newRow("configuration read: its name, port and parameters")
        << renamed << QStringList{"10.2.0.11", "CONF", "502", "9.600,8,N,1"};
    // After a failed read the port must come out as an empty text, not as the record's 0, and the
    // name falls back to the discovery name.
    QTest::newRow("configuration not read") << withStatus(seen(MacA, "10.2.0.11", "DISC"), ConfigStatus::NoAnswer)
                                            << QStringList{"10.2.0.11", "DISC", "", ""};
}

void RegistryComparisonTest::actualValues()
{
    QFETCH(ConverterFound, found);
    QFETCH(QStringList, values);

    // The qualified name is needed because this test method has the same name and would hide the
    // function.
    const ConverterValues actual = ostrik::scan::actualValues(found);
    QCOMPARE((QStringList{actual.ip, actual.deviceName, actual.port, actual.serialParams}), values);
}

void RegistryComparisonTest::foundInAddressOrder()
{
    QList<ConverterFound> found{seen(MacC, "10.2.0.10", "C"), seen(MacB, "10.2.0.9", "B2"),
                                seen(MacA, "10.2.0.9", "B1"), seen(MacA, "9.255.255.255", "A"),
                                seen(MacA, "", "no address")};
    sortByAddress(found);
    QStringList names;
    for (const ConverterFound& converter : found)
        names.append(converter.deviceName);
    QCOMPARE(names, (QStringList{"A", "B1", "B2", "C", "no address"}));
}

void RegistryComparisonTest::notSeenOnlyWhereScanned()
{
    const RegistryEntry here = registered(1, MacA, "10.2.0.11", "PUMP-01", "502", "9600,8,N,1");
    const RegistryEntry there = registered(2, MacB, "10.3.0.11", "PUMP-02", "502", "9600,8,N,1");
    const RegistryEntry nowhere = registered(3, MacC, "", "PUMP-03", "502", "9600,8,N,1");
    // Stands for a scan that covered 10.2.x.x alone.
    const auto onlyTen2 = [](const QString& ip) { return ip.startsWith(QStringLiteral("10.2.")); };
    // Nothing was found, yet only the first entry may be called not seen. The second lies outside
    // the scanned addresses, and the third has no address that could have been covered.
    QCOMPARE(summary(compareWithRegistry({here, there, nowhere}, {}, onlyTen2)),
             (QStringList{"not seen " + MacA, "not scanned " + MacB, "not scanned " + MacC}));
}

// The comparison works on plain values, so no application object or event loop is needed.
QTEST_APPLESS_MAIN(RegistryComparisonTest)
#include "RegistryComparisonTest.moc"
