// The scan and the configuration poll with no window at all, as a program without one
// drives them: the workflow object, the registry and three simulated converters in a
// private test network. Only the link and registry libraries and Qt Core take part.
// Last, with the tool on two segments: of the converters that answer by broadcast,
// only those on the chosen address's segment are recorded.

#include "ToolState.h"
#include "ConverterView.h"
#include "RegistryFile.h"
#include "TestNetwork.h"
#include "data.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

struct Converter
{
    const char* name;
    const char* mac;
    const char* tcpMode;
    bool configured; // its configuration is read and stored
};

// In simulator order; the third is in the registry already, under ID 7.
const Converter Converters[] = {
    {"PUMP-HALL", "00-1A-2B-00-00-01", "normal", true},
    {"GATE", "00-1A-2B-00-00-02", "close", false},
    {"BOILER ROOM", "00-1A-2B-00-00-03", "normal", true},
};

QList<bool> flags(const QSignalSpy& spy)
{
    QList<bool> values;
    for (const QList<QVariant>& arguments : spy)
        values.append(arguments.at(0).toBool());
    return values;
}

QList<qint64> ids(const QSignalSpy& spy)
{
    QList<qint64> values;
    for (const QList<QVariant>& arguments : spy)
        values.append(arguments.at(0).toLongLong());
    return values;
}

// Another tool's scan from a namespace of the test network: ostrik-scan broadcasting
// from that namespace's address, once. The CSV it wrote.
QByteArray scanFrom(const SimHost& host)
{
    QProcess scan;
    scan.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    scan.start(QStringLiteral("ip"),
               {"netns", "exec", host.ns, environmentText("OSTRIK_SCAN_PROGRAM"), "--from", host.ip, "--retries", "0",
                "--wait", "0.5", "--format", "csv", "--quiet"});
    if (!scan.waitForFinished(30000) || scan.exitCode() != 0)
        return {};
    return scan.readAllStandardOutput();
}

} // namespace

class ToolStateTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void scanRecordsEveryReply();
    void pollStoresTheConfigurationAndReportsTheFault();
    void broadcastRepliesOnlyFromTheChosenSegment();

private:
    qint64 idOf(const char* mac);

    QTemporaryDir m_folder;
    QString m_registryPath;
    std::vector<std::unique_ptr<SimulatorProcess>> m_sims;
    QList<SimHost> m_hosts;
    std::unique_ptr<TDM> m_registry;
    std::unique_ptr<ToolState> m_tool;
};

void ToolStateTest::initTestCase()
{
    OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK();
    // The first ones; the others, and the second segment, are the last test's.
    QCOMPARE(testSims().size(), int(std::size(Converters)) + 2);
    QCOMPARE(secondSegmentSims().size(), 2);
    m_hosts = testSims().mid(0, qsizetype(std::size(Converters)));
    for (int k = 0; k < m_hosts.size(); ++k) {
        const Converter& converter = Converters[k];
        m_sims.push_back(std::make_unique<SimulatorProcess>(
            m_hosts.at(k), QStringList{"--name", converter.name, "--mac", converter.mac, "--tcp", converter.tcpMode}));
        QVERIFY2(m_sims.back()->isReady(), qPrintable(m_sims.back()->errorText()));
    }
    m_registryPath = makeRegistryFile(
        m_folder.path(),
        QStringLiteral("insert into converter (ID, MacAddress, DeviceNameReg) values (7, '%1', 'boiler');")
            .arg(QLatin1String(Converters[2].mac)));
    m_registry = std::make_unique<TDM>();
    m_registry->connectTo(m_registryPath);
    m_registry->runReset();
    m_registry->openViews();
    m_tool = std::make_unique<ToolState>(m_registry->converters());
}

void ToolStateTest::cleanupTestCase()
{
    m_tool.reset();
    m_registry.reset();
    m_sims.clear();
}

qint64 ToolStateTest::idOf(const char* mac)
{
    ConverterView& converters = m_registry->converters();
    return converters.lookUpByMac(QLatin1String(mac)) ? converters.currentId() : -1;
}

