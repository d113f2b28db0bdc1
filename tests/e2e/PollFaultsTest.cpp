// Every behaviour a converter or the network can show during a configuration read,
// one simulated converter each, all in one scan and one poll of a private test network;
// then the same converters read again by Get Config (Parallel), which must leave every
// row as Get Config left it and show the same boxes.

#include "NetworkTool.h"

#include "MessageBoxes.h"
#include "ParallelPoll.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

struct Fault
{
    const char* mode;
    bool configured;     // the reply is stored and the row says "Connected"
    const char* message; // the one box shown for this converter, or none
    int minMs;           // how long its exchange takes: never shorter than the waits,
    int maxMs;           // and well short of what the next longer behaviour takes
    int claimsToBe = 0;  // a device that answers with converter n's IP and MAC address
};

// In simulator order: converter k plays faults[k - 1]. The upper bounds leave room for
// a busy machine; only the late reply's needs to stay below its 2.9 s.
const Fault Faults[] = {
    {"normal", true, nullptr, 1390, 2300},
    {"refuse", false, nullptr, 190, 1000},
    {"silent", false, nullptr, 1090, 1900},
    {"close", false, "Connection Closed Gracefully.", 1390, 2300},
    {"reset", false, "Connection reset by peer.", 1390, 2300},
    {"reply-close", true, nullptr, 1390, 2300},
    {"short", false, nullptr, 1390, 2300},
    {"long", false, nullptr, 1390, 2300},
    {"split", true, nullptr, 1390, 2300},
    {"late", false, nullptr, 2290, 2850},
    {"other-ip", false, nullptr, 1390, 2300},
    {"other-mac", false, nullptr, 1390, 2300},
    {"flood", false, nullptr, 1390, 2300},
    {"close-at-once", false, "Connection Closed Gracefully.", 1390, 2300},
    {"reset-at-once", false, "Connection reset by peer.", 390, 1100},
    // Polled after converter 1: it must change neither converter 1's row nor its own.
    {"impostor", false, nullptr, 1390, 2300, 1},
};
constexpr int FaultCount = int(std::size(Faults));

QString tcpMode(const Fault& fault)
{
    return fault.claimsToBe ? QStringLiteral("normal") : QString::fromLatin1(fault.mode);
}

// Rows no converter answered for, added after the scan.
struct AddressOnly
{
    const char* name;
    const char* mac;
    QVariant address; // IPAddressAct
    bool polled;      // takes a turn (and fails at once, silently)
};

const AddressOnly AddressOnlyRows[] = {
    {"null address", "00-1A-2B-00-00-F1", QVariant(), true},
    {"host name", "00-1A-2B-00-00-F2", QStringLiteral("converter.invalid"), true},
    {"empty address", "00-1A-2B-00-00-F3", QStringLiteral(""), false},
};

// The values a configuration read writes, as they are in each converter's row, by ID.
const QList<ConverterColumn> ReadColumns = {ConverterColumn::Status, ConverterColumn::DeviceNameAct,
                                            ConverterColumn::PortAct, ConverterColumn::DHCPAct,
                                            ConverterColumn::MODBUSParAct, ConverterColumn::IPAddressAct};

QHash<qint64, ConverterValues> readValues(ConverterView& converters)
{
    QHash<qint64, ConverterValues> rows;
    for (int position = 0; position < converters.rowCount(); ++position) {
        ConverterValues values;
        for (const ConverterColumn column : ReadColumns)
            values.append({column, converters.value(position, column)});
        rows.insert(converters.value(position, ConverterColumn::ID).toLongLong(), values);
    }
    return rows;
}

QString shown(const ConverterValues& values)
{
    QStringList texts;
    for (const auto& [column, value] : values)
        texts.append(value.isNull() ? QStringLiteral("NULL") : u'\'' + value.toString() + u'\'');
    return texts.join(QStringLiteral(" | "));
}

} // namespace

class PollFaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pollVisitsEveryConverterOnceAndEnds();
    void eachFault_data();
    void eachFault();
    void rowsWithoutUsableAddress_data();
    void rowsWithoutUsableAddress();
    void parallelGetConfigLeavesTheSameRows_data();
    void parallelGetConfigLeavesTheSameRows();
    void parallelGetConfigShowsTheSameBoxes();

private:
    void runParallelGetConfig();

    QStringList claimArguments(const Fault& fault) const;

    std::unique_ptr<ToolFixture> m_tool;
    std::vector<std::unique_ptr<SimulatorProcess>> m_sims;
    QList<SimHost> m_hosts;
    PollRecord m_poll;
    QHash<qint64, ConverterValues> m_afterGetConfig;
    QHash<qint64, ConverterValues> m_afterParallel;
    QStringList m_parallelMessages;
};

QStringList PollFaultsTest::claimArguments(const Fault& fault) const
{
    if (!fault.claimsToBe)
        return {};
    return {"--ip", m_hosts.at(fault.claimsToBe - 1).ip, "--config-mac", simMac(fault.claimsToBe)};
}

