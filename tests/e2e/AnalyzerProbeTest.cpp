// The analyzer probe against simulated converters, one fault at a time, in a private
// test network: which MODBUS numbers count as analyzers, and how each probe ends.

#include "AnalyzerSearch.h"
#include "ConverterView.h"
#include "LaneLimit.h"
#include "TestNetwork.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>

using namespace ostrik;

namespace {

// The port registered for MODBUS TCP. Simulators that speak RTU are reached on it too, so the
// framing cannot be told from the port.
constexpr quint16 ModbusPort = 502;

// Builds the probe's view of a simulated converter. The id is what findingFor() and the signals
// use later, so two targets in one search need different ids. Passing std::nullopt as the port
// would mean that it is not known.
ProbeTarget targetAt(const SimHost& host, qint64 id, std::optional<quint16> port = ModbusPort)
{
    return ProbeTarget{id, host.ip, port, QStringLiteral("19.200,8,N,1")};
}

// Settings shared by nearly all tests. No framing means auto: the probe has to find out which one
// the line speaks. The default wait of 250 ms is deliberately below the 350 ms that the late
// replies take, so raising it past that would turn late numbers into present ones.
ProbeSettings settingsFor(const QString& units, std::optional<Framing> framing, int timeoutMs = 250)
{
    ProbeSettings settings;
    // Dereferenced without a check, so callers must pass a list that parses, such as "1-12" or
    // "1-247".
    settings.units = *parseUnitList(units);
    settings.framing = framing;
    settings.unitTimeoutMs = timeoutMs;
    return settings;
}

// Any text other than the two names, the empty one included, gives no framing.
std::optional<Framing> framingNamed(const QString& name)
{
    if (name == QLatin1String("tcp"))
        return Framing::Tcp;
    if (name == QLatin1String("rtu"))
        return Framing::Rtu;
    return std::nullopt;
}

// What a simulated converter's log says its line received: the numbers asked in the
// framing it speaks, in order, and how many times bytes it could not read came.
struct LineRequests
{
    // Repeats are kept, so comparing with the full list also proves that no number was asked
    // twice.
    QList<int> asked;
    // Counts log lines, not bytes. Requests in the framing the simulator does not speak end up
    // here, which is how a test sees that the other framing was tried.
    int unreadable = 0;
};

// Reads the log back by matching the simulator's wording, so a change of that wording has to be
// followed here. Call it once the simulator has stopped, or the last requests may not be in the
// file yet. A file that cannot be opened gives an empty result; comparing asked with a non-empty
// list then fails, while a check for zero unreadable bytes alone would pass.
LineRequests lineRequests(const QString& logFile)
{
    QFile file(logFile);
    LineRequests requests;
    if (!file.open(QIODevice::ReadOnly))
        return requests;
    static const QRegularExpression asked(QStringLiteral("modbus: number (\\d+) asked by "));
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const QRegularExpressionMatch match = asked.match(line);
        if (match.hasMatch())
            requests.asked.append(match.captured(1).toInt());
        else if (line.contains(QLatin1String("modbus: unreadable bytes")))
            ++requests.unreadable;
    }
    return requests;
}

} // namespace

// Qt Test runs the private slots in the order declared, initTestCase() first. A slot ending in
// _data is not a test: it fills the rows for the slot of the same name without that ending, which
// then runs once a row.
class AnalyzerProbeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eachFaultGivesItsOutcome_data();
    void eachFaultGivesItsOutcome();
    void identificationIsReadFromPresentNumbers();
    void aConverterThatCannotBeAskedIsPassedOver_data();
    void aConverterThatCannotBeAskedIsPassedOver();
    void lateAndBusyNumbersAreToldNotCounted_data();
    void lateAndBusyNumbersAreToldNotCounted();
    void aSearchCutShortKeepsWhatItDidNotAsk();
    void stopEndsAfterTheRequestInFlight();
    void aSlowLineGetsTheTimeItNeeds();
    void aHeldUpEventLoopDoesNotEatTheWait();
    void theFramingAskedFirstIsAskedAloneWhileTheLineAnswersInIt_data();
    void theFramingAskedFirstIsAskedAloneWhileTheLineAnswersInIt();
    void aLineCutShortBeforeItAnsweredLeavesItsNumbersUnsettled();
    void theSearchAsksInTheFramingItsLinesSpoke();
    void lanesProbeEachConverterOnce();
    void aConnectionHeldForLateRepliesLeavesItsLane();

private:
    // Runs the search over those targets and waits for its end.
    void search(AnalyzerSearch& search, const QList<ProbeTarget>& targets, const ProbeSettings& settings);

    ConverterView m_noRegistry; // the probes here store nothing
};

// When a check fails here, Qt Test runs none of the test functions. Three simulated hosts are
// needed because lanesProbeEachConverterOnce() uses three at once; the other tests take the first
// one or two.
void AnalyzerProbeTest::initTestCase()
{
    OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK();
    QVERIFY(testSims().size() >= 3);
}

