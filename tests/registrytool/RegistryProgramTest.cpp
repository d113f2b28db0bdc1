// ostrik-registry as a user runs it, on registry files in a temporary folder: init,
// import, export and adopt, their reports and exit statuses, a registry file another
// connection holds, and an import killed midway.

#include "RegistryFile.h"

#include "ConverterView.h"
#include "Sqlite.h"
#include "data.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

// init() builds the registry of each test from these rows, and many expected outputs depend on
// them: counts such as "2 unchanged" and "3 unchanged", and the row numbers in the export
// messages. Some texts are awkward for a spreadsheet on purpose: a name with a comma, quotes, a CR
// LF and Cyrillic letters, a name starting with "=", and a description with a line feed. Converter
// 1 owns analyzers 1 and 2, converter 2 owns number 7.
const QString kRegistryRows = QStringLiteral(
    "INSERT INTO converter (ID, MacAddress, DeviceNameReg, IPAddressReg, MODBUSParReg, PortReg) VALUES "
    "(1, '00-1A-2B-00-00-01', 'Boiler', '10.0.0.11', '9600,8,N,1', 502),"
    "(2, '00-1A-2B-00-00-02', 'Pump, \"north\"' || char(13) || char(10) || 'Котельная', '10.0.0.12', '19.200,8,E,1', "
    "4001);"
    "INSERT INTO analyzer (ID, ConverterID, AnalyzerName, MODBUSNo, CTRFReg, Description) VALUES "
    "(1, 1, 'Flow', 1, '100', 'inlet'),"
    "(2, 1, '=Heat', 2, '200', 'a' || char(10) || 'b'),"
    "(3, 2, 'Level', 7, '', '');");

// What a finished run leaves behind. The two streams are kept apart, because the tests require the
// report on standard output and the messages on standard error.
struct Run
{
    // The value stays -1 when the program does not end in time or crashes. The tests expect only
    // 0, 1 or 2, so -1 fails their comparison.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The path comes from the environment, so the test runs whichever build it is pointed at. An unset
// variable gives an empty path, which initTestCase() catches before a test starts.
QString program()
{
    return qEnvironmentVariable("OSTRIK_REGISTRY_PROGRAM");
}

// Runs the program to its end and blocks meanwhile. The arguments go to the process as a list,
// with no shell between, so paths and empty arguments need no quoting. No event loop turns while
// it waits, so a test that must act during the run starts its own QProcess instead.
Run runRegistry(const QStringList& arguments)
{
    QProcess process;
    process.start(program(), arguments);
    Run run;
    // The wait also fails at once when the program could not be started, and the result is then
    // the same as after the two minutes. While waiting, QProcess drains both pipes, so a report of
    // more than a megabyte does not leave the program stuck on a full pipe.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        run.err = "ostrik-registry did not end";
        return run;
    }
    // After a crash exitCode() has no meaning and could happen to be an expected number, so only a
    // normal exit passes it on.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// A file that cannot be opened gives the same empty array as an empty file, so a test that must
// tell the two apart checks QFile::exists() as well.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening with WriteOnly empties a file that is there already. The file is closed on return, so a
// program started afterwards reads all of it. A failed check returns from this helper only: the
// test is marked as failed but its remaining lines still run.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A hash of the raw bytes is a stricter check than comparing rows. SQLite counts changes in the
// header of the database file, so even a committed write that leaves the same rows shows up as a
// difference.
QByteArray fileHash(const QString& path)
{
    return QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256);
}

// Runs a Python script with Debian's python3-openpyxl; its standard output.
QByteArray runOpenpyxl(const QString& script, const QStringList& arguments)
{
    // With -c the script sees "-c" as sys.argv[0], so the first of the arguments is sys.argv[1].
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + arguments);
    // A failure here is only a warning with Python's error text. The test itself fails later, at
    // its check that the workbook exists or when it parses the empty output.
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        qWarning("python failed: %s", python.readAllStandardError().constData());
    return python.readAllStandardOutput();
}

// True once the process holds a descriptor of the file: it has opened the registry.
bool hasFileOpen(qint64 pid, const QString& path)
{
    // The links under /proc name the resolved path. Without resolving the registry's path too, a
    // temporary folder reached through a symbolic link would never match.
    const QString file = QFileInfo(path).canonicalFilePath();
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    // The entries are one link for each open descriptor. A process that has ended has none to
    // list, so the answer is then false; the caller therefore also looks at the process state, or
    // it would wait for its whole timeout.
    for (const QString& name : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(descriptors.filePath(name)) == file)
            return true;
    }
    return false;
}

// "ostrik-registry: FILE: database is locked. It stayed busy for 3.1 seconds; ...": the
// seconds it says it waited, or -1 for another message.
double secondsSaidBusy(const QString& registry, const QByteArray& err)
{
    // The pattern covers the message from its first character to its line end, so a changed
    // wording or a further error line gives -1. The path is escaped because its dots would
    // otherwise match any character.
    const QRegularExpression message(
        QStringLiteral("^ostrik-registry: %1: database is locked\\. It stayed busy for ([0-9]+\\.[0-9]) seconds; most "
                       "likely the Ostrik Device Manager's window has it open: close the window, or use \"Import "
                       "Register\\.\\.\\.\" in it\\.\n$")
            .arg(QRegularExpression::escape(registry)));
    const QRegularExpressionMatch match = message.match(QString::fromUtf8(err));
    // The callers require at least 3.0 seconds, so -1 fails their check, and they print the real
    // message with it.
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

// Cuts before the line feed only. The line of a CSV export ends with CR LF, so its carriage return
// is still there, and the expected header has to end with one.
QByteArray firstLine(const QByteArray& text)
{
    return text.left(text.indexOf('\n'));
}

// "02-10-00-00-00-07" and so on: a MAC address for each number.
QByteArray numberedMac(int n)
{
    // The number fills the last three bytes, high byte first: 300 is 0x012C and gives
    // 02-10-00-00-01-2C. The prefix differs from the 00-1A-2B of the fixture rows, so generated
    // converters never collide with those in the registry. Two digits a byte hold for numbers
    // below 2^24.
    return QString::asprintf("02-10-00-%02X-%02X-%02X", n >> 16, (n >> 8) & 0xff, n & 0xff).toLatin1();
}

// A converter file of `count` good rows, and an analyzer file of analyzer `number` of each.
QByteArray manyConverters(int count)
{
    QByteArray text("mac,ip,name,port\n");
    // 250 addresses share a third octet and the last one runs from 1 to 250: n = 251 gives
    // 10.1.1.2. The third octet stays within 255 for n below 64000, well above the counts used
    // here.
    for (int n = 0; n < count; ++n)
        text
            += numberedMac(n) + QString::asprintf(",10.1.%d.%d,Converter %d,502\n", n / 250, n % 250 + 1, n).toLatin1();
    return text;
}

QByteArray manyAnalyzers(int converters, int number)
{
    QByteArray text("converter_mac,modbus_no,name,ctrf,description\n");
    for (int n = 0; n < converters; ++n)
        text += numberedMac(n)
            + QString::asprintf(",%d,Analyzer %d of %d,100/5,feeder %d on the north side\n", number, number, n, n)
                  .toLatin1();
    return text;
}

} // namespace

// Qt Test finds the test functions through the private slots and runs them in this order. A slot
// with the suffix _data fills the table of the test it is named after, and init() runs before each
// row of it, so no test or row depends on what another one left in its registry.
class RegistryProgramTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void initMakesARegistryTheWindowOpens();
    void initNeverTouchesAnExistingFile_data();
    void initNeverTouchesAnExistingFile();
    void aMissingRegistryIsNeverCreated_data();
    void aMissingRegistryIsNeverCreated();
    void badUsage_data();
    void badUsage();
    void helpAndManualPageTellEveryOption_data();
    void helpAndManualPageTellEveryOption();
    void anImportWithErrorsChangesNothing();
    void anErrorAfterManyWrittenRowsChangesNothing_data();
    void anErrorAfterManyWrittenRowsChangesNothing();
    void aWorkbookDamagedFurtherOnIsItsOnlyError();
    void unreadableWorkbooksAreRefused_data();
    void unreadableWorkbooksAreRefused();
    void exportThenImportChangesNothing();
    void workbookExportEditedInOpenpyxlImportsTheEdit();
    void reportTellsEveryChange();
    void aTerminalGetsTheFirstRowsOfEachKind();
    void dryRunChangesNothing();
    void removeMissingListsTheRemovalsFirst();
    void aLongReportComesOutWholeAndInOrder_data();
    void aLongReportComesOutWholeAndInOrder();
    void aHeldRegistryIsLocked_data();
    void aHeldRegistryIsLocked();
    void aBrieflyBusyRegistryIsWaitedFor();
    void anotherProgramsWriteIsWaitedForAsLongAsTold_data();
    void anotherProgramsWriteIsWaitedForAsLongAsTold();
    void exportRefusesToWriteOverTheRegistry();
    void exportRefusesATextNoFileHolds_data();
    void exportRefusesATextNoFileHolds();
    void adoptTakesRecordedActualValues();
    void adoptAnalyzersRegistersTheNumbersThatAnswered();
    void adoptAnalyzersTakesWhatAnsweredWhateverTheBracketsSay_data();
    void adoptAnalyzersTakesWhatAnsweredWhateverTheBracketsSay();
    void adoptJsonNamesTheIncompleteSearches();
    void killedImportLeavesTheFileAsItWas();

