// ostrik-scan as a user runs it, in the tool namespace of a private test network: on
// the tool's first segment three converters and a site of sixteen addresses, each
// playing a fault of the configuration read; two converters on the tool's second
// segment; two behind a router that forwards no broadcast. Every simulator writes a log
// of what reached it, which tells how often each converter was contacted and that a
// refused command line sent nothing at all.

#include "ConverterView.h"
#include "CsvReader.h"
#include "RegistryFile.h"
#include "TestNetwork.h"
#include "data.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

// Must equal the number of converters the site simulator plays; tests that broadcast on the first
// segment expect 3 + 16 = 19 converters.
constexpr int SiteCount = 16;
// Must equal siteMac(1): the simulator counts up from this MAC, and the tests compute the later
// ones with siteMac.
const QString SiteFirstMac = QStringLiteral("02-00-00-00-04-01");

// A device name with a comma, quotes, an escape sequence, a carriage return and a line
// feed: what CSV must quote, JSON escape and a terminal never see raw.
// A , " B " ESC [ 7 m CR LF C
const QByteArray AwkwardNameBytes = QByteArray::fromHex("412c2242221b5b376d0d0a43");
// The bytes are all ASCII, so Latin-1 turns each into the character of the same code, and a
// correct reader gives back exactly this string.
const QString AwkwardName = QString::fromLatin1(AwkwardNameBytes);
// Only ESC, CR and LF are escaped; comma and quotes are harmless on a terminal and the table does
// not quote them.
const QString AwkwardNameOnTerminal = QStringLiteral("A,\"B\"\\x1b[7m\\x0d\\x0aC");

// A converter without faults. Its place in the tables below is also its place in the list of hosts
// from the test network, which initTestCase checks by size.
struct Plain
{
    // Null stands for the awkward name, which is given to the simulator as hex and compared with
    // AwkwardName.
    const char* name;
    const char* mac;
};

// On the tool's first segment (10.77.0.11, .12, .13), on its second (10.79.0.11, .12)
// and behind the router (10.78.0.11, .12).
const Plain FirstSegment[]
    = {{nullptr, "00-1A-2B-00-00-11"}, {"GATE", "00-1A-2B-00-00-12"}, {"BOILER", "00-1A-2B-00-00-13"}};
const Plain SecondSegment[] = {{"SECOND-1", "00-1A-2B-00-00-31"}, {"SECOND-2", "00-1A-2B-00-00-32"}};
// These can be reached only by a sweep, because the router does not forward the broadcast.
const Plain Routed[] = {{"ROUTED-1", "00-1A-2B-00-00-21"}, {"ROUTED-2", "00-1A-2B-00-00-22"}};

// Site converter n plays SiteModes[n - 1]; what the read of its configuration shows.
struct SiteMode
{
    // The word for the simulator's --tcp-at option; it says how the converter behaves on a TCP
    // connection. The discovery is still answered, so each of them is found.
    const char* mode;
    const char* status;
};
// The position gives the number: entry 2, "refuse", is played by converter 3 of no list but by
// number 3 - 1 = 2. Several modes share a status, since the user sees the outcome and not its
// cause.
const SiteMode SiteModes[SiteCount] = {
    {"normal", "Connected"}, {"refuse", "refused"},        {"silent", "no answer"},      {"close", "closed"},
    {"reset", "reset"},      {"reply-close", "Connected"}, {"short", "bad reply"},       {"long", "bad reply"},
    {"split", "Connected"},  {"late", "no reply"},         {"other-ip", "other device"}, {"other-mac", "other device"},
    {"flood", "bad reply"},  {"close-at-once", "closed"},  {"reset-at-once", "reset"},   {"normal", "Connected"},
};

// What every converter reports in its configuration reply.
const char* const ConfigArguments[]
    = {"--dhcp", "1", "--baud", "8", "--data-bits", "7", "--parity", "2", "--stop-bits", "2", "--port", "502"};
// What the serial part of ConfigArguments looks like in the output, with a dot for the thousands.
// The two have to be changed together.
const QString ConfiguredSerial = QStringLiteral("19.200,7,E,2");

// Writes the number as two hex digits: converter 10 ends in 0A and converter 16 in 10.
// registryRecordedAndCompared turns this back with base 16.
QString siteMac(int number)
{
    return QString::asprintf("02-00-00-00-04-%02X", number);
}

// startSimulator adds these to each simulator, so a configuration that was read shows the same
// port, DHCP and serial values everywhere.
QStringList configArguments()
{
    QStringList arguments;
    for (const char* argument : ConfigArguments)
        arguments.append(QLatin1String(argument));
    return arguments;
}

// The exit code stays -1 unless the program ended by itself. No test expects -1, so a crash or a
// timeout fails at the first check of the code.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// ostrik-scan under a wrapper command (prlimit, unshare, ...) when one is given; with
// "{scan}" among the wrapper's words, the program goes there, else after them.
Run runScan(const QStringList& arguments, QStringList wrapper = {})
{
    QProcess process;
    const QString program = environmentText("OSTRIK_SCAN_PROGRAM");
    if (wrapper.isEmpty()) {
        process.start(program, arguments);
    } else {
        // The placeholder is for wrappers that need the program between other words, such as a
        // shell script with arguments of its own.
        const qsizetype at = wrapper.indexOf(QStringLiteral("{scan}"));
        if (at >= 0)
            wrapper[at] = program;
        else
            wrapper.append(program);
        process.start(wrapper.takeFirst(), wrapper + arguments);
    }
    Run run;
    // A run that hangs is killed after two minutes and waited for again, so that the QProcess is
    // not destroyed while its child still runs. The message in err then shows up in the failing
    // comparison.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        run.err = "ostrik-scan did not end";
        return run;
    }
    // After a crash the exit code means nothing, so it is replaced by -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// ostrik-scan with standard output and standard error on a terminal (a pseudo-terminal
// of script(1)); what the terminal showed. `redirect` is shell text after the command.
// `before` is shell text run first (such as "stty cols 40; TERM=dumb").
QByteArray runOnTerminal(const QStringList& arguments, const QString& redirect = {}, const QString& before = {})
{
    QStringList words{environmentText("OSTRIK_SCAN_PROGRAM")};
    words += arguments;
    // script(1) takes the command as one line for a shell, so each word is put in single quotes. A
    // word must therefore hold no single quote itself.
    for (QString& word : words)
        word = u'\'' + word + u'\'';
    QProcess script;
    // The options make script quiet and have it run the given command; the recording goes to
    // /dev/null, as the text is read from script's own standard output.
    script.start(
        QStringLiteral("script"),
        {QStringLiteral("-qec"), before + u' ' + words.join(u' ') + u' ' + redirect, QStringLiteral("/dev/null")});
    script.waitForFinished(120000);
    // Both output streams of the program come back mixed, and the terminal has turned each LF into
    // CR LF, so callers split on that.
    return script.readAllStandardOutput();
}