// The spy is made before begin() so that it is connected in time, but wait() counts only signals
// that arrive after it was called. The search must therefore finish from the event loop and not
// inside begin(), even when no target can be asked. A time-out here leaves only this helper: the
// calling test is marked failed but carries on, which is why callers check the finding they get.
void AnalyzerProbeTest::search(AnalyzerSearch& search, const QList<ProbeTarget>& targets, const ProbeSettings& settings)
{
    search.setStoring(false);
    QSignalSpy finished(&search, &AnalyzerSearch::finished);
    search.begin(targets, settings);
    QVERIFY(finished.wait(60000));
}

// Each row gives the simulator's arguments, the numbers to ask and the framing asked for, then
// what the finding must say. The column names are looked up as text by QFETCH, so both places have
// to change together.
void AnalyzerProbeTest::eachFaultGivesItsOutcome_data()
{
    QTest::addColumn<QStringList>("sim");
    QTest::addColumn<QString>("units");
    QTest::addColumn<QString>("framing"); // "" for auto
    QTest::addColumn<QList<int>>("answered");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("framingFound");

    const QStringList tcp{"--modbus", "tcp", "--quiet"};
    const QStringList rtu{"--modbus", "rtu", "--quiet"};
    // Three of twelve numbers answer, so nine waits of 250 ms run out: this row takes at least
    // 2.25 s.
    QTest::newRow("gateway, absent numbers silent")
        << tcp + QStringList{"--modbus-analyzers", "1,5,9"} << "1-12" << "tcp" << QList<int>{1, 5, 9} << "done" << "tcp";
    // Exception 0x0B is the gateway saying that the device behind it did not respond. It counts
    // against the number asked, yet it is a valid reply and so settles the framing.
    QTest::newRow("gateway, absent numbers answered 0x0B")
        << tcp + QStringList{"--modbus-analyzers", "1,5,9", "--modbus-absent", "0x0b"} << "1-12" << ""
        << QList<int>{1, 5, 9} << "done" << "tcp";
    // The framing is found although no number is present: the 0x0B replies alone are enough for
    // that.
    QTest::newRow("gateway where nothing answers but 0x0B")
        << tcp + QStringList{"--modbus-absent", "0x0b"} << "1-8" << "" << QList<int>{} << "no answer" << "tcp";
    QTest::newRow("transparent converter, auto framing")
        << rtu + QStringList{"--modbus-analyzers", "2-4,10"} << "1-12" << "" << QList<int>{2, 3, 4, 10} << "done" << "rtu";
    // A line that sends the request back must not make the number asked look present: 3 and 6 are
    // found, the six others are not.
    QTest::newRow("RTU echo of the request")
        << rtu + QStringList{"--modbus-analyzers", "3,6", "--modbus-echo"} << "1-8" << "rtu" << QList<int>{3, 6} << "done"
        << "rtu";
    // The option reads code:number, so 1:4 makes number 4 answer with exception 1. An analyzer
    // that refuses the request has still answered, and so is present.
    QTest::newRow("exception 1: present")
        << tcp + QStringList{"--modbus-analyzers", "2,4", "--modbus-exception", "1:4"} << "1-6" << "tcp"
        << QList<int>{2, 4} << "done" << "tcp";
    QTest::newRow("exception 4 over RTU: present")
        << rtu + QStringList{"--modbus-analyzers", "2,4", "--modbus-exception", "4:2"} << "1-6" << "rtu"
        << QList<int>{2, 4} << "done" << "rtu";
    // Number 2 does reply, but a frame whose checksum fails proves nothing about who sent it.
    // Number 5 shows that the numbers after it are still read properly.
    QTest::newRow("bad CRC: not present")
        << rtu + QStringList{"--modbus-analyzers", "1,2,5", "--modbus-bad-crc", "2"} << "1-6" << "rtu"
        << QList<int>{1, 5} << "done" << "rtu";
    QTest::newRow("reply from another number over RTU: not present")
        << rtu + QStringList{"--modbus-analyzers", "1,2,5", "--modbus-other-number", "2"} << "1-6" << "rtu"
        << QList<int>{1, 5} << "done" << "rtu";
    QTest::newRow("reply from another number over TCP: not present")
        << tcp + QStringList{"--modbus-analyzers", "1,2,5", "--modbus-other-number", "2"} << "1-6" << "tcp"
        << QList<int>{1, 5} << "done" << "tcp";
    // The unreadable reply to 2 must be dropped whole. If some of its bytes were left in the
    // buffer, they would spoil the reply of 3.
    QTest::newRow("garbage: not present, the next number still read")
        << tcp + QStringList{"--modbus-analyzers", "1,2,3", "--modbus-garbage", "2"} << "1-4" << "tcp"
        << QList<int>{1, 3} << "done" << "tcp";
    QTest::newRow("busy once (0x0A): retried and found")
        << tcp + QStringList{"--modbus-analyzers", "1,2", "--modbus-busy", "2"} << "1-3" << "tcp" << QList<int>{1, 2}
        << "done" << "tcp";
    // Five busy replies outlast the retry. The row "busy twice" further down shows that two
    // already do, so a number gets one retry: busy once is found, busy twice is not.
    QTest::newRow("busy spell (6): never present")
        << tcp + QStringList{"--modbus-analyzers", "1,2", "--modbus-busy", "2", "--modbus-busy-code", "6",
                             "--modbus-busy-count", "5"}
        << "1-3" << "tcp" << QList<int>{1} << "done" << "tcp";
    // A device that replies whatever number it is asked says nothing about which analyzers exist,
    // so the list stays empty and the status tells why.
    QTest::newRow("every number answers: flagged")
        << tcp + QStringList{"--modbus-every-number"} << "1-20" << "" << QList<int>{} << "every number answers" << "tcp";
    // The counterpart of the row above: all four numbers asked answer and are kept. Answering the
    // whole range is therefore not enough by itself to be flagged.
    QTest::newRow("every number of the range is an analyzer: not flagged")
        << tcp + QStringList{"--modbus-analyzers", "1-4"} << "1-4" << "tcp" << QList<int>{1, 2, 3, 4} << "done" << "tcp";
    QTest::newRow("one connection only")
        << tcp + QStringList{"--modbus-analyzers", "3", "--modbus-one-connection"} << "1-5" << "tcp" << QList<int>{3}
        << "done" << "tcp";
    // Numbers 1 to 3 were settled before the cut, 3 as silent. The status names the first number
    // left open, which is the one being asked when the connection closed.
    QTest::newRow("closed midway: the numbers found stay")
        << tcp + QStringList{"--modbus-analyzers", "1,2", "--modbus-close-at", "4"} << "1-8" << "tcp"
        << QList<int>{1, 2} << "closed at 4 (incomplete)" << "tcp";
    // The simulator resets with a zero linger time: an RST, which Qt's socket alone
    // would report as the peer closing.
    QTest::newRow("reset midway: the numbers found stay, told as reset")
        << tcp + QStringList{"--modbus-analyzers", "1,2", "--modbus-reset-at", "4"} << "1-8" << "tcp"
        << QList<int>{1, 2} << "reset at 4 (incomplete)" << "tcp";
    // Number 6 is an analyzer too, but lies behind the cut at 5 and so is missing from the list.
    // The word "incomplete" is what warns of that.
    QTest::newRow("reset midway over RTU")
        << rtu + QStringList{"--modbus-analyzers", "1,6", "--modbus-reset-at", "5"} << "1-8" << "rtu"
        << QList<int>{1} << "reset at 5 (incomplete)" << "rtu";
    // Without --modbus the simulator does not listen on the port. A refused connection leaves no
    // framing to try, which makes this row the exception in the last check of the test.
    QTest::newRow("nothing listens: refused")
        << QStringList{"--quiet"} << "1-8" << "" << QList<int>{} << "refused" << "";
    QTest::newRow("silent line, auto framing: both tried")
        << rtu << "1-3" << "" << QList<int>{} << "no answer" << "";
}