private:
    // Only builds a name inside the current test's folder; nothing is created. It is usable once
    // init() has made that folder.
    QString path(const QString& name) const { return QDir(m_folder->path()).filePath(name); }

    // Replaced by init() before each test, which deletes the previous folder with its files. The
    // last one goes with the test object.
    std::unique_ptr<QTemporaryDir> m_folder;
    // The registry file in m_folder holding kRegistryRows. It is valid for one test or data row.
    QString m_registry;
};

// Runs once before all tests. When it fails, Qt Test runs none of them, which gives one clear
// message instead of a failure in each test for want of a program.
void RegistryProgramTest::initTestCase()
{
    QVERIFY2(QFile::exists(program()), "OSTRIK_REGISTRY_PROGRAM names no program");
}

void RegistryProgramTest::init()
{
    // The new folder is made first, then the assignment destroys the old one and everything in it.
    // Files left by a failed test thus cannot reach the next.
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_registry = makeRegistryFile(m_folder->path(), kRegistryRows);
}

// Checks a new registry in three ways: SQLite finds it sound, its tables equal those of the schema
// file, and the connection that the window uses can start on it and shows no converters.
void RegistryProgramTest::initMakesARegistryTheWindowOpens()
{
    // The registry goes into a subfolder of its own, so that the listing below shows whatever init
    // leaves beside it. The folder must exist first: init fails in a missing one, as
    // aMissingRegistryIsNeverCreated() requires.
    const QString made = path(QStringLiteral("new/Data.db"));
    QVERIFY(QDir(m_folder->path()).mkdir(QStringLiteral("new")));
    const Run run = runRegistry({"init", made});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    // Nothing else is left beside it.
    QCOMPARE(QDir(path(QStringLiteral("new"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"Data.db"});
    QCOMPARE(queryRows(made, QStringLiteral("pragma integrity_check")), (QList<QVariantList>{{QStringLiteral("ok")}}));
    // The same tables as the schema of the source tree makes in a file of its own.
    const QString bySchema = path(QStringLiteral("by-schema.db"));
    QCOMPARE(runSql(bySchema, QString::fromUtf8(readFile(QStringLiteral(OSTRIK_SCHEMA_FILE)))), QString());
    // sqlite_master keeps the text of each CREATE statement, so this compares the definitions
    // themselves and not only the table names. Sorting by name makes the order in which the
    // objects were created irrelevant.
    QCOMPARE(queryRows(made, QStringLiteral("select type, name, sql from sqlite_master order by name")),
             queryRows(bySchema, QStringLiteral("select type, name, sql from sqlite_master order by name")));
    // The calls keep the order of the window's start: connect, write the reset, then open the
    // views. Only after openViews() is the row count read.
    TDM window;
    window.connectTo(made);
    window.runReset();
    window.openViews();
    QCOMPARE(window.converters().rowCount(), 0);
}

// The content column is not used by the row "a registry", which keeps the fixture file. The other
// two rows show that the refusal depends on the file being there and not on what it holds.
void RegistryProgramTest::initNeverTouchesAnExistingFile_data()
{
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("a registry") << QByteArray();
    QTest::newRow("an empty file") << QByteArray("");
    QTest::newRow("a text file") << QByteArray("notes\n");
}

void RegistryProgramTest::initNeverTouchesAnExistingFile()
{
    QFETCH(QByteArray, content);

    QString target = m_registry;
    // The row's name decides which file is used, so renaming "a registry" in the data function has
    // to be done here too. Otherwise the row would test an empty other.db instead.
    if (QByteArray(QTest::currentDataTag()) != "a registry") {
        target = path(QStringLiteral("other.db"));
        writeFile(target, content);
    }
    const QByteArray before = fileHash(target);
    const Run run = runRegistry({"init", target});
    // An existing file is exit status 1, a failure at work. Status 2 is kept for wrong arguments,
    // see badUsage().
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(QString::fromUtf8(run.err).trimmed(),
             QStringLiteral("ostrik-registry: %1 exists already; a registry file is never overwritten").arg(target));
    QCOMPARE(fileHash(target), before);
}

// {} stands for the registry and {csv} for a spreadsheet. Qt Test calls this function before
// init() has made the folder for a row, so the real paths are put in by the test.
void RegistryProgramTest::aMissingRegistryIsNeverCreated_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("import") << QStringList{"import", "{}", "--converters", "{csv}"};
    QTest::newRow("export") << QStringList{"export", "{}", "--converters"};
    QTest::newRow("adopt") << QStringList{"adopt", "{}"};
    QTest::newRow("init in a missing folder") << QStringList{"init", "{}"};
}

void RegistryProgramTest::aMissingRegistryIsNeverCreated()
{
    QFETCH(QStringList, arguments);

    // For init a missing file is the normal case, so its row takes a missing folder instead:
    // no/Data.db. The other commands get a missing file in a folder that exists.
    const QString missing = QByteArray(QTest::currentDataTag()).startsWith("init") ? path(QStringLiteral("no/Data.db"))
                                                                                   : path(QStringLiteral("Missing.db"));
    writeFile(path(QStringLiteral("c.csv")), "mac\n001a2b000009\n");
    // Replacing {} leaves {csv} alone, since the two braces are not adjacent there. The two
    // replacements could stand in either order.
    arguments.replaceInStrings(QStringLiteral("{}"), missing);
    arguments.replaceInStrings(QStringLiteral("{csv}"), path(QStringLiteral("c.csv")));
    const Run run = runRegistry(arguments);
    QCOMPARE(run.exitCode, 1);
    // Only the start of the message is fixed here: the program's name and the path. The reason
    // after it may differ between the commands.
    QVERIFY2(run.err.startsWith("ostrik-registry: " + missing.toUtf8() + ": "), run.err.constData());
    QVERIFY(!QFile::exists(missing));
    // SQLite could leave a rollback journal even where the database itself is gone, so its name is
    // checked as well.
    QVERIFY(!QFile::exists(missing + QStringLiteral("-journal")));
}

// The rows name files that they do not create, and still expect a message about the arguments. So
// the command line has to be judged as a whole before a file is opened; otherwise a missing file
// would be reported instead.
void RegistryProgramTest::badUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("no command") << QStringList{} << "no command; ostrik-registry --help lists them";
    QTest::newRow("an unknown command") << QStringList{"merge", "Data.db"}
                                        << "unknown command \"merge\" (init, import, export or adopt)";
    QTest::newRow("import without files")
        << QStringList{"import", "Data.db"} << "import: give --converters SPREADSHEET, --analyzers SPREADSHEET or both";
    QTest::newRow("no registry file") << QStringList{"adopt"} << "adopt: the registry FILE is missing";
    QTest::newRow("two registry files") << QStringList{"init", "a.db", "b.db"}
                                        << "init: one registry FILE only; \"b.db\" is one too many";
    QTest::newRow("an option of another command")
        << QStringList{"import", "Data.db", "--analyzers", "a.csv", "--overwrite"}
        << "import: Unknown option 'overwrite'.";
    // A CSV file holds one table. Both options together are accepted only with the xlsx format,
    // where each table gets a sheet.
    QTest::newRow("export of both tables as CSV") << QStringList{"export", "Data.db", "--converters", "--analyzers"}
                                                  << "export: give either --converters or --analyzers (both only with "
                                                     "--format xlsx)";
    QTest::newRow("an empty sheet name") << QStringList{"import", "Data.db", "--converters", "c.xlsx", "--sheet", ""}
                                         << "--sheet: the sheet's name is empty";
    QTest::newRow("a table report of an export")
        << QStringList{"export", "Data.db", "--converters", "--format", "table"}
        << "--format: \"table\" is not csv, json or xlsx";
    QTest::newRow("an unknown report format")
        << QStringList{"adopt", "Data.db", "--format", "xml"} << "--format: \"xml\" is not table, csv or json";
    QTest::newRow("remove-missing without analyzers")
        << QStringList{"import", "Data.db", "--converters", "c.csv", "--remove-missing"}
        << "--remove-missing removes analyzers and needs --analyzers SPREADSHEET";
}

// A usage error gives exit status 2, one line on standard error and nothing on standard output, so
// a script can tell it from a failed import, which gives 1.
void RegistryProgramTest::badUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    const QByteArray before = fileHash(m_registry);
    const Run run = runRegistry(arguments);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(QString::fromUtf8(run.err).trimmed(), QStringLiteral("ostrik-registry: ") + message);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(fileHash(m_registry), before);
}

void RegistryProgramTest::helpAndManualPageTellEveryOption_data()
{
    QTest::addColumn<QString>("command");

    for (const char* command : {"init", "import", "export", "adopt"})
        QTest::newRow(command) << QString::fromLatin1(command);
}

