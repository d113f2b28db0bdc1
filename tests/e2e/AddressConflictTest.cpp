// Converters in an address conflict, a classic commissioning mistake, in a private test
// network: two converters answering from one IP address (the second converter's
// namespace is given the first one's address; the tool's neighbour entry for it is
// pinned to the first, so that every connection to the address reaches the first), and
// then a third converter with the first one's MAC on an address of its own.
//
// The window's poll keeps every row's own values: the converter that was never reached
// is not "Connected" with the other's configuration. ostrik-scan lists every converter at
// every address it answered from, each read once with its own outcome, as an "address
// conflict" naming the other MAC or address, and says so on standard error.

#include "ToolState.h"
#include "ConverterView.h"
#include "RegistryFile.h"
#include "TestNetwork.h"
#include "data.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

const QString MacFirst = QStringLiteral("00-1A-2B-00-00-51");
const QString MacSecond = QStringLiteral("00-1A-2B-00-00-52");

// Runs a command to its end; its standard output, or nothing when it failed.
std::optional<QByteArray> run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

std::optional<QByteArray> inNamespace(const QString& ns, const QStringList& command)
{
    return run(QStringLiteral("ip"), QStringList{"netns", "exec", ns} + command);
}

} // namespace

class AddressConflictTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void windowPollKeepsEveryRowsOwnValues();
    void scanShowsEveryConverterInConflict();

private:
    void startSimulator(const SimHost& host, const QStringList& arguments);

    QTemporaryDir m_folder;
    std::vector<std::unique_ptr<SimulatorProcess>> m_sims;
    QString m_sharedIp;
};

void AddressConflictTest::startSimulator(const SimHost& host, const QStringList& arguments)
{
    m_sims.push_back(std::make_unique<SimulatorProcess>(host, arguments));
    QVERIFY2(m_sims.back()->isReady(), qPrintable(m_sims.back()->errorText()));
}

void AddressConflictTest::initTestCase()
{
    OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK();
    QCOMPARE(testSims().size(), 3);
    const SimHost first = testSims().at(0);
    const SimHost second = testSims().at(1);
    m_sharedIp = first.ip;

    // The second converter's namespace takes the first one's address.
    const QString device = environmentText("OSTRIK_TESTNET_DEVICE");
    QVERIFY(inNamespace(second.ns, {"ip", "addr", "flush", "dev", device}));
    QVERIFY(inNamespace(second.ns, {"ip", "addr", "add", m_sharedIp + QStringLiteral("/24"), "dev", device}));
    // Connections to the shared address reach the first converter, every time.
    const auto linkAddress = inNamespace(first.ns, {"cat", QStringLiteral("/sys/class/net/%1/address").arg(device)});
    QVERIFY(linkAddress);
    QVERIFY(run(QStringLiteral("ip"), {"neigh", "replace", m_sharedIp, "lladdr", QString::fromLatin1(linkAddress->trimmed()),
                                       "dev", device, "nud", "permanent"}));

    startSimulator(first, {"--name", "FIRST", "--config-name", "FIRST-CFG", "--mac", MacFirst, "--port", "502"});
    startSimulator(second, {"--name", "SECOND", "--config-name", "SECOND-CFG", "--mac", MacSecond, "--port", "503"});
}

void AddressConflictTest::cleanupTestCase()
{
    m_sims.clear();
}