void ToolStateTest::scanRecordsEveryReply()
{
    ToolState& tool = *m_tool;
    QSignalSpy enabled(&tool, &ToolState::commandsEnabledChanged);
    QSignalSpy updated(&tool, &ToolState::converterUpdated);
    QSignalSpy failures(&tool, &ToolState::failureToReport);
    QCOMPARE(tool.state(), ToolState::State::Idle);
    QVERIFY(!tool.commandsEnabled());
    tool.beginPoll(); // Get Config waits for the first scan
    QCOMPARE(tool.state(), ToolState::State::Idle);

    tool.beginScan(toolIp());
    QCOMPARE(tool.state(), ToolState::State::Scanning);
    QCOMPARE(flags(enabled), QList<bool>{false});
    QVERIFY(m_registry->converters().isFrozen());
    QCOMPARE(tool.UDPServer().socketCount(), 1);
    QVERIFY(tool.tWait().isActive());

    QTRY_VERIFY_WITH_TIMEOUT(tool.commandsEnabled(), 5000);
    QVERIFY(!tool.tWait().isActive());
    QCOMPARE(flags(enabled), (QList<bool>{false, true}));
    QCOMPARE(tool.state(), ToolState::State::Idle);
    ConverterView& converters = m_registry->converters();
    QVERIFY(!converters.isFrozen());
    QCOMPARE(converters.orderColumn(), std::optional(ConverterColumn::ID));
    QCOMPARE(converters.rowCount(), 3);

    QList<qint64> recorded;
    for (int k = 0; k < m_hosts.size(); ++k) {
        QVERIFY(converters.lookUpByMac(QLatin1String(Converters[k].mac)));
        QCOMPARE(converters.currentValue(ConverterColumn::IPAddressAct).toString(), m_hosts.at(k).ip);
        QCOMPARE(converters.currentValue(ConverterColumn::DeviceNameAct).toString(), QLatin1String(Converters[k].name));
        recorded.append(converters.currentId());
    }
    QCOMPARE(recorded.last(), 7); // known by its MAC: refreshed, not added
    QList<qint64> updatedIds = ids(updated);
    std::sort(updatedIds.begin(), updatedIds.end());
    std::sort(recorded.begin(), recorded.end());
    QCOMPARE(updatedIds, recorded);
    QVERIFY(failures.isEmpty());
}

void ToolStateTest::pollStoresTheConfigurationAndReportsTheFault()
{
    ToolState& tool = *m_tool;
    m_registry->converters().orderBy(ConverterColumn::ID);
    QSignalSpy enabled(&tool, &ToolState::commandsEnabledChanged);
    QSignalSpy updated(&tool, &ToolState::converterUpdated);
    QSignalSpy failures(&tool, &ToolState::failureToReport);
    QSignalSpy started(&tool, &ToolState::exchangeStarted);
    QSignalSpy finished(&tool, &ToolState::exchangeFinished);

    tool.beginPoll();
    QCOMPARE(tool.state(), ToolState::State::Polling);
    QCOMPARE(flags(enabled), QList<bool>{false});
    QVERIFY(tool.tGetConfig().isActive());
    QTRY_VERIFY_WITH_TIMEOUT(tool.commandsEnabled(), 15000);
    QVERIFY(!tool.tGetConfig().isActive());
    QCOMPARE(flags(enabled), (QList<bool>{false, true}));
    QCOMPARE(tool.state(), ToolState::State::Idle);

    // Each converter once, in ID order (the one registered before the scan first; the
    // others in the order their replies came).
    const qint64 pump = idOf(Converters[0].mac);
    const qint64 gate = idOf(Converters[1].mac);
    const qint64 boiler = idOf(Converters[2].mac);
    QList<qint64> inIdOrder{boiler, pump, gate};
    std::sort(inIdOrder.begin(), inIdOrder.end());
    QCOMPARE(inIdOrder.first(), boiler);
    QCOMPARE(ids(started), inIdOrder);
    QCOMPARE(ids(finished), inIdOrder);
    inIdOrder.removeOne(gate);
    QCOMPARE(ids(updated), inIdOrder);
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.first().at(0).toString(), QStringLiteral("Connection Closed Gracefully."));

    // What the file holds once the registry has let it go.
    m_tool.reset();
    m_registry.reset();
    for (const Converter& converter : Converters) {
        const QList<QVariantList> rows
            = queryRows(m_registryPath,
                        QStringLiteral("select DeviceNameAct, DHCPAct, PortAct, MODBUSParAct, Status from converter "
                                       "where MacAddress='%1'")
                            .arg(QLatin1String(converter.mac)));
        QCOMPARE(rows.size(), 1);
        const QVariantList& row = rows.first();
        QCOMPARE(row.at(0).toString(), QLatin1String(converter.name));
        if (converter.configured) {
            QCOMPARE(row.at(1).toLongLong(), 0);
            QCOMPARE(row.at(2).toLongLong(), 502);
            QCOMPARE(row.at(3).toString(), QStringLiteral("9.600,8,N,1"));
            QCOMPARE(row.at(4).toString(), QStringLiteral("Connected"));
        } else {
            QVERIFY(row.at(1).isNull());
            QVERIFY(row.at(2).isNull());
            QCOMPARE(row.at(3).toString(), QString());
            QVERIFY(row.at(4).isNull());
        }
    }
}