// A file that cannot be opened gives empty bytes, so the caller's check of the content fails.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The rows of a CSV result by MAC, each as its fields by header key.
QHash<QString, QHash<QString, QString>> csvRowsByMac(const QList<QStringList>& records)
{
    QHash<QString, QHash<QString, QString>> rows;
    // Without a header there are no keys, and records.first() would not be allowed on an empty
    // list.
    if (records.isEmpty())
        return rows;
    const QStringList header = records.first();
    for (qsizetype r = 1; r < records.size(); ++r) {
        QHash<QString, QString> row;
        // value(i) gives an empty string where a record is shorter than the header. Two records
        // with the same MAC leave only the later one, so tests that look for duplicates count the
        // records too.
        for (qsizetype i = 0; i < header.size(); ++i)
            row.insert(header[i], records[r].value(i));
        rows.insert(row.value(QStringLiteral("mac")), row);
    }
    return rows;
}

// Drops the line end at the close only. A second line inside stays and makes the comparison with a
// one-line message fail.
QString oneLine(const QByteArray& err)
{
    return QString::fromUtf8(err).trimmed();
}

} // namespace

// The simulators start once in initTestCase and serve all the tests. Because their logs keep
// growing, a test that counts contacts first takes logMarks(), then runs the program, then reads
// contactsSince() those marks.
class ScanProgramTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void broadcastAndSweepReach_data();
    void broadcastAndSweepReach();
    void configurationOfEveryFault_data();
    void configurationOfEveryFault();
    void registryRecordedAndCompared();
    void csvReadsBack();
    void terminalSeesNoRawText();
    void progressOnlyOnTheTerminal();
    void interfacesListed();
    void progressFitsTheTerminal_data();
    void progressFitsTheTerminal();
    void badInputSendsNothing_data();
    void badInputSendsNothing();
    void unusableRegistrySendsNothing_data();
    void unusableRegistrySendsNothing();
    void unwritableOutputLeavesNoFile_data();
    void unwritableOutputLeavesNoFile();
    void outputFileWrittenWhole();
    void outputOntoTheRegistrySendsNothing_data();
    void outputOntoTheRegistrySendsNothing();
    void interruptedWritesWhatWasFound_data();
    void interruptedWritesWhatWasFound();
    void sweepWithoutARouteIsIncomplete();
    void notSeenOnlyWhereItWasScanned();
    void broadcastRepeatedAndCountedOnce_data();
    void broadcastRepeatedAndCountedOnce();
    void lanesFitTheOpenFileLimit_data();
    void lanesFitTheOpenFileLimit();
    void unwritableRegistryFolderSendsNothing();
    void fullDiskIsIncomplete();

private:
    void startSimulator(const SimHost& host, const QStringList& arguments, int readyMs = 5000);
    // Log lines of every simulator that came after the marks, with "request" or "connection".
    QStringList contactsSince(const QList<qint64>& marks) const;
    // The present size in bytes of each log, in the order of m_logs.
    QList<qint64> logMarks() const;
    QStringList macsOf(const QByteArray& csv) const;
    QString firstAddress() const { return toolIp(); }
    QString secondAddress() const { return environmentText("OSTRIK_TESTNET_SECOND_IP"); }

    // Holds the logs and the redirected results. It is declared before m_sims and is therefore
    // destroyed after it, so the folder outlives the simulators that write into it.
    QTemporaryDir m_folder;
    // Owns the simulators, one entry for each started host; the site's sixteen converters share a
    // single entry.
    std::vector<std::unique_ptr<SimulatorProcess>> m_sims;
    // Runs parallel to m_sims. The first log belongs to the converter with the awkward name, which
    // broadcastRepeatedAndCountedOnce relies on.
    QStringList m_logs;
    QString m_siteLog;
};

void ScanProgramTest::startSimulator(const SimHost& host, const QStringList& arguments, int readyMs)
{
    // The number comes from the logs so far, so each simulator gets a file of its own.
    const QString log = m_folder.filePath(QStringLiteral("sim-%1.log").arg(m_logs.size() + 1));
    m_logs.append(log);
    // The common configuration is added here, so callers give only what differs: name, MAC and
    // faults.
    m_sims.push_back(std::make_unique<SimulatorProcess>(host, arguments + configArguments(), readyMs, log));
    // A simulator that is not ready in time fails the test with its own error text, before any
    // scan could miss it and blame the program.
    QVERIFY2(m_sims.back()->isReady(), qPrintable(m_sims.back()->errorText()));
}

// Starts 3 + 2 + 2 plain converters, each in a process of its own, and one simulator for the whole
// site. Nothing starts before the check for the private network, since the tests broadcast and
// sweep.
void ScanProgramTest::initTestCase()
{
    OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK();
    QVERIFY(QFile::exists(environmentText("OSTRIK_SCAN_PROGRAM")));
    // Hosts and tables are paired by index later, so their sizes have to agree first.
    QCOMPARE(testSims().size(), int(std::size(FirstSegment)));
    QCOMPARE(secondSegmentSims().size(), int(std::size(SecondSegment)));
    QCOMPARE(routedSims().size(), int(std::size(Routed)));
    QVERIFY(site().count >= SiteCount);

    // The awkward name goes as hex, so that its control characters and quotes need not pass
    // through a command line.
    startSimulator(testSims().at(0),
                   {"--name-hex", QString::fromLatin1(AwkwardNameBytes.toHex()), "--mac", FirstSegment[0].mac});
    // Starts at 1 because the first host already runs with the awkward name.
    for (int k = 1; k < int(std::size(FirstSegment)); ++k)
        startSimulator(testSims().at(k), {"--name", FirstSegment[k].name, "--mac", FirstSegment[k].mac});
    for (int k = 0; k < int(std::size(SecondSegment)); ++k)
        startSimulator(secondSegmentSims().at(k), {"--name", SecondSegment[k].name, "--mac", SecondSegment[k].mac});
    for (int k = 0; k < int(std::size(Routed)); ++k)
        startSimulator(routedSims().at(k), {"--name", Routed[k].name, "--mac", Routed[k].mac});

    const Site s = site();
    // The simulator puts the converter's number for %n, so converter 5 is SITE-5 in the discovery
    // and CFG-5 in its configuration. The two differ so that a test can tell which of them a value
    // came from.
    QStringList siteArguments{"--first-address", s.host.ip,    "--count", QString::number(SiteCount),
                              "--mac",           SiteFirstMac, "--name",  "SITE-%n",
                              "--config-name",   "CFG-%n"};
    QStringList silent;
    for (int number = 1; number <= SiteCount; ++number) {
        // Gives one option for each converter, such as "refuse:2"; the numbers start at 1 while
        // SiteModes starts at 0.
        siteArguments
            += {"--tcp-at", QStringLiteral("%1:%2").arg(QLatin1String(SiteModes[number - 1].mode)).arg(number)};
        // Staying silent takes more than the simulator's mode: these addresses are also silenced
        // in the host's network namespace once the simulator runs.
        if (QByteArray(SiteModes[number - 1].mode) == "silent")
            silent.append(s.address(number));
    }
    // One process sets up sixteen converters here, so it gets 20 seconds instead of the usual 5.
    startSimulator(s.host, siteArguments, 20000);
    m_siteLog = m_logs.last();
    QVERIFY(silenceAddresses(s.host.ns, silent));
}

