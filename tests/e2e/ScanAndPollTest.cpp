// A technician's typical road, in a private test network of simulated converters:
// Scan, then Get Config. Some converters answer the discovery request by broadcast,
// to the limited or to the segment's broadcast address, as devices do that are not
// sure the requester can be reached directly.

#include "NetworkTool.h"

using namespace ostrik;
using namespace ostrik::testing;

namespace {

struct SimulatedConverter
{
    const char* name;
    const char* answerTo; // how the discovery reply is addressed
    QStringList serial;   // baud-rate code, data bits, parity code, stop bits
    // The text Get Config must leave in MODBUSParAct for the codes in serial: baud code 6, 8 data
    // bits, parity code 1 and 1 stop bit give "9.600,8,N,1". With the Gate's baud code 12 and
    // parity code 3, an error text naming the baud code takes the place of the whole string.
    const char* serialText;
};

// Converter k (from 1) is the simulator at 10.77.0.(10 + k).
const SimulatedConverter Converters[] = {
    {"PUMP-HALL", "unicast", {"6", "8", "1", "1"}, "9.600,8,N,1"},
    {"BOILER ROOM", "unicast", {"11", "7", "2", "2"}, "57.600,7,E,2"},
    {"Gate", "unicast", {"12", "8", "3", "1"}, "Err bps12"},
    {"ROOF-AHU", "broadcast", {"6", "8", "1", "1"}, "9.600,8,N,1"},
    {"CELLAR", "directed", {"8", "8", "2", "1"}, "19.200,8,E,1"},
};
constexpr int ConverterCount = int(std::size(Converters));

} // namespace

// Qt Test runs the slots in the order declared, and all share one running tool and one set of
// simulators. The scan check must stay before Get Config, because it expects the columns that Get
// Config fills to be still null.
class ScanAndPollTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void scanRecordsEveryConverter_data();
    void scanRecordsEveryConverter();
    void getConfigReadsEveryConverterOnceInIdOrder();

private:
    std::unique_ptr<ToolFixture> m_tool;
    std::vector<std::unique_ptr<SimulatorProcess>> m_sims;
    QList<SimHost> m_hosts;
};

void ScanAndPollTest::initTestCase()
{
    OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK();
    m_hosts = testSims();
    // The loop below indexes m_hosts by table row, so the two must be equally long.
    QCOMPARE(m_hosts.size(), ConverterCount);
    for (int k = 0; k < ConverterCount; ++k) {
        const SimulatedConverter& converter = Converters[k];
        // DHCP value and port are derived from k, 0 and 502 for the first converter up to 4 and
        // 506 for the fifth, so a value stored in another converter's row shows up later.
        m_sims.push_back(std::make_unique<SimulatorProcess>(
            m_hosts.at(k),
            QStringList{"--name", converter.name, "--mac", simMac(k + 1), "--dhcp", QString::number(k), "--port",
                        QString::number(502 + k), "--baud", converter.serial.at(0), "--data-bits",
                        converter.serial.at(1), "--parity", converter.serial.at(2), "--stop-bits",
                        converter.serial.at(3), "--answer-to", converter.answerTo}));
        // Each simulator must be ready before the scan below, or its reply could be missing.
        QVERIFY2(m_sims.back()->isReady(), qPrintable(m_sims.back()->errorText()));
    }
    // Registered in an earlier run in another order than their addresses: the third
    // converter has ID 1, the first ID 2, the second ID 3; the others are new.
    m_tool = std::make_unique<ToolFixture>(
        ToolFixture::Registry::Fresh,
        QStringLiteral("INSERT INTO converter (ID, MacAddress, DeviceNameReg) VALUES (1, '%1', 'third'),"
                       " (2, '%2', 'first'), (3, '%3', 'second');")
            .arg(simMac(3), simMac(1), simMac(2)));
    QCOMPARE(m_tool->start(), 0);
    QVERIFY(m_tool->messages.isEmpty());
    QCOMPARE(MainForm(*m_tool->program->fMain()).eHostIP->currentText(), toolIp());

    pressScanAndWait(*m_tool);
    QVERIFY(m_tool->messages.isEmpty());
}

