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

#include <memory>
#include <vector>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

QString simMac(int k)
{
    return QStringLiteral("00-1A-2B-00-00-%1").arg(0x40 + k, 2, 16, QLatin1Char('0')).toUpper();
}

// Converter k (from 1) is at 10.77.0.(10 + k) with MODBUS on port 600 + k.
QStringList simArguments(int k, const QStringList& modbus)
{
    return QStringList{"--name", QStringLiteral("AN-%1").arg(k), "--mac", simMac(k), "--port", QString::number(600 + k),
                       "--baud", "8"}
           + modbus;
}

const QList<QStringList> Modbus{
    {"--modbus", "tcp", "--modbus-analyzers", "1,2", "--modbus-absent", "0x0b", "--modbus-identity", "ACME,PM-5,1.2"},
    {"--modbus", "rtu", "--modbus-analyzers", "3", "--modbus-absent", "0x0b"},
    {},
};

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
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        run.err = "ostrik-scan did not end";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QJsonObject recordOf(const QJsonArray& records, const QString& mac)
{
    for (const QJsonValue& record : records) {
        if (record.toObject().value("mac").toString() == mac)
            return record.toObject();
    }
    return {};
}

QList<int> numbersOf(const QJsonValue& value)
{
    QList<int> numbers;
    for (const QJsonValue& item : value.toArray())
        numbers.append(item.isDouble() ? item.toInt() : -1);
    return numbers;
}

} // namespace

class ScanAnalyzersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void jsonListsTheNumbersFramingAndIdentification();
    void csvSeparatesTheNumbersBySpaces();
    void theRegistryKeepsTheFindingsAndTheComparisonShowsThem();
    void ctrlCKeepsWhatWasFound();
    void progressOnANarrowDumbTerminal();

private:
    std::vector<std::unique_ptr<SimulatorProcess>> m_sims;
    QList<SimHost> m_hosts;
};

void ScanAnalyzersTest::initTestCase()
{
    OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK();
    m_hosts = testSims();
    QCOMPARE(m_hosts.size(), 3);
    for (int k = 1; k <= 3; ++k) {
        m_sims.push_back(std::make_unique<SimulatorProcess>(m_hosts.at(k - 1),
                                                            simArguments(k, Modbus.at(k - 1) + QStringList{"--quiet"})));
        QVERIFY2(m_sims.back()->isReady(), qPrintable(m_sims.back()->errorText()));
    }
}

void ScanAnalyzersTest::cleanupTestCase()
{
    m_sims.clear();
}