// The help text is the reference: each long option in the output of "COMMAND --help" must occur in
// the manual page. The reverse is not checked, so an option found only in the manual passes.
void RegistryProgramTest::helpAndManualPageTellEveryOption()
{
    QFETCH(QString, command);

    const Run overview = runRegistry({"--help"});
    QCOMPARE(overview.exitCode, 0);
    QVERIFY(overview.out.contains("  " + command.toLatin1() + " FILE"));

    const Run help = runRegistry({command, "--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.startsWith("Usage: ostrik-registry " + command.toLatin1() + " FILE [options]\n"));
    // The manual page writes a minus sign of an option as "\-".
    const QString manual = QString::fromUtf8(readFile(QStringLiteral(OSTRIK_MANUAL_PAGE)))
                               .replace(QLatin1String("\\-"), QLatin1String("-"));
    QVERIFY(manual.contains(QStringLiteral(".B ostrik-registry %1").arg(command)));
    // The hyphen is in the character class, so --remove-missing is found as one option and not cut
    // to --remove.
    static const QRegularExpression option(QStringLiteral("--[a-z-]+"));
    for (const QRegularExpressionMatch& match : option.globalMatch(QString::fromUtf8(help.out)))
        QVERIFY2(manual.contains(match.captured()), qPrintable(match.captured()));
}

void RegistryProgramTest::anImportWithErrorsChangesNothing()
{
    // Good rows and bad ones; the bad name carries an escape sequence that must not
    // reach a terminal raw.
    writeFile(path(QStringLiteral("c.csv")),
              "mac;ip;port\r\n"
              "001a2b000009;10.0.0.19;502\r\n"
              "00-1A-2B-00-00-01;10.0.0.300;502\r\n"
              "001a2b00000\x1b[2J;10.0.0.20;70000\r\n");
    // This file is separated by commas and the converter file by semicolons, in one and the same
    // import, so the separator has to be found for each file by itself.
    writeFile(path(QStringLiteral("a.csv")), "converter_mac,modbus_no,name\n00-1A-2B-00-00-01,3,New\n");
    const QByteArray before = fileHash(m_registry);

    const Run run = runRegistry({"import", m_registry, "--converters", path("c.csv"), "--analyzers", path("a.csv")});

    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    const QString c = path("c.csv");
    // The escape byte appears as the four characters \x1b in the message, and the remaining
    // characters of the name are printed as they are. The order is by line and then by column.
    QCOMPARE(
        QString::fromUtf8(run.err).split(u'\n', Qt::SkipEmptyParts),
        (QStringList{
            QStringLiteral("ostrik-registry: %1 line 3, column 2 (ip): \"10.0.0.300\" is not a dotted IPv4 address")
                .arg(c),
            QStringLiteral("ostrik-registry: %1 line 4, column 1 (mac): \"001a2b00000\\x1b[2J\" is not a MAC address "
                           "such as 00-1A-2B-3C-4D-5E")
                .arg(c),
            QStringLiteral("ostrik-registry: %1 line 4, column 3 (port): the TCP port \"70000\" is not a whole number "
                           "from 1 to 65535")
                .arg(c),
            QStringLiteral("ostrik-registry: nothing imported: 3 errors"),
        }));
    QCOMPARE(fileHash(m_registry), before);
}

// Rows are written as they are checked: an error that turns up only after thousands of
// them were written still leaves the registry as it was, with every error told.
void RegistryProgramTest::anErrorAfterManyWrittenRowsChangesNothing_data()
{
    QTest::addColumn<QByteArray>("lastAnalyzerLine");
    QTest::addColumn<QString>("error");
    QTest::newRow("a value") << QByteArray("02-10-00-00-00-00,300,Last,,\n")
                             << QStringLiteral(
                                    "line 4002, column 2 (modbus_no): the MODBUS number \"300\" is not a whole "
                                    "number from 1 to 247");
    QTest::newRow("the file's quoting") << QByteArray("02-10-00-00-00-00,9,\"La\"st,,\n")
                                        << QStringLiteral(
                                               "line 4002: malformed quotes: a field with a quote in it must be "
                                               "quoted whole, its own quotes doubled");
}

void RegistryProgramTest::anErrorAfterManyWrittenRowsChangesNothing()
{
    QFETCH(QByteArray, lastAnalyzerLine);
    QFETCH(QString, error);
    constexpr int Converters = 4000;
    QByteArray converters = manyConverters(Converters);
    converters += "00-1A-2B-00-00-01,10.0.0.999,,\n"; // also wrong, long before the end
    writeFile(path("c.csv"), converters);
    // The wrong line comes last, after 4000 good analyzers, so the program has already written
    // rows when it meets the error.
    writeFile(path("a.csv"), manyAnalyzers(Converters, 1) + lastAnalyzerLine);
    const QByteArray before = fileHash(m_registry);

    const Run run = runRegistry({"import", m_registry, "--converters", path("c.csv"), "--analyzers", path("a.csv")});

    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    // The error of the converter file comes first and does not keep the analyzer file from being
    // read to its end: both are told and counted.
    QCOMPARE(
        QString::fromUtf8(run.err).split(u'\n', Qt::SkipEmptyParts),
        (QStringList{
            QStringLiteral("ostrik-registry: %1 line 4002, column 2 (ip): \"10.0.0.999\" is not a dotted IPv4 address")
                .arg(path("c.csv")),
            QStringLiteral("ostrik-registry: %1 %2").arg(path("a.csv"), error),
            QStringLiteral("ostrik-registry: nothing imported: 2 errors"),
        }));
    QCOMPARE(fileHash(m_registry), before);
    // A finished rollback removes the journal. One left here would mean that the next connection
    // still had to undo the import.
    QVERIFY(!QFile::exists(m_registry + QStringLiteral("-journal")));
}

// A workbook's rows are checked and written while it is read: a sheet whose XML breaks
// off after thousands of rows (one of them wrong) is told as the file's only error, and
// what was written is undone.
void RegistryProgramTest::aWorkbookDamagedFurtherOnIsItsOnlyError()
{
    // The script saves a whole workbook, then copies its parts and cuts the sheet before its
    // closing tag, adding an unfinished row element. The zip library computes fresh checksums for
    // the copy, so the archive itself is in order and only the XML is broken.
    const QString workbook = path("site.xlsx");
    runOpenpyxl(QStringLiteral(R"(
import sys, zipfile, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "converters"
ws.append(["mac", "ip", "name"])
ws.append(["00-1A-2B-00-00-01", "10.0.0.300", "wrong"])
for n in range(3000):
    ws.append(["02-10-00-%02X-%02X-%02X" % (n >> 16, (n >> 8) & 0xff, n & 0xff), "10.1.%d.%d" % (n // 250, n % 250 + 1), "C%d" % n])
wb.save(sys.argv[1] + ".whole")
with zipfile.ZipFile(sys.argv[1] + ".whole") as whole, zipfile.ZipFile(sys.argv[1], "w") as cut:
    for item in whole.infolist():
        data = whole.read(item.filename)
        if item.filename == "xl/worksheets/sheet1.xml":
            data = data[: data.index(b"</sheetData>")] + b"<row r="
        cut.writestr(item, data)
)"),
                {workbook});
    QVERIFY(QFile::exists(workbook));
    const QByteArray before = fileHash(m_registry);

    const Run run = runRegistry({"import", m_registry, "--converters", workbook});

    QCOMPARE(run.exitCode, 1);
    const QStringList errors = QString::fromUtf8(run.err).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(errors.size(), 2);
    QVERIFY2(errors[0].startsWith(
                 QStringLiteral("ostrik-registry: %1: the workbook is damaged: xl/worksheets/sheet1.xml is no "
                                "well-formed XML")
                     .arg(workbook)),
             qPrintable(errors[0]));
    QCOMPARE(errors[1], QStringLiteral("ostrik-registry: nothing imported: 1 error"));
    QCOMPARE(fileHash(m_registry), before);
}

void RegistryProgramTest::unreadableWorkbooksAreRefused_data()
{
    // The script reads the kind by its parts: a start of "ods" chooses the format, an end of
    // "damaged" or "cut" the harm done, and "xlsx formula" the cell with a formula.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error"); // the first line, its start

    QTest::newRow("xlsx, a part's checksum fails") << "xlsx damaged"
                                                   << "the workbook is damaged: xl/worksheets/sheet1.xml (";
    QTest::newRow("ods, a part's checksum fails") << "ods damaged"
                                                  << "the workbook is damaged: content.xml (";
    QTest::newRow("xlsx cut short") << "xlsx cut"
                                    << "the workbook is damaged: its zip archive cannot be read";
    // openpyxl saves a formula without a calculated result, so the cell at row 2, column C has
    // nothing that could be imported as a port.
    QTest::newRow("a formula without a result")
        << "xlsx formula"
        << "sheet converters, row 2, column C (port): a formula with no saved result: open the file in a spreadsheet "
           "program and save it";
}

// A workbook damaged on its way (a download broken off, a byte changed) or holding a
// formula never calculated is refused at once, dry run or not, and changes nothing.
void RegistryProgramTest::unreadableWorkbooksAreRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);

    const QString workbook = path(kind.startsWith(u"ods") ? "site.ods" : "site.xlsx");
    // For "damaged" one byte in the middle of the sheet's compressed data is inverted. A local zip
    // header is 30 bytes long, followed by the name and an extra field, whose lengths stand at
    // offsets 26 and 28; for content.xml the data starts 30 + 11 bytes plus the extra field after
    // the header. For "cut" the second half is dropped, and with it the archive's directory, which
    // a zip file has at its end.
    runOpenpyxl(QStringLiteral(R"(
import io, struct, sys, zipfile, openpyxl
kind = sys.argv[2]
out = io.BytesIO()
if kind.startswith("ods"):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", '<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
                   'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
                   'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>'
                   '<table:table table:name="converters">' + "".join(
                       '<table:table-row><table:table-cell office:value-type="string"><text:p>%s</text:p>'
                       '</table:table-cell></table:table-row>' % text for text in ["mac"] + ["00-1A-2B-00-00-%02X" % n for n in range(40)])
                   + '</table:table></office:spreadsheet></office:body></office:document-content>')
    part = "content.xml"
else:
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "converters"
    ws.append(["mac", "name", "port"])
    ws.append(["00-1A-2B-00-00-01", "Boiler 1", "=500+2" if kind == "xlsx formula" else 502])
    for n in range(40):
        ws.append(["00-1A-2B-00-01-%02X" % n, "Tank %d" % n, 502])
    wb.save(out)
    part = "xl/worksheets/sheet1.xml"
data = bytearray(out.getvalue())
if kind.endswith("damaged"):
    item = zipfile.ZipFile(io.BytesIO(bytes(data))).getinfo(part)
    name_length, extra_length = struct.unpack("<HH", data[item.header_offset + 26 : item.header_offset + 30])
    data[item.header_offset + 30 + name_length + extra_length + item.compress_size // 2] ^= 0xFF
if kind.endswith("cut"):
    data = data[: len(data) // 2]
open(sys.argv[1], "wb").write(bytes(data))
)"),
                {workbook, kind});
    QVERIFY(QFile::exists(workbook));
    const QByteArray before = fileHash(m_registry);

    // The dry run comes first and has to fail like the real import. Neither may change the
    // registry, so both work on the same state and one hash at the end covers both.
    for (const QStringList& options : {QStringList{"--dry-run"}, QStringList{}}) {
        const Run run = runRegistry(QStringList{"import", m_registry, "--converters", workbook} + options);
        QCOMPARE(run.exitCode, 1);
        const QStringList errors = QString::fromUtf8(run.err).split(u'\n', Qt::SkipEmptyParts);
        // value() gives an empty string where the list is too short, so a run without errors fails
        // the check with a message instead of reading past the end.
        QVERIFY2(errors.value(0).startsWith(QStringLiteral("ostrik-registry: %1").arg(workbook))
                     && errors.value(0).contains(error),
                 qPrintable(errors.value(0)));
        QCOMPARE(errors.value(1), QStringLiteral("ostrik-registry: nothing imported: 1 error"));
        QVERIFY(run.out.isEmpty());
    }
    QCOMPARE(fileHash(m_registry), before);
}

// Exports both tables, once through --output and once through standard output, and imports the
// files unchanged. That nothing counts as changed proves that quoting, line breaks and the
// protecting apostrophe are undone on the way back.
void RegistryProgramTest::exportThenImportChangesNothing()
{
    const Run converters = runRegistry({"export", m_registry, "--converters", "--output", path("c.csv")});
    QCOMPARE(converters.exitCode, 0);
    const Run analyzers = runRegistry({"export", m_registry, "--analyzers"});
    QCOMPARE(analyzers.exitCode, 0);
    writeFile(path("a.csv"), analyzers.out);
    // The carriage return belongs to the CR LF line end, of which firstLine() cuts only the line
    // feed.
    QCOMPARE(firstLine(readFile(path("c.csv"))), QByteArray("mac,ip,name,port,serial\r"));
    // The formula-like name is protected for a spreadsheet.
    QVERIFY(analyzers.out.contains("00-1A-2B-00-00-01,2,'=Heat,200,\"a\nb\"\r\n"));

    const QString before = registryDump(m_registry);
    // With --remove-missing an analyzer lost or misread in the export would be removed here, so "0
    // removed" also proves that the file was complete.
    const Run run = runRegistry(
        {"import", m_registry, "--converters", path("c.csv"), "--analyzers", path("a.csv"), "--remove-missing"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.out),
             QStringLiteral("converters: 0 added, 0 changed, 2 unchanged, 0 removed\n"
                            "analyzers: 0 added, 0 changed, 3 unchanged, 0 removed\n"));
    QCOMPARE(registryDump(m_registry), before);

    const Run json = runRegistry({"export", m_registry, "--converters", "--format", "json"});
    // Raw control characters nowhere, the line break of the name escaped as JSON does.
    QVERIFY(!json.out.contains('\r'));
    // Parsing gives the name back with its CR LF, although the raw output must not contain the
    // carriage return.
    const QJsonArray rows = QJsonDocument::fromJson(json.out).array();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1].toObject().value("name").toString(), QStringLiteral("Pump, \"north\"\r\nКотельная"));
    // toInt() gives 0 for a JSON string, so this passes only when the port is written as a number.
    QCOMPARE(rows[1].toObject().value("port").toInt(), 4001);

    // A right-to-left override, which a terminal would obey, travels escaped.
    runSql(m_registry, QStringLiteral("UPDATE analyzer SET AnalyzerName='Level' || char(8238) || 'x' WHERE ID=3"));
    const Run analyzerJson = runRegistry({"export", m_registry, "--analyzers", "--format", "json"});
    QVERIFY2(analyzerJson.out.contains("Level\\u202ex"), analyzerJson.out.constData());
    QCOMPARE(QJsonDocument::fromJson(analyzerJson.out).array()[2].toObject().value("name").toString(),
             QStringLiteral("Level\u202Ex"));
}

// Both tables in one workbook, read by openpyxl (every text a text cell, as it is),
// edited and saved there, imported back: only the edit is a change.
void RegistryProgramTest::workbookExportEditedInOpenpyxlImportsTheEdit()
{
    const QString workbook = path("site.xlsx");
    const Run exported
        = runRegistry({"export", m_registry, "--converters", "--analyzers", "--format", "xlsx", "--output", workbook});
    QCOMPARE(exported.exitCode, 0);
    // The script prints the type and value of the filled cells before it changes anything, then
    // sets C2, the name of the first converter, and saves over the same file.
    const QByteArray cells = runOpenpyxl(QStringLiteral(R"(
import sys, json, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps({name: [[c.data_type, c.value] for row in wb[name].iter_rows() for c in row if c.value is not None]
                  for name in wb.sheetnames}))
wb["converters"]["C2"] = "Boiler 3"
wb.save(sys.argv[1])
)"),
                                         {workbook});
    const QJsonObject sheets = QJsonDocument::fromJson(cells).object();
    // QJsonObject sorts its keys, so this checks which sheets there are and not their order in the
    // workbook.
    QCOMPARE(sheets.keys(), (QStringList{"analyzers", "converters"}));
    QStringList texts;
    for (const QJsonValue& sheet : sheets) {
        for (const QJsonValue& cell : sheet.toArray()) {
            const QJsonArray typeAndValue = cell.toArray();
            if (typeAndValue[1].isString()) {
                // openpyxl gives the type "s" to a text cell and "f" to a formula, so =Heat
                // written as a formula would fail here. Numbers are passed over by the test for a
                // string above.
                QCOMPARE(typeAndValue[0].toString(), QStringLiteral("s"));
                texts.append(typeAndValue[1].toString());
            }
        }
    }
    QVERIFY(texts.contains(QStringLiteral("=Heat"))); // no apostrophe, no formula
    QVERIFY(texts.contains(QStringLiteral("a\nb")));

    // The same workbook serves both options, and each takes the sheet of its own table. The
    // analyzers must come back unchanged although openpyxl rewrote the whole file.
    const Run run = runRegistry({"import", m_registry, "--converters", workbook, "--analyzers", workbook});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.out),
             QStringLiteral("converters: 0 added, 1 changed, 1 unchanged, 0 removed\n"
                            "analyzers: 0 added, 0 changed, 3 unchanged, 0 removed\n"
                            "changed converter 00-1A-2B-00-00-01: name \"Boiler\" -> \"Boiler 3\"\n"));
}

