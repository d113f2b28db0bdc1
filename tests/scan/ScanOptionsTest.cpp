// The command line of ostrik-scan: what it accepts, and the one-line message and exit
// status 2 for everything it refuses, before anything is sent.

#include "ScanOptions.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace ostrik::scan;
using namespace std::chrono_literals;

namespace {

// This machine's addresses, as the test pretends them to be.
const QList<Ipv4Address> LocalAddresses{*Ipv4Address::fromText(u"192.168.1.10"), *Ipv4Address::fromText(u"10.77.0.1")};

// And its interfaces: one with two addresses.
const QList<LocalInterface> Interfaces{
    {"eth0", *Ipv4Address::fromText(u"192.168.1.10"), 24, *Ipv4Address::fromText(u"192.168.1.255")},
    {"eth0", *Ipv4Address::fromText(u"10.77.0.1"), 16, *Ipv4Address::fromText(u"10.77.255.255")},
    {"wlan0", *Ipv4Address::fromText(u"172.16.0.5"), 24, *Ipv4Address::fromText(u"172.16.0.255")},
};

// Calls the parser directly, so no ostrik-scan process is started. The program's name goes first
// because the parser expects the whole argument list. The addresses and interfaces are the
// pretended ones above, so the results do not depend on the machine that runs the test. Without
// onTerminal the output counts as going into a pipe.
CommandLine parsed(const QStringList& arguments, bool onTerminal = false)
{
    return parseCommandLine(QStringList{QStringLiteral("ostrik-scan")} + arguments,
                            {LocalAddresses, onTerminal, Interfaces});
}

// Flattens the options into one line of key=value pairs, so that a single comparison checks them
// all and a failure shows every value. Keys, order and spacing must match Defaults exactly: an
// option added here has to be added there too. Flags print as 0 or 1.
QString describe(const ScanOptions& o)
{
    QStringList from;
    for (const Ipv4Address& address : o.fromAddresses)
        from.append(address.text());
    QStringList sweeps;
    for (const Ipv4Range& range : o.sweeps)
        sweeps.append(range.text());
    // Indexed by the number of the format's enum value, so the order here must follow the enum,
    // and a new format needs its name added.
    const char* formats[] = {"table", "csv", "json"};
    // The two lists are filled in by one call, the rest one at a time, each replacing the
    // lowest-numbered marker left. A file name holding a percent sign and a digit would be taken
    // for a marker by the calls after it, so the rows below must not use one.
    return QStringLiteral("from=%1 sweep=%2 every=%3 rate=%4 force=%5 wait=%6ms config=%7 parallel=%8 registry=%9 "
                          "compare=%10 format=%11 output=%12 terminal=%13 quiet=%14 pace=%15 retries=%16")
        .arg(from.join(u'+'), sweeps.join(u'+'))
        .arg(o.fromEveryLocalAddress())
        .arg(o.rate)
        .arg(o.force)
        .arg(o.wait.count())
        .arg(o.readConfig)
        .arg(o.parallel)
        .arg(o.registryFile)
        .arg(o.compare)
        .arg(QLatin1String(formats[int(o.format)]))
        .arg(o.outputFile)
        .arg(o.outputToTerminal)
        .arg(o.quiet)
        .arg(o.pace == Pace::Fast ? QStringLiteral("fast") : QStringLiteral("window"))
        .arg(o.retries);
}

// What describe() gives for an empty command line whose output is a pipe. every=1 goes with empty
// from and sweep lists: the rows that give either option expect every=0.
const QString Defaults = QStringLiteral(
    "from= sweep= every=1 rate=1000 force=0 wait=3000ms config=0 parallel=64 registry= compare=0 format=csv output= "
    "terminal=0 quiet=0 pace=window retries=1");

// The defaults with some values changed: "rate=5 force=1".
QString defaultsWith(const QString& changes)
{
    // Each change replaces the whole key=value pair in Defaults: "rate=250" turns "rate=1000" into
    // "rate=250". Changes are split at spaces, so a value cannot hold one.
    QString expected = Defaults;
    for (const QString& change : changes.split(u' ', Qt::SkipEmptyParts)) {
        const QString key = change.section(u'=', 0, 0);
        // The value's pattern also matches nothing, so empty defaults such as "from=" can be
        // filled in. A key that is not in Defaults replaces nothing and raises no error: a
        // misspelt one leaves the default as the expected value.
        expected.replace(QRegularExpression(QStringLiteral("\\b%1=\\S*").arg(key)), change);
    }
    return expected;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the test of
// the same name, which then runs once for each row, so a new case usually needs only a new row.
class ScanOptionsTest : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void helpAndVersion();
    void manualPageNamesEveryOption();
    void manualPagesRenderWithoutWarnings_data();
    void manualPagesRenderWithoutWarnings();
    void aLowerRateIsProposedOnlyForASweep_data();
    void aLowerRateIsProposedOnlyForASweep();
};

// Each row gives the arguments, whether standard output is a terminal, and the full set of options
// expected. Since all options are compared, a row also proves that nothing else changed.
void ScanOptionsTest::accepted_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("onTerminal");
    QTest::addColumn<QString>("options");