void ScanAnalyzersTest::jsonListsTheNumbersFramingAndIdentification()
{
    const Run run = runScan({"--from", toolIp(), "--wait", "1", "--analyzers", "--units", "1-6", "--identify",
                             "--format", "json", "--quiet"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonArray records = QJsonDocument::fromJson(run.out).array();
    QCOMPARE(records.size(), 3);

    const QJsonObject first = recordOf(records, simMac(1));
    QCOMPARE(first.value("status").toString(), QStringLiteral("Connected")); // --analyzers implies --config
    QCOMPARE(numbersOf(first.value("analyzers")), (QList<int>{1, 2}));
    QCOMPARE(first.value("framing").toString(), QStringLiteral("tcp"));
    QCOMPARE(first.value("analyzer_status").toString(), QStringLiteral("done"));
    const QJsonArray identification = first.value("identification").toArray();
    QCOMPARE(identification.size(), 2);
    QCOMPARE(identification[1].toObject().value("unit").toInt(), 2);
    QCOMPARE(identification[1].toObject().value("vendor").toString(), QStringLiteral("ACME"));
    QCOMPARE(identification[1].toObject().value("product").toString(), QStringLiteral("PM-5"));
    QCOMPARE(identification[1].toObject().value("revision").toString(), QStringLiteral("1.2"));

    const QJsonObject second = recordOf(records, simMac(2));
    QCOMPARE(numbersOf(second.value("analyzers")), (QList<int>{3}));
    QCOMPARE(second.value("framing").toString(), QStringLiteral("rtu"));
    QCOMPARE(second.value("identification").toArray().size(), 0);

    const QJsonObject third = recordOf(records, simMac(3));
    QCOMPARE(numbersOf(third.value("analyzers")), QList<int>{});
    QCOMPARE(third.value("framing").toString(), QString());
    QCOMPARE(third.value("analyzer_status").toString(), QStringLiteral("refused"));
}

void ScanAnalyzersTest::csvSeparatesTheNumbersBySpaces()
{
    const Run run = runScan({"--from", toolIp(), "--wait", "1", "--analyzers", "--units", "1-6", "--framing", "tcp",
                             "--format", "csv", "--quiet"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const CsvReading reading = readCsv(run.out);
    QVERIFY2(reading.error.isEmpty(), qPrintable(reading.error));
    const QList<QStringList> records = reading.records;
    QVERIFY(records.size() == 4);
    const QStringList header = records[0];
    QVERIFY(!header.contains("identification"));
    for (const QStringList& record : records.mid(1)) {
        const QString mac = record.value(header.indexOf("mac"));
        const QString analyzers = record.value(header.indexOf("analyzers"));
        const QString status = record.value(header.indexOf("analyzer_status"));
        if (mac == simMac(1)) {
            QCOMPARE(analyzers, QStringLiteral("1 2"));
            QCOMPARE(status, QStringLiteral("done"));
        } else if (mac == simMac(2)) {
            // An RTU line asked in MBAP frames: nothing answers.
            QCOMPARE(analyzers, QString());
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
    const Run run = runScan({"--from", toolIp(), "--wait", "1", "--analyzers", "--units", "1-6", "--registry", path,
                             "--compare", "--format", "json", "--quiet"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonArray records = QJsonDocument::fromJson(run.out).array();
    const QJsonObject first = recordOf(records, simMac(1));
    QCOMPARE(numbersOf(first.value("analyzers_reg")), (QList<int>{1, 2}));
    QCOMPARE(numbersOf(first.value("analyzers_act")), (QList<int>{1, 2}));
    QVERIFY(!first.value("fields").toArray().contains(QJsonValue("analyzers")));
    const QJsonObject second = recordOf(records, simMac(2));
    QCOMPARE(second.value("result").toString(), QStringLiteral("differs"));
    QVERIFY(second.value("fields").toArray().contains(QJsonValue("analyzers")));
    QCOMPARE(numbersOf(second.value("analyzers_reg")), (QList<int>{3, 5, 40}));
    QCOMPARE(numbersOf(second.value("analyzers_act")), (QList<int>{3}));
    const QJsonObject third = recordOf(records, simMac(3));
    QCOMPARE(third.value("result").toString(), QStringLiteral("new"));
    QVERIFY(third.value("analyzers_reg").isNull());

    const auto rows = queryRows(path, QStringLiteral("SELECT MacAddress, MODBUSDisc FROM converter ORDER BY ID"));
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].value(1).toString(), QStringLiteral("1, 2"));
    QCOMPARE(rows[1].value(1).toString(), QStringLiteral("3"));
    QCOMPARE(rows[2].value(1).toString(), QStringLiteral("refused"));
}

void ScanAnalyzersTest::ctrlCKeepsWhatWasFound()
{
    // The first converter again, its absent numbers silent and logged: 1-247 would take
    // a minute.
    QTemporaryDir folder;
    const QString log = folder.filePath("sim.log");
    m_sims[0].reset();
    m_sims[0] = std::make_unique<SimulatorProcess>(
        m_hosts.at(0), simArguments(1, {"--modbus", "tcp", "--modbus-analyzers", "1,2"}), 5000, log);
    QVERIFY2(m_sims[0]->isReady(), qPrintable(m_sims[0]->errorText()));

    QProcess scan;
    scan.start(environmentText("OSTRIK_SCAN_PROGRAM"),
               {"--from", toolIp(), "--wait", "1", "--analyzers", "--framing", "tcp", "--format", "json", "--quiet"});
    const auto logHas = [&log](const char* text) {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
    };
    QTRY_VERIFY_WITH_TIMEOUT(logHas("modbus: connection from"), 30000);
    scan.terminate(); // SIGTERM, handled as Ctrl+C's SIGINT is
    QVERIFY(scan.waitForFinished(30000));
    QCOMPARE(scan.exitStatus(), QProcess::NormalExit);
    // What was found is written, and the run says it is incomplete.
    QCOMPARE(scan.exitCode(), 1);
    QVERIFY(scan.readAllStandardError().contains("interrupted while finding analyzers"));
    const QJsonArray records = QJsonDocument::fromJson(scan.readAllStandardOutput()).array();
    const QJsonObject first = recordOf(records, simMac(1));
    QCOMPARE(first.value("analyzer_status").toString(), QStringLiteral("stopped"));
    const QList<int> found = numbersOf(first.value("analyzers"));
    QVERIFY(found == QList<int>{} || found == QList<int>{1} || found == (QList<int>{1, 2}));
}

// Standard error on a terminal 50 columns wide that takes no escape sequences: every
// progress line fits, the searches' counts show, and the summary comes last, counting
// the analyzers. RTU frames to the first converter's MBAP port go unanswered, so its
// search takes the wait of every number and the search phase is seen.
void ScanAnalyzersTest::progressOnANarrowDumbTerminal()
{
    QTemporaryDir folder;
    const QString output = folder.filePath(QStringLiteral("result.csv"));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TERM"), QStringLiteral("dumb"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("python3"),
                  {environmentText("OSTRIK_TERMINAL_RUNNER"), "50", environmentText("OSTRIK_SCAN_PROGRAM"), "--from",
                   toolIp(), "--wait", "1", "--analyzers", "--units", "1-12", "--framing", "rtu", "--output", output});
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitCode(), 0);
    const QString seen = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(!seen.contains(QChar(0x1b)), qPrintable(seen));

    const QStringList lines = seen.split(QRegularExpression(QStringLiteral("[\\r\\n]+")), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    const QString summary = lines.last();
    QVERIFY2(summary.startsWith(QStringLiteral("3 converters found, 3 read, 0 not read, 1 analyzer found, in ")),
             qPrintable(summary));
    const QRegularExpression searching(QStringLiteral("^Analyzers: [0-3]/[1-3] searched, [0-1] found(, \\d+ s left)? *$"));
    int searchLines = 0;
    for (const QString& line : lines.first(lines.size() - 1)) {
        QVERIFY2(line.size() <= 49, qPrintable(line));
        searchLines += searching.match(line).hasMatch() ? 1 : 0;
    }
    QVERIFY2(searchLines > 0, qPrintable(lines.join(u'|')));
}

QTEST_GUILESS_MAIN(ScanAnalyzersTest)
#include "ScanAnalyzersTest.moc"