void AddressConflictTest::windowPollKeepsEveryRowsOwnValues()
{
    const QString registryPath = makeRegistryFile(m_folder.path());
    auto registry = std::make_unique<TDM>();
    registry->connectTo(registryPath);
    registry->runReset();
    registry->openViews();
    ConverterView& converters = registry->converters();
    auto toolState = std::make_unique<ToolState>(converters);
    ToolState& tool = *toolState;

    tool.beginScan(toolIp());
    QTRY_VERIFY_WITH_TIMEOUT(tool.commandsEnabled(), 10000);
    QCOMPARE(converters.rowCount(), 2);
    QVERIFY(converters.lookUpByMac(MacFirst));
    const qint64 first = converters.currentId();
    QCOMPARE(converters.currentValue(ConverterColumn::IPAddressAct).toString(), m_sharedIp);
    QVERIFY(converters.lookUpByMac(MacSecond));
    const qint64 second = converters.currentId();
    QCOMPARE(converters.currentValue(ConverterColumn::IPAddressAct).toString(), m_sharedIp);

    QSignalSpy updated(&tool, &ToolState::converterUpdated);
    QSignalSpy finished(&tool, &ToolState::exchangeFinished);
    tool.beginPoll();
    QTRY_VERIFY_WITH_TIMEOUT(tool.commandsEnabled(), 15000);
    // Each converter had its turn; only the one that answered for itself was stored, once.
    QCOMPARE(finished.size(), 2);
    QCOMPARE(updated.size(), 1);
    QCOMPARE(updated.first().at(0).toLongLong(), first);

    const auto row = [&](qint64 id) {
        return queryRows(registryPath, QStringLiteral("select DeviceNameAct, PortAct, Status from converter where ID=%1")
                                           .arg(id))
            .value(0);
    };
    // What the file holds once the registry has let it go.
    toolState.reset();
    registry.reset();
    QCOMPARE(row(first).value(0).toString(), QStringLiteral("FIRST-CFG"));
    QCOMPARE(row(first).value(1).toLongLong(), 502);
    QCOMPARE(row(first).value(2).toString(), QStringLiteral("Connected"));
    // Never reached: it keeps what its own discovery reply gave, and no status.
    QCOMPARE(row(second).value(0).toString(), QStringLiteral("SECOND"));
    QVERIFY(row(second).value(1).isNull());
    QVERIFY(row(second).value(2).isNull());
}

void AddressConflictTest::scanShowsEveryConverterInConflict()
{
    // The first converter's MAC on another address too.
    const SimHost third = testSims().at(2);
    startSimulator(third, {"--name", "THIRD", "--config-name", "THIRD-CFG", "--mac", MacFirst, "--port", "504"});

    QProcess scan;
    scan.start(environmentText("OSTRIK_SCAN_PROGRAM"),
               {"--from", toolIp(), "--config", "--wait", "1", "--format", "json", "--quiet"});
    QVERIFY(scan.waitForFinished(60000));
    QCOMPARE(scan.exitCode(), 0);
    const QString err = QString::fromUtf8(scan.readAllStandardError());
    QVERIFY2(err.startsWith(QStringLiteral("ostrik-scan: warning: 3 of the converters found")), qPrintable(err));
    QCOMPARE(err.count(u'\n'), 1);

    const QJsonArray rows = QJsonDocument::fromJson(scan.readAllStandardOutput()).array();
    QCOMPARE(rows.size(), 3);
    QHash<QString, QJsonObject> byMacAndIp;
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        QCOMPARE(row.value("status").toString(), QStringLiteral("address conflict"));
        byMacAndIp.insert(row.value("mac").toString() + u'@' + row.value("ip").toString(), row);
    }

    // Reached at the shared address and answering for itself: its own values.
    const QJsonObject firstShared = byMacAndIp.value(MacFirst + u'@' + m_sharedIp);
    QCOMPARE(firstShared.value("conflict").toArray(), (QJsonArray{MacSecond, third.ip}));
    QCOMPARE(firstShared.value("config_name").toString(), QStringLiteral("FIRST-CFG"));
    QCOMPARE(firstShared.value("port").toInt(), 502);
    // Never reached: the first converter answered in its place, and gave it nothing.
    const QJsonObject secondShared = byMacAndIp.value(MacSecond + u'@' + m_sharedIp);
    QCOMPARE(secondShared.value("conflict").toArray(), QJsonArray{MacFirst});
    QCOMPARE(secondShared.value("name").toString(), QStringLiteral("SECOND"));
    QVERIFY(secondShared.value("config_name").isNull());
    QVERIFY(secondShared.value("port").isNull());
    // The same MAC on its own address: read there, with the values of that device.
    const QJsonObject firstElsewhere = byMacAndIp.value(MacFirst + u'@' + third.ip);
    QCOMPARE(firstElsewhere.value("conflict").toArray(), QJsonArray{m_sharedIp});
    QCOMPARE(firstElsewhere.value("config_name").toString(), QStringLiteral("THIRD-CFG"));
    QCOMPARE(firstElsewhere.value("port").toInt(), 504);
}

QTEST_GUILESS_MAIN(AddressConflictTest)
#include "AddressConflictTest.moc"