    QTest::newRow("nothing: every local address, CSV into a pipe") << QStringList{} << false << Defaults;
    // The terminal alone changes two values: the format becomes a table, and the output is marked
    // as going to a terminal.
    QTest::newRow("on a terminal: a table, escaped")
        << QStringList{} << true << defaultsWith("format=table terminal=1");
    // With a file as the target the terminal no longer counts: the format stays CSV and terminal
    // stays 0, although onTerminal is true.
    QTest::newRow("on a terminal with --output: CSV into the file")
        << QStringList{"--output", "found.csv"} << true << defaultsWith("output=found.csv");
    // A given format wins over the terminal's table, but the output still goes to the terminal, so
    // terminal is 1.
    QTest::newRow("JSON on a terminal") << QStringList{"--format", "json"} << true
                                        << defaultsWith("format=json terminal=1");
    QTest::newRow("a table into a pipe") << QStringList{"--format", "table"} << false << defaultsWith("format=table");
    // The third --from repeats the first and is dropped, the first place being kept. It also
    // covers the spelling with an equals sign.
    QTest::newRow("--from, each address once, in order")
        << QStringList{"--from", "10.77.0.1", "--from", "192.168.1.10", "--from=10.77.0.1"} << false
        << defaultsWith("from=10.77.0.1+192.168.1.10 every=0");
    // A /16 holds 65,536 addresses and is the largest range taken without --force; the /15 among
    // the refused rows is the first size beyond it.
    QTest::newRow("a /16 sweep needs no --force")
        << QStringList{"--sweep", "10.2.0.0/16"} << false << defaultsWith("sweep=10.2.0.0/16 every=0");
    QTest::newRow("a /8 sweep with --force")
        << QStringList{"--sweep", "10.0.0.0/8", "--force"} << false << defaultsWith("sweep=10.0.0.0/8 every=0 force=1");
    QTest::newRow("sweeps and a bare address, as given")
        << QStringList{"--sweep", "10.2.0.0/24", "--sweep", "10.3.0.9", "--rate", "250"} << false
        << defaultsWith("sweep=10.2.0.0/24+10.3.0.9/32 every=0 rate=250");
    QTest::newRow("--from and --sweep together")
        << QStringList{"--from", "192.168.1.10", "--sweep", "10.2.0.0/24"} << false
        << defaultsWith("from=192.168.1.10 sweep=10.2.0.0/24 every=0");
    QTest::newRow("half a second's wait") << QStringList{"--wait", "0.5"} << false << defaultsWith("wait=500ms");
    QTest::newRow("no wait") << QStringList{"--wait", "0"} << false << defaultsWith("wait=0ms");
    // The limit itself is accepted, and trailing zeros do no harm: 3600.000 seconds are 3,600,000
    // ms. One millisecond more is refused below.
    QTest::newRow("the longest wait") << QStringList{"--wait", "3600.000"} << false << defaultsWith("wait=3600000ms");
    QTest::newRow("configuration one at a time, as the window")
        << QStringList{"--config", "--parallel", "1"} << false << defaultsWith("config=1 parallel=1");
    // Both upper limits are inclusive; 1025 lanes are refused below.
    QTest::newRow("the most lanes and the highest rate")
        << QStringList{"--config", "--parallel", "1024", "--rate", "1000000"} << false
        << defaultsWith("config=1 parallel=1024 rate=1000000");
    QTest::newRow("registry and comparison") << QStringList{"--registry", "Data.db", "--compare", "--quiet"} << false
                                             << defaultsWith("registry=Data.db compare=1 quiet=1");
    QTest::newRow("--from an interface: each of its addresses")
        << QStringList{"--from", "eth0", "--from", "10.77.0.1"} << false
        << defaultsWith("from=192.168.1.10+10.77.0.1 every=0");
    // Retries count the repeats after the first broadcast, so 0 is a valid value here, unlike for
    // --parallel and --rate.
    QTest::newRow("the broadcast sent once") << QStringList{"--retries", "0"} << false << defaultsWith("retries=0");
    QTest::newRow("the broadcast sent eleven times")
        << QStringList{"--retries", "10"} << false << defaultsWith("retries=10");
    QTest::newRow("the fast pace") << QStringList{"--config", "--pace", "fast"} << false
                                   << defaultsWith("config=1 pace=fast");
    QTest::newRow("the window's pace") << QStringList{"--pace=window"} << false << defaultsWith("pace=window");
    // The dash is not kept as a file name: output stays empty, and the terminal decides the format
    // just as it does without --output.
    QTest::newRow("--output - is standard output")
        << QStringList{"--output", "-"} << true << defaultsWith("format=table terminal=1");
}