// Lifts the silence set up at the end of initTestCase, then destroys the simulators. The namespace
// is empty when there was no site, and then there is nothing to lift.
void ScanProgramTest::cleanupTestCase()
{
    if (!site().host.ns.isEmpty())
        QVERIFY(endSiteSilence(site().host.ns));
    m_sims.clear();
}

// Taken before a run, these sizes let contactsSince skip what earlier tests caused.
QList<qint64> ScanProgramTest::logMarks() const
{
    QList<qint64> marks;
    for (const QString& log : m_logs)
        marks.append(QFileInfo(log).size());
    return marks;
}

// Reads each log from its mark on and keeps the lines that show a contact: a discovery request or
// an accepted TCP connection. An empty list proves that no simulator noticed the run.
QStringList ScanProgramTest::contactsSince(const QList<qint64>& marks) const
{
    static const QRegularExpression contact(QStringLiteral("discovery: request|tcp: connection"));
    QStringList lines;
    for (qsizetype i = 0; i < m_logs.size(); ++i) {
        // value(i) gives 0 for a log without a mark, which is then read from its start.
        const QByteArray text = readFile(m_logs[i]).mid(marks.value(i));
        for (const QString& line : QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts)) {
            if (contact.match(line).hasMatch())
                lines.append(line);
        }
    }
    return lines;
}

// Sorted, because the keys of a hash come in no fixed order. A MAC listed twice appears once here,
// so callers compare the number of records as well.
QStringList ScanProgramTest::macsOf(const QByteArray& csv) const
{
    QStringList macs = csvRowsByMac(readCsv(csv).records).keys();
    macs.sort();
    return macs;
}

// Each row names the MACs that must be found, and the test allows no others. A broadcast reaches
// only its own segment, so the first gives 19 converters, the second 2, and both 21.
void ScanProgramTest::broadcastAndSweepReach_data()
{
    QStringList first;
    for (const Plain& converter : FirstSegment)
        first.append(QLatin1String(converter.mac));
    for (int number = 1; number <= SiteCount; ++number)
        first.append(siteMac(number));
    QStringList second;
    for (const Plain& converter : SecondSegment)
        second.append(QLatin1String(converter.mac));
    QStringList routed;
    for (const Plain& converter : Routed)
        routed.append(QLatin1String(converter.mac));

    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("macs");
    const QString one = firstAddress();
    const QString two = secondAddress();
    QTest::newRow("broadcast from the first segment's address") << QStringList{"--from", one} << first;
    QTest::newRow("broadcast from the second segment's address") << QStringList{"--from", two} << second;
    QTest::newRow("broadcast from both addresses") << QStringList{"--from", one, "--from", two} << first + second;
    // With neither --from nor --sweep the program broadcasts from every address of the machine,
    // which gives the same result as naming both.
    QTest::newRow("broadcast from every address") << QStringList() << first + second;
    // --from also takes the name of an interface; eth1 is the one with the second address.
    QTest::newRow("broadcast from the second segment's interface, by name") << QStringList{"--from", "eth1"} << second;
    // A sweep asks each address by itself and so passes the router. Only the routed converters are
    // expected, so a sweep alone must send no broadcast.
    QTest::newRow("sweep behind the router") << QStringList{"--sweep", "10.78.0.0/24"} << routed;
    // A /31 is two addresses, .10 and .11: only the first converter behind the router.
    QTest::newRow("broadcast and a sweep of two addresses")
        << QStringList{"--from", one, "--sweep", "10.78.0.10/31"} << first + QStringList{routed.first()};
}

void ScanProgramTest::broadcastAndSweepReach()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, macs);

    const Run run = runScan(arguments + QStringList{"--wait", "1", "--quiet"});
    QCOMPARE(run.exitCode, 0);
    // With --quiet nothing but a message about a problem would appear here.
    QCOMPARE(run.err, QByteArray());
    const CsvReading csv = readCsv(run.out);
    QVERIFY2(csv.error.isEmpty(), qPrintable(csv.error));
    QCOMPARE(csv.records.value(0), (QStringList{"mac", "ip", "name", "conflict"}));
    QCOMPARE(csv.records.size(), macs.size() + 1); // each converter once
    // Brought into the order that macsOf gives; the row's list is in segment order.
    macs.sort();
    QCOMPARE(macsOf(run.out), macs);

    // The address each answered from, and the name it gave.
    const auto rows = csvRowsByMac(csv.records);
    // Compares only the converters that are in this result. Which ones have to be there is settled
    // by the list of MACs above, so skipping the others hides nothing.
    const auto expect = [&](const QList<SimHost>& hosts, const Plain* converters, qsizetype count) {
        for (qsizetype k = 0; k < count; ++k) {
            const QString mac = QLatin1String(converters[k].mac);
            if (!rows.contains(mac))
                continue;
            QCOMPARE(rows[mac].value("ip"), hosts.at(k).ip);
            QCOMPARE(rows[mac].value("name"), converters[k].name ? QLatin1String(converters[k].name) : AwkwardName);
        }
    };
    expect(testSims(), FirstSegment, qsizetype(std::size(FirstSegment)));
    expect(secondSegmentSims(), SecondSegment, qsizetype(std::size(SecondSegment)));
    expect(routedSims(), Routed, qsizetype(std::size(Routed)));
    // The last site converter stands for all sixteen: its address and name are right only if the
    // simulator counted up from the first one without a gap.
    if (rows.contains(siteMac(SiteCount))) {
        QCOMPARE(rows[siteMac(SiteCount)].value("ip"), site().address(SiteCount));
        QCOMPARE(rows[siteMac(SiteCount)].value("name"), QStringLiteral("SITE-%1").arg(SiteCount));
    }
}

// Every fault of the simulator gives the same outcome at both paces: the fast one drops
// the fixed waits only.
void ScanProgramTest::configurationOfEveryFault_data()
{
    // Both rows go through the same checks, so a status that depends on the pace would fail one of
    // them.
    QTest::addColumn<QString>("pace");
    QTest::newRow("the window's pace") << "window";
    QTest::newRow("the fast pace") << "fast";
}