void AnalyzerProbeTest::eachFaultGivesItsOutcome()
{
    QFETCH(QStringList, sim);
    QFETCH(QString, units);
    QFETCH(QString, framing);
    QFETCH(QList<int>, answered);
    QFETCH(QString, status);
    QFETCH(QString, framingFound);

    SimulatorProcess simulator(testSims().at(0), sim);
    QVERIFY2(simulator.isReady(), qPrintable(simulator.errorText()));
    std::optional<Framing> asked;
    if (framing == QLatin1String("tcp"))
        asked = Framing::Tcp;
    else if (framing == QLatin1String("rtu"))
        asked = Framing::Rtu;

    // The second argument is the number of lanes, that is, how many converters may be asked at the
    // same time.
    AnalyzerSearch probe(m_noRegistry, 1);
    search(probe, {targetAt(testSims().at(0), 1)}, settingsFor(units, asked));
    const ProbeFinding* finding = probe.findingFor(1);
    QVERIFY(finding);
    QCOMPARE(finding->answered, answered);
    QCOMPARE(findingStatusText(*finding), status);
    QCOMPARE(finding->framing ? framingName(*finding->framing) : QString(), framingFound);
    // True for a single row, the silent line with auto framing. The refused row also has both
    // texts empty, but nothing was ever sent there.
    QCOMPARE(finding->bothFramingsTried, framing.isEmpty() && framingFound.isEmpty() && status != "refused");
}