void ToolStateTest::broadcastRepliesOnlyFromTheChosenSegment()
{
    // A workflow and a registry of its own: the other tests' have ended.
    QVERIFY(!m_tool);
    const SimHost broadcasterHere = testSims().at(3);
    const SimHost otherToolHere = testSims().at(4);
    const SimHost broadcasterThere = secondSegmentSims().at(0);
    const SimHost otherToolThere = secondSegmentSims().at(1);
    const QString hereMac = QStringLiteral("00-1A-2B-00-00-41");
    const QString thereMac = QStringLiteral("00-1A-2B-00-00-51");
    SimulatorProcess here(broadcasterHere, {"--name", "HERE", "--mac", hereMac, "--answer-to", "broadcast", "--quiet"});
    QVERIFY2(here.isReady(), qPrintable(here.errorText()));
    SimulatorProcess there(broadcasterThere,
                           {"--name", "THERE", "--mac", thereMac, "--answer-to", "broadcast", "--quiet"});
    QVERIFY2(there.isReady(), qPrintable(there.errorText()));

    QTemporaryDir folder;
    TDM registry;
    registry.connectTo(makeRegistryFile(folder.path()));
    registry.runReset();
    registry.openViews();
    ConverterView& converters = registry.converters();
    ToolState tool(converters);
    QSignalSpy updated(&tool, &ToolState::converterUpdated);
    const auto updatesOf = [&](qint64 id) {
        return std::count_if(updated.cbegin(), updated.cend(),
                             [id](const QList<QVariant>& arguments) { return arguments.at(0).toLongLong() == id; });
    };

    // Scanned from the first segment's address: the converter there answers by broadcast
    // on that segment, and is recorded.
    tool.beginScan(toolIp());
    QTRY_VERIFY_WITH_TIMEOUT(converters.lookUpByMac(hereMac), 5000);
    const qint64 hereId = converters.currentId();
    QTRY_COMPARE_WITH_TIMEOUT(updatesOf(hereId), 1, 5000);

    // Another tool scans the second segment: the converter there answers it by
    // broadcast, which reaches this tool's second interface, at the listener's port.
    QVERIFY(scanFrom(otherToolThere).contains(thereMac.toLatin1()));
    // Then one on the first segment: the converter here answers by broadcast once more,
    // after the reply on the second segment, and this tool takes it.
    QVERIFY(scanFrom(otherToolHere).contains(hereMac.toLatin1()));
    QTRY_COMPARE_WITH_TIMEOUT(updatesOf(hereId), 2, 5000);

    // The broadcast on the other segment came before it, and was left out.
    QVERIFY(!converters.lookUpByMac(thereMac));
    QCOMPARE(updated.size(), 2 + qsizetype(std::size(Converters)));
}

QTEST_GUILESS_MAIN(ToolStateTest)
#include "ToolStateTest.moc"