void ScanProgramTest::configurationOfEveryFault()
{
    QFETCH(QString, pace);

    const QList<qint64> marks = logMarks();
    // There are 32 lanes for 19 converters, so a converter that is slow to fail need not hold up
    // the others.
    const Run run = runScan({"--from", firstAddress(), "--config", "--parallel", "32", "--pace", pace, "--wait", "1",
                             "--format", "json", "--quiet"});
    // Faults of single converters are results, not errors of the run, so the exit code stays 0.
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QVERIFY(document.isArray());
    const QJsonArray converters = document.array();
    QCOMPARE(converters.size(), int(std::size(FirstSegment)) + SiteCount);
    QHash<QString, QJsonObject> byMac;
    // Listed alphabetically, as QJsonObject returns them; the order in the text is tested in
    // ScanOutputTest.
    const QStringList keys{"config_name", "conflict", "dhcp", "ip", "mac", "name", "port", "serial", "status"};
    for (const QJsonValue& value : converters) {
        const QJsonObject converter = value.toObject();
        QCOMPARE(converter.keys(), keys); // the same keys whatever was found
        byMac.insert(converter.value("mac").toString(), converter);
    }
    // A MAC listed twice would leave the hash smaller than the array.
    QCOMPARE(byMac.size(), converters.size());

    for (int number = 1; number <= SiteCount; ++number) {
        const SiteMode& mode = SiteModes[number - 1];
        const QJsonObject converter = byMac.value(siteMac(number));
        // Names the converter and its mode in the messages, since the loop would otherwise not
        // show which one failed.
        const QByteArray what = QByteArray("converter ") + QByteArray::number(number) + " (" + mode.mode + ")";
        QVERIFY2(!converter.isEmpty(), what.constData());
        QVERIFY2(converter.value("status").toString() == QLatin1String(mode.status),
                 (what + " shows " + converter.value("status").toString().toUtf8()).constData());
        QCOMPARE(converter.value("ip").toString(), site().address(number));
        QCOMPARE(converter.value("name").toString(), QStringLiteral("SITE-%1").arg(number));
        if (QByteArray(mode.status) == "Connected") {
            // The discovery said SITE-n, so CFG-n proves that this value came from the
            // configuration reply.
            QCOMPARE(converter.value("config_name").toString(), QStringLiteral("CFG-%1").arg(number));
            QVERIFY(converter.value("dhcp").isDouble());
            QCOMPARE(converter.value("dhcp").toInt(), 1);
            QCOMPARE(converter.value("port").toInt(), 502);
            QCOMPARE(converter.value("serial").toString(), ConfiguredSerial);
        } else {
            // Where the read failed there must be no values at all, not even zeros or the name
            // from the discovery.
            for (const char* key : {"config_name", "dhcp", "port", "serial"})
                QVERIFY2(converter.value(QLatin1String(key)).isNull(), (what + " has " + key).constData());
        }
    }
    QCOMPARE(byMac.value(QLatin1String(FirstSegment[0].mac)).value("config_name").toString(), AwkwardName);

    // Every converter that listens was connected to exactly once; the others not at all.
    const QStringList contacts = contactsSince(marks);
    for (int number = 1; number <= SiteCount; ++number) {
        // The colon here and the comma below end the addresses, so an address that is the
        // beginning of a longer one does not match it.
        const QString to = QStringLiteral("tcp: connection from %1:").arg(firstAddress());
        const QString address = QStringLiteral(" to %1,").arg(site().address(number));
        const auto connections = std::count_if(contacts.cbegin(), contacts.cend(), [&](const QString& line) {
            return line.contains(to) && line.contains(address);
        });
        // A refused or silent converter accepts no connection, so its simulator has none to log.
        // The others are contacted once, even those that close or reset at once: a failed read is
        // not tried again.
        const bool listens
            = QByteArray(SiteModes[number - 1].mode) != "refuse" && QByteArray(SiteModes[number - 1].mode) != "silent";
        QVERIFY2(connections == (listens ? 1 : 0),
                 qPrintable(QStringLiteral("converter %1 was connected to %2 times").arg(number).arg(connections)));
    }
}