void AnalyzerProbeTest::identificationIsReadFromPresentNumbers()
{
    SimulatorProcess simulator(testSims().at(0), {"--modbus", "rtu", "--quiet", "--modbus-analyzers", "4,7",
                                                  "--modbus-identity", "ACME,PM-5,1.2"});
    QVERIFY2(simulator.isReady(), qPrintable(simulator.errorText()));
    ProbeSettings settings = settingsFor(QStringLiteral("1-8"), Framing::Rtu);
    settings.identify = true;
    AnalyzerSearch probe(m_noRegistry, 1);
    search(probe, {targetAt(testSims().at(0), 1)}, settings);
    const ProbeFinding* finding = probe.findingFor(1);
    QVERIFY(finding);
    QCOMPARE(finding->answered, (QList<int>{4, 7}));
    // One identity for each present number, in the order of answered. The size is compared first
    // because QCOMPARE leaves the test on failure, so index 1 below is never read from a shorter
    // list.
    QCOMPARE(finding->identities.size(), 2);
    QCOMPARE(finding->identities[1].unit, 7);
    QCOMPARE(finding->identities[1].vendor, QStringLiteral("ACME"));
    // The simulator takes the three values as one text parted by commas. The hyphen and the dot
    // inside the values have to come through unchanged.
    QCOMPARE(finding->identities[1].product, QStringLiteral("PM-5"));
    QCOMPARE(finding->identities[1].revision, QStringLiteral("1.2"));
}

void AnalyzerProbeTest::aConverterThatCannotBeAskedIsPassedOver_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port"); // 0: unknown
    QTest::addColumn<QString>("status");
    // Uses value(0) and not at(0): with no simulated host it gives a default one, where at() would
    // assert.
    QTest::newRow("no port known") << testSims().value(0).ip << 0 << "port unknown";
    // This name resolves on practically any machine and the port is valid, so the status has to
    // come from the text not being an address, not from a lookup that failed.
    QTest::newRow("a name, never looked up") << "localhost" << 502 << "no connection";
    QTest::newRow("no address") << "" << 502 << "no connection";
}

// No simulator is started, as nothing may be sent. The search must still finish and leave a
// finding for the target, with a status and an empty list of numbers asked.
void AnalyzerProbeTest::aConverterThatCannotBeAskedIsPassedOver()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, status);
    AnalyzerSearch probe(m_noRegistry, 1);
    const ProbeTarget target{1, host, port ? std::optional(quint16(port)) : std::nullopt, QString()};
    search(probe, {target}, settingsFor(QStringLiteral("1-3"), std::nullopt));
    QCOMPARE(findingStatusText(*probe.findingFor(1)), status);
    QCOMPARE(probe.findingFor(1)->asked, QList<int>{});
}

void AnalyzerProbeTest::lateAndBusyNumbersAreToldNotCounted_data()
{
    QTest::addColumn<QStringList>("sim");
    QTest::addColumn<QString>("framing");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QList<int>>("answered");
    QTest::addColumn<QList<int>>("late");
    QTest::addColumn<QList<int>>("busy");
    QTest::addColumn<QString>("display");

    const QStringList tcp{"--modbus", "tcp", "--quiet", "--modbus-analyzers", "1,2,5,8"};
    const QStringList rtu{"--modbus", "rtu", "--quiet", "--modbus-analyzers", "1,2,5,8"};
    // 5 answers 350 ms late, 8 as late and is the last number: its reply comes after
    // the range was asked.
    QTest::newRow("late over TCP, default wait: told, not present")
        << tcp + QStringList{"--modbus-late", "350:5,8"} << "tcp" << 250 << QList<int>{1, 2} << QList<int>{5, 8}
        << QList<int>{} << "1, 2 (late: 5, 8)";
    // An RTU frame carries no transaction number as a TCP one does, so only the unit number inside
    // the reply tells that it belongs to 5 and not to the number being asked.
    QTest::newRow("late over RTU, default wait: never taken for the next number")
        << rtu + QStringList{"--modbus-late", "350:5,8"} << "rtu" << 250 << QList<int>{1, 2} << QList<int>{5, 8}
        << QList<int>{} << "1, 2 (late: 5, 8)";
    QTest::newRow("late, auto framing")
        << tcp + QStringList{"--modbus-late", "350:5"} << "" << 250 << QList<int>{1, 2, 8} << QList<int>{5}
        << QList<int>{} << "1, 2, 8 (late: 5)";
    // The same delay as in the first row, but 350 ms now lies within the wait of 700 ms, so both
    // numbers count as present and nothing is late.
    QTest::newRow("late, caught with a longer wait")
        << tcp + QStringList{"--modbus-late", "350:5,8"} << "tcp" << 700 << QList<int>{1, 2, 5, 8} << QList<int>{}
        << QList<int>{} << "1, 2, 5, 8";
    // Number 2 is busy for the first request and again for the retry. It is listed apart because
    // something did answer there, unlike at a silent number.
    QTest::newRow("busy twice: listed as busy")
        << tcp + QStringList{"--modbus-busy", "2", "--modbus-busy-count", "2"} << "tcp" << 250 << QList<int>{1, 5, 8}
        << QList<int>{} << QList<int>{2} << "1, 5, 8 (busy: 2)";
}

