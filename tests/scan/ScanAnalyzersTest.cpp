// ostrik-scan --analyzers as a user runs it, in the tool namespace of a private test
// network: three simulated converters serving MODBUS (MBAP with device
// identification, RTU over TCP, and one whose MODBUS port refuses), the formats, the
// registry's MODBUSDisc, the comparison with the analyzer rows, and Ctrl+C.

#include "CsvReader.h"
#include "RegistryFile.h"
#include "TestNetwork.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

// The last pair is 0x40 + k in hexadecimal with two digits, so converter 1 ends in 41 and
// converter 3 in 43. Upper case matters because the tests compare the MAC as text with what the
// tool prints.
QString simMac(int k)
{
    return QStringLiteral("00-1A-2B-00-00-%1").arg(0x40 + k, 2, 16, QLatin1Char('0')).toUpper();
}

// Converter k (from 1) is at 10.77.0.(10 + k) with MODBUS on port 600 + k.
QStringList simArguments(int k, const QStringList& modbus)
{
    // Each converter has a MODBUS port of its own, 601 for the first. The scan is not told these
    // ports; it has to learn them from the configuration it reads. The MODBUS settings follow the
    // common ones.
    return QStringList{"--name", QStringLiteral("AN-%1").arg(k), "--mac", simMac(k), "--port", QString::number(600 + k),
                       "--baud", "8"}
           + modbus;
}

// Indexed by k - 1. The third converter gets no MODBUS settings at all, which is what makes its
// port refuse the connection.
const QList<QStringList> Modbus{
    {"--modbus", "tcp", "--modbus-analyzers", "1,2", "--modbus-absent", "0x0b", "--modbus-identity", "ACME,PM-5,1.2"},
    {"--modbus", "rtu", "--modbus-analyzers", "3", "--modbus-absent", "0x0b"},
    {},
};

// The exit code stays -1 for a run that crashed or did not end, so it can match neither 0 nor 1.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runScan(const QStringList& arguments)
{
    QProcess process;
    process.start(environmentText("OSTRIK_SCAN_PROGRAM"), arguments);
    Run run;
    // After two minutes the program is killed, and the second wait lets it really end before the
    // QProcess is destroyed. The error text then appears in the caller's failure message.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        run.err = "ostrik-scan did not end";
        return run;
    }
    // The exit code means nothing after a crash, so a crash is turned into -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Returns an empty object when no record has the MAC. Its values are then undefined, which read as
// empty texts and are not null, so the caller's checks fail instead of passing by chance.
QJsonObject recordOf(const QJsonArray& records, const QString& mac)
{
    for (const QJsonValue& record : records) {
        if (record.toObject().value("mac").toString() == mac)
            return record.toObject();
    }
    return {};
}

// How often a text stands in those simulators' logs, together.
int countInLogs(const QStringList& logs, const QByteArray& text)
{
    // A log that cannot be opened adds nothing, so this can be polled before a simulator has
    // written its first line.
    int count = 0;
    for (const QString& log : logs) {
        QFile file(log);
        if (file.open(QIODevice::ReadOnly))
            count += int(file.readAll().count(text));
    }
    return count;
}

// An item that is not a number becomes -1, so a number written as text cannot pass. Null and an
// empty array both give an empty list; where the difference matters, the tests ask isNull() as
// well.
QList<int> numbersOf(const QJsonValue& value)
{
    QList<int> numbers;
    for (const QJsonValue& item : value.toArray())
        numbers.append(item.isDouble() ? item.toInt() : -1);
    return numbers;
}

} // namespace

// The methods run in the order declared and share the simulators. The first three need them as
// initTestCase() started them; later ones replace the first converter and leave it changed. The
// terminal test still needs the second and third as they were, so it has to run before the last
// test, which replaces all three.
class ScanAnalyzersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void jsonListsTheNumbersFramingAndIdentification();
    void csvSeparatesTheNumbersBySpaces();
    void theRegistryKeepsTheFindingsAndTheComparisonShowsThem();
    void jsonNullsTellWhatWasAsked_data();
    void jsonNullsTellWhatWasAsked();
    void lateAndBusyNumbersAreTold();
    void aSearchCutShortIsIncomplete_data();
    void aSearchCutShortIsIncomplete();
    void ctrlCKeepsWhatWasFound();
    void progressOnANarrowDumbTerminal_data();
    void progressOnANarrowDumbTerminal();
    void aStopAtAnyMomentKeepsWhatWasFound_data();
    void aStopAtAnyMomentKeepsWhatWasFound();