// Three imports of one file on one registry, so their order matters: the dry run leaves the
// changes for the JSON run to report, the JSON run makes them, and the CSV run then has none left
// to list.
void RegistryProgramTest::reportTellsEveryChange()
{
    // A control character may only be in the registry already (an import refuses one);
    // a direction-changing character may come from the file.
    runSql(m_registry,
           QStringLiteral("UPDATE converter SET DeviceNameReg='Boiler ' || char(27) || '[31mred' WHERE ID=1"));
    // The three addresses are spelled in three ways: with colons in lower case, with hyphens, and
    // bare. An empty port on the first row clears the registered 502. There is no ip column, so
    // the addresses are left alone.
    writeFile(path("c.csv"),
              "mac,name,port\n"
              "00:1a:2b:00:00:01,Boiler \u202Ered,\n"
              "00-1A-2B-00-00-02,\"Pump, \"\"north\"\"\r\nКотельная\",4001\n"
              "001A2B000009,Tank,502\n");
    const Run table = runRegistry({"import", m_registry, "--converters", path("c.csv"), "--dry-run"});
    QCOMPARE(table.exitCode, 0);
    QCOMPARE(QString::fromUtf8(table.out),
             QStringLiteral("converters: 1 added, 1 changed, 1 unchanged, 0 removed (dry run: nothing was changed)\n"
                            "changed converter 00-1A-2B-00-00-01: name \"Boiler \\x1b[31mred\" -> \"Boiler "
                            "\\u202ered\", port \"502\" -> \"\"\n"
                            "added converter 00-1A-2B-00-00-09: name \"Tank\", port \"502\"\n"));

    const Run json = runRegistry({"import", m_registry, "--converters", path("c.csv"), "--format", "json"});
    QCOMPARE(json.exitCode, 0);
    const QJsonObject report = QJsonDocument::fromJson(json.out).object();
    QVERIFY(!json.out.contains('\x1b'));
    QCOMPARE(report.value("converters").toObject().value("added").toInt(), 1);
    QCOMPARE(report.value("dry_run").toBool(), false);
    const QJsonArray rows = report.value("rows").toArray();
    // Only changed and added converters have rows: the unchanged 00-1A-2B-00-00-02 is counted but
    // not listed, which leaves two of three.
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].toObject().value("fields").toArray()[0].toObject().value("old").toString(),
             QStringLiteral("Boiler \x1b[31mred"));
    QCOMPARE(rows[0].toObject().value("fields").toArray()[0].toObject().value("new").toString(),
             QStringLiteral("Boiler \u202Ered"));
    // The emptied port has to come back as a null and not as an empty text. The name is stored
    // with the real character, since the escaping belongs to the reports.
    QCOMPARE(queryRows(m_registry, QStringLiteral("select DeviceNameReg, PortReg from converter where ID=1")),
             (QList<QVariantList>{{QStringLiteral("Boiler \u202Ered"), QVariant()}}));

    // Imported again: nothing left to change.
    const Run csv = runRegistry({"import", m_registry, "--converters", path("c.csv"), "--format", "csv"});
    // The heading alone is left. This also shows that a cleared port and an empty cell count as
    // equal, or the first converter would be reported again at each import.
    QCOMPARE(csv.out, QByteArray("action,table,mac,modbus_no,field,old,new\r\n"));
}