// The tool goes first, while its simulators are still running. Both calls do nothing if
// initTestCase stopped before filling these members.
void ScanAndPollTest::cleanupTestCase()
{
    m_tool.reset();
    m_sims.clear();
}

void ScanAndPollTest::scanRecordsEveryConverter_data()
{
    // k counts from 1, as simMac does, hence the k - 1 wherever the table or m_hosts is indexed.
    QTest::addColumn<int>("k");
    for (int k = 1; k <= ConverterCount; ++k)
        QTest::newRow(
            qPrintable(QStringLiteral("%1, answering by %2").arg(Converters[k - 1].name, Converters[k - 1].answerTo)))
            << k;
}

void ScanAndPollTest::scanRecordsEveryConverter()
{
    QFETCH(int, k);
    ConverterView& converters = m_tool->program->dm().converters();
    // Five rows, not eight: the three converters registered beforehand were matched to their rows,
    // not added again.
    QCOMPARE(converters.rowCount(), ConverterCount);
    // Makes the converter's row current; the currentValue calls below depend on it.
    QVERIFY(converters.lookUpByMac(simMac(k)));
    QCOMPARE(converters.currentValue(ConverterColumn::IPAddressAct).toString(), m_hosts.at(k - 1).ip);
    QCOMPARE(converters.currentValue(ConverterColumn::DeviceNameAct).toString(),
             QString::fromLatin1(Converters[k - 1].name));
    // The scan alone leaves these null; the configuration read supplies them.
    QVERIFY(converters.currentValue(ConverterColumn::DHCPAct).isNull());
    QVERIFY(converters.currentValue(ConverterColumn::PortAct).isNull());
    QCOMPARE(converters.currentValue(ConverterColumn::Status).toString(), QString());
}

void ScanAndPollTest::getConfigReadsEveryConverterOnceInIdOrder()
{
    ConverterView& converters = m_tool->program->dm().converters();
    // Puts the third converter (ID 1) first, ahead of the first (ID 2) and the second (ID 3), so
    // ID order and address order differ.
    converters.orderBy(ConverterColumn::ID);
    const PollRecord poll = pressGetConfigAndWait(*m_tool, 60000);
    QVERIFY2(poll.messages.isEmpty(), qPrintable(poll.messages.value(poll.order.value(0)).join('|')));
    // Comparing the whole list catches a converter skipped, read twice or read out of turn.
    QCOMPARE(poll.order, (QList<qint64>{1, 2, 3, 4, 5}));
    // An ID with no recorded duration yields 0 and fails the lower bound.
    for (qint64 id : poll.order)
        QVERIFY2(poll.durationMs.value(id) >= 1390 && poll.durationMs.value(id) < 2300,
                 qPrintable(QString::number(poll.durationMs.value(id))));

    // The order by ID set above has given way to the address order. The loop below relies on this:
    // position k is then Converters[k], whatever its ID.
    QCOMPARE(converters.orderColumn(), std::optional(ConverterColumn::IPAddressAct));
    QVERIFY(!converters.isFrozen());
    for (int k = 0; k < ConverterCount; ++k) {
        QCOMPARE(converters.value(k, ConverterColumn::IPAddressAct).toString(), m_hosts.at(k).ip);
        QCOMPARE(converters.value(k, ConverterColumn::DeviceNameAct).toString(),
                 QString::fromLatin1(Converters[k].name));
        QCOMPARE(converters.value(k, ConverterColumn::DHCPAct).toLongLong(), qint64(k));
        QCOMPARE(converters.value(k, ConverterColumn::PortAct).toLongLong(), qint64(502 + k));
        QCOMPARE(converters.value(k, ConverterColumn::MODBUSParAct).toString(),
                 QString::fromLatin1(Converters[k].serialText));
        // Holds for the Gate too: serial codes that give an error text do not keep it from
        // counting as connected.
        QCOMPARE(converters.value(k, ConverterColumn::Status).toString(), QStringLiteral("Connected"));
    }
    QVERIFY(MainForm(*m_tool->program->fMain()).bScanCon->isEnabled());
}

QTEST_MAIN(ScanAndPollTest)
#include "ScanAndPollTest.moc"