// Compares one run with a registry of three rows and checks both results, the CSV output and the
// updated file. GATE is registered with a wrong address, BOILER agrees, and the third is not in
// the network.
void ScanProgramTest::registryRecordedAndCompared()
{
    QTemporaryDir folder;
    const QString gate = QLatin1String(FirstSegment[1].mac);
    const QString boiler = QLatin1String(FirstSegment[2].mac);
    const QString gone = QStringLiteral("00-1A-2B-00-00-EE");
    // From an earlier run, actual values that must not survive into this one.
    const QString path = makeRegistryFile(
        folder.path(),
        QStringLiteral("insert into converter (ID, MacAddress, IPAddressReg, DeviceNameReg, PortReg, MODBUSParReg, "
                       "IPAddressAct, Status) values "
                       "(5, '%1', '10.77.0.99', 'GATE', 502, '19200,7,E,2', '10.1.1.1', 'Connected'),"
                       "(6, '%2', '10.77.0.13', 'BOILER', 502, '19.200, 7, even, 2', '', ''),"
                       "(7, '%3', '10.77.0.77', 'GONE', 502, '', '10.77.0.77', 'Connected');")
            .arg(gate, boiler, gone));

    const Run run = runScan({"--from", firstAddress(), "--config", "--wait", "1", "--registry", path, "--compare",
                             "--format", "csv", "--quiet"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());

    // The output: the registry's rows in ID order, then the new converters by address.
    const CsvReading csv = readCsv(run.out);
    QVERIFY2(csv.error.isEmpty(), qPrintable(csv.error));
    QCOMPARE(csv.records.value(0),
             (QStringList{"result", "mac", "fields", "ip_reg", "ip_act", "name_reg", "name_act", "port_reg", "port_act",
                          "serial_reg", "serial_act", "status", "conflict"}));
    // One header, three registered rows, the awkward converter and sixteen of the site: 21
    // records.
    QCOMPARE(csv.records.size(), 1 + 3 + 1 + SiteCount);
    // The five fields are result, mac, fields, ip_reg and ip_act. Only "ip" differs, so
    // '19200,7,E,2' in the registry equals the reported 19.200,7,E,2.
    QCOMPARE(csv.records[1].mid(0, 5), (QStringList{"differs", gate, "ip", "10.77.0.99", testSims().at(1).ip}));
    // Field 11 is the status, the last but one column.
    QCOMPARE(csv.records[1].value(11), QStringLiteral("Connected"));
    // The registry spells the serial settings as '19.200, 7, even, 2'. Blanks and the written-out
    // parity do not make a difference.
    QCOMPARE(csv.records[2].mid(0, 3), (QStringList{"matches", boiler, ""}));
    // The file held an actual address for this row from before; the empty last field shows that it
    // was not taken for an answer of this run.
    QCOMPARE(csv.records[3].mid(0, 5), (QStringList{"not seen", gone, "", "10.77.0.77", ""}));
    QCOMPARE(csv.records[4].mid(0, 2), (QStringList{"new", QLatin1String(FirstSegment[0].mac)}));
    for (int number = 1; number <= SiteCount; ++number) {
        // Record 4 is the awkward converter, so site converter 1 is record 5.
        QCOMPARE(csv.records[4 + number].mid(0, 2), (QStringList{"new", siteMac(number)}));
        QCOMPARE(csv.records[4 + number].value(11), QLatin1String(SiteModes[number - 1].status));
    }

    // The file: every converter once; the registered rows kept their ID and registered
    // values; actual values are this run's only.
    const auto rows = queryRows(path,
                                QStringLiteral("select ID, MacAddress, IPAddressReg, IPAddressAct, "
                                               "DeviceNameAct, PortAct, MODBUSParAct, Status from converter "
                                               "order by ID"));
    // The three old rows and 17 new ones; a registered converter must not be added a second time.
    QCOMPARE(rows.size(), 3 + 1 + SiteCount);
    QSet<QString> macs;
    for (const QVariantList& row : rows)
        macs.insert(row.at(1).toString());
    QCOMPARE(macs.size(), rows.size());
    // The wrong registered address stays beside the actual one: a scan records what it saw and
    // leaves the registered values to the user.
    QCOMPARE(rows[0],
             (QVariantList{5, gate, "10.77.0.99", testSims().at(1).ip, "GATE", 502, ConfiguredSerial, "Connected"}));
    QCOMPARE(rows[1].mid(0, 4), (QVariantList{6, boiler, "10.77.0.13", testSims().at(2).ip}));
    QCOMPARE(rows[1].last(), QVariant("Connected"));
    // The old actual address and "Connected" are gone. Cleared texts are empty strings, while the
    // cleared port is NULL.
    QCOMPARE(rows[2], (QVariantList{7, gone, "10.77.0.77", "", "", QVariant(), "", ""}));
    for (const QVariantList& row : rows.mid(3)) {
        const QString mac = row.at(1).toString();
        // Only the site's MACs carry a number; the awkward converter among the new rows is passed
        // over.
        if (!mac.startsWith(QStringLiteral("02-")))
            continue;
        // The last two digits are hex: "10" gives 16, which is SiteModes[15].
        const int number = mac.right(2).toInt(nullptr, 16);
        const bool connected = QByteArray(SiteModes[number - 1].status) == "Connected";
        QCOMPARE(row.at(3).toString(), site().address(number));
        // The configured name is stored when it was read, else the name from the discovery, so a
        // converter with a fault still gets a name.
        QCOMPARE(row.at(4).toString(),
                 connected ? QStringLiteral("CFG-%1").arg(number) : QStringLiteral("SITE-%1").arg(number));
        // The file keeps only "Connected" or nothing, whereas the output tells the faults apart:
        // converter 2 is "refused" in the CSV and empty here.
        QCOMPARE(row.at(7).toString(), connected ? QStringLiteral("Connected") : QString());
    }
}

// Puts the bytes of a real run through both readers. ScanOutputTest does this for the text alone;
// here the awkward name has also travelled over the network and through the program's output.
void ScanProgramTest::csvReadsBack()
{
    const Run run = runScan({"--from", firstAddress(), "--wait", "1", "--format", "csv", "--quiet"});
    QCOMPARE(run.exitCode, 0);

    const CsvReading ours = readCsv(run.out);
    QVERIFY2(ours.error.isEmpty(), qPrintable(ours.error));
    QString pythonError;
    const auto python = readByPython(run.out, &pythonError);
    QVERIFY2(python.has_value(), qPrintable(pythonError));
    // The two readers must agree on every record, whatever the order of the rows.
    QCOMPARE(*python, ours.records);
    const auto rows = csvRowsByMac(ours.records);
    QCOMPARE(rows.value(QLatin1String(FirstSegment[0].mac)).value("name"), AwkwardName);
}

void ScanProgramTest::terminalSeesNoRawText()
{
    // On a terminal the table is the default; the awkward name shows escaped, and with
    // --quiet nothing else reaches the terminal.
    const QByteArray shown = runOnTerminal({"--from", firstAddress(), "--wait", "1", "--quiet"});
    QVERIFY2(!shown.contains('\x1b'), shown.constData());
    // The terminal puts CR before each LF, so the rows end in CR LF here.
    const QStringList lines = QString::fromUtf8(shown).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QVERIFY2(lines.first().startsWith(QStringLiteral("MAC")), qPrintable(lines.first()));
    // The title line tells where the columns begin. Index and terminal column are the same here,
    // because nothing before the name is wider or narrower than one column.
    const qsizetype ipColumn = lines.first().indexOf(QStringLiteral("IP address"));
    const qsizetype nameColumn = lines.first().indexOf(QStringLiteral("Name"));
    QVERIFY(ipColumn > 0 && nameColumn > ipColumn);
    bool awkwardSeen = false;
    for (const QString& line : lines.mid(1)) {
        QCOMPARE(line.indexOf(QRegularExpression(QStringLiteral("10\\.77\\."))), ipColumn);
        // Compares up to the end of the line: the name is the last text in the row, since the
        // conflict is empty and blanks at the end are not written.
        awkwardSeen = awkwardSeen || line.mid(nameColumn) == AwkwardNameOnTerminal;
    }
    QVERIFY2(awkwardSeen, shown.constData());
    // The title and 19 converters, so the line break in the awkward name has started no line of
    // its own.
    QCOMPARE(lines.size(), 1 + int(std::size(FirstSegment)) + SiteCount);
}

void ScanProgramTest::progressOnlyOnTheTerminal()
{
    // Standard output to a file, standard error on the terminal: the progress shows
    // there and never in the result.
    const QString result = m_folder.filePath(QStringLiteral("result.csv"));
    const QByteArray shown
        = runOnTerminal({"--from", firstAddress(), "--wait", "1"}, QStringLiteral("> '%1'").arg(result));
    // The terminal shows standard error only, as standard output goes to the file; the progress
    // must therefore be written there.
    QVERIFY2(shown.contains("converters found"), shown.constData());
    const QByteArray csv = readFile(result);
    QVERIFY(!csv.contains("converters found"));
    const CsvReading reading = readCsv(csv);
    QVERIFY2(reading.error.isEmpty(), qPrintable(reading.error));
    // All records are in the file and it reads without error, so no part of the progress got in
    // between.
    QCOMPARE(reading.records.size(), 1 + int(std::size(FirstSegment)) + SiteCount);
}

// Compares the whole output, so exactly the two interfaces of the test network may appear, each
// with its prefix length and broadcast address.
void ScanProgramTest::interfacesListed()
{
    const Run run = runScan({"--list-interfaces"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(QString::fromUtf8(run.out),
             QStringLiteral("eth0  %1/24  broadcast 10.77.0.255\n"
                            "eth1  %2/24  broadcast 10.79.0.255\n")
                 .arg(firstAddress(), secondAddress()));
}

// The second column says whether an ESC is expected at all: "xterm" has to get some, "dumb" none.
void ScanProgramTest::progressFitsTheTerminal_data()
{
    QTest::addColumn<QString>("term");
    QTest::addColumn<bool>("escapes");
    QTest::newRow("a terminal that takes escape sequences") << "xterm" << true;
    QTest::newRow("a dumb terminal") << "dumb" << false;
}

// On a terminal 40 columns wide the progress line never wraps and is cut only where a word
// ends; a dumb terminal gets no escape sequence at all; a closing line says what the run
// came to, broken into lines that fit.
void ScanProgramTest::progressFitsTheTerminal()
{
    QFETCH(QString, term);
    QFETCH(bool, escapes);

    const QString result = m_folder.filePath(QStringLiteral("narrow.csv"));
    // The text before the command sets the width first. TERM=... has no semicolon after it, so the
    // shell sets it for this one command.
    const QByteArray shown
        = runOnTerminal({"--from", firstAddress(), "--wait", "1", "--config"}, QStringLiteral("> '%1'").arg(result),
                        QStringLiteral("stty cols 40; TERM=%1").arg(term));
    QCOMPARE(shown.contains("\x1b"), escapes);
    // Every state of the progress line, and the closing lines.
    const QRegularExpression wordEnd(QStringLiteral("(found|done|left|sent|searched|read,|s|\\d) *$"));
    // Each redraw of the progress starts with CR, so splitting by LF and then by CR gives every
    // state the line went through and not just the last.
    for (const QByteArray& line : shown.split('\n')) {
        for (const QByteArray& state : line.split('\r')) {
            QByteArray text = state;
            // ESC [ K erases to the end of the line and takes no column, so it is left out of the
            // count.
            text.replace("\x1b[K", "");
            // 39 and not 40: a character in the last column could already make the terminal wrap.
            QVERIFY2(QString::fromUtf8(text).size() <= 39, text.constData());
            // A state of blanks only has no word that could be cut.
            if (!text.trimmed().isEmpty())
                QVERIFY2(wordEnd.match(QString::fromUtf8(text)).hasMatch(), text.constData());
        }
    }
    QVERIFY2(shown.contains(QByteArray::number(int(std::size(FirstSegment)) + SiteCount) + " converters found, "),
             shown.constData());
}

// Each row pairs a wrong command line with the beginning of its message. The rows that give a
// valid --from would reach the first segment if the mistake went unnoticed.
void ScanProgramTest::badInputSendsNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString one = firstAddress();
    // Each is otherwise a command that would reach the simulators.
    QTest::newRow("an address not of this machine")
        << QStringList{"--from", "10.77.0.99"} << "--from 10.77.0.99: not an IPv4 address of this machine";
    // A number with a leading zero is refused, since some programs read such a part as octal.
    QTest::newRow("a malformed address") << QStringList{"--from", "10.77.0.01"}
                                         << "--from 10.77.0.01: not an IPv4 address";
    QTest::newRow("a malformed range") << QStringList{"--from", one, "--sweep", "10.77.0.300/24"}
                                       << "--sweep 10.77.0.300/24: not an IPv4 range";
    // A /8 would mean some 16 million requests; a /16, with 65,536 addresses, is the largest range
    // taken.
    QTest::newRow("a range larger than a /16")
        << QStringList{"--from", one, "--sweep", "10.0.0.0/8"} << "--sweep 10.0.0.0/8: larger than a /16";
    QTest::newRow("no lanes") << QStringList{"--from", one, "--config", "--parallel", "0"}
                              << "--parallel 0: not a whole number from 1 to 1024";
    // Only the option and its value are compared, so the wording after the colon is free to
    // change.
    QTest::newRow("a wait that is no number") << QStringList{"--from", one, "--wait", "soon"} << "--wait soon:";
    QTest::newRow("a comparison without a registry")
        << QStringList{"--from", one, "--compare"} << "--compare needs --registry FILE";
    QTest::newRow("an unknown format") << QStringList{"--from", one, "--format", "xml"} << "--format xml:";
    QTest::newRow("an unknown option") << QStringList{"--from", one, "--fast"} << "Unknown option 'fast'";
}

void ScanProgramTest::badInputSendsNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    const QList<qint64> marks = logMarks();
    const Run run = runScan(arguments + QStringList{"--wait", "0.5"});
    // Exit code 2 means the command line was wrong; 1 is for a run that failed or stayed
    // incomplete.
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.startsWith("ostrik-scan: " + message.toUtf8()), run.err.constData());
    // Exactly one line: the message comes without a usage text after it.
    QCOMPARE(run.err.count('\n'), 1);
    // Had anything been sent, a simulator would have logged it by now.
    QTest::qWait(300);
    QCOMPARE(contactsSince(marks), QStringList());
}