// On a terminal (a pseudo-terminal made by script(1)) a large report lists the first
// rows of each kind and counts the rest; --verbose lists them all.
void RegistryProgramTest::aTerminalGetsTheFirstRowsOfEachKind()
{
    QByteArray converters = "mac,name\n";
    // Fifteen new converters, from 00-1A-2B-00-00-0A on. number() drops leading zeros, giving
    // 1a2b00000a for the first, so the text is padded to the twelve digits of an address.
    for (int n = 10; n < 25; ++n)
        converters += QByteArray::number(0x001a2b000000LL + n, 16).rightJustified(12, '0') + ",Tank\n";
    writeFile(path("c.csv"), converters);
    // script(1) runs the command through a shell, unlike runRegistry(), so the paths stand in
    // quotes. The terminal turns each line feed into CR LF, and the carriage returns are removed
    // again. A dry run keeps all fifteen converters new for the second call.
    const auto onTerminal = [&](const QString& extra) {
        QProcess script;
        script.start(QStringLiteral("script"),
                     {"-qec",
                      QStringLiteral("'%1' import '%2' --converters '%3' --dry-run %4")
                          .arg(program(), m_registry, path("c.csv"), extra),
                      "/dev/null"});
        script.waitForFinished(60000);
        return QString::fromUtf8(script.readAllStandardOutput()).remove(u'\r');
    };
    const QString shortened = onTerminal({});
    // Ten of the fifteen are listed and the last line counts the other five. Each row is searched
    // with the line feed before it, so only a row at the start of a line counts.
    QCOMPARE(shortened.count(QLatin1String("\nadded converter ")), 10);
    QVERIFY2(shortened.endsWith(
                 QLatin1String("\n... and 5 more added converters (--verbose or --format csv|json lists every row)\n")),
             qPrintable(shortened));
    const QString whole = onTerminal(QStringLiteral("--verbose"));
    QCOMPARE(whole.count(QLatin1String("\nadded converter ")), 15);
    QVERIFY(!whole.contains(QLatin1String("more added")));
}

// Both commands are given something to do, otherwise an unchanged file would prove nothing: the
// import renames one converter and adds one, and adopt with --overwrite finds a recorded address
// that differs from the registered 10.0.0.11. The hash is taken after that preparation.
void RegistryProgramTest::dryRunChangesNothing()
{
    writeFile(path("c.csv"), "mac,name\n001a2b000001,Renamed\n001a2b000009,New\n");
    runSql(m_registry, QStringLiteral("UPDATE converter SET DeviceNameAct='', IPAddressAct='10.0.0.41' WHERE ID=1"));
    const QByteArray before = fileHash(m_registry);
    QCOMPARE(runRegistry({"import", m_registry, "--converters", path("c.csv"), "--dry-run"}).exitCode, 0);
    QCOMPARE(runRegistry({"adopt", m_registry, "--overwrite", "--dry-run"}).exitCode, 0);
    QCOMPARE(fileHash(m_registry), before);
}

// The file names only converter 1, so only its analyzers can be missing: number 1 is removed, 2 is
// kept and 3 is added. Number 7 of converter 2 is out of reach. The file has no ctrf column, and
// analyzer 2 with its registered 200 still counts as unchanged.
void RegistryProgramTest::removeMissingListsTheRemovalsFirst()
{
    writeFile(path("a.csv"), "converter_mac,modbus_no,name\n00-1A-2B-00-00-01,2,=Heat\n00-1A-2B-00-00-01,3,Gas\n");
    const Run run = runRegistry({"import", m_registry, "--analyzers", path("a.csv"), "--remove-missing"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(
        QString::fromUtf8(run.out),
        QStringLiteral("analyzers: 1 added, 0 changed, 1 unchanged, 1 removed\n"
                       "removed analyzer 00-1A-2B-00-00-01 #1: name \"Flow\", ctrf \"100\", description \"inlet\"\n"
                       "added analyzer 00-1A-2B-00-00-01 #3: name \"Gas\"\n"));
    // The other converter's analyzer stays.
    QCOMPARE(queryRows(m_registry,
                       QStringLiteral("select ConverterID, MODBUSNo from analyzer order by ConverterID, MODBUSNo")),
             (QList<QVariantList>{{1, 2}, {1, 3}, {2, 7}}));
}

// A report longer than what is kept of it in memory comes out whole, removals first, in
// every format that lists every row.
void RegistryProgramTest::aLongReportComesOutWholeAndInOrder_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("table") << QStringLiteral("table");
    QTest::newRow("json") << QStringLiteral("json");
}

// The first import registers analyzer 1 for 7000 converters; the second gives a file with only
// number 2 for them, so with --remove-missing the report has 7000 removals and 7000 additions,
// whose order can be computed.
void RegistryProgramTest::aLongReportComesOutWholeAndInOrder()
{
    QFETCH(QString, format);
    constexpr int Converters = 7000;
    writeFile(path("c.csv"), manyConverters(Converters));
    writeFile(path("a1.csv"), manyAnalyzers(Converters, 1));
    writeFile(path("a2.csv"), manyAnalyzers(Converters, 2));
    QCOMPARE(runRegistry({"import", m_registry, "--converters", path("c.csv"), "--analyzers", path("a1.csv")}).exitCode,
             0);

    // Every analyzer #1 removed, every #2 added.
    const Run run
        = runRegistry({"import", m_registry, "--analyzers", path("a2.csv"), "--remove-missing", "--format", format});

    QCOMPARE(run.exitCode, 0);
    // Keeps the test meaningful: if the rows became shorter and the report fell to 1 MiB or less,
    // it would no longer be sure to outgrow the part kept in memory, and the test fails here
    // instead of passing idly.
    QVERIFY2(run.out.size() > 2 * 512 * 1024, "the report is too short to outgrow memory");
    // Both places of %3 take the number: for n = 5 and number 2 the line starts with "added
    // analyzer 02-10-00-00-00-05 #2" and names it "Analyzer 2 of 5". A failed check leaves only
    // this lambda, so the loop goes on and may report more lines.
    const auto expectRow = [](const QString& action, int n, int number, const QString& line) {
        const QString start = QStringLiteral("%1 analyzer %2 #%3: name \"Analyzer %3 of %4\"")
                                  .arg(action, QString::fromLatin1(numberedMac(n)))
                                  .arg(number)
                                  .arg(n);
        QVERIFY2(line.startsWith(start), qPrintable(line));
    };
    if (format == u"table") {
        const QStringList lines = QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts);
        // One line of counts and 14000 rows. The removal for converter n is at index 1 + n and its
        // addition at 7001 + n, so a row lost, doubled or out of place is found.
        QCOMPARE(lines.size(), 1 + 2 * Converters);
        QCOMPARE(lines[0], QStringLiteral("analyzers: %1 added, 0 changed, 0 unchanged, %1 removed").arg(Converters));
        for (int n = 0; n < Converters; ++n) {
            expectRow(QStringLiteral("removed"), n, 1, lines[1 + n]);
            expectRow(QStringLiteral("added"), n, 2, lines[1 + Converters + n]);
        }
        return;
    }
    QJsonParseError error;
    const QJsonObject report = QJsonDocument::fromJson(run.out, &error).object();
    // A report broken off or with rows joined wrongly would parse to an empty object, so the
    // parser's own verdict is checked before any value.
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(report.value(QStringLiteral("analyzers")).toObject().value(QStringLiteral("removed")).toInt(), Converters);
    const QJsonArray rows = report.value(QStringLiteral("rows")).toArray();
    QCOMPARE(rows.size(), 2 * Converters);
    for (int n = 0; n < 2 * Converters; ++n) {
        const QJsonObject row = rows[n].toObject();
        QCOMPARE(row.value(QStringLiteral("action")).toString(), n < Converters ? "removed" : "added");
        // The addresses start again with the additions: row 7005 is the addition for converter 5,
        // since 7005 % 7000 is 5.
        QCOMPARE(row.value(QStringLiteral("mac")).toString(), QString::fromLatin1(numberedMac(n % Converters)));
    }
}