void PollFaultsTest::initTestCase()
{
    OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK();
    m_hosts = testSims();
    QCOMPARE(m_hosts.size(), FaultCount);
    for (int k = 1; k <= FaultCount; ++k) {
        const Fault& fault = Faults[k - 1];
        m_sims.push_back(
            std::make_unique<SimulatorProcess>(m_hosts.at(k - 1),
                                               QStringList{"--name", QStringLiteral("SIM-%1").arg(k), "--mac",
                                                           simMac(k), "--port", "502", "--tcp", tcpMode(fault)}
                                                   + claimArguments(fault)));
        QVERIFY2(m_sims.back()->isReady(), qPrintable(m_sims.back()->errorText()));
        if (QByteArray(fault.mode) == "silent")
            QVERIFY(makeSilent(m_hosts.at(k - 1)));
    }
    m_tool = std::make_unique<ToolFixture>();
    QCOMPARE(m_tool->start(), 0);
    pressScanAndWait(*m_tool);
    ConverterView& converters = m_tool->program->dm().converters();
    QCOMPARE(converters.rowCount(), FaultCount);
    for (const AddressOnly& row : AddressOnlyRows)
        converters.appendAndStore({{ConverterColumn::MacAddress, QString::fromLatin1(row.mac)},
                                   {ConverterColumn::IPAddressAct, row.address}});
    converters.orderBy(ConverterColumn::ID);
    const QHash<qint64, ConverterValues> afterScan = readValues(converters);
    m_poll = pressGetConfigAndWait(*m_tool, 180000);
    m_afterGetConfig = readValues(converters);
    // The rows as the scan left them, then the same reads on many lanes.
    for (auto row = afterScan.cbegin(); row != afterScan.cend(); ++row)
        converters.editAndStoreById(row.key(), row.value());
    runParallelGetConfig();
    m_afterParallel = readValues(converters);
}

// From the converter grid's menu, until the commands come back.
void PollFaultsTest::runParallelGetConfig()
{
    TfMain& window = *m_tool->program->fMain();
    QAction* command = window.findChild<QAction*>(QStringLiteral("actGetConfigParallel"));
    QVERIFY(command);
    QVERIFY(command->isEnabled());
    const qsizetype messagesBefore = m_tool->messages.size();
    auto* progress = window.findChild<QDialog*>(QStringLiteral("dlgGetConfigParallel"));
    QVERIFY(progress);
    command->trigger();
    QCOMPARE(m_tool->program->toolState().state(), ToolState::State::PollingInParallel);
    QVERIFY(!MainForm(window).bGetConfig->isEnabled());
    QVERIFY(progress->isVisible());
    const int total = m_tool->program->toolState().parallelPoll().total();
    QCOMPARE(progress->findChild<QLabel*>(QStringLiteral("lConverters"))->text(),
             QStringLiteral("Converters: 0 of %1").arg(total));
    QTRY_VERIFY_WITH_TIMEOUT(MainForm(window).bGetConfig->isEnabled(), 60000);
    QCOMPARE(m_tool->program->toolState().state(), ToolState::State::Idle);
    // The progress window closes with the count of every converter read.
    QVERIFY(!progress->isVisible());
    QCOMPARE(progress->findChild<QLabel*>(QStringLiteral("lConverters"))->text(),
             QStringLiteral("Converters: %1 of %1").arg(total));
    QCOMPARE(progress->findChild<QProgressBar*>(QStringLiteral("pbConverters"))->value(), total);
    QVERIFY(!m_tool->program->dm().converters().isFrozen());
    for (qsizetype i = messagesBefore; i < m_tool->messages.size(); ++i)
        m_parallelMessages.append(m_tool->messages.at(i).text);
    m_tool->messages.resize(messagesBefore);
}

void PollFaultsTest::cleanupTestCase()
{
    m_tool.reset();
    m_sims.clear();
}

void PollFaultsTest::pollVisitsEveryConverterOnceAndEnds()
{
    QList<qint64> ids;
    for (qint64 id = 1; id <= FaultCount + 2; ++id) // every converter but the one with an empty address
        ids.append(id);
    QCOMPARE(m_poll.order, ids);
    TfMain& window = *m_tool->program->fMain();
    QCOMPARE(m_tool->program->toolState().state(), ToolState::State::Idle);
    QVERIFY(MainForm(window).bScanCon->isEnabled());
    QVERIFY(MainForm(window).bGetConfig->isEnabled());
    QVERIFY(!m_tool->program->dm().converters().isFrozen());
    QCOMPARE(m_tool->program->dm().converters().orderColumn(), std::optional(ConverterColumn::IPAddressAct));
}

void PollFaultsTest::eachFault_data()
{
    QTest::addColumn<int>("k");
    for (int k = 1; k <= FaultCount; ++k)
        QTest::newRow(Faults[k - 1].mode) << k;
}