// The kinds are made in the test itself. The messages are SQLite's own with a full stop after
// them, and the test compares them whole.
void ScanProgramTest::unusableRegistrySendsNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("held by the window") << "held"
                                        << "database is locked.";
    QTest::newRow("missing") << "missing"
                             << "unable to open database file.";
    QTest::newRow("not a database") << "text"
                                    << "file is not a database.";
}

void ScanProgramTest::unusableRegistrySendsNothing()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);

    QTemporaryDir folder;
    // For "missing" this path is used as it is, with no file behind it.
    QString path = folder.filePath(QStringLiteral("Data.db"));
    // Declared outside the branch so that it lives to the end of the test; the lock has to be held
    // while the program runs.
    std::unique_ptr<TDM> window;
    if (kind == QLatin1String("held")) {
        // As the window holds it: connected, reset and read, in exclusive locking mode.
        path = makeRegistryFile(folder.path());
        window = std::make_unique<TDM>();
        window->connectTo(path);
        window->runReset();
        window->openViews();
    } else if (kind == QLatin1String("text")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 4096 bytes of x make a file large enough for a database but without SQLite's header.
        file.write(QByteArray(4096, 'x'));
    }

    const QList<qint64> marks = logMarks();
    const Run run = runScan({"--from", firstAddress(), "--wait", "0.5", "--registry", path});
    // The command line is right and the file is not usable, so this is 1 and not 2.
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(oneLine(run.err), QStringLiteral("ostrik-scan: --registry %1: %2").arg(path, message));
    QTest::qWait(300);
    QCOMPARE(contactsSince(marks), QStringList());
}

// Both places have no folder to write into: in one a plain file stands in the path, in the other
// the folder does not exist.
void ScanProgramTest::unwritableOutputLeavesNoFile_data()
{
    QTest::addColumn<QString>("place");
    QTest::newRow("inside a plain file") << "plain-file/result.csv";
    QTest::newRow("in a missing folder") << "missing/result.csv";
}

void ScanProgramTest::unwritableOutputLeavesNoFile()
{
    QFETCH(QString, place);

    QTemporaryDir folder;
    // Made for both rows, so the list of the folder's entries at the end can be the same for both.
    QFile plain(folder.filePath(QStringLiteral("plain-file")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString output = folder.filePath(place);

    const QList<qint64> marks = logMarks();
    const Run run = runScan({"--from", firstAddress(), "--wait", "0.5", "--output", output});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    // What follows the colon comes from the cause and differs between the two rows, so only the
    // beginning is compared.
    QVERIFY2(oneLine(run.err).startsWith(QStringLiteral("ostrik-scan: --output %1: ").arg(output)),
             run.err.constData());
    QCOMPARE(run.err.count('\n'), 1);
    // Neither the missing folder nor a temporary file may have been made.
    QCOMPARE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"plain-file"});
    QTest::qWait(300);
    QCOMPARE(contactsSince(marks), QStringList());
}

void ScanProgramTest::outputFileWrittenWhole()
{
    QTemporaryDir folder;
    const QString output = folder.filePath(QStringLiteral("site.json"));
    const Run run
        = runScan({"--from", firstAddress(), "--wait", "1", "--format", "json", "--output", output, "--quiet"});
    QCOMPARE(run.exitCode, 0);
    // With --output the result goes to the file alone.
    QCOMPARE(run.out, QByteArray());
    // The file is the only entry, so a temporary one used for writing has been renamed or removed.
    QCOMPARE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"site.json"});
    const QJsonDocument document = QJsonDocument::fromJson(readFile(output));
    // A file cut short would not parse, and its array would be empty.
    QCOMPARE(document.array().size(), int(std::size(FirstSegment)) + SiteCount);
}

// The three names reach the same file through a linked folder, a symbolic link and a hard link. No
// link can be resolved for the last one; only the file's identity gives it away.
void ScanProgramTest::outputOntoTheRegistrySendsNothing_data()
{
    QTest::addColumn<QString>("output"); // in the folder "site", a link to the registry's folder
    QTest::newRow("through a link to its folder") << "site/Data.db";
    QTest::newRow("a link to the file") << "link.db";
    QTest::newRow("another name of the file") << "hard.db";
}