// During another program's transaction only the import is tried. That transaction holds the write
// lock alone, which still lets others read, so an export would not be stopped by it.
void RegistryProgramTest::aHeldRegistryIsLocked_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("windowOpen"); // else another program in the midst of a transaction

    const QStringList import{"import", "{}", "--converters", "{csv}"};
    QTest::newRow("import while the window has it") << import << true;
    QTest::newRow("export while the window has it") << QStringList{"export", "{}", "--analyzers"} << true;
    QTest::newRow("adopt while the window has it") << QStringList{"adopt", "{}"} << true;
    QTest::newRow("import during another's transaction") << import << false;
}

void RegistryProgramTest::aHeldRegistryIsLocked()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, windowOpen);

    writeFile(path("c.csv"), "mac,name\n001a2b000009,New\n");
    arguments.replaceInStrings(QStringLiteral("{}"), m_registry);
    arguments.replaceInStrings(QStringLiteral("{csv}"), path("c.csv"));
    // Compared only in the rows without the window, see the end of the test. Rows are compared
    // here and not bytes.
    const QString before = registryDump(m_registry);
    {
        // The window's connection as its start-up leaves it: the reset written, the
        // views open, the file kept locked until the window ends.
        TDM holder;
        // The connection must be open before the program starts and stay open until it has ended,
        // or there would be nothing to wait for.
        holder.connectTo(m_registry);
        if (windowOpen) {
            holder.runReset();
            holder.openViews();
        } else {
            // Normal locking lets go of the file at the end of a transaction, so what holds the
            // program up is the transaction begun next and not the connection itself.
            holder.database().execute(QStringLiteral("PRAGMA locking_mode=NORMAL"));
            holder.database().execute(QStringLiteral("begin immediate"));
        }
        const Run run = runRegistry(arguments);
        QCOMPARE(run.exitCode, 1);
        // The time it really waited: the 3 seconds it may, and what a busy machine adds.
        const double seconds = secondsSaidBusy(m_registry, run.err);
        // The lower bound proves that the program waited before giving up; the upper one is wide
        // so that a slow machine does not fail the test.
        QVERIFY2(seconds >= 3.0 && seconds < 30, run.err.constData());
        QCOMPARE(run.out, QByteArray());
        if (!windowOpen)
            holder.database().execute(QStringLiteral("rollback"));
    }
    // The holder is closed by now, so the file can be read. With the window open its own reset has
    // written to the registry, so a difference from the earlier rows would say nothing about the
    // program.
    if (!windowOpen)
        QCOMPARE(registryDump(m_registry), before);
}

// Another program's short write is waited for rather than reported as a lock.
void RegistryProgramTest::aBrieflyBusyRegistryIsWaitedFor()
{
    writeFile(path("c.csv"), "mac,name\n001a2b000009,New\n");
    SqliteDatabase holder(m_registry);
    // An exclusive transaction keeps out readers too, so the program is held up from its very
    // first access to the file.
    holder.execute(QStringLiteral("begin exclusive"));
    QProcess import;
    import.start(program(), {"import", m_registry, "--converters", path("c.csv")});
    QVERIFY(import.waitForStarted());
    // The timer fires only in an event loop, which the waiting macro below keeps turning.
    // runRegistry() would block it: the commit would never come and the import would run into its
    // limit. 300 ms is well below the 3 seconds the program waits.
    QTimer::singleShot(300, [&] { holder.execute(QStringLiteral("commit")); });
    QTRY_COMPARE_WITH_TIMEOUT(import.state(), QProcess::NotRunning, 60000);
    QCOMPARE(import.readAllStandardError(), QByteArray());
    QCOMPARE(import.exitCode(), 0);
    // The file had the address as 001a2b000009; it is stored in the form with capitals and
    // hyphens, so that is the form to search for.
    QCOMPARE(queryRows(m_registry,
                       QStringLiteral("select DeviceNameReg from converter where MacAddress='00-1A-2B-00-00-09'")),
             (QList<QVariantList>{{"New"}}));
}

void RegistryProgramTest::anotherProgramsWriteIsWaitedForAsLongAsTold_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("outlasted"); // the write lasts longer than the program waits

    const QStringList import{"import", "{}", "--converters", "{csv}"};
    const QStringList adopt{"adopt", "{}", "--analyzers"};
    QTest::newRow("import, another write of half a second") << import << false;
    QTest::newRow("adopt, another write of half a second") << adopt << false;
    QTest::newRow("import, another write longer than the wait") << import << true;
    QTest::newRow("adopt, another write longer than the wait") << adopt << true;
}

