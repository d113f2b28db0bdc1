// A technician's typical road, in a private test network of three simulated converters:
// Scan, then Get Config.

#include "NetworkTool.h"

using namespace ostrik;
using namespace ostrik::testing;

class ScanAndPollTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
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
    QCOMPARE(m_hosts.size(), 3);
    const QStringList names{"PUMP-HALL", "BOILER ROOM", "Gate"};
    const QList<QStringList> serial{{"6", "8", "1", "1"}, {"11", "7", "2", "2"}, {"12", "8", "3", "1"}};
    for (int k = 0; k < 3; ++k) {
        m_sims.push_back(std::make_unique<SimulatorProcess>(
            m_hosts.at(k),
            QStringList{"--name", names.at(k), "--mac", simMac(k + 1), "--dhcp", QString::number(k), "--port",
                        QString::number(502 + k), "--baud", serial.at(k).at(0), "--data-bits", serial.at(k).at(1),
                        "--parity", serial.at(k).at(2), "--stop-bits", serial.at(k).at(3)}));
        QVERIFY2(m_sims.back()->isReady(), qPrintable(m_sims.back()->errorText()));
    }
    // Registered in an earlier run in another order than their addresses: the third
    // converter has ID 1, the first ID 2, the second ID 3.
    m_tool = std::make_unique<ToolFixture>(
        ToolFixture::Registry::Fresh,
        QStringLiteral("INSERT INTO converter (ID, MacAddress, DeviceNameReg) VALUES (1, '%1', 'third'),"
                       " (2, '%2', 'first'), (3, '%3', 'second');")
            .arg(simMac(3), simMac(1), simMac(2)));
    QCOMPARE(m_tool->start(), 0);
    QVERIFY(m_tool->messages.isEmpty());
    QCOMPARE(MainForm(*m_tool->program->fMain()).eHostIP->currentText(), toolIp());
}

void ScanAndPollTest::cleanupTestCase()
{
    m_tool.reset();
    m_sims.clear();
}

void ScanAndPollTest::scanRecordsEveryConverter()
{
    pressScanAndWait(*m_tool);
    QVERIFY(m_tool->messages.isEmpty());
    ConverterView& converters = m_tool->program->dm().converters();
    QCOMPARE(converters.rowCount(), 3);
    QCOMPARE(converters.orderColumn(), std::optional(ConverterColumn::ID));
    const QStringList names{"PUMP-HALL", "BOILER ROOM", "Gate"};
    for (int k = 0; k < 3; ++k) {
        QVERIFY(converters.lookUpByMac(simMac(k + 1)));
        QCOMPARE(converters.currentValue(ConverterColumn::IPAddressAct).toString(), m_hosts.at(k).ip);
        QCOMPARE(converters.currentValue(ConverterColumn::DeviceNameAct).toString(), names.at(k));
        QVERIFY(converters.currentValue(ConverterColumn::DHCPAct).isNull());
        QVERIFY(converters.currentValue(ConverterColumn::PortAct).isNull());
        QCOMPARE(converters.currentValue(ConverterColumn::Status).toString(), QString());
    }
    converters.orderBy(ConverterColumn::ID);
}

void ScanAndPollTest::getConfigReadsEveryConverterOnceInIdOrder()
{
    const PollRecord poll = pressGetConfigAndWait(*m_tool, 15000);
    QVERIFY2(poll.messages.isEmpty(), qPrintable(poll.messages.value(poll.order.value(0)).join('|')));
    QCOMPARE(poll.order, (QList<qint64>{1, 2, 3}));
    for (qint64 id : poll.order)
        QVERIFY2(poll.durationMs.value(id) >= 1390 && poll.durationMs.value(id) < 1700,
                 qPrintable(QString::number(poll.durationMs.value(id))));

    ConverterView& converters = m_tool->program->dm().converters();
    QCOMPARE(converters.orderColumn(), std::optional(ConverterColumn::IPAddressAct));
    QVERIFY(!converters.isFrozen());
    const QStringList serialTexts{"9.600,8,N,1", "57.600,7,E,2", "Err bps12"};
    const QStringList names{"PUMP-HALL", "BOILER ROOM", "Gate"};
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(converters.value(k, ConverterColumn::IPAddressAct).toString(), m_hosts.at(k).ip);
        QCOMPARE(converters.value(k, ConverterColumn::DeviceNameAct).toString(), names.at(k));
        QCOMPARE(converters.value(k, ConverterColumn::DHCPAct).toLongLong(), qint64(k));
        QCOMPARE(converters.value(k, ConverterColumn::PortAct).toLongLong(), qint64(502 + k));
        QCOMPARE(converters.value(k, ConverterColumn::MODBUSParAct).toString(), serialTexts.at(k));
        QCOMPARE(converters.value(k, ConverterColumn::Status).toString(), QStringLiteral("Connected"));
    }
    QVERIFY(MainForm(*m_tool->program->fMain()).bScanCon->isEnabled());
}

QTEST_MAIN(ScanAndPollTest)
#include "ScanAndPollTest.moc"
