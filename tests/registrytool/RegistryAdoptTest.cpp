// The bulk registration of a new site, run as a user runs it in the tool namespace of a
// private test network: ostrik-scan --config --registry records what three simulated
// converters report, then ostrik-registry adopt makes it the register.

#include "RegistryFile.h"
#include "TestNetwork.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

// Starts one simulator process per table row, runs the scan and registry programs as child
// processes on a registry file in a temporary folder, and checks their exit codes, printed counts
// and the rows read back. The simulators are started once, before the test slots, and are shared
// through m_sims. The second slot replaces them with ones that also take Modbus arguments, so it
// can run alone after initTestCase, while the first relies on those initTestCase made. Each slot
// makes its own registry file, so no rows pass between them.
struct Converter
{
    const char* name;
    const char* mac;
};

// Entry k runs on testSims().at(k), and the expected rows are built in this order but compared
// with queries ordered by MacAddress, so the MACs must stay ascending.
const Converter Converters[]
    = {{"BOILER", "00-1A-2B-00-00-11"}, {"PUMP", "00-1A-2B-00-00-12"}, {"GATE", "00-1A-2B-00-00-13"}};

// What each converter reports in its configuration reply: 19.200,7,E,2 on TCP port 4001.
const QStringList ConfigArguments{"--baud", "8",           "--data-bits", "7",      "--parity",
                                  "2",      "--stop-bits", "2",           "--port", "4001"};