// Another program in the midst of a write (its write lock taken, its rows not yet
// committed) while the program reads and then wants to write: the program waits for it,
// and says how long it waited when the wait was not enough.
void RegistryProgramTest::anotherProgramsWriteIsWaitedForAsLongAsTold()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, outlasted);
    writeFile(path("c.csv"), "mac,name\n001a2b000009,New\n");
    // Gives adopt a row to write. Numbers 1 to 3 answered and converter 1 has 1 and 2, so 3 is to
    // be added. With nothing to write the program would not need the lock this test is about.
    runSql(m_registry, QStringLiteral("UPDATE converter SET MODBUSDisc='1-3 (late: 5)' WHERE ID=1"));
    arguments.replaceInStrings(QStringLiteral("{}"), m_registry);
    arguments.replaceInStrings(QStringLiteral("{csv}"), path("c.csv"));
    const QString before = registryDump(m_registry);

    // Its commit waits for the program's read, as the program waits for its write.
    SqliteDatabase writer(m_registry, std::chrono::seconds(60));
    // The immediate transaction takes the write lock at once but leaves reading possible, so the
    // program can read the registry and is stopped only when it wants to write.
    writer.execute(QStringLiteral("begin immediate"));
    writer.execute(
        QStringLiteral("INSERT INTO converter (MacAddress, DeviceNameReg) VALUES ('00-1A-2B-00-00-0F', 'Other')"));
    QElapsedTimer clock;
    // The clock starts before the program does, so the time measured includes its start and cannot
    // be shorter than its wait.
    clock.start();
    QProcess registryProgram;
    registryProgram.start(program(), arguments);
    QVERIFY(registryProgram.waitForStarted());
    const qint64 pid = registryProgram.processId();
    // The write is held from when the program has the file open.
    QTRY_VERIFY_WITH_TIMEOUT(hasFileOpen(pid, m_registry) || registryProgram.state() == QProcess::NotRunning, 60000);
    if (!outlasted) {
        // Half a second of holding the lock after the program has opened the file. qWait() keeps
        // the event loop turning, so the state of the process stays up to date.
        QTest::qWait(500);
        writer.execute(QStringLiteral("commit"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(registryProgram.state(), QProcess::NotRunning, 60000);
    const qint64 ranMs = clock.elapsed();
    const QByteArray err = registryProgram.readAllStandardError();
    if (!outlasted) {
        QCOMPARE(err, QByteArray());
        QCOMPARE(registryProgram.exitCode(), 0);
        const bool import = arguments.first() == u"import";
        // Both writes must survive: the import's "New" at 09 and the other program's "Other" at
        // 0F, in the order of their addresses. adopt adds no converter, so only "Other" is there.
        QCOMPARE(queryRows(m_registry,
                           QStringLiteral("select DeviceNameReg from converter where MacAddress in "
                                          "('00-1A-2B-00-00-09', '00-1A-2B-00-00-0F') order by MacAddress")),
                 (import ? QList<QVariantList>{{"New"}, {"Other"}} : QList<QVariantList>{{"Other"}}));
        // For adopt the list shows the added number 3. The import had no analyzer file, so its
        // list stays at 1 and 2.
        QCOMPARE(queryRows(m_registry, QStringLiteral("select MODBUSNo from analyzer where ConverterID=1 order by 1")),
                 (import ? QList<QVariantList>{{1}, {2}} : QList<QVariantList>{{1}, {2}, {3}}));
        return;
    }
    // Takes back the other program's row and frees the lock, so that the comparison at the end
    // sees the registry as it was before both.
    writer.execute(QStringLiteral("rollback"));
    QCOMPARE(registryProgram.exitCode(), 1);
    // It waited the 3 seconds it may, and says how long it really waited.
    const double seconds = secondsSaidBusy(m_registry, err);
    QVERIFY2(seconds >= 3.0 && seconds < 30, err.constData());
    // A second measure, taken by the test itself, so that the seconds in the message are not
    // believed on their own word.
    QVERIFY2(ranMs >= 3000, qPrintable(QString::number(ranMs)));
    QCOMPARE(registryProgram.readAllStandardOutput(), QByteArray());
    QCOMPARE(registryDump(m_registry), before);
}

void RegistryProgramTest::exportRefusesToWriteOverTheRegistry()
{
    const QString otherName = path("export.csv");
    // QFile::link() makes a symbolic link, and a hard link is tried where that fails. In both
    // cases the output has another name than the registry, so comparing the two paths as text
    // would not be enough to refuse it.
    QVERIFY(QFile::link(m_registry, otherName) || ::link(qPrintable(m_registry), qPrintable(otherName)) == 0);
    const QByteArray before = fileHash(m_registry);
    const Run run = runRegistry({"export", m_registry, "--converters", "--output", otherName});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(QString::fromUtf8(run.err).trimmed(),
             QStringLiteral("ostrik-registry: %1 is the registry file; choose another output").arg(otherName));
    QCOMPARE(fileHash(m_registry), before);
}

void RegistryProgramTest::exportRefusesATextNoFileHolds_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output"); // empty: the standard output, a pipe here
    QTest::addColumn<QString>("message");

    // hex() of 40000 zero bytes gives 80000 zeros, and each pair becomes one x: 40000 characters,
    // above the 32767 a cell holds. The heading is row 1, so converter 2 is row 3.
    const QString longName
        = QStringLiteral("UPDATE converter SET DeviceNameReg=replace(hex(zeroblob(40000)), '00', 'x') "
                         "WHERE ID=2");
    QTest::newRow("too long for a CSV file") << longName << QStringList{"--converters"} << "c.csv"
                                             << "the file cannot be written: row 3, column 3 (name): the text is 40000 "
                                                "characters long; a cell holds at most 32767";
    QTest::newRow("too long for a workbook")
        << longName << QStringList{"--converters", "--analyzers", "--format", "xlsx"} << "site.xlsx"
        << "the workbook cannot be written: sheet converters, row 3, column C (name): the text is 40000 characters "
           "long; a cell holds at most 32767";
    // char(65534) is U+FFFE. It follows the two letters of "ok", hence character 3 in the message;
    // positions count from 1.
    QTest::newRow("U+FFFE in a CSV file")
        << "UPDATE analyzer SET Description='ok' || char(65534) WHERE ID=2" << QStringList{"--analyzers"} << "a.csv"
        << "the file cannot be written: row 3, column 5 (description): the text holds the noncharacter U+FFFE at "
           "character 3; a spreadsheet file cannot hold it";
    QTest::newRow("U+FFFF in a workbook")
        << "UPDATE analyzer SET AnalyzerName=char(65535) WHERE ID=1"
        << QStringList{"--converters", "--analyzers", "--format", "xlsx"} << "site.xlsx"
        << "the workbook cannot be written: sheet analyzers, row 2, column C (name): the text holds the noncharacter "
           "U+FFFF at character 1; a spreadsheet file cannot hold it";
    // The escape character comes after the six letters of "Boiler", so it is character 7. This row
    // goes to standard output, so a pipe gets the same refusal as a file.
    QTest::newRow("an escape character into a pipe")
        << "UPDATE converter SET DeviceNameReg='Boiler' || char(27) || '[31m' WHERE ID=2" << QStringList{"--converters"}
        << ""
        << "the file cannot be written: row 3, column 3 (name): the text holds the control character U+001B at "
           "character 7; a spreadsheet file cannot hold it";
}

// A text that a file cannot hold, or that no reader would give back, ends the export
// with exit status 1 and its row and column; a file of that name is left as it was.
void RegistryProgramTest::exportRefusesATextNoFileHolds()
{
    QFETCH(QString, sql);
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    QFETCH(QString, message);

    runSql(m_registry, sql);
    if (!output.isEmpty()) {
        // The output file exists beforehand, because the failure must leave an old export as it
        // was and not emptied or half replaced.
        writeFile(path(output), "kept\n");
        arguments << "--output" << path(output);
    }
    const Run run = runRegistry(QStringList{"export", m_registry} + arguments);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(QString::fromUtf8(run.err), QStringLiteral("ostrik-registry: %1\n").arg(message));
    if (!output.isEmpty()) {
        QCOMPARE(readFile(path(output)), QByteArray("kept\n"));
        // Lists names that begin with the output's name, hidden ones excepted by the pattern, so a
        // partly written file such as c.csv with a suffix would show up beside the old one.
        QCOMPARE(QDir(m_folder->path()).entryList({output + u'*'}, QDir::Files | QDir::Hidden), QStringList{output});
    }
}

// Converter 3 has nothing registered and takes all four recorded values. Converter 1 has the name
// "Boiler" registered and "BOILER" recorded; without --overwrite the registered name stays and the
// converter counts as unchanged. Converter 2 has no recorded values and appears in neither count.
void RegistryProgramTest::adoptTakesRecordedActualValues()
{
    runSql(m_registry,
           QStringLiteral("INSERT INTO converter (ID, MacAddress, DeviceNameReg, DeviceNameAct, IPAddressAct, "
                          "PortAct, MODBUSParAct) VALUES (3, '00-1A-2B-00-00-03', '', 'NEW-3', '10.0.0.43', "
                          "502, '9.600,8,N,1');"
                          "UPDATE converter SET DeviceNameAct='BOILER', IPAddressAct='10.0.0.11' WHERE ID=1"));
    const Run run = runRegistry({"adopt", m_registry});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.out),
             QStringLiteral("converters: 0 added, 1 changed, 1 unchanged, 0 removed\n"
                            "changed converter 00-1A-2B-00-00-03: ip \"\" -> \"10.0.0.43\", name \"\" -> \"NEW-3\", "
                            "port \"\" -> \"502\", serial \"\" -> \"9.600,8,N,1\"\n"));
    QCOMPARE(queryRows(m_registry,
                       QStringLiteral("select IPAddressReg, DeviceNameReg, PortReg, MODBUSParReg from converter "
                                      "where ID in (1, 3) order by ID")),
             (QList<QVariantList>{
                 {QStringLiteral("10.0.0.11"), QStringLiteral("Boiler"), 502, QStringLiteral("9600,8,N,1")},
                 {QStringLiteral("10.0.0.43"), QStringLiteral("NEW-3"), 502, QStringLiteral("9.600,8,N,1")}}));
}

// Of 1, 2, 3 and 7, number 2 is registered already, so three are added. "no answer" for converter
// 2 yields none, although its text contains other words in brackets.
void RegistryProgramTest::adoptAnalyzersRegistersTheNumbersThatAnswered()
{
    // Converter 1 has number 2 registered and 1-3, 7 answered; converter 2 found nothing.
    runSql(m_registry,
           QStringLiteral("UPDATE converter SET MODBUSDisc='1-3, 7' WHERE ID=1;"
                          "UPDATE converter SET MODBUSDisc='no answer (tcp and rtu tried)' WHERE ID=2;"
                          "DELETE FROM analyzer; INSERT INTO analyzer (ConverterID, MODBUSNo, AnalyzerName) "
                          "VALUES (1, 2, 'Feed')"));
    const QString before = registryDump(m_registry);
    const Run dry = runRegistry({"adopt", m_registry, "--analyzers", "--dry-run"});
    QCOMPARE(dry.exitCode, 0);
    QCOMPARE(registryDump(m_registry), before);

    const Run run = runRegistry({"adopt", m_registry, "--analyzers", "--format", "csv"});
    QCOMPARE(run.exitCode, 0);
    // A new analyzer has only its address and number, so the field, old and new columns stay empty
    // in the CSV report.
    QCOMPARE(QString::fromUtf8(run.out),
             QStringLiteral("action,table,mac,modbus_no,field,old,new\r\n"
                            "added,analyzer,00-1A-2B-00-00-01,1,,,\r\n"
                            "added,analyzer,00-1A-2B-00-00-01,3,,,\r\n"
                            "added,analyzer,00-1A-2B-00-00-01,7,,,\r\n"));
    // The added analyzers carry nothing but their number, and "Feed" keeps its name: registering
    // numbers does not touch what is there.
    QCOMPARE(queryRows(m_registry,
                       QStringLiteral("select ConverterID, MODBUSNo, AnalyzerName, CTRFReg, Description "
                                      "from analyzer order by MODBUSNo")),
             (QList<QVariantList>{
                 {1, 1, {}, {}, {}}, {1, 2, QStringLiteral("Feed"), {}, {}}, {1, 3, {}, {}, {}}, {1, 7, {}, {}, {}}}));
    // Registered once, nothing is left to register.
    QVERIFY(runRegistry({"adopt", m_registry, "--analyzers"}).out.startsWith("analyzers: 0 added, 0 changed"));
    // The two options exclude each other, which is a usage error with status 2 and not a failed
    // run.
    QCOMPARE(runRegistry({"adopt", m_registry, "--analyzers", "--overwrite"}).exitCode, 2);
}