void PollFaultsTest::eachFault()
{
    QFETCH(int, k);
    const Fault& fault = Faults[k - 1];
    ConverterView& converters = m_tool->program->dm().converters();
    QVERIFY(converters.lookUpByMac(simMac(k)));
    const qint64 id = converters.currentId();

    const QStringList expectedMessages = fault.message ? QStringList{fault.message} : QStringList{};
    QCOMPARE(m_poll.messages.value(id), expectedMessages);

    const qint64 took = m_poll.durationMs.value(id);
    qInfo("%s: %lld ms", fault.mode, took);
    QVERIFY2(took >= fault.minMs && took <= fault.maxMs, qPrintable(QStringLiteral("took %1 ms").arg(took)));

    QCOMPARE(converters.currentValue(ConverterColumn::IPAddressAct).toString(), m_hosts.at(k - 1).ip);
    if (fault.configured) {
        QCOMPARE(converters.currentValue(ConverterColumn::Status).toString(), QStringLiteral("Connected"));
        QCOMPARE(converters.currentValue(ConverterColumn::DeviceNameAct).toString(), QStringLiteral("SIM-%1").arg(k));
        QCOMPARE(converters.currentValue(ConverterColumn::PortAct).toLongLong(), qint64(502));
        QCOMPARE(converters.currentValue(ConverterColumn::MODBUSParAct).toString(), QStringLiteral("9.600,8,N,1"));
    } else {
        // The row stays as the scan left it.
        QCOMPARE(converters.currentValue(ConverterColumn::Status).toString(), QString());
        QVERIFY(converters.currentValue(ConverterColumn::PortAct).isNull());
        QVERIFY(converters.currentValue(ConverterColumn::DHCPAct).isNull());
        QCOMPARE(converters.currentValue(ConverterColumn::MODBUSParAct).toString(), QString());
    }
}

void PollFaultsTest::rowsWithoutUsableAddress_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(AddressOnlyRows)); ++i)
        QTest::newRow(AddressOnlyRows[i].name) << i;
}

void PollFaultsTest::rowsWithoutUsableAddress()
{
    QFETCH(int, index);
    const AddressOnly& row = AddressOnlyRows[index];
    ConverterView& converters = m_tool->program->dm().converters();
    QVERIFY(converters.lookUpByMac(QString::fromLatin1(row.mac)));
    const qint64 id = converters.currentId();
    QCOMPARE(m_poll.order.contains(id), row.polled);
    QVERIFY(m_poll.messages.value(id).isEmpty());
    if (row.polled) {
        // Nothing to connect to: the turn ends after the first wait, and no name is looked up.
        const qint64 took = m_poll.durationMs.value(id);
        QVERIFY2(took >= 190 && took < 1000, qPrintable(QStringLiteral("took %1 ms").arg(took)));
    }
    QCOMPARE(converters.currentValue(ConverterColumn::IPAddressAct), row.address);
    QVERIFY(converters.currentValue(ConverterColumn::Status).isNull());
}

void PollFaultsTest::parallelGetConfigLeavesTheSameRows_data()
{
    QTest::addColumn<int>("k");
    for (int k = 1; k <= FaultCount; ++k)
        QTest::newRow(Faults[k - 1].mode) << k;
}

void PollFaultsTest::parallelGetConfigLeavesTheSameRows()
{
    QFETCH(int, k);
    ConverterView& converters = m_tool->program->dm().converters();
    QVERIFY(converters.lookUpByMac(simMac(k)));
    const qint64 id = converters.currentId();
    QCOMPARE(shown(m_afterParallel.value(id)), shown(m_afterGetConfig.value(id)));
    const ParallelPoll& poll = m_tool->program->toolState().parallelPoll();
    QVERIFY(poll.outcomes().contains(id));
    const bool stored = poll.outcomes().value(id).reply == PollOutcome::Reply::Stored;
    QCOMPARE(stored, Faults[k - 1].configured);
}

// As many boxes as Get Config showed, each one of its texts, in the order the lanes
// ended. Which of the two a converter that closes at once gets is a race at the fast
// pace (its close can meet the request, which the system then answers with a reset),
// so the texts are compared as a set.
void PollFaultsTest::parallelGetConfigShowsTheSameBoxes()
{
    QStringList getConfigs;
    for (const QStringList& messages : std::as_const(m_poll.messages))
        getConfigs += messages;
    QCOMPARE(m_parallelMessages.size(), getConfigs.size());
    for (const QString& text : std::as_const(m_parallelMessages))
        QVERIFY2(getConfigs.contains(text), qPrintable(text));
    QCOMPARE(m_afterParallel.size(), m_afterGetConfig.size());
    for (const AddressOnly& row : AddressOnlyRows) {
        ConverterView& converters = m_tool->program->dm().converters();
        QVERIFY(converters.lookUpByMac(QString::fromLatin1(row.mac)));
        const qint64 id = converters.currentId();
        QCOMPARE(shown(m_afterParallel.value(id)), shown(m_afterGetConfig.value(id)));
        QCOMPARE(m_tool->program->toolState().parallelPoll().outcomes().contains(id), row.polled);
    }
}

QTEST_MAIN(PollFaultsTest)
#include "PollFaultsTest.moc"