// The text is compared first: if a row is refused by mistake, the failure then shows the parser's
// message and not merely a different action.
void ScanOptionsTest::accepted()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, onTerminal);
    QFETCH(QString, options);

    const CommandLine commandLine = parsed(arguments, onTerminal);
    QCOMPARE(commandLine.text, QString());
    QCOMPARE(commandLine.action, CommandLine::Action::Run);
    QCOMPARE(commandLine.exitStatus(), 0);
    QCOMPARE(describe(commandLine.options), options);
}

// Messages are compared in full, so any change of wording in the program has to be made here as
// well. Rows at a limit come in pairs with accepted ones: 1025 here against 1024 there.
void ScanOptionsTest::refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // A well-formed address that is not in LocalAddresses gets a message of its own, apart from
    // the one for text that is no address at all.
    QTest::newRow("--from another machine's address")
        << QStringList{"--from", "192.168.1.11"} << "--from 192.168.1.11: not an IPv4 address of this machine";
    // Loopback gets no exception: only the list handed to the parser decides what belongs to this
    // machine.
    QTest::newRow("--from loopback when it is not listed")
        << QStringList{"--from", "127.0.0.1"} << "--from 127.0.0.1: not an IPv4 address of this machine";
    QTest::newRow("--from a malformed address")
        << QStringList{"--from", "192.168.1"}
        << "--from 192.168.1: not an IPv4 address, such as 192.168.1.10, nor an interface with one "
           "(--list-interfaces shows them)";
    QTest::newRow("--from a host name")
        << QStringList{"--from", "localhost"}
        << "--from localhost: not an IPv4 address, such as 192.168.1.10, nor an interface with one "
           "(--list-interfaces shows them)";
    // One bad value refuses the whole command line, and the message names that value, not the good
    // one before it.
    QTest::newRow("one bad --from among good ones") << QStringList{"--from", "10.77.0.1", "--from", "10.77.0.2"}
                                                    << "--from 10.77.0.2: not an IPv4 address of this machine";
    // A /15 leaves 17 bits for hosts: 2 to the power of 17 is 131,072 addresses.
    QTest::newRow("a sweep larger than a /16")
        << QStringList{"--sweep", "10.2.0.0/15"}
        << "--sweep 10.2.0.0/15: larger than a /16 (131072 addresses); add --force to sweep it";
    // The count is 2 to the power of 32, one more than 32 bits can hold, so it must be computed in
    // a wider type. The range also holds multicast and broadcast addresses, yet the size is what
    // gets reported without --force.
    QTest::newRow("a /0 sweep") << QStringList{
        "--sweep",
        "0.0.0.0/0"} << "--sweep 0.0.0.0/0: larger than a /16 (4294967296 addresses); add --force to sweep it";
    QTest::newRow("a malformed range") << QStringList{"--sweep", "10.2.0/24"}
                                       << "--sweep 10.2.0/24: not an IPv4 range, such as 10.2.0.0/24";
    // --force lifts the limit on size only; a malformed range is still refused.
    QTest::newRow("a prefix above 32") << QStringList{"--sweep", "10.2.0.0/33", "--force"}
                                       << "--sweep 10.2.0.0/33: not an IPv4 range, such as 10.2.0.0/24";
    QTest::newRow("--parallel 0") << QStringList{"--parallel", "0"}
                                  << "--parallel 0: not a whole number from 1 to 1024";
    QTest::newRow("--parallel negative") << QStringList{"--parallel", "-4"}
                                         << "--parallel -4: not a whole number from 1 to 1024";
    QTest::newRow("--parallel too many") << QStringList{"--parallel", "1025"}
                                         << "--parallel 1025: not a whole number from 1 to 1024";
    QTest::newRow("--parallel a word") << QStringList{"--parallel", "many"}
                                       << "--parallel many: not a whole number from 1 to 1024";
    QTest::newRow("--rate 0") << QStringList{"--rate", "0"} << "--rate 0: not a whole number from 1 to 1000000";
    QTest::newRow("--rate with a fraction")
        << QStringList{"--rate", "2.5"} << "--rate 2.5: not a whole number from 1 to 1000000";
    // This is 2 to the power of 32 plus 1: cut down to 32 bits it would become 1 and pass as a
    // valid rate.
    QTest::newRow("--rate beyond 32 bits")
        << QStringList{"--rate", "4294967297"} << "--rate 4294967297: not a whole number from 1 to 1000000";
    QTest::newRow("--wait negative") << QStringList{"--wait", "-1"}
                                     << "--wait -1: not a number of seconds from 0 to 3600, such as 3 or 0.5";
    QTest::newRow("--wait too long") << QStringList{"--wait", "3600.001"}
                                     << "--wait 3600.001: not a number of seconds from 0 to 3600, such as 3 or 0.5";
    // Half a millisecond cannot be held in whole milliseconds; it is refused, not rounded.
    QTest::newRow("--wait finer than a millisecond")
        << QStringList{"--wait", "0.0005"} << "--wait 0.0005: not a number of seconds from 0 to 3600, such as 3 or 0.5";
    QTest::newRow("--wait with an exponent")
        << QStringList{"--wait", "1e3"} << "--wait 1e3: not a number of seconds from 0 to 3600, such as 3 or 0.5";
    QTest::newRow("--wait with a unit") << QStringList{"--wait", "3s"}
                                        << "--wait 3s: not a number of seconds from 0 to 3600, such as 3 or 0.5";
    // Every value is checked, not just the last one, and the bad value is reported ahead of the
    // repetition.
    QTest::newRow("a bad value before a good one")
        << QStringList{"--wait", "soon", "--wait", "1"}
        << "--wait soon: not a number of seconds from 0 to 3600, such as 3 or 0.5";
    QTest::newRow("a bad format before a good one")
        << QStringList{"--format", "xml", "--format", "csv"} << "--format xml: not one of table, csv, json";
    QTest::newRow("--compare without --registry") << QStringList{"--compare"} << "--compare needs --registry FILE";
    QTest::newRow("the broadcast address") << QStringList{"--sweep", "255.255.255.255"}
                                           << "--sweep 255.255.255.255: holds 255.255.255.255, the broadcast address; "
                                              "a sweep sends to host addresses only";
    // A /16 passes the limit on size, so it is the check for host addresses that refuses this
    // range.
    QTest::newRow("a range holding the broadcast address")
        << QStringList{"--sweep", "255.255.0.0/16"}
        << "--sweep 255.255.0.0/16: holds 255.255.255.255, the broadcast address; a sweep sends to host addresses only";
    QTest::newRow("0.0.0.0") << QStringList{"--sweep", "0.0.0.0"}
                             << "--sweep 0.0.0.0: holds addresses of 0.0.0.0/8, which are no hosts; "
                                "a sweep sends to host addresses only";
    QTest::newRow("a multicast group") << QStringList{"--sweep", "239.1.2.3"}
                                       << "--sweep 239.1.2.3: holds multicast addresses (224.0.0.0/4); "
                                          "a sweep sends to host addresses only";
    // --force allows the 16,777,216 addresses of a /8, but not sending to multicast groups.
    QTest::newRow("a forced range over multicast")
        << QStringList{"--sweep", "224.0.0.0/8", "--force"}
        << "--sweep 224.0.0.0/8: holds multicast addresses (224.0.0.0/4); a sweep sends to host addresses only";
    QTest::newRow("a forced range reaching the broadcast address")
        << QStringList{"--sweep", "192.0.0.0/2", "--force"}
        << "--sweep 192.0.0.0/2: holds 255.255.255.255, the broadcast address; a sweep sends to host addresses only";
    QTest::newRow("too many retries") << QStringList{"--retries", "11"}
                                      << "--retries 11: not a whole number from 0 to 10";
    // The name is neither an address nor a listed interface, so the message is the same as for a
    // malformed address and covers both readings.
    QTest::newRow("--from an interface that is not there")
        << QStringList{"--from", "eth9"}
        << "--from eth9: not an IPv4 address, such as 192.168.1.10, nor an interface with one (--list-interfaces shows "
           "them)";
    QTest::newRow("an unknown pace") << QStringList{"--pace", "slow"} << "--pace slow: not one of window, fast";
    QTest::newRow("a repeated format") << QStringList{"--format", "csv", "--format", "json"}
                                       << "--format given more than once (csv, json): it takes one value";
    QTest::newRow("two registries") << QStringList{"--registry", "a.db", "--registry", "b.db"}
                                    << "--registry given more than once (a.db, b.db): it takes one value";
    // Even two equal values are refused, while a repeated --from is merely dropped: that option
    // takes a list, this one a single value.
    QTest::newRow("a repeated number") << QStringList{"--parallel", "8", "--parallel", "8"}
                                       << "--parallel given more than once (8, 8): it takes one value";
    QTest::newRow("--format unknown") << QStringList{"--format", "xml"} << "--format xml: not one of table, csv, json";
    QTest::newRow("--format in capitals")
        << QStringList{"--format", "CSV"} << "--format CSV: not one of table, csv, json";
    // An empty value is refused in both spellings, as a separate argument here and after an equals
    // sign in the next row.
    QTest::newRow("--registry empty") << QStringList{"--registry", ""} << "--registry: the file name is empty";
    QTest::newRow("--output empty") << QStringList{"--output="} << "--output: the file name is empty";
    // The two paths differ as text but name the same file. Comparing the strings alone would let
    // the result be written over the registry.
    QTest::newRow("--output onto the registry") << QStringList{"--registry", "Data.db", "--output", "./Data.db"}
                                                << "--output ./Data.db: that is the registry file";
    QTest::newRow("unknown option") << QStringList{"--sweeps", "10.2.0.0/24"} << "Unknown option 'sweeps'";
    QTest::newRow("missing value") << QStringList{"--rate"} << "Missing value after '--rate'";
    QTest::newRow("a stray argument") << QStringList{"10.2.0.0/24"} << "unexpected argument '10.2.0.0/24'";
    // The argument holds the raw escape and bell bytes, while the expected message holds them
    // spelled out as visible text. Printed raw, they would be acted on by the terminal instead of
    // being shown.
    QTest::newRow("control characters in the message are escaped")
        << QStringList{"--from", "\x1b]0;owned\x07"}
        << "--from \\x1b]0;owned\\x07: not an IPv4 address, such as 192.168.1.10, nor an interface with one "
           "(--list-interfaces shows them)";
}