void AnalyzerProbeTest::lateAndBusyNumbersAreToldNotCounted()
{
    QFETCH(QStringList, sim);
    QFETCH(QString, framing);
    QFETCH(int, timeoutMs);
    QFETCH(QList<int>, answered);
    QFETCH(QList<int>, late);
    QFETCH(QList<int>, busy);
    QFETCH(QString, display);

    SimulatorProcess simulator(testSims().at(0), sim);
    QVERIFY2(simulator.isReady(), qPrintable(simulator.errorText()));
    std::optional<Framing> asked;
    if (!framing.isEmpty())
        asked = framing == QLatin1String("tcp") ? Framing::Tcp : Framing::Rtu;
    AnalyzerSearch probe(m_noRegistry, 1);
    search(probe, {targetAt(testSims().at(0), 1)}, settingsFor(QStringLiteral("1-8"), asked, timeoutMs));
    const ProbeFinding* finding = probe.findingFor(1);
    QVERIFY(finding);
    QCOMPARE(finding->answered, answered);
    QCOMPARE(finding->late, late);
    QCOMPARE(finding->busy, busy);
    // Late and busy numbers have lists of their own and must not turn up among the unclear ones as
    // well.
    QCOMPARE(finding->unclear, QList<int>{});
    QCOMPARE(findingDisplayText(*finding), display);
    QCOMPARE(findingStatusText(*finding), QStringLiteral("done"));
    if (!late.isEmpty()) {
        // Lateness is measured from the request, not from the end of the wait: a reply 350 ms
        // after its request gives at least 350 here, not the 100 by which it missed a wait of 250.
        QVERIFY2(finding->longestLateMs >= 350, qPrintable(QString::number(finding->longestLateMs)));
        // The wait proposed to the user must be longer than the latest reply seen, or a second
        // search with it would miss the same numbers again.
        QVERIFY(unitTimeoutToCatch(finding->longestLateMs) > finding->longestLateMs);
    }
}

// Number 8 is an analyzer the search never reaches. The finding has to list it as not asked, so
// that it is not mistaken for one that was asked and kept silent.
void AnalyzerProbeTest::aSearchCutShortKeepsWhatItDidNotAsk()
{
    SimulatorProcess simulator(testSims().at(0),
                               {"--modbus", "tcp", "--quiet", "--modbus-analyzers", "1,2,8", "--modbus-close-at", "5"});
    QVERIFY2(simulator.isReady(), qPrintable(simulator.errorText()));
    AnalyzerSearch probe(m_noRegistry, 1);
    search(probe, {targetAt(testSims().at(0), 1)}, settingsFor(QStringLiteral("1-8"), Framing::Tcp));
    const ProbeFinding* finding = probe.findingFor(1);
    QVERIFY(finding);
    QVERIFY(finding->incomplete());
    QCOMPARE(finding->cutAt, std::optional(5));
    // Number 5 was sent to the converter, but the connection closed on it before its wait was
    // over. It counts as not asked, together with those behind it.
    QCOMPARE(finding->notAsked, (QList<int>{5, 6, 7, 8}));
    QCOMPARE(findingDisplayText(*finding), QStringLiteral("1, 2 (closed at 5)"));
}

void AnalyzerProbeTest::stopEndsAfterTheRequestInFlight()
{
    SimulatorProcess simulator(testSims().at(0), {"--modbus", "tcp", "--quiet", "--modbus-analyzers", "1,2,9"});
    QVERIFY2(simulator.isReady(), qPrintable(simulator.errorText()));
    AnalyzerSearch probe(m_noRegistry, 1);
    probe.setStoring(false);
    QList<int> asked;
    // Sender and receiver live in one thread, so the lambda runs inside the signal and stop() is
    // called while the request for 5 is under way. That request is waited out, and 6 is the first
    // number not asked.
    connect(&probe, &AnalyzerSearch::unitAsked, this, [&](qint64, int unit) {
        asked.append(unit);
        if (unit == 5)
            probe.stop();
    });
    QSignalSpy finished(&probe, &AnalyzerSearch::finished);
    probe.begin({targetAt(testSims().at(0), 1)}, settingsFor(QStringLiteral("1-247"), Framing::Tcp));
    // Asking all 247 numbers would mean 244 silent ones at 250 ms, some 61 s. A stop that had no
    // effect would therefore run into this limit of 30 s.
    QVERIFY(finished.wait(30000));
    QCOMPARE(asked, (QList<int>{1, 2, 3, 4, 5}));
    QCOMPARE(findingStatusText(*probe.findingFor(1)), QStringLiteral("stopped at 6 (incomplete)"));
    QCOMPARE(probe.findingFor(1)->answered, (QList<int>{1, 2}));
    QCOMPARE(findingDisplayText(*probe.findingFor(1)), QStringLiteral("1, 2 (stopped at 6)"));
}