void RegistryProgramTest::adoptAnalyzersTakesWhatAnsweredWhateverTheBracketsSay_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    // The note goes into the report itself for the table, but to standard error for CSV, where a
    // sentence among the rows would break a program reading them. Two converters are named: the
    // search behind 00-1A-2B-00-00-03 was closed and that behind 00-1A-2B-00-00-04 stopped.
    const QString note = QStringLiteral(
        "The analyzer search was incomplete behind 2 converters: 00-1A-2B-00-00-03 (closed at 5), 00-1A-2B-00-00-04 "
        "(stopped at 1). Only the numbers that answered before it ended are registered; search again for the numbers "
        "it did not ask.");
    QTest::newRow("table") << "table"
                           << "analyzers: 6 added, 0 changed, 0 unchanged, 0 removed\n" + note
            + "\nadded analyzer 00-1A-2B-00-00-01 #1\nadded analyzer 00-1A-2B-00-00-01 #2\n"
              "added analyzer 00-1A-2B-00-00-01 #3\nadded analyzer 00-1A-2B-00-00-02 #4\n"
              "added analyzer 00-1A-2B-00-00-03 #1\nadded analyzer 00-1A-2B-00-00-03 #2\n"
                           << "";
    QTest::newRow("csv") << "csv"
                         << "action,table,mac,modbus_no,field,old,new\r\n"
                            "added,analyzer,00-1A-2B-00-00-01,1,,,\r\nadded,analyzer,00-1A-2B-00-00-01,2,,,\r\n"
                            "added,analyzer,00-1A-2B-00-00-01,3,,,\r\nadded,analyzer,00-1A-2B-00-00-02,4,,,\r\n"
                            "added,analyzer,00-1A-2B-00-00-03,1,,,\r\nadded,analyzer,00-1A-2B-00-00-03,2,,,\r\n"
                         << "ostrik-registry: " + note + "\n";
}

// Every number listed as answering is taken, whatever the brackets say: late and busy
// numbers answered nothing, and a search cut short is named in the report.
void RegistryProgramTest::adoptAnalyzersTakesWhatAnsweredWhateverTheBracketsSay()
{
    QFETCH(QString, format);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // Six numbers answered: 1 to 3, 4, and 1 and 2. Those in brackets, such as the late 5 and the
    // busy 9, are not taken. "stopped at 1" lists no number but still counts as incomplete, while
    // a late number alone, as with converters 1 and 5, does not.
    runSql(m_registry,
           QStringLiteral("DELETE FROM analyzer;"
                          "UPDATE converter SET MODBUSDisc='1-3 (late: 5)' WHERE ID=1;"
                          "UPDATE converter SET MODBUSDisc='4 (busy: 9)' WHERE ID=2;"
                          "INSERT INTO converter (ID, MacAddress, MODBUSDisc) VALUES "
                          "(3, '00-1A-2B-00-00-03', '1, 2 (closed at 5)'),"
                          "(4, '00-1A-2B-00-00-04', 'stopped at 1'),"
                          "(5, '00-1A-2B-00-00-05', 'no answer (tcp and rtu tried) (late: 5)')"));
    const Run run = runRegistry({"adopt", m_registry, "--analyzers", "--format", format});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.out), out);
    QCOMPARE(QString::fromUtf8(run.err), err);
    QCOMPARE(queryRows(m_registry,
                       QStringLiteral("select ConverterID, group_concat(MODBUSNo) from analyzer "
                                      "group by ConverterID order by ConverterID")),
             (QList<QVariantList>{{1, QStringLiteral("1,2,3")}, {2, QStringLiteral("4")}, {3, QStringLiteral("1,2")}}));
}

void RegistryProgramTest::adoptJsonNamesTheIncompleteSearches()
{
    // One bracket holds two remarks. Only "reset at 5" means that the search ended early, so it
    // alone has to appear in the report, without the late number after the semicolon.
    runSql(m_registry, QStringLiteral("UPDATE converter SET MODBUSDisc='1, 2 (reset at 5; late: 7)' WHERE ID=2"));
    const Run run = runRegistry({"adopt", m_registry, "--analyzers", "--format", "json", "--dry-run"});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject report = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(report.value("incomplete_searches").toArray(),
             (QJsonArray{QJsonObject{{"mac", "00-1A-2B-00-00-02"}, {"search", "reset at 5"}}}));
    // Numbers 1 and 2 are new, since converter 2 has only number 7 registered. The dry run leaves
    // them unregistered.
    QCOMPARE(report.value("analyzers").toObject().value("added").toInt(), 2);
    runSql(m_registry, QStringLiteral("UPDATE converter SET MODBUSDisc='1, 2 (late: 7)' WHERE ID=2"));
    QCOMPARE(QJsonDocument::fromJson(runRegistry({"adopt", m_registry, "--analyzers", "--format", "json"}).out)
                 .object()
                 .value("incomplete_searches")
                 .toArray(),
             QJsonArray());
}

void RegistryProgramTest::killedImportLeavesTheFileAsItWas()
{
    // Enough rows that writing them takes a while.
    constexpr int Converters = 40000;
    // Five for each of the 40000 converters, so 200000 analyzers, to give the test time to catch
    // the program between its first write and its commit.
    constexpr int AnalyzersEach = 5;
    QByteArray converters("mac,ip,name,port,serial\n");
    QByteArray analyzers("converter_mac,modbus_no,name,ctrf,description\n");
    for (int n = 0; n < Converters; ++n) {
        const QByteArray mac
            = QString::asprintf("02-10-00-%02X-%02X-%02X", n >> 16, (n >> 8) & 0xff, n & 0xff).toLatin1();
        converters += mac
            + QString::asprintf(",10.1.%d.%d,Converter %d with a longer name,502,\"9600,8,N,1\"\n", n / 250,
                                n % 250 + 1, n)
                  .toLatin1();
        for (int a = 1; a <= AnalyzersEach; ++a)
            analyzers += mac
                + QString::asprintf(",%d,Analyzer %d of %d,100/5,feeder %d on the north side\n", a, a, n, a).toLatin1();
    }
    writeFile(path("c.csv"), converters);
    writeFile(path("a.csv"), analyzers);
    // SQLite keeps the rollback journal beside the database under this name. It holds the old
    // content of changed pages and is what the registry is restored from.
    const QString journal = m_registry + QStringLiteral("-journal");

    // The transaction has begun writing once its rollback journal holds pages; the
    // program is stopped there, before its commit (which removes the journal), and
    // killed. A run that ends before it is caught there (a very busy machine) is
    // repeated on a new registry file.
    const QString before = registryDump(m_registry);
    bool killedMidway = false;
    for (int attempt = 0; attempt < 3 && !killedMidway; ++attempt) {
        // The last attempt ended before it was caught and may have imported its rows, so the file
        // is made anew. It gets the same rows, so the dump taken before the loop still applies.
        if (attempt > 0) {
            QVERIFY(QFile::remove(m_registry));
            m_registry = makeRegistryFile(m_folder->path(), kRegistryRows);
        }
        QProcess process;
        process.start(program(), {"import", m_registry, "--converters", path("c.csv"), "--analyzers", path("a.csv")});
        QVERIFY(process.waitForStarted());
        // Polls about once a millisecond: waitForFinished(1) is both the pause and the test for an
        // early end. A journal that does not exist yet has size 0, so the loop goes on until it
        // appears and has grown.
        while (QFileInfo(journal).size() <= 4096 && !process.waitForFinished(1)) { }
        if (process.state() == QProcess::NotRunning)
            continue;
        ::kill(pid_t(process.processId()), SIGSTOP);
        // Looked at while the program is stopped, so it cannot commit between this check and the
        // kill. A journal that is gone means the commit was quicker, and the attempt does not
        // count.
        killedMidway = QFileInfo::exists(journal);
        ::kill(pid_t(process.processId()), SIGKILL);
        // The killed process must be gone before the file is opened again, since its locks on the
        // registry end with it.
        QVERIFY(process.waitForFinished());
    }
    QVERIFY2(killedMidway, "the import ended each time before it could be stopped while writing");

    // The next connection rolls the journal back: the file as it was, and sound.
    TDM next;
    next.connectTo(m_registry);
    // Opening a connection reads nothing yet. This first read makes SQLite notice the journal left
    // behind and undo the half-written import.
    next.database().execute(QStringLiteral("select count(*) from converter"));
    QCOMPARE(queryRows(m_registry, QStringLiteral("pragma integrity_check")),
             (QList<QVariantList>{{QStringLiteral("ok")}}));
    QCOMPARE(registryDump(m_registry), before);
}

// Gives the test a QCoreApplication, whose event loop the processes and timers need, without a
// display. The moc file is included below because the class with Q_OBJECT is declared in this
// source file and not in a header.
QTEST_GUILESS_MAIN(RegistryProgramTest)
#include "RegistryProgramTest.moc"