void ScanOptionsTest::refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    const CommandLine commandLine = parsed(arguments);
    QCOMPARE(commandLine.action, CommandLine::Action::BadUsage);
    QCOMPARE(commandLine.exitStatus(), 2);
    QCOMPARE(commandLine.text, message);
    // The comparison above already fixes the text; this guards the table itself, so that no row
    // can come to expect a message of several lines.
    QVERIFY(!commandLine.text.contains(u'\n'));
}

void ScanOptionsTest::helpAndVersion()
{
    // The invalid --parallel 0 is there on purpose: help is shown with status 0 even when the rest
    // of the command line would be refused.
    for (const char* help : {"--help", "-h"}) {
        const CommandLine commandLine
            = parsed({QLatin1String(help), QStringLiteral("--parallel"), QStringLiteral("0")});
        QCOMPARE(commandLine.action, CommandLine::Action::ShowHelp);
        QCOMPARE(commandLine.exitStatus(), 0);
        QVERIFY(commandLine.text.startsWith(QLatin1String("Usage: ostrik-scan ")));
        // optionNames() gives the names without their dashes, so an option added to the program
        // fails here until the help mentions it.
        for (const QString& name : optionNames())
            QVERIFY2(commandLine.text.contains(QStringLiteral("--") + name), qPrintable(name));
        // Every status the program can end with, the signals' included.
        for (const char* status : {"  0  ", "  1  ", "  2  ", "  129  ", "  130  ", "  143  "})
            QVERIFY2(commandLine.text.contains(QLatin1String(status)), status);
        // At most 79 characters, so that no line wraps on a terminal 80 columns wide.
        for (const QString& line : commandLine.text.split(u'\n'))
            QVERIFY2(line.size() <= 79, qPrintable(line));
    }

    const CommandLine interfaces = parsed({QStringLiteral("--list-interfaces")});
    QCOMPARE(interfaces.action, CommandLine::Action::ShowInterfaces);
    QCOMPARE(interfaces.exitStatus(), 0);
    QCOMPARE(interfaces.text,
             QStringLiteral("eth0   192.168.1.10/24  broadcast 192.168.1.255\n"
                            "eth0   10.77.0.1/16     broadcast 10.77.255.255\n"
                            "wlan0  172.16.0.5/24    broadcast 172.16.0.255\n"));

    const CommandLine version = parsed({QStringLiteral("--version")});
    QCOMPARE(version.action, CommandLine::Action::ShowVersion);
    QCOMPARE(version.exitStatus(), 0);
    // Two or three numbers are accepted, so a new release does not break the test.
    QVERIFY(QRegularExpression(QStringLiteral("^ostrik-scan \\d+\\.\\d+(\\.\\d+)?\n$")).match(version.text).hasMatch());
}

