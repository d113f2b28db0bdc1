// The analyzer probe against a MODBUS server that was not written here: pymodbus
// (tests/e2e/modbus_peer.py) in a simulator namespace of a private test network, as a
// MODBUS TCP server and as a TCP server that speaks RTU frames. The probe must find
// exactly its numbers.

#include "AnalyzerSearch.h"
#include "ConverterView.h"
#include "TestNetwork.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace ostrik;

namespace {

constexpr quint16 PeerPort = 502;
// Must agree with the "--units" text given to the peer and lie within the probed ranges. Kept
// ascending, since the test compares it with the findings as an ordered list.
const QList<int> PeerUnits{3, 17, 200};

// The peer, from start until the end of the scope.
class PeerProcess
{
public:
    // Returns once the peer prints "ready". If it exits, fails to start or stays quiet for 15
    // seconds, m_ready remains false and the test stops at isReady().
    PeerProcess(const SimHost& host, const QString& framing, const QString& missing)
    {
        // The peer's errors go straight to the test's own error output and stay out of the lines
        // read below.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("ip"), {"netns", "exec", host.ns, "/usr/bin/python3",
                                               QString::fromLocal8Bit(qgetenv("OSTRIK_MODBUS_PEER")), "--address",
                                               host.ip, "--port", QString::number(PeerPort), "--framing", framing,
                                               "--units", "3,17,200", "--missing", missing});
        while (m_process.waitForReadyRead(15000)) {
            if (m_process.readLine().trimmed() == "ready") {
                m_ready = true;
                return;
            }
        }
    }

    // Asks the peer to end and kills it after 5 seconds, so that the next data row can use the
    // same address and port.
    ~PeerProcess()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool isReady() const { return m_ready; }

private:
    QProcess m_process;
    bool m_ready = false;
};

} // namespace

class ModbusPeerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void theProbeFindsExactlyThePeersNumbers_data();
    void theProbeFindsExactlyThePeersNumbers();
};

void ModbusPeerTest::initTestCase()
{
    OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK();
    QVERIFY(!testSims().isEmpty());
    // Holds the path of the peer's script, which PeerProcess hands to Python.
    QVERIFY(!qgetenv("OSTRIK_MODBUS_PEER").isEmpty());
}

void ModbusPeerTest::theProbeFindsExactlyThePeersNumbers_data()
{
    QTest::addColumn<QString>("peerFraming");
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QString>("probeFraming"); // "" for auto
    QTest::addColumn<QString>("firstFraming"); // auto framing: asked first over the list
    // The rows cross the peer's framing with a fixed or automatic probe. "First" is only a
    // starting guess: with a TCP peer and "rtu" first, the probe must still settle on TCP.
    QTest::newRow("MODBUS TCP, missing numbers silent") << "tcp" << "silent" << "tcp" << "";
    QTest::newRow("MODBUS TCP, missing numbers answered 0x0B") << "tcp" << "0x0b" << "tcp" << "";
    QTest::newRow("MODBUS TCP, auto framing") << "tcp" << "0x0b" << "" << "";
    QTest::newRow("MODBUS TCP, missing numbers silent, auto framing") << "tcp" << "silent" << "" << "";
    QTest::newRow("MODBUS TCP, auto framing, tcp first") << "tcp" << "silent" << "" << "tcp";
    QTest::newRow("MODBUS TCP, auto framing, rtu first") << "tcp" << "0x0b" << "" << "rtu";
    QTest::newRow("RTU over TCP") << "rtu" << "silent" << "rtu" << "";
    QTest::newRow("RTU over TCP, auto framing") << "rtu" << "silent" << "" << "";
    QTest::newRow("RTU over TCP, auto framing, rtu first") << "rtu" << "silent" << "" << "rtu";
    QTest::newRow("RTU over TCP, auto framing, tcp first") << "rtu" << "silent" << "" << "tcp";
}

void ModbusPeerTest::theProbeFindsExactlyThePeersNumbers()
{
    QFETCH(QString, peerFraming);
    QFETCH(QString, missing);
    QFETCH(QString, probeFraming);
    QFETCH(QString, firstFraming);
    const SimHost host = testSims().at(0);
    // Local to the row: each data row gets a fresh peer, which ends with the function, also after
    // a failed check.
    PeerProcess peer(host, peerFraming, missing);
    QVERIFY(peer.isReady());

    ProbeSettings settings;
    // 20 + 11 = 31 numbers, with absent ones around each of 3, 17 and 200.
    settings.units = *parseUnitList(QStringLiteral("1-20,195-205"));
    // Left unset for an empty text, which means automatic framing.
    if (!probeFraming.isEmpty())
        settings.framing = probeFraming == QLatin1String("tcp") ? Framing::Tcp : Framing::Rtu;
    if (!firstFraming.isEmpty())
        settings.firstFraming = firstFraming == QLatin1String("tcp") ? Framing::Tcp : Framing::Rtu;
    ConverterView noRegistry;
    AnalyzerSearch search(noRegistry, 1);
    // The view here has no registry behind it, so the findings are kept in the search only.
    search.setStoring(false);
    // Connected before begin() so that the signal cannot be missed.
    QSignalSpy finished(&search, &AnalyzerSearch::finished);
    search.begin({ProbeTarget{1, host.ip, PeerPort, QStringLiteral("9.600,8,N,1")}}, settings);
    QVERIFY(finished.wait(120000));
    const ProbeFinding* finding = search.findingFor(1);
    // Checked before the pointer is used below.
    QVERIFY(finding);
    // An exact match: a missing number, an extra one or another order fails.
    QCOMPARE(finding->answered, PeerUnits);
    QCOMPARE(findingStatusText(*finding), QStringLiteral("done"));
    QVERIFY(finding->framing);
    // Also checks that automatic framing ended on the one the peer speaks, whichever was tried
    // first.
    QCOMPARE(framingName(*finding->framing), peerFraming);
    // All 31 numbers were asked, so the absent ones were really probed and not skipped.
    QCOMPARE(finding->asked, settings.units);
}

// No widgets are used, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(ModbusPeerTest)
#include "ModbusPeerTest.moc"