struct Run
{
    // Stays -1 unless the program ended normally, so a run that timed out or crashed can't pass a
    // check for 0 or 1.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Blocks until the program ends; QProcess buffers both output streams meanwhile, so they can be
// read in one go afterwards.
Run runProgram(const char* variable, const QStringList& arguments)
{
    QProcess process;
    process.start(environmentText(variable), arguments);
    Run run;
    // The limit is two minutes. A program that could not be started also ends up here, and the
    // caller then gets -1 with empty texts.
    if (!process.waitForFinished(120000)) {
        process.kill();
        // Lets the killed child end before the QProcess is destroyed.
        process.waitForFinished();
        return run;
    }
    // After a crash exitCode() has no meaning, so -1 is put in its place.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace

class RegistryAdoptTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void scanThenAdoptRegistersTheSite();
    void searchThenAdoptRegistersWhatAnswered();

private:
    std::vector<std::unique_ptr<SimulatorProcess>> m_sims;
};

void RegistryAdoptTest::initTestCase()
{
    OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK();
    // The loop indexes both lists with the same k, so a differing size has to stop the setup
    // before at(k) runs past the end.
    QCOMPARE(testSims().size(), int(std::size(Converters)));
    for (int k = 0; k < int(std::size(Converters)); ++k) {
        m_sims.push_back(std::make_unique<SimulatorProcess>(
            testSims().at(k), QStringList{"--name", Converters[k].name, "--mac", Converters[k].mac} + ConfigArguments));
        QVERIFY2(m_sims.back()->isReady(), qPrintable(m_sims.back()->errorText()));
    }
}

void RegistryAdoptTest::scanThenAdoptRegistersTheSite()
{
    QTemporaryDir folder;
    // The first converter is registered already under a name of the site's plan.
    const QString registry = makeRegistryFile(
        folder.path(),
        QStringLiteral(
            "INSERT INTO converter (MacAddress, DeviceNameReg) VALUES ('00-1A-2B-00-00-11', 'Boiler house')"));

    const Run scan
        = runProgram("OSTRIK_SCAN_PROGRAM", {"--from", toolIp(), "--config", "--wait", "1", "--registry", registry});
    QVERIFY2(scan.exitCode == 0, scan.err.constData());

    const Run adopt = runProgram("OSTRIK_REGISTRY_PROGRAM", {"adopt", registry});
    QVERIFY2(adopt.exitCode == 0, adopt.err.constData());
    // None is added because the scan has already put the two unknown converters into the table
    // beside the one inserted above. That one counts as changed too: it had a registered name but
    // no registered address, port or line settings.
    QVERIFY2(adopt.out.startsWith("converters: 0 added, 3 changed, 0 unchanged, 0 removed\n"), adopt.out.constData());

    QList<QVariantList> expected;
    for (int k = 0; k < int(std::size(Converters)); ++k) {
        // A name already registered wins over the reported one: row 0 stays "Boiler house"
        // although its simulator reports BOILER, while PUMP and GATE are taken over.
        const QString name = k == 0 ? QStringLiteral("Boiler house") : QString::fromLatin1(Converters[k].name);
        expected.append(
            {QString::fromLatin1(Converters[k].mac), testSims().at(k).ip, name, 4001, QStringLiteral("19.200,7,E,2")});
    }
    QCOMPARE(queryRows(registry,
                       QStringLiteral("select MacAddress, IPAddressReg, DeviceNameReg, PortReg, MODBUSParReg "
                                      "from converter order by MacAddress")),
             expected);

    // Adopted once, nothing is left to adopt.
    const Run again = runProgram("OSTRIK_REGISTRY_PROGRAM", {"adopt", registry, "--dry-run"});
    QVERIFY(again.out.startsWith("converters: 0 added, 0 changed, 3 unchanged, 0 removed"));
}

// The analyzer search records each converter's finding in MODBUSDisc, brackets and all;
// adopt --analyzers registers every number that answered, and names the search that was
// cut short.
void RegistryAdoptTest::searchThenAdoptRegistersWhatAnswered()
{
    // Entry k goes to simulator k. The second one has number 8 but closes at 5, so a search going
    // upwards from 1 finds only 1 and 2 there.
    const QStringList modbus[] = {
        {"--modbus", "tcp", "--modbus-analyzers", "1,2,3,5,9", "--modbus-late", "400:5", "--modbus-busy", "9",
         "--modbus-busy-count", "2"},
        {"--modbus", "tcp", "--modbus-analyzers", "1,2,8", "--modbus-close-at", "5"},
        {"--modbus", "tcp", "--modbus-analyzers", "4"},
    };
    for (int k = 0; k < int(std::size(Converters)); ++k) {
        // The old simulator must be gone before its successor starts for the same testSims()
        // entry; assignment alone would construct the new one while the old still ran.
        m_sims[std::size_t(k)].reset();
        m_sims[std::size_t(k)] = std::make_unique<SimulatorProcess>(
            testSims().at(k),
            QStringList{"--name", Converters[k].name, "--mac", Converters[k].mac} + ConfigArguments + modbus[k]);
        QVERIFY2(m_sims[std::size_t(k)]->isReady(), qPrintable(m_sims[std::size_t(k)]->errorText()));
    }
    QTemporaryDir folder;
    const QString registry = makeRegistryFile(folder.path(), QString());

    // The range 1-10 covers every number the simulators are given, the highest being 9.
    const Run scan = runProgram("OSTRIK_SCAN_PROGRAM",
                                {"--from", toolIp(), "--wait", "1", "--analyzers", "--units", "1-10", "--framing",
                                 "tcp", "--registry", registry});
    QCOMPARE(scan.exitCode, 1); // the second converter's search was cut short
    QCOMPARE(queryRows(registry, QStringLiteral("select MacAddress, MODBUSDisc from converter order by MacAddress")),
             (QList<QVariantList>{{"00-1A-2B-00-00-11", "1-3 (late: 5; busy: 9)"},
                                  {"00-1A-2B-00-00-12", "1, 2 (closed at 5)"},
                                  {"00-1A-2B-00-00-13", "4"}}));

    const Run adopt = runProgram("OSTRIK_REGISTRY_PROGRAM", {"adopt", registry, "--analyzers"});
    QVERIFY2(adopt.exitCode == 0, adopt.err.constData());
    // Six is 3 + 2 + 1: numbers 1-3, then 1 and 2, then 4. The late 5 and the busy 9 of the first
    // converter are not registered.
    QVERIFY2(adopt.out.startsWith("analyzers: 6 added, 0 changed, 0 unchanged, 0 removed\n"
                                  "The analyzer search was incomplete behind 1 converter: 00-1A-2B-00-00-12 (closed at "
                                  "5). Only the numbers that answered before it ended are registered; search again "
                                  "for the numbers it did not ask.\n"),
             adopt.out.constData());
    QCOMPARE(queryRows(registry,
                       QStringLiteral("select c.MacAddress, group_concat(a.MODBUSNo) from analyzer a join "
                                      "converter c on c.ID = a.ConverterID group by c.MacAddress "
                                      "order by c.MacAddress")),
             (QList<QVariantList>{
                 {"00-1A-2B-00-00-11", "1,2,3"}, {"00-1A-2B-00-00-12", "1,2"}, {"00-1A-2B-00-00-13", "4"}}));
}

QTEST_GUILESS_MAIN(RegistryAdoptTest)
#include "RegistryAdoptTest.moc"