void ScanOptionsTest::manualPagesRenderWithoutWarnings_data()
{
    QTest::addColumn<QString>("page");
    // Both paths are macros that the build must define as string literals, since QStringLiteral
    // takes nothing else.
    QTest::newRow("ostrik-scan") << QStringLiteral(OSTRIK_MANUAL_PAGE);
    QTest::newRow("ostrik-registry") << QStringLiteral(OSTRIK_REGISTRY_MANUAL_PAGE);
}

// As man renders them, with every warning on; and every item of a list has its own .TP,
// so that no two entries run together.
void ScanOptionsTest::manualPagesRenderWithoutWarnings()
{
    QFETCH(QString, page);
    QProcess groff;
    // groff must be installed on the machine that runs the test. -ww turns on all its warnings;
    // they go to standard error, which therefore has to stay empty.
    groff.start(QStringLiteral("groff"), {"-ww", "-man", "-Tutf8", page});
    QVERIFY2(groff.waitForFinished(60000), "groff did not end");
    QCOMPARE(groff.exitCode(), 0);
    // Guards against a page that renders to nothing: it would give no warnings either and pass the
    // check below.
    QVERIFY(!groff.readAllStandardOutput().isEmpty());
    const QByteArray warnings = groff.readAllStandardError();
    QVERIFY2(warnings.isEmpty(), warnings.constData());

    QFile file(page);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // Matches a line that sets a lower-case name in bold, followed by a quoted part that starts
    // with a comma and a space, or with a space and an opening parenthesis. Other uses of .BR are
    // left alone.
    static const QRegularExpression itemTag(QStringLiteral("^\\.BR [a-z_]+ \"(, | \\()"));
    // Starts at the second line because each match looks back at the line before it. The message
    // adds 1 to give the line number an editor shows.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (itemTag.match(lines[i]).hasMatch())
            QVERIFY2(lines[i - 1] == QLatin1String(".TP"),
                     qPrintable(QStringLiteral("line %1: %2").arg(i + 1).arg(lines[i])));
    }
}