private:
    // Converter 1 again, with other MODBUS settings.
    void restartFirst(const QStringList& modbus);

    // Held by k - 1, in the same order as m_hosts. The pointers let a test replace one simulator
    // while the others go on running.
    std::vector<std::unique_ptr<SimulatorProcess>> m_sims;
    QList<SimHost> m_hosts;
};

void ScanAnalyzersTest::initTestCase()
{
    // Comes before any simulator is started, so nothing is sent on a network that is not meant for
    // it.
    OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK();
    m_hosts = testSims();
    // The loop takes one host for each k from 1 to 3, so there must be exactly as many.
    QCOMPARE(m_hosts.size(), 3);
    for (int k = 1; k <= 3; ++k) {
        // These run with --quiet. The tests that follow a simulator's log start their own without
        // it.
        m_sims.push_back(std::make_unique<SimulatorProcess>(m_hosts.at(k - 1),
                                                            simArguments(k, Modbus.at(k - 1) + QStringList{"--quiet"})));
        // A failure here ends initTestCase(), and QTest then runs none of the test methods.
        QVERIFY2(m_sims.back()->isReady(), qPrintable(m_sims.back()->errorText()));
    }
}

void ScanAnalyzersTest::cleanupTestCase()
{
    m_sims.clear();
}

void ScanAnalyzersTest::jsonListsTheNumbersFramingAndIdentification()
{
    // Numbers 1 to 6 take in every analyzer simulated here (1, 2 and 3) and leave absent ones
    // behind each line. No framing is given, so the search has to find it for itself.
    const Run run = runScan({"--from", toolIp(), "--wait", "1", "--analyzers", "--units", "1-6", "--identify",
                             "--format", "json", "--quiet"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonArray records = QJsonDocument::fromJson(run.out).array();
    // Output that is not valid JSON gives an empty array and fails here.
    QCOMPARE(records.size(), 3);

    const QJsonObject first = recordOf(records, simMac(1));
    QCOMPARE(first.value("status").toString(), QStringLiteral("Connected")); // --analyzers implies --config
    // Numbers 3 to 6 answer with exception 0x0B, by which a MODBUS gateway says that the target
    // device did not respond. Such an answer must not count as an analyzer.
    QCOMPARE(numbersOf(first.value("analyzers")), (QList<int>{1, 2}));
    QCOMPARE(first.value("framing").toString(), QStringLiteral("tcp"));
    QCOMPARE(first.value("analyzer_status").toString(), QStringLiteral("done"));
    const QJsonArray identification = first.value("identification").toArray();
    // One entry for each number found, in the same order, so index 1 belongs to number 2.
    QCOMPARE(identification.size(), 2);
    QCOMPARE(identification[1].toObject().value("unit").toInt(), 2);
    QCOMPARE(identification[1].toObject().value("vendor").toString(), QStringLiteral("ACME"));
    QCOMPARE(identification[1].toObject().value("product").toString(), QStringLiteral("PM-5"));
    QCOMPARE(identification[1].toObject().value("revision").toString(), QStringLiteral("1.2"));

    const QJsonObject second = recordOf(records, simMac(2));
    QCOMPARE(numbersOf(second.value("analyzers")), (QList<int>{3}));
    QCOMPARE(second.value("framing").toString(), QStringLiteral("rtu"));
    // The second converter is started without an identity, so asking for it brings nothing, and
    // that does not harm the search itself.
    QCOMPARE(second.value("identification").toArray().size(), 0);

    QCOMPARE(numbersOf(second.value("late")), QList<int>{});
    QCOMPARE(numbersOf(second.value("busy")), QList<int>{});

    // Nothing could be asked: no numbers, no framing, and a word on standard error.
    const QJsonObject third = recordOf(records, simMac(3));
    // isNull() is false for a missing key, so these checks also demand that the keys are written.
    QVERIFY(third.value("analyzers").isNull());
    QVERIFY(third.value("framing").isNull());
    QVERIFY(third.value("late").isNull());
    QCOMPARE(third.value("analyzer_status").toString(), QStringLiteral("refused"));
    // The warning comes in spite of --quiet, and the run still ended with 0: a refused MODBUS port
    // is a finding, not a failed run.
    QVERIFY2(run.err.contains("warning: analyzers not searched behind 1 converter (the connection was refused): "
                              + simMac(3).toUtf8()),
             run.err.constData());
}

void ScanAnalyzersTest::csvSeparatesTheNumbersBySpaces()
{
    // The framing is fixed to tcp here, so the second converter, which speaks RTU, is asked in
    // frames it does not answer.
    const Run run = runScan({"--from", toolIp(), "--wait", "1", "--analyzers", "--units", "1-6", "--framing", "tcp",
                             "--format", "csv", "--quiet"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const CsvReading reading = readCsv(run.out);
    QVERIFY2(reading.error.isEmpty(), qPrintable(reading.error));
    const QList<QStringList> records = reading.records;
    // The header and one record for each converter.
    QVERIFY(records.size() == 4);
    const QStringList header = records[0];
    // The column is there only when --identify is given.
    QVERIFY(!header.contains("identification"));
    for (const QStringList& record : records.mid(1)) {
        // Columns are looked up by their header, so their order is free. A missing one reads as an
        // empty text, which the first converter's checks would catch.
        const QString mac = record.value(header.indexOf("mac"));
        const QString analyzers = record.value(header.indexOf("analyzers"));
        const QString status = record.value(header.indexOf("analyzer_status"));
        if (mac == simMac(1)) {
            QCOMPARE(analyzers, QStringLiteral("1 2"));
            QCOMPARE(status, QStringLiteral("done"));
        } else if (mac == simMac(2)) {
            // An RTU line asked in MBAP frames: nothing answers.
            QCOMPARE(analyzers, QString());
            // The connection was made and nothing came back, which is told apart from the third
            // converter's refused connection.
            QCOMPARE(status, QStringLiteral("no answer"));
        } else {
            QCOMPARE(status, QStringLiteral("refused"));
        }
    }
}

void ScanAnalyzersTest::theRegistryKeepsTheFindingsAndTheComparisonShowsThem()
{
    QTemporaryDir folder;
    // Converter 1 registers numbers 1 and 2 (as found); converter 2 registers 3 and 5
    // (5 does not answer) and 40 (outside --units: not compared).
    const QString path = makeRegistryFile(
        folder.path(),
        QStringLiteral("INSERT INTO converter (ID, MacAddress) VALUES (1, '%1'), (2, '%2');"
                       "INSERT INTO analyzer (ConverterID, AnalyzerName, MODBUSNo) VALUES"
                       " (1, 'a', 1), (1, 'b', 2), (2, 'c', 3), (2, 'd', 5), (2, 'e', 40);")
            .arg(simMac(1), simMac(2)));
    // One run does both jobs: it compares with the analyzer rows and stores its findings in the
    // same registry file.
    const Run run = runScan({"--from", toolIp(), "--wait", "1", "--analyzers", "--units", "1-6", "--registry", path,
                             "--compare", "--format", "json", "--quiet"});
    // Differences alone do not make the run fail.
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonArray records = QJsonDocument::fromJson(run.out).array();
    const QJsonObject first = recordOf(records, simMac(1));
    QCOMPARE(numbersOf(first.value("analyzers_reg")), (QList<int>{1, 2}));
    QCOMPARE(numbersOf(first.value("analyzers_act")), (QList<int>{1, 2}));
    // "fields" names what differs, so the analyzers must not be in it when both lists are equal.
    QVERIFY(!first.value("fields").toArray().contains(QJsonValue("analyzers")));
    const QJsonObject second = recordOf(records, simMac(2));
    QCOMPARE(second.value("result").toString(), QStringLiteral("differs"));
    QVERIFY(second.value("fields").toArray().contains(QJsonValue("analyzers")));
    // The registered side is shown whole, with 40 in it, although 40 was never asked. Number 5 was
    // asked and did not answer, which is enough for the difference.
    QCOMPARE(numbersOf(second.value("analyzers_reg")), (QList<int>{3, 5, 40}));
    QCOMPARE(numbersOf(second.value("analyzers_act")), (QList<int>{3}));
    const QJsonObject third = recordOf(records, simMac(3));
    QCOMPARE(third.value("result").toString(), QStringLiteral("new"));
    // A converter that was not registered has null here, not an empty list, as there is no
    // registered side to show.
    QVERIFY(third.value("analyzers_reg").isNull());

    // Two converters were inserted and three rows come back: the run added the new one. ORDER BY
    // ID puts it last.
    const auto rows = queryRows(path, QStringLiteral("SELECT MacAddress, MODBUSDisc FROM converter ORDER BY ID"));
    QCOMPARE(rows.size(), 3);
    // The registry separates numbers by a comma and a blank, the CSV output by a blank alone.
    QCOMPARE(rows[0].value(1).toString(), QStringLiteral("1, 2"));
    QCOMPARE(rows[1].value(1).toString(), QStringLiteral("3"));
    // Where no numbers could be had, the column keeps the reason instead.
    QCOMPARE(rows[2].value(1).toString(), QStringLiteral("refused"));
}

void ScanAnalyzersTest::restartFirst(const QStringList& modbus)
{
    // The old simulator has to go first, as the new one takes the same address and ports.
    m_sims[0].reset();
    m_sims[0] = std::make_unique<SimulatorProcess>(m_hosts.at(0), simArguments(1, modbus + QStringList{"--quiet"}));
    QVERIFY2(m_sims[0]->isReady(), qPrintable(m_sims[0]->errorText()));
}

void ScanAnalyzersTest::jsonNullsTellWhatWasAsked_data()
{
    QTest::addColumn<QStringList>("modbus");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("analyzersNull");
    QTest::addColumn<QString>("framing"); // "" for null
    // What standard error must contain; when empty, standard error is not checked.
    QTest::addColumn<QByteArray>("told");

    // Null means that the question was never settled and an empty list that it was asked without
    // success. Here the numbers were asked, so the list is empty, but no frame came back to show
    // the framing.
    QTest::newRow("asked, none answered")
        << QStringList{"--modbus", "tcp"} << "no answer" << false << "" << QByteArray();
    // An exception 0x0B is no analyzer, but it is a well-formed answer, so it settles the framing
    // as tcp.
    QTest::newRow("asked, only 0x0B came") << QStringList{"--modbus", "tcp", "--modbus-absent", "0x0b"} << "no answer"
                                           << false << "tcp" << QByteArray();
    // The framing is known, but the numbers are null: a list of 1 to 4 would claim four analyzers
    // that nothing proves.
    QTest::newRow("every number answers")
        << QStringList{"--modbus", "tcp", "--modbus-every-number"} << "every number answers" << true << "tcp"
        << QByteArray("(the line answers for every number, so no number tells)");
    // The configuration read is refused, so the search has no port to connect to and asks nothing.
    // The expected text stops before the closing bracket, so more may follow it.
    QTest::newRow("configuration not read, no registered port")
        << QStringList{"--tcp", "refuse", "--modbus", "tcp"} << "port unknown" << true << ""
        << QByteArray("(no TCP port known");
}

void ScanAnalyzersTest::jsonNullsTellWhatWasAsked()
{
    QFETCH(QStringList, modbus);
    QFETCH(QString, status);
    QFETCH(bool, analyzersNull);
    QFETCH(QString, framing);
    QFETCH(QByteArray, told);
    restartFirst(modbus);
    const Run run = runScan({"--from", toolIp(), "--wait", "1", "--analyzers", "--units", "1-4", "--format", "json",
                             "--quiet"});
    // None of these outcomes makes the run fail, not even the one with no known port.
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonObject first = recordOf(QJsonDocument::fromJson(run.out).array(), simMac(1));
    QCOMPARE(first.value("analyzer_status").toString(), status);
    QCOMPARE(first.value("analyzers").isNull(), analyzersNull);
    // The list is checked only when it is not null, since numbersOf() would read null as empty
    // too.
    if (!analyzersNull)
        QCOMPARE(numbersOf(first.value("analyzers")), QList<int>{});
    // Null and an empty text look alike to toString(), so both the null state and the text are
    // compared.
    QCOMPARE(first.value("framing").isNull(), framing.isEmpty());
    QCOMPARE(first.value("framing").toString(), framing);
    if (!told.isEmpty())
        QVERIFY2(run.err.contains(told), run.err.constData());
}

void ScanAnalyzersTest::lateAndBusyNumbersAreTold()
{
    // 5 answers 400 ms after it is asked, 3 stays busy through its retry.
    restartFirst({"--modbus", "tcp", "--modbus-analyzers", "1,2,3,5", "--modbus-late", "400:5", "--modbus-busy", "3",
                  "--modbus-busy-count", "2"});
    // No --unit-timeout is given, so the default wait of 250 ms holds and the answer of number 5,
    // at 400 ms, comes too late.
    const Run late = runScan({"--from", toolIp(), "--wait", "1", "--analyzers", "--units", "1-6", "--framing", "tcp",
                              "--format", "json", "--quiet"});
    QVERIFY2(late.exitCode == 0, late.err.constData());
    const QJsonObject first = recordOf(QJsonDocument::fromJson(late.out).array(), simMac(1));
    // The late 5 and the busy 3 are kept out of this list and reported in lists of their own. The
    // answer of 5 must not be taken for one from 6 either, which is asked after it.
    QCOMPARE(numbersOf(first.value("analyzers")), (QList<int>{1, 2}));
    QCOMPARE(numbersOf(first.value("late")), QList<int>{5});
    QCOMPARE(numbersOf(first.value("busy")), QList<int>{3});
    QCOMPARE(first.value("analyzer_status").toString(), QStringLiteral("done"));
    // The text is compared only up to the measured delay, which changes from run to run.
    QVERIFY2(late.err.contains("warning: numbers answered after their wait behind 1 converter, not counted as present: "
                               + simMac(1).toUtf8() + ": 5; the longest delay was "),
             late.err.constData());
    QVERIFY2(late.err.contains("would have caught them"), late.err.constData());
    // The warning appears once for the whole run.
    QCOMPARE(late.err.count("answered after their wait"), 1);
    QVERIFY2(late.err.contains("warning: numbers still busy after their retry behind 1 converter, not counted as "
                               "present: " + simMac(1).toUtf8() + ": 3"),
             late.err.constData());

    // With the wait the warning proposes, 5 is found.
    const int proposed = late.err.mid(late.err.indexOf("--unit-timeout ") + 15).split(' ').value(0).toInt();
    // The proposal is the number right after "--unit-timeout " in the warning, a text of 15
    // characters. It must exceed the simulated 400 ms, and a text that is no number reads as 0 and
    // fails here as well.
    QVERIFY2(proposed > 400, late.err.constData());
    const Run caught = runScan({"--from", toolIp(), "--wait", "1", "--analyzers", "--units", "1-6", "--framing", "tcp",
                                "--unit-timeout", QString::number(proposed), "--format", "json", "--quiet"});
    QVERIFY2(caught.exitCode == 0, caught.err.constData());
    const QJsonObject again = recordOf(QJsonDocument::fromJson(caught.out).array(), simMac(1));
    // With the longer wait 5 moves from the late list to the found one. Number 3 stays out, since
    // waiting longer does not help a busy number.
    QCOMPARE(numbersOf(again.value("analyzers")), (QList<int>{1, 2, 5}));
    QCOMPARE(numbersOf(again.value("late")), QList<int>{});
    QVERIFY(!caught.err.contains("after their wait"));
}

void ScanAnalyzersTest::aSearchCutShortIsIncomplete_data()
{
    QTest::addColumn<QString>("fault");
    // The same word must appear on standard error, in the analyzer status and in the registry.
    QTest::addColumn<QString>("how");
    QTest::newRow("closed at 5") << "--modbus-close-at" << "closed";
    QTest::newRow("reset at 5") << "--modbus-reset-at" << "reset";
}

void ScanAnalyzersTest::aSearchCutShortIsIncomplete()
{
    QFETCH(QString, fault);
    QFETCH(QString, how);
    // Numbers 1 and 2 answer before the connection breaks at 5, and 8 lies behind the break, so
    // the search ends with part of the truth.
    restartFirst({"--modbus", "tcp", "--modbus-analyzers", "1,2,8", fault, "5"});
    // The registry holds 1, 2 and 8: 8 is never asked, so the converter cannot match.
    QTemporaryDir folder;
    const QString path = makeRegistryFile(
        folder.path(), QStringLiteral("INSERT INTO converter (ID, MacAddress) VALUES (1, '%1');"
                                      "INSERT INTO analyzer (ConverterID, AnalyzerName, MODBUSNo) VALUES"
                                      " (1, 'a', 1), (1, 'b', 2), (1, 'c', 8);")
                           .arg(simMac(1)));
    const Run run = runScan({"--from", toolIp(), "--wait", "1", "--analyzers", "--units", "1-8", "--framing", "tcp",
                             "--registry", path, "--compare", "--format", "json", "--quiet"});
    // Unlike a refused port, a search that broke off in the middle makes the run end with 1.
    QCOMPARE(run.exitCode, 1);
    // For the first row the end reads "(closed at 5; 5-8 not asked)". Number 5 belongs to the open
    // range because it never got an answer.
    const QByteArray cause = "the analyzer search was cut short behind 1 converter: the converter " + how.toUtf8()
                             + " the connection; the numbers from there on were not asked: " + simMac(1).toUtf8()
                             + " (" + how.toUtf8() + " at 5; 5-8 not asked)";
    QVERIFY2(run.err.contains(cause), run.err.constData());
    const QJsonObject first = recordOf(QJsonDocument::fromJson(run.out).array(), simMac(1));
    // Number 8 is registered but was not reached, so neither "differs" nor "matches" could be
    // claimed.
    QCOMPARE(first.value("result").toString(), QStringLiteral("incomplete"));
    QCOMPARE(numbersOf(first.value("analyzers_act")), (QList<int>{1, 2}));
    QCOMPARE(first.value("not_asked").toString(), QStringLiteral("5-8"));
    QCOMPARE(first.value("analyzer_status").toString(), how + QStringLiteral(" at 5 (incomplete)"));
    const auto rows = queryRows(path, QStringLiteral("SELECT MODBUSDisc FROM converter WHERE ID = 1"));
    // The numbers found are kept together with the break, as in "1, 2 (closed at 5)", so the
    // stored list cannot be taken for a complete one.
    QCOMPARE(rows.value(0).value(0).toString(), QStringLiteral("1, 2 (%1 at 5)").arg(how));
}

void ScanAnalyzersTest::ctrlCKeepsWhatWasFound()
{
    // The first converter again, its absent numbers silent and logged: 1-247 would take
    // a minute.
    QTemporaryDir folder;
    const QString log = folder.filePath("sim.log");
    m_sims[0].reset();
    // Started without --quiet and with a log file, because the log is what tells this test when to
    // stop the scan.
    m_sims[0] = std::make_unique<SimulatorProcess>(
        m_hosts.at(0), simArguments(1, {"--modbus", "tcp", "--modbus-analyzers", "1,2"}), 5000, log);
    QVERIFY2(m_sims[0]->isReady(), qPrintable(m_sims[0]->errorText()));

    QProcess scan;
    scan.start(environmentText("OSTRIK_SCAN_PROGRAM"),
               {"--from", toolIp(), "--wait", "1", "--analyzers", "--framing", "tcp", "--format", "json", "--quiet"});
    // Opens the file anew for each poll. A log that is not there yet counts as not having the
    // text.
    const auto logHas = [&log](const char* text) {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
    };
    // The connection shows that the search has begun. A signal sent earlier could fall into the
    // discovery and would test something else.
    QTRY_VERIFY_WITH_TIMEOUT(logHas("modbus: connection from"), 30000);
    scan.terminate(); // SIGTERM, handled as Ctrl+C's SIGINT is
    QVERIFY(scan.waitForFinished(30000));
    // A process killed by the signal would count as crashed, so this shows that the program
    // handles it and ends by itself.
    QCOMPARE(scan.exitStatus(), QProcess::NormalExit);
    // What was found is written, and the run says it is incomplete.
    QCOMPARE(scan.exitCode(), 1);
    QVERIFY(scan.readAllStandardError().contains("interrupted; the result holds what was found until then"));
    const QJsonArray records = QJsonDocument::fromJson(scan.readAllStandardOutput()).array();
    const QJsonObject first = recordOf(records, simMac(1));
    // The number at which the search stops depends on timing, so only the words around it are
    // fixed.
    QVERIFY2(first.value("analyzer_status").toString().startsWith("stopped at "),
             qPrintable(first.value("analyzer_status").toString()));
    QVERIFY(first.value("analyzer_status").toString().endsWith(" (incomplete)"));
    const QList<int> found = numbersOf(first.value("analyzers"));
    // The numbers are asked in rising order, so a stop can leave nothing, 1, or 1 and 2, but never
    // 2 alone.
    QVERIFY(found == QList<int>{} || found == QList<int>{1} || found == (QList<int>{1, 2}));
}

// Standard error on a narrow terminal that takes no escape sequences: every progress line
// fits and is cut where a word ends (messages are whole lines of their own), the searches'
// counts show, and the closing line comes last, counting the analyzers, broken into lines
// that fit. RTU frames to the first converter's MBAP port go unanswered, so its search
// takes the wait of every number and the search phase is seen.
void ScanAnalyzersTest::progressOnANarrowDumbTerminal_data()
{
    QTest::addColumn<int>("columns");
    QTest::newRow("50 columns") << 50;
    QTest::newRow("40 columns") << 40;
}

void ScanAnalyzersTest::progressOnANarrowDumbTerminal()
{
    QFETCH(int, columns);
    QTemporaryDir folder;
    // The result goes to a file, which keeps it apart from the terminal text examined below.
    const QString output = folder.filePath(QStringLiteral("result.csv"));
    QProcess process;
    // setProcessEnvironment() replaces the whole environment, so the current one is copied and
    // only TERM is changed.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TERM"), QStringLiteral("dumb"));
    process.setProcessEnvironment(environment);
    // The runner script gets the width first, then the program and its arguments.
    process.start(QStringLiteral("python3"),
                  {environmentText("OSTRIK_TERMINAL_RUNNER"), QString::number(columns),
                   environmentText("OSTRIK_SCAN_PROGRAM"), "--from", toolIp(), "--wait", "1", "--analyzers", "--units",
                   "1-12", "--framing", "rtu", "--output", output});
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitCode(), 0);
    const QString seen = QString::fromUtf8(process.readAllStandardOutput());
    // 0x1b is the escape character that starts every terminal control sequence.
    QVERIFY2(!seen.contains(QChar(0x1b)), qPrintable(seen));

    // A progress line is rewritten after a carriage return, so splitting at both characters makes
    // each state of it a line of its own.
    const QStringList lines = seen.split(QRegularExpression(QStringLiteral("[\\r\\n]+")), Qt::SkipEmptyParts);
    // Searches from the end for the line that begins the closing text. If there is none, the index
    // ends at 0 and the next check fails with all lines in its message.
    qsizetype closing = lines.size() - 1;
    while (closing > 0 && !lines[closing].startsWith(QStringLiteral("3 converters found,")))
        --closing;
    const QStringList closingLines = lines.mid(closing);
    // The closing text may be broken at any blank, so its lines are joined again before comparing.
    // The one analyzer is number 3 behind the second converter, the only one that answers RTU
    // frames.
    QVERIFY2(closingLines.join(u' ').startsWith(
                 QStringLiteral("3 converters found, 3 read, 0 not read, 1 analyzer found, in ")),
             qPrintable(lines.join(u'|')));
    // One column stays free: at 40 columns a line may have 39 characters.
    for (const QString& line : closingLines)
        QVERIFY2(line.size() <= columns - 1, qPrintable(line));
    const QRegularExpression searching(QStringLiteral("^Analyzers: [0-3]/[1-3] searched, [0-1] found(, \\d+ s left)? *$"));
    // The endings a properly cut progress line can have; trailing blanks are allowed. A line cut
    // inside a word, such as "searc", does not match.
    const QRegularExpression wordEnd(QStringLiteral("(found|done|left|sent|searched|\\d) *$"));
    int searchLines = 0;
    for (const QString& line : lines.first(closing)) {
        // Messages ("ostrik-scan: warning: ...") are whole lines the terminal wraps; the
        // progress line is rewritten in place and so must fit.
        if (line.startsWith(QStringLiteral("ostrik-scan: ")) || line.trimmed().isEmpty())
            continue;
        // The untrimmed line is measured, because trailing blanks take up columns too.
        QVERIFY2(line.size() <= columns - 1, qPrintable(line));
        QVERIFY2(wordEnd.match(line).hasMatch(), qPrintable(line));
        searchLines += searching.match(line).hasMatch() ? 1 : 0;
    }
    // Without this the loop would also pass if no progress of the searches had ever been shown.
    QVERIFY2(searchLines > 0, qPrintable(lines.join(u'|')));
}

// A stop at any moment of a run whose reads wait for the lane a search holds (one lane,
// three converters whose absent numbers stay silent, so each search takes seconds): the
// result holds every converter found, the reads that ended, the numbers found, each
// unfinished piece marked; the registry says the same of every converter's search. The
// moment is told by the simulators' logs: the searches' connections and numbers asked.
void ScanAnalyzersTest::aStopAtAnyMomentKeepsWhatWasFound_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("wait");
    QTest::addColumn<QByteArray>("marker"); // in the simulators' logs
    QTest::addColumn<int>("markerCount");
    // This counts the reads that finished before the signal; the remaining converters must be
    // reported as not read.
    QTest::addColumn<int>("readsEnded"); // the reads ended at that moment
    // The wait of 60 keeps discovery going, so a read and a search must have begun before it ended
    // for the marker to appear at all.
    QTest::newRow("SIGTERM in the discovery wait, the first search begun")
        << int(SIGTERM) << "60" << QByteArray("modbus: connection from") << 1 << 1;
    // Number 5 is absent and silent, so the search is held up there while the signal arrives. The
    // read of its own converter is the one that ended.
    QTest::newRow("SIGINT after the wait, two reads waiting for the lane")
        << int(SIGINT) << "0.5" << QByteArray("modbus: number 5 asked") << 1 << 1;
    // The second connection can come only after the first search gave the lane free, so two reads
    // have ended and one search is complete.
    QTest::newRow("SIGHUP in the second search, a read waiting")
        << int(SIGHUP) << "0.5" << QByteArray("modbus: connection from") << 2 << 2;
}

void ScanAnalyzersTest::aStopAtAnyMomentKeepsWhatWasFound()
{
    QFETCH(int, signal);
    QFETCH(QString, wait);
    QFETCH(QByteArray, marker);
    QFETCH(int, markerCount);
    QFETCH(int, readsEnded);

    QTemporaryDir folder;
    QStringList logs;
    for (int k = 1; k <= 3; ++k) {
        logs.append(folder.filePath(QStringLiteral("sim-%1.log").arg(k)));
        // All three are replaced, so that each writes a log and keeps silent for absent numbers.
        m_sims[k - 1].reset();
        m_sims[k - 1] = std::make_unique<SimulatorProcess>(
            m_hosts.at(k - 1),
            simArguments(k, {"--modbus", "tcp", "--modbus-analyzers", "1,2", "--modbus-absent", "silent"}), 5000,
            logs.last());
        QVERIFY2(m_sims[k - 1]->isReady(), qPrintable(m_sims[k - 1]->errorText()));
    }
    // The registry starts without any inserted rows, so the three read back later come from this
    // run.
    const QString registry = makeRegistryFile(folder.path());
    QProcess scan;
    // One lane lets a single read or search run at a time. Of the numbers 1 to 40, 38 stay silent
    // for 300 ms each, so a search takes at least 11.4 seconds and leaves ample time for the
    // signal.
    scan.start(environmentText("OSTRIK_SCAN_PROGRAM"),
               {"--from", toolIp(), "--wait", wait, "--parallel", "1", "--analyzers", "--units", "1-40",
                "--unit-timeout", "300", "--framing", "tcp", "--registry", registry, "--format", "json", "--quiet"});
    // The process id used for the signal is valid only once the program has started.
    QVERIFY(scan.waitForStarted());
    // Compared with "at least", as polling may miss the exact moment the count is reached.
    QTRY_VERIFY_WITH_TIMEOUT(countInLogs(logs, marker) >= markerCount, 60000);
    // Sent directly, because QProcess itself offers no way to send SIGINT or SIGHUP.
    QCOMPARE(::kill(pid_t(scan.processId()), signal), 0);
    QVERIFY(scan.waitForFinished(30000));
    QCOMPARE(scan.exitStatus(), QProcess::NormalExit);
    const QByteArray err = scan.readAllStandardError();
    QVERIFY2(scan.exitCode() == 1, err.constData());
    QVERIFY2(err.contains("interrupted; the result holds what was found until then"), err.constData());

    const QJsonArray records = QJsonDocument::fromJson(scan.readAllStandardOutput()).array();
    // Every converter discovered is in the result, even one whose read never began.
    QCOMPARE(records.size(), 3);
    const auto disc = queryRows(registry, QStringLiteral("SELECT MacAddress, MODBUSDisc FROM converter"));
    QCOMPARE(disc.size(), 3);
    int read = 0;
    int stoppedSearches = 0;
    for (const QJsonValue& value : records) {
        const QJsonObject record = value.toObject();
        const QString mac = record.value("mac").toString();
        const QString status = record.value("status").toString();
        const QString analyzerStatus = record.value("analyzer_status").toString();
        // Stays empty if the registry has no row for this MAC. None of the expected texts is
        // empty, so that fails below.
        QString stored;
        for (const QVariantList& row : disc) {
            if (row.value(0).toString() == mac)
                stored = row.value(1).toString();
        }
        if (status == QLatin1String("not read (stopped)")) {
            // Never read, never searched: marked so in the result and the registry alike.
            QCOMPARE(analyzerStatus, QStringLiteral("not searched (stopped)"));
            QVERIFY(record.value("analyzers").isNull());
            QCOMPARE(stored, QStringLiteral("not searched (stopped)"));
            continue;
        }
        QCOMPARE(status, QStringLiteral("Connected"));
        ++read;
        // A search that ended before the signal keeps its plain result. In the SIGHUP row that is
        // the first of the two converters read.
        if (analyzerStatus == QLatin1String("done")) {
            QCOMPARE(numbersOf(record.value("analyzers")), (QList<int>{1, 2}));
            QCOMPARE(stored, QStringLiteral("1, 2"));
            continue;
        }
        // The search under way ended after its request in flight, its numbers kept.
        const QRegularExpression stoppedAt(QStringLiteral("^stopped at (\\d+) \\(incomplete\\)$"));
        const QRegularExpressionMatch match = stoppedAt.match(analyzerStatus);
        QVERIFY2(match.hasMatch(), qPrintable(analyzerStatus));
        const int cutAt = match.captured(1).toInt();
        // The number in the status is the first one without a result: stopped at 1 leaves nothing,
        // at 2 leaves 1, and at 3 or later leaves both.
        const QList<int> found = cutAt == 1 ? QList<int>{} : cutAt == 2 ? QList<int>{1} : QList<int>{1, 2};
        QCOMPARE(numbersOf(record.value("analyzers")), found);
        const QString foundText = cutAt == 1 ? QString() : cutAt == 2 ? QStringLiteral("1 ") : QStringLiteral("1, 2 ");
        // Stopped at 5 is stored as "1, 2 (stopped at 5)". At 1 there are no numbers in front, so
        // the remark stands without brackets.
        QCOMPARE(stored,
                 cutAt == 1 ? QStringLiteral("stopped at 1")
                            : foundText + QStringLiteral("(stopped at %1)").arg(cutAt));
        ++stoppedSearches;
    }
    // The two counts together fix the picture: with one lane exactly one search can be under way,
    // and any other converter that was read must have a complete one.
    QCOMPARE(read, readsEnded);
    QCOMPARE(stoppedSearches, 1);
}

// QProcess needs an application object, but no display.
QTEST_GUILESS_MAIN(ScanAnalyzersTest)
#include "ScanAnalyzersTest.moc"