// Whatever path names the registry file, it is never taken for the output: refused as a
// usage error, before anything is sent, the file left as it was.
void ScanProgramTest::outputOntoTheRegistrySendsNothing()
{
    QFETCH(QString, output);

    QTemporaryDir folder;
    const QString registry = makeRegistryFile(folder.path());
    // On Unix QFile::link makes a symbolic link, with the target first and the new name second.
    QVERIFY(QFile::link(folder.path(), folder.filePath(QStringLiteral("site"))));
    QVERIFY(QFile::link(registry, folder.filePath(QStringLiteral("link.db"))));
    // QFile makes no hard links, so the system call is used; both names must be on one file
    // system, as they are here.
    QCOMPARE(::link(QFile::encodeName(registry).constData(),
                    QFile::encodeName(folder.filePath(QStringLiteral("hard.db"))).constData()),
             0);
    // Kept as bytes, so even a change that leaves the rows the same would be noticed.
    const QByteArray before = readFile(registry);

    const QList<qint64> marks = logMarks();
    const Run run = runScan(
        {"--from", firstAddress(), "--wait", "0.5", "--registry", registry, "--output", folder.filePath(output)});
    // A usage error like those in badInputSendsNothing, hence 2 and not the 1 of an unwritable
    // output.
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(oneLine(run.err),
             QStringLiteral("ostrik-scan: --output %1: that is the registry file").arg(folder.filePath(output)));
    QCOMPARE(readFile(registry), before);
    QTest::qWait(300);
    QCOMPARE(contactsSince(marks), QStringList());
}

// The three signals by which a user, a closing terminal or the system ends a program. They are
// stored as int because the test data needs a known type.
void ScanProgramTest::interruptedWritesWhatWasFound_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("withRegistry");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT, with a registry") << int(SIGINT) << true;
    QTest::newRow("SIGHUP, with a registry") << int(SIGHUP) << true;
}

// Stopped in the discovery wait: the result holds the converters found until then, the
// run says it is incomplete.
void ScanProgramTest::interruptedWritesWhatWasFound()
{
    QFETCH(int, signal);
    QFETCH(bool, withRegistry);

    QTemporaryDir folder;
    const QString output = folder.filePath(QStringLiteral("site.csv"));
    // The wait of 60 seconds is far longer than the 10 allowed for the end below, so only the
    // signal can have ended the run in time.
    QStringList arguments{"--from", firstAddress(), "--wait", "60", "--output", output, "--quiet"};
    QString registry;
    if (withRegistry) {
        registry = makeRegistryFile(folder.path());
        arguments += {"--registry", registry};
    }
    const QList<qint64> marks = logMarks();
    // runScan waits for the end of the program, so the process is started directly here and can be
    // signalled while it runs.
    QProcess scan;
    scan.start(environmentText("OSTRIK_SCAN_PROGRAM"), arguments);
    QVERIFY(scan.waitForStarted());
    // Stopped while it collects replies: once the converters have had its request.
    QTRY_VERIFY_WITH_TIMEOUT(!contactsSince(marks).isEmpty(), 10000);
    QCOMPARE(::kill(pid_t(scan.processId()), signal), 0);
    QVERIFY(scan.waitForFinished(10000));
    // The program must end by itself after writing; a process killed by the signal would show
    // CrashExit.
    QCOMPARE(scan.exitStatus(), QProcess::NormalExit);
    // The result is written but incomplete, which is exit code 1.
    QCOMPARE(scan.exitCode(), 1);
    QCOMPARE(scan.readAllStandardOutput(), QByteArray());
    QCOMPARE(oneLine(scan.readAllStandardError()),
             QStringLiteral("ostrik-scan: interrupted; the result holds what was found until then"));
    // The result, and no temporary file or journal beside it.
    QCOMPARE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             withRegistry ? (QStringList{"Data.db", "site.csv"}) : QStringList{"site.csv"});
    QFile result(output);
    QVERIFY(result.open(QIODevice::ReadOnly));
    const CsvReading csv = readCsv(result.readAll());
    QVERIFY(csv.records.size() > 1); // the header and a converter at least
    if (withRegistry) {
        // The registry was empty before, so it must hold one row for each converter in the CSV,
        // header not counted: both were written from the same finds.
        const QList<QVariantList> rows = queryRows(registry, QStringLiteral("select count(*) from converter"));
        QCOMPARE(rows.value(0).value(0).toInt(), int(csv.records.size() - 1));
    }
}

// A registered converter that did not answer was "not seen" only where the run looked: its
// registered address on the segment broadcast to; elsewhere, or with no registered
// address, it was "not scanned".
void ScanProgramTest::notSeenOnlyWhereItWasScanned()
{
    QTemporaryDir folder;
    const QString path = makeRegistryFile(
        folder.path(),
        QStringLiteral("insert into converter (ID, MacAddress, IPAddressReg) values (1, '00-1A-2B-00-00-E1', "
                       "'10.77.0.99'), (2, '00-1A-2B-00-00-E2', '10.99.0.5'), (3, '00-1A-2B-00-00-E3', NULL);"));
    // One broadcast and a short wait are enough here, as the registered converters do not exist.
    const Run run = runScan({"--from", firstAddress(), "--retries", "0", "--wait", "0.5", "--registry", path,
                             "--compare", "--format", "json", "--quiet"});
    QCOMPARE(run.exitCode, 0);
    const QJsonArray lines = QJsonDocument::fromJson(run.out).array();
    QCOMPARE(lines.at(0).toObject().value("result").toString(), QStringLiteral("not seen"));
    QCOMPARE(lines.at(1).toObject().value("result").toString(), QStringLiteral("not scanned"));
    QCOMPARE(lines.at(2).toObject().value("result").toString(), QStringLiteral("not scanned"));
    QCOMPARE(lines.at(3).toObject().value("result").toString(), QStringLiteral("new"));
}

// The first broadcast is not a retry, so --retries N sends N + 1 requests: 0 gives 1 and 3 gives
// 4. The default of 2 requests equals one retry.
void ScanProgramTest::broadcastRepeatedAndCountedOnce_data()
{
    QTest::addColumn<QStringList>("retries");
    QTest::addColumn<int>("requests");
    QTest::newRow("twice by default") << QStringList{} << 2;
    QTest::newRow("once with --retries 0") << QStringList{"--retries", "0"} << 1;
    QTest::newRow("four times with --retries 3") << QStringList{"--retries", "3"} << 4;
}

// The broadcast goes out again 0.5 s later (UDP may be lost); each converter answers each
// request, and is listed once.
void ScanProgramTest::broadcastRepeatedAndCountedOnce()
{
    QFETCH(QStringList, retries);
    QFETCH(int, requests);

    const QList<qint64> marks = logMarks();
    const Run run
        = runScan(QStringList{"--from", firstAddress(), "--wait", "0.5", "--format", "csv", "--quiet"} + retries);
    QCOMPARE(run.exitCode, 0);
    const CsvReading csv = readCsv(run.out);
    // Up to four answers of the same converter must end in one row; macsOf cannot show this by
    // itself, as it folds duplicates.
    QCOMPARE(csv.records.size(), 1 + int(std::size(FirstSegment)) + SiteCount); // one row each
    QCOMPARE(macsOf(run.out).size(), int(std::size(FirstSegment)) + SiteCount);
    // What the first converter heard.
    const QByteArray first = readFile(m_logs.first()).mid(marks.first());
    // The first simulator hears each broadcast once, so its new log lines count the requests sent.
    QCOMPARE(int(first.count("discovery: request")), requests);
}