// The manual page and the program describe the same options: each has its item, and
// the page names no option the program does not have.
void ScanOptionsTest::manualPageNamesEveryOption()
{
    QFile page(QStringLiteral(OSTRIK_MANUAL_PAGE));
    QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(page.fileName()));
    const QString text = QString::fromUtf8(page.readAll());

    // The multiline option lets the anchors match at each line. The captured part is the line
    // right after .TP, the item's tag, since the dot stops at the line's end.
    static const QRegularExpression item(QStringLiteral("^\\.TP\\n(.*)$"), QRegularExpression::MultilineOption);
    // "\-\-list\-interfaces" is --list-interfaces; long names may hold a hyphen, escaped in the
    // page as the dashes are (unit\-timeout).
    static const QRegularExpression longOption(QStringLiteral("\\\\-\\\\-([a-z]+(?:\\\\-[a-z]+)*)"));
    // Options that have an item of their own. One tag line may name several, so each is searched
    // for all its matches. An escaped hyphen is turned back into a plain one, to match the names
    // the program gives.
    QSet<QString> itemized;
    for (const QRegularExpressionMatch& itemLine : item.globalMatch(text)) {
        for (const QRegularExpressionMatch& option : longOption.globalMatch(itemLine.captured(1)))
            itemized.insert(option.captured(1).replace(QStringLiteral("\\-"), QStringLiteral("-")));
    }
    // Options named anywhere in the page, running text included. Only dashes escaped in the page's
    // way are recognised.
    QSet<QString> named;
    for (const QRegularExpressionMatch& option : longOption.globalMatch(text))
        named.insert(option.captured(1).replace(QStringLiteral("\\-"), QStringLiteral("-")));

    const QStringList names = optionNames();
    // Compared as sets, so neither the order nor repeated mentions matter.
    const QSet<QString> options(names.cbegin(), names.cend());
    // Both comparisons are needed. An option mentioned only in running text passes the second but
    // has no item and fails here; an unknown option in running text passes here and fails the
    // second.
    QCOMPARE(itemized, options);
    QCOMPARE(named, options);
}