void AnalyzerProbeTest::aSlowLineGetsTheTimeItNeeds()
{
    // At 300 baud a request and its reply take 550 ms on the line, beyond the 250 ms
    // time-out: the probe waits as long as the line needs.
    SimulatorProcess simulator(testSims().at(0),
                               {"--modbus", "rtu", "--quiet", "--baud", "1", "--modbus-analyzers", "2"});
    QVERIFY2(simulator.isReady(), qPrintable(simulator.errorText()));
    ProbeTarget target = targetAt(testSims().at(0), 1);
    // The probe knows the speed of the line only from this text, while the simulator gets its own
    // from --baud. The two must describe the same line, or the wait would not fit the time the
    // bytes take. With 10 bits to a character, 300 baud is 30 characters a second, so 550 ms is
    // about 16 of them.
    target.serialParams = QStringLiteral("300,8,N,1");
    AnalyzerSearch probe(m_noRegistry, 1);
    search(probe, {target}, settingsFor(QStringLiteral("1-3"), Framing::Rtu));
    QCOMPARE(probe.findingFor(1)->answered, QList<int>{2});
}

void AnalyzerProbeTest::aHeldUpEventLoopDoesNotEatTheWait()
{
    // A window's event loop may be held up right after a request was made (by other
    // converters' findings being stored): the request must be on its way already, and
    // its reply taken when the wait ends, not told as late.
    SimulatorProcess simulator(testSims().at(0), {"--modbus", "tcp", "--quiet", "--modbus-analyzers", "1,2"});
    QVERIFY2(simulator.isReady(), qPrintable(simulator.errorText()));
    AnalyzerSearch probe(m_noRegistry, 1);
    connect(&probe, &AnalyzerSearch::unitAsked, this, [](qint64, int unit) {
        if (unit == 1)
            QThread::msleep(800);
    });
    search(probe, {targetAt(testSims().at(0), 1)}, settingsFor(QStringLiteral("1-3"), Framing::Tcp));
    QCOMPARE(probe.findingFor(1)->answered, (QList<int>{1, 2}));
    QCOMPARE(probe.findingFor(1)->late, QList<int>{});
}

// Seven rows, from the pairings of what the line speaks with what is asked first. In three the two
// agree and one pass is enough; in the other four the list is asked again in the other framing.
void AnalyzerProbeTest::theFramingAskedFirstIsAskedAloneWhileTheLineAnswersInIt_data()
{
    QTest::addColumn<QString>("line"); // the framing the converter speaks
    QTest::addColumn<QStringList>("sim");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QList<int>>("answered");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("framingFound");

    const QStringList analyzers{"--modbus-analyzers", "3,7"};
    QTest::newRow("gateway, tcp first") << "tcp" << analyzers << "tcp" << QList<int>{3, 7} << "3, 7" << "tcp";
    QTest::newRow("transparent converter, rtu first") << "rtu" << analyzers << "rtu" << QList<int>{3, 7} << "3, 7"
                                                      << "rtu";
    // Costs a whole silent pass first: eight numbers at 250 ms, about 2 s, before the first one is
    // found in RTU.
    QTest::newRow("transparent converter, tcp first: still found whole")
        << "rtu" << analyzers << "tcp" << QList<int>{3, 7} << "3, 7" << "rtu";
    QTest::newRow("gateway, rtu first: still found whole") << "tcp" << analyzers << "rtu" << QList<int>{3, 7} << "3, 7"
                                                           << "tcp";
    // No analyzer is present, but 0x0B is an answer in TCP, so the line counts as heard and RTU is
    // not tried.
    QTest::newRow("gateway answering 0x0B, tcp first")
        << "tcp" << QStringList{"--modbus-absent", "0x0b"} << "tcp" << QList<int>{} << "no answer" << "tcp";
    QTest::newRow("no analyzers, tcp first") << "rtu" << QStringList{} << "tcp" << QList<int>{}
                                             << "no answer (tcp and rtu tried)" << "";
    QTest::newRow("no analyzers, rtu first") << "tcp" << QStringList{} << "rtu" << QList<int>{}
                                             << "no answer (tcp and rtu tried)" << "";
}