// Every request refused (no route to the range): the result is written, and says nothing
// was found, but the run tells why and exits 1.
void ScanProgramTest::sweepWithoutARouteIsIncomplete()
{
    const Run run = runScan({"--sweep", "10.99.0.0/30", "--wait", "0.5", "--format", "csv", "--quiet"});
    QCOMPARE(run.exitCode, 1);
    // The header alone is still a valid result; the exit code is what tells it from a scan that
    // found nothing.
    QCOMPARE(run.out, QByteArray("mac,ip,name,conflict\r\n"));
    QCOMPARE(oneLine(run.err),
             QStringLiteral("ostrik-scan: 2 of 2 sweep requests could not be sent: Network is unreachable"));
}

// With equal soft and hard limits the program cannot raise its own limit and has to cut lanes.
// With 64:4096 it can raise the soft one, and 1024 lanes fit without a message.
void ScanProgramTest::lanesFitTheOpenFileLimit_data()
{
    QTest::addColumn<QString>("limits"); // soft:hard
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QStringList>("pace");
    QTest::newRow("a low hard limit: lanes cut") << "64:64" << true << QStringList();
    QTest::newRow("a low soft limit: raised to the hard one") << "64:4096" << false << QStringList();
    // An attempt parked beside its lane takes a descriptor too.
    QTest::newRow("a low hard limit at the fast pace: lanes cut") << "64:64" << true << QStringList{"--pace", "fast"};
}

// --parallel 1024 at a low open-file limit: never a converter "failed" for want of a
// descriptor; lanes beyond what the limit allows are not run, and that is said.
void ScanProgramTest::lanesFitTheOpenFileLimit()
{
    QFETCH(QString, limits);
    QFETCH(bool, cut);
    QFETCH(QStringList, pace);

    // prlimit sets both limits for the program it starts; "--" ends its own options, and runScan
    // appends the program after it.
    const Run run = runScan(QStringList{"--from", firstAddress(), "--config", "--parallel", "1024", "--wait", "1",
                                        "--format", "json", "--quiet"}
                                + pace,
                            {"prlimit", QStringLiteral("--nofile=%1").arg(limits), "--"});
    // Fewer lanes only make the run slower and not incomplete, so the code is 0 even where lanes
    // were cut.
    QCOMPARE(run.exitCode, 0);
    const QString err = oneLine(run.err);
    // The notice about cut lanes appears in spite of --quiet, as one line; without a cut there
    // must be no message.
    if (cut)
        QVERIFY2(err.startsWith(QStringLiteral("ostrik-scan: --parallel 1024: ")) && err.count(u'\n') == 0,
                 qPrintable(err));
    else
        QCOMPARE(err, QString());
    const QJsonArray converters = QJsonDocument::fromJson(run.out).array();
    QCOMPARE(converters.size(), int(std::size(FirstSegment)) + SiteCount);
    for (const QJsonValue& value : converters) {
        const QJsonObject converter = value.toObject();
        const QString mac = converter.value("mac").toString();
        // Converters of the site must show their usual status, so a shortage of descriptors may
        // not pass for a fault of the converter. The plain ones are checked only for "failed".
        for (int number = 1; number <= SiteCount; ++number) {
            if (mac == siteMac(number))
                QCOMPARE(converter.value("status").toString(), QLatin1String(SiteModes[number - 1].status));
        }
        QVERIFY2(converter.value("status").toString() != QLatin1String("failed"), qPrintable(mac));
    }
}

// A registry in a folder that cannot be written (here: mounted read-only, in a mount
// namespace of the run's own) is refused before anything is sent.
void ScanProgramTest::unwritableRegistryFolderSendsNothing()
{
    QTemporaryDir folder;
    const QString registry = makeRegistryFile(folder.path());
    // The shell gets the folder as $0 and the program with its arguments as "$@". Binding the
    // folder onto itself makes it a mount of its own, so that it alone can be made read-only; exec
    // hands the process over, and the exit code is the program's.
    const QString script
        = QStringLiteral("mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"");
    const QList<qint64> marks = logMarks();
    // unshare -m gives the run its own mounts, so the folder stays writable for this test, which
    // removes it at the end.
    const Run run = runScan({"--from", firstAddress(), "--wait", "0.5", "--registry", registry, "--quiet"},
                            {"unshare", "-m", "sh", "-c", script, folder.path(), "{scan}"});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(oneLine(run.err).startsWith(
                 QStringLiteral("ostrik-scan: --registry %1: its folder cannot be written").arg(registry)),
             run.err.constData());
    QCOMPARE(run.err.count('\n'), 1);
    QTest::qWait(300);
    QCOMPARE(contactsSince(marks), QStringList());
}

// The disk fills while the replies are stored (a small file system of the run's own):
// whatever the registry refused, the result lists every converter that answered, each
// with a status, and the run exits 1 saying what the registry refused.
void ScanProgramTest::fullDiskIsIncomplete()
{
    QTemporaryDir folder;
    // The registry is made in a second folder, because the new file system covers whatever lies in
    // "disk".
    QTemporaryDir source;
    const QString fresh = makeRegistryFile(source.path());
    const QString disk = folder.filePath(QStringLiteral("disk"));
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("disk")));
    // This path has a file only inside the run's mount namespace, so the test cannot open the
    // registry afterwards and judges by output and messages.
    const QString registry = QDir(disk).filePath(QStringLiteral("Data.db"));
    // The registry, then a filler that takes all the room but a few pages.
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=2m tmpfs \"$0\" && cp \"$1\" \"$0/Data.db\" && "
        "dd if=/dev/zero of=\"$0/filler\" bs=4k count=$(( $(stat -f -c %a \"$0\") - 2 )) 2>/dev/null && "
        "shift && exec \"$@\"");
    // The words after the script become $0, the mount point, and $1, the prepared registry; shift
    // drops the latter, so "$@" begins with the program. The filler leaves two blocks free, which
    // the replies of 19 converters soon use up.
    const Run run = runScan(
        {"--from", firstAddress(), "--config", "--wait", "1", "--registry", registry, "--format", "json", "--quiet"},
        {"unshare", "-m", "sh", "-c", script, disk, fresh, "{scan}"});
    // The scan itself went through, but the registry did not take everything, so the run counts as
    // incomplete.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("--registry " + registry.toUtf8()), run.err.constData());
    const QJsonArray converters = QJsonDocument::fromJson(run.out).array();
    // All 19 must be listed: the result comes from what was found and not from what the registry
    // could store.
    QCOMPARE(converters.size(), int(std::size(FirstSegment)) + SiteCount);
    for (const QJsonValue& value : converters)
        QVERIFY2(!value.toObject().value("status").toString().isEmpty(), run.out.constData());
}

// Processes and files need the event loop of a QCoreApplication but no display, so the test also
// runs inside the bare network namespace.
QTEST_GUILESS_MAIN(ScanProgramTest)
#include "ScanProgramTest.moc"