void ScanOptionsTest::aLowerRateIsProposedOnlyForASweep_data()
{
    QTest::addColumn<bool>("swept");
    QTest::addColumn<QString>("hint");
    QTest::newRow("a sweep") << true << "try a lower --rate";
    // Only the beginning of the hint: the test checks how the message starts, so what follows the
    // queue's size is left open.
    QTest::newRow("broadcasts only") << false << "run it again (the program asks for a receive queue of 8 MB";
}

// --rate paces the sweep's requests only: it cannot slow a broadcast's replies.
void ScanOptionsTest::aLowerRateIsProposedOnlyForASweep()
{
    QFETCH(bool, swept);
    QFETCH(QString, hint);
    const QString text = droppedRepliesText(1234, swept);
    QVERIFY2(
        text.startsWith(QStringLiteral("1234 datagrams that reached this machine were dropped by the system before "
                                       "they were read (its receive queue was full): replies may be missing; ")
                        + hint),
        qPrintable(text));
    // Covers the whole message, including what follows the compared beginning: --rate must be
    // named after a sweep and nowhere in the text otherwise.
    QCOMPARE(text.contains(QStringLiteral("--rate")), swept);
}

// The guiless main creates a QCoreApplication, so the tests need no display. The moc file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(ScanOptionsTest)
#include "ScanOptionsTest.moc"
