// The command line of ostrik-scan's analyzer search: what is accepted, what is refused
// with which one-line message, before anything is sent.

#include "ScanOptions.h"

#include <QTest>

using namespace ostrik;
using namespace ostrik::scan;

namespace {

// A program name goes in front because the parser is handed a whole argument list, so the rows
// hold only what a user types. The second argument is the same for every row, which leaves the
// arguments as the only difference.
CommandLine parsed(const QStringList& arguments)
{
    return parseCommandLine(QStringList{QStringLiteral("ostrik-scan")} + arguments, {{}, false, {}});
}

// Flattens the options into one text, so a single comparison covers them all and a failed row
// shows every value at once. Flags print as 0 or 1.
QString describe(const ScanOptions& options)
{
    const AnalyzerOptions& a = options.analyzers;
    QStringList units;
    // Prints the parsed numbers, not the text typed: "1-3,100" has to arrive as four numbers to
    // give "1+2+3+100".
    for (const int unit : a.units)
        units.append(QString::number(unit));
    // The arg() calls fill %1 to %6 in order, so they must keep the order of the labels. An empty
    // unit list and an unset framing are printed as words.
    return QStringLiteral("analyzers=%1 config=%2 units=%3 framing=%4 timeout=%5 identify=%6")
        .arg(a.enabled)
        .arg(options.readConfig)
        .arg(units.isEmpty() ? QStringLiteral("default") : units.join(u'+'))
        .arg(a.framing ? framingName(*a.framing) : QStringLiteral("auto"))
        .arg(a.unitTimeoutMs)
        .arg(a.identify);
}

} // namespace

class AnalyzerOptionsTest : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
};

void AnalyzerOptionsTest::accepted_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no search") << QStringList{}
                               << "analyzers=0 config=0 units=default framing=auto timeout=250 identify=0";
    QTest::newRow("--analyzers implies --config")
        << QStringList{"--analyzers"} << "analyzers=1 config=1 units=default framing=auto timeout=250 identify=0";
    QTest::newRow("every option")
        << QStringList{"--analyzers", "--units", "1-3,100", "--framing", "rtu", "--unit-timeout", "40", "--identify"}
        << "analyzers=1 config=1 units=1+2+3+100 framing=rtu timeout=40 identify=1";
    // "auto" leaves the framing unset, so this row expects the same text as --analyzers alone.
    QTest::newRow("auto said outright") << QStringList{"--analyzers", "--framing", "auto"}
                                        << "analyzers=1 config=1 units=default framing=auto timeout=250 identify=0";
}

void AnalyzerOptionsTest::accepted()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    const CommandLine line = parsed(arguments);
    // The text is compared first, so a command line refused by mistake fails with its message on
    // show.
    QCOMPARE(line.text, QString());
    QCOMPARE(line.action, CommandLine::Action::Run);
    QCOMPARE(describe(line.options), expected);
}

void AnalyzerOptionsTest::refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("--units without --analyzers") << QStringList{"--units", "1-3"} << "--units needs --analyzers";
    QTest::newRow("--identify without --analyzers") << QStringList{"--identify"} << "--identify needs --analyzers";
    // The whole item is quoted although only its lower end, 0, is out of range.
    QTest::newRow("number 0") << QStringList{"--analyzers", "--units", "0-3"}
                              << "--units 0-3: \"0-3\" is not a MODBUS number from 1 to 255 or a range of them";
    QTest::newRow("number 256") << QStringList{"--analyzers", "--units", "256"}
                                << "--units 256: \"256\" is not a MODBUS number from 1 to 255 or a range of them";
    // Both ends are valid numbers here, so only their order can be refused.
    QTest::newRow("a range backwards") << QStringList{"--analyzers", "--units", "9-2"}
                                       << "--units 9-2: the range \"9-2\" runs backwards";
    QTest::newRow("unknown framing") << QStringList{"--analyzers", "--framing", "ascii"}
                                     << "--framing ascii: not auto, tcp or rtu";
    QTest::newRow("no time-out") << QStringList{"--analyzers", "--unit-timeout", "0"}
                                 << "--unit-timeout 0: not a whole number from 1 to 60000";
    QTest::newRow("time-out a word") << QStringList{"--analyzers", "--unit-timeout", "long"}
                                     << "--unit-timeout long: not a whole number from 1 to 60000";
    // A repeated option is refused; the values are neither merged nor is the last one taken, and
    // the message lists them in the order given.
    QTest::newRow("--units twice") << QStringList{"--analyzers", "--units", "1-2", "--units", "7"}
                                   << "--units given more than once (1-2, 7): it takes one value";
}

void AnalyzerOptionsTest::refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const CommandLine line = parsed(arguments);
    QCOMPARE(line.action, CommandLine::Action::BadUsage);
    QCOMPARE(line.exitStatus(), ExitBadUsage);
    QCOMPARE(line.text, message);
}

QTEST_GUILESS_MAIN(AnalyzerOptionsTest)
#include "AnalyzerOptionsTest.moc"