// Auto framing with a framing to ask first: a line that answers in it is asked in it
// alone, each number once, as a search in that framing would ask it; any other line is
// asked the whole list again in the other framing, so that nothing behind it is missed.
void AnalyzerProbeTest::theFramingAskedFirstIsAskedAloneWhileTheLineAnswersInIt()
{
    QFETCH(QString, line);
    QFETCH(QStringList, sim);
    QFETCH(QString, first);
    QFETCH(QList<int>, answered);
    QFETCH(QString, display);
    QFETCH(QString, framingFound);

    // Declared before the simulator and so destroyed after it: the folder must outlive the process
    // that writes its log there.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString log = folder.filePath(QStringLiteral("sim.log"));
    // No --quiet here, unlike in most tests, as the log is what gets checked.
    SimulatorProcess simulator(testSims().at(0), QStringList{"--modbus", line} + sim, 5000, log);
    QVERIFY2(simulator.isReady(), qPrintable(simulator.errorText()));
    ProbeSettings settings = settingsFor(QStringLiteral("1-8"), std::nullopt);
    // The framing itself stays unset, so this is still an auto search. The value only decides
    // which framing goes first.
    settings.firstFraming = framingNamed(first);
    AnalyzerSearch probe(m_noRegistry, 1);
    search(probe, {targetAt(testSims().at(0), 1)}, settings);
    simulator.stop(); // its log complete

    const ProbeFinding* finding = probe.findingFor(1);
    QVERIFY(finding);
    QCOMPARE(finding->answered, answered);
    // A number asked in both framings is listed once.
    QCOMPARE(finding->asked, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    QCOMPARE(finding->unclear, QList<int>{});
    QCOMPARE(findingDisplayText(*finding), display);
    QCOMPARE(findingStatusText(*finding), answered.isEmpty() ? QStringLiteral("no answer") : QStringLiteral("done"));
    QCOMPARE(finding->framing ? framingName(*finding->framing) : QString(), framingFound);
    // Also true for the gateway that only sent 0x0B: hearing the framing does not need a present
    // number.
    QCOMPARE(finding->framingHeard, !framingFound.isEmpty());

    // Each number reached the line once in its own framing; bytes in the other reached
    // it only when the line gave no answer in the framing asked first.
    const LineRequests requests = lineRequests(log);
    QCOMPARE(requests.asked, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    // The second half of the condition covers a line that is silent even in its own framing: the
    // other one is then tried as well, and unreadable bytes are to be expected.
    if (first == line && !framingFound.isEmpty())
        QCOMPARE(requests.unreadable, 0);
    else
        QVERIFY(requests.unreadable > 0);
}

// Numbers asked only in the framing asked first, before any answered, are not settled:
// the line may speak the other. A search cut short then has asked none of them.
void AnalyzerProbeTest::aLineCutShortBeforeItAnsweredLeavesItsNumbersUnsettled()
{
    SimulatorProcess simulator(testSims().at(0),
                               {"--modbus", "tcp", "--quiet", "--modbus-analyzers", "6", "--modbus-close-at", "4"});
    QVERIFY2(simulator.isReady(), qPrintable(simulator.errorText()));
    ProbeSettings settings = settingsFor(QStringLiteral("1-8"), std::nullopt);
    settings.firstFraming = Framing::Tcp;
    AnalyzerSearch probe(m_noRegistry, 1);
    search(probe, {targetAt(testSims().at(0), 1)}, settings);
    const ProbeFinding* finding = probe.findingFor(1);
    QVERIFY(finding);
    QCOMPARE(finding->asked, QList<int>{});
    QCOMPARE(finding->notAsked, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Numbers 1 to 3 were sent in TCP and stayed silent before the close at 4. As RTU was still to
    // be tried for them, the first open number is 1, not 4.
    QCOMPARE(findingStatusText(*finding), QStringLiteral("closed at 1 (incomplete)"));
    // Number 2 did go out on the line once, yet the answer must not be that it is absent.
    QCOMPARE(analyzerAnswer(*finding, 2), AnalyzerAnswer::Unknown);
}

// The search learns the framing from the lines that answered: after a gateway has, the
// next converter is asked in MODBUS TCP alone until it answers, on any lane.
void AnalyzerProbeTest::theSearchAsksInTheFramingItsLinesSpoke()
{
    const QList<SimHost> hosts = testSims().mid(0, 2);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString secondLog = folder.filePath(QStringLiteral("second.log"));
    SimulatorProcess first(hosts[0], {"--modbus", "tcp", "--quiet", "--modbus-analyzers", "1"});
    SimulatorProcess second(hosts[1], {"--modbus", "tcp", "--modbus-analyzers", "4"}, 5000, secondLog);
    for (const SimulatorProcess* sim : {&first, &second})
        QVERIFY2(sim->isReady(), qPrintable(sim->errorText()));
    // One lane makes the order certain: the first converter is through its numbers before the
    // second is asked, so its framing is already known by then. With more lanes both could start
    // without it.
    AnalyzerSearch probe(m_noRegistry, 1);
    QVERIFY(!probe.framingToAskFirst());
    search(probe, {targetAt(hosts[0], 1), targetAt(hosts[1], 2)}, settingsFor(QStringLiteral("1-5"), std::nullopt));
    second.stop();

    QVERIFY(probe.framingToAskFirst() == Framing::Tcp);
    QCOMPARE(probe.findingFor(1)->answered, QList<int>{1});
    QCOMPARE(probe.findingFor(2)->answered, QList<int>{4});
    const LineRequests requests = lineRequests(secondLog);
    QCOMPARE(requests.asked, (QList<int>{1, 2, 3, 4, 5}));
    // Had the second converter been asked in RTU as well, its log would show bytes it could not
    // read.
    QCOMPARE(requests.unreadable, 0);
}

void AnalyzerProbeTest::lanesProbeEachConverterOnce()
{
    const QList<SimHost> hosts = testSims().mid(0, 3);
    SimulatorProcess first(hosts[0], {"--modbus", "tcp", "--quiet", "--modbus-analyzers", "1,3"});
    // Speaks RTU between two TCP converters. A framing learnt from one of the others may only
    // change what is asked first here, and must not make number 2 go missing.
    SimulatorProcess second(hosts[1], {"--modbus", "rtu", "--quiet", "--modbus-analyzers", "2", "--modbus-one-connection"});
    SimulatorProcess third(hosts[2], {"--modbus", "tcp", "--quiet", "--modbus-absent", "0x0b", "--modbus-analyzers", "4"});
    for (const SimulatorProcess* sim : {&first, &second, &third})
        QVERIFY2(sim->isReady(), qPrintable(sim->errorText()));
    // Two lanes for three converters, so the third has to wait until a lane is free.
    AnalyzerSearch probe(m_noRegistry, 2);
    QList<qint64> done;
    connect(&probe, &AnalyzerSearch::converterDone, this, [&](qint64 id) { done.append(id); });
    search(probe, {targetAt(hosts[0], 11), targetAt(hosts[1], 12), targetAt(hosts[2], 13)},
           settingsFor(QStringLiteral("1-5"), std::nullopt));
    // Which converter ends first depends on timing, so the ids are sorted. Comparing the whole
    // list then shows that each was reported, and none twice.
    std::sort(done.begin(), done.end());
    QCOMPARE(done, (QList<qint64>{11, 12, 13}));
    QCOMPARE(probe.findingFor(11)->answered, (QList<int>{1, 3}));
    QCOMPARE(probe.findingFor(12)->answered, (QList<int>{2}));
    QCOMPARE(probe.findingFor(13)->answered, (QList<int>{4}));
    // Summed over the converters: 2 + 1 + 1.
    QCOMPARE(probe.analyzersFound(), 4);
    QCOMPARE(probe.done(), 3);
}

// One lane, two converters: the first's last number answers late, so its connection is
// held open for the reply after every number was asked. The second converter is asked
// meanwhile, never while the first still asks; the late reply is still read and told.
void AnalyzerProbeTest::aConnectionHeldForLateRepliesLeavesItsLane()
{
    const QList<SimHost> hosts = testSims().mid(0, 2);
    SimulatorProcess first(hosts[0], {"--modbus", "tcp", "--quiet", "--modbus-analyzers", "1,2,8", "--modbus-late",
                                      "350:8"});
    SimulatorProcess second(hosts[1], {"--modbus", "tcp", "--quiet", "--modbus-analyzers", "3"});
    for (const SimulatorProcess* sim : {&first, &second})
        QVERIFY2(sim->isReady(), qPrintable(sim->errorText()));
    AnalyzerSearch probe(m_noRegistry, 1);
    LaneLimit limit(1);
    probe.setLaneLimit(&limit);
    QStringList events;
    int mostInUse = 0;
    connect(&probe, &AnalyzerSearch::unitAsked, this, [&](qint64 id, int unit) {
        events.append(QStringLiteral("%1 asks %2").arg(id).arg(unit));
        // Sampled at each request, which is when a second lane would show if the held connection
        // still counted as one.
        mostInUse = std::max(mostInUse, limit.inUse());
    });
    connect(&probe, &AnalyzerSearch::converterDone, this,
            [&](qint64 id) { events.append(QStringLiteral("%1 done").arg(id)); });
    search(probe, {targetAt(hosts[0], 1), targetAt(hosts[1], 2)}, settingsFor(QStringLiteral("1-8"), Framing::Tcp));

    const QString log = events.join(u'|');
    const auto at = [&events](const QString& event) { return events.indexOf(event); };
    QVERIFY2(at(QStringLiteral("1 asks 8")) < at(QStringLiteral("2 asks 1")), qPrintable(log));
    // The wait for 8 ends after 250 ms and its reply comes at 350 ms. In those 100 ms the second
    // converter must already be started, so the first is not done when the lane passes on.
    QVERIFY2(at(QStringLiteral("2 asks 1")) < at(QStringLiteral("1 done")), qPrintable(log));
    // The second has seven silent numbers, at least 1.75 s of waiting, so the first, held for only
    // a moment, is done well before it.
    QVERIFY2(at(QStringLiteral("1 done")) < at(QStringLiteral("2 done")), qPrintable(log));
    QCOMPARE(mostInUse, 1);
    // Each slot taken from the limit must have been given back by the end, including that of the
    // connection that was held.
    QCOMPARE(limit.inUse(), 0);
    QCOMPARE(probe.findingFor(1)->answered, (QList<int>{1, 2}));
    QCOMPARE(probe.findingFor(1)->late, QList<int>{8});
    QCOMPARE(findingDisplayText(*probe.findingFor(1)), QStringLiteral("1, 2 (late: 8)"));
    QCOMPARE(probe.findingFor(2)->answered, QList<int>{3});
    QCOMPARE(probe.done(), 2);
}

// A main without a GUI: QCoreApplication supplies the event loop that the sockets and timers need,
// and no display is required. The include after it is needed because the Q_OBJECT class is
// declared in a source file, not in a header.
QTEST_GUILESS_MAIN(AnalyzerProbeTest)
#include "AnalyzerProbeTest.moc"
