// The registry file: opening it, its connection settings, the start-up reset and the
// statements the views read with.

#include "RegistryFile.h"
#include "AnalyzerView.h"
#include "ConverterView.h"
#include "RegistryTestSupport.h"
#include "data.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

// Compared character by character with the statement that runReset() sends, so line breaks,
// indentation and the blank before the first line break all count. Texts are set to '', while
// DHCPAct and PortAct become null.
const QString ResetText = QStringLiteral("Update converter \n"
                                         "set DeviceNameAct='',\n"
                                         "      IPAddressAct='',\n"
                                         "      DHCPAct=null,\n"
                                         "      PortAct=null,\n"
                                         "      MODBUSParAct='',\n"
                                         "      MODBUSDisc='',\n"
                                         "      Status=''");

// Connects and resets in a child process that runs as the unprivileged user 65534
// when the test runs as root, since root may write any file whatever its mode.
// Returns the child's failure text.
QString failureOfUnprivilegedStart(const QString& path)
{
    // The pipe carries the failure text from the child, whose memory is separate, back to the
    // test.
    int channel[2];
    if (pipe(channel) != 0)
        qFatal("pipe failed");
    // Giving up root cannot be undone within a process, so it happens in a child and the remaining
    // tests keep their rights.
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // The order matters: after setuid the process may no longer change its groups, so the user
        // goes last. A test started by an ordinary user skips this step and keeps its own
        // identity.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        // The TDM lives inside the lambda, so it is already destroyed when the text is sent.
        const QByteArray text = failureText([&] {
                                    TDM tdm;
                                    tdm.connectTo(path);
                                    tdm.runReset();
                                }).toUtf8();
        const bool written = write(channel[1], text.constData(), size_t(text.size())) == text.size();
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // process. Code 3 reports an incomplete write, code 2 above a failed change of user.
        _exit(written ? 0 : 3);
    }
    // The parent has to close its own writing end: read() reports the end of the data only when no
    // writer is left, and the loop below would otherwise wait forever.
    close(channel[1]);
    QByteArray text;
    char buffer[512];
    // The text may arrive in several pieces of at most 512 bytes; the loop ends at 0 (end of data)
    // or at an error.
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, got);
    close(channel[0]);
    int status = 0;
    // The child is waited for after the pipe has been drained. The other way round, a text larger
    // than the pipe's buffer would leave both processes waiting for each other.
    waitpid(child, &status, 0);
    // A child that crashed or could not change its user must not pass for one that reported no
    // failure. The number is the raw wait status, so on Linux exit code 2 shows as 512.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("<child ended with status %1>").arg(status);
    return QString::fromUtf8(text);
}

} // namespace

// Each test builds its registry in a temporary folder of its own, so no test depends on what
// another one wrote.
class RegistryFileTest : public QObject
{
    Q_OBJECT

private slots:
    void failedStartLeavesViewsClosed_data();
    void failedStartLeavesViewsClosed();
    void readOnlyFileFailsAtReset();
    void connectionSettingsAreIssued();
    void resetWipesOnlyTheActualValues();
    void viewsReadWithTheirQueries();
};

void RegistryFileTest::failedStartLeavesViewsClosed_data()
{
    // fileKind selects what is put on disk, failingStep is the start-up step expected to fail, and
    // message is the exact failure text.
    QTest::addColumn<QString>("fileKind");
    QTest::addColumn<QString>("failingStep");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing file is not created") << "missing"
                                                 << "connect"
                                                 << "unable to open database file";
    QTest::newRow("text file is not a database") << "text"
                                                 << "connect"
                                                 << "file is not a database";
    // SQLite takes a zero-byte file for an empty database, so connecting succeeds and the missing
    // table shows only at the reset.
    QTest::newRow("zero-byte file has no tables") << "empty"
                                                  << "reset"
                                                  << "no such table: converter";
    QTest::newRow("converter table without Status") << "noStatus"
                                                    << "reset"
                                                    << "no such column: Status";
}

void RegistryFileTest::failedStartLeavesViewsClosed()
{
    QFETCH(QString, fileKind);
    QFETCH(QString, failingStep);
    QFETCH(QString, message);

    // Declared before the TDM and therefore destroyed after it: the connection is closed before
    // the folder is removed.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Data.db"));
    // The kind "missing" matches no branch, so nothing is created at the path.
    if (fileKind == QLatin1String("text")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(2048, 'x'));
    } else if (fileKind == QLatin1String("empty")) {
        QFile file(path);
        // Opening for writing is enough to create the file; it is closed with zero bytes at the
        // end of the block.
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (fileKind == QLatin1String("noStatus")) {
        // The table has every column the reset sets except Status, so the failure can name no
        // other column. runSql() must return an empty text, or the row would test the wrong file.
        QCOMPARE(
            runSql(path,
                   QStringLiteral("create table converter (ID integer primary key, MacAddress text, DeviceNameAct text,"
                                  " IPAddressAct text, DHCPAct integer, PortAct integer, MODBUSParAct text,"
                                  " MODBUSDisc text);")),
            QString());
    }

    // The start-up sequence: each step runs only when the one before succeeded.
    TDM tdm;
    // Set before each call, so after a failure it names the call that failed. With the zero-byte
    // file connectTo() returns, step becomes "reset", runReset() fails and "views" is not reached.
    QString step = QStringLiteral("connect");
    const QString failure = failureText([&] {
        tdm.connectTo(path);
        step = QStringLiteral("reset");
        tdm.runReset();
        step = QStringLiteral("views");
        tdm.openViews();
    });
    QCOMPARE(failure, message);
    QCOMPARE(step, failingStep);
    // A failed reset leaves the connection open; a failed connect leaves none.
    QCOMPARE(tdm.isConnected(), failingStep != QLatin1String("connect"));
    QCOMPARE(QFile::exists(path), fileKind != QLatin1String("missing"));

    // Since openViews() was not reached, the views must count no rows and refuse lookups, inserts
    // and deletions with their own message.
    QVERIFY(!tdm.converters().isOpen());
    QVERIFY(!tdm.analyzers().isOpen());
    QCOMPARE(tdm.converters().rowCount(), 0);
    QCOMPARE(failureText([&] { tdm.converters().lookUpByMac(QStringLiteral("00-00-00-00-00-01")); }),
             QStringLiteral("ConverterView: the view is closed"));
    QCOMPARE(failureText([&] {
                 tdm.converters().appendAndStore({{ConverterColumn::MacAddress, QStringLiteral("x")}});
             }),
             QStringLiteral("ConverterView: the view is closed"));
    QCOMPARE(failureText([&] { tdm.analyzers().deleteCurrent(); }), QStringLiteral("AnalyzerView: the view is closed"));
}

void RegistryFileTest::readOnlyFileFailsAtReset()
{
    QTemporaryDir folder;
    const QString path = makeRegistryFile(folder.path(), converterRows({"1, '00-00-00-00-00-01', '10.0.0.1'"}));
    // The unprivileged user must be able to enter the folder, or the start would already fail at
    // reaching the file instead of at writing to it.
    QVERIFY(chmod(QFile::encodeName(folder.path()).constData(), 0755) == 0);
    // Write permission is taken from the owner as well, so the test also holds when it is run by
    // an ordinary user who owns the file.
    QVERIFY(chmod(QFile::encodeName(path).constData(), 0444) == 0);

    QCOMPARE(failureOfUnprivilegedStart(path), QStringLiteral("attempt to write a readonly database"));

    Registry registry(path); // the file is unchanged
    QCOMPARE(registry.converters().value(0, ConverterColumn::IPAddressAct).toString(), QStringLiteral("10.0.0.1"));
}

void RegistryFileTest::connectionSettingsAreIssued()
{
    QTemporaryDir folder;
    TDM tdm;
    tdm.connectTo(makeRegistryFile(folder.path()));
    SqliteDatabase& database = tdm.database();
    const auto setting = [&](const char* pragma) {
        // Asked on the TDM's own connection, because settings such as cache_size, synchronous and
        // foreign_keys belong to a connection and not to the file. Without a row the result is an
        // invalid QVariant, which reads as 0 or "" and matches none of the values expected below.
        SqliteStatement statement(database, QStringLiteral("PRAGMA %1").arg(QLatin1String(pragma)));
        return statement.step() ? statement.columnValue(0) : QVariant();
    };
    // A positive cache_size counts pages, not bytes.
    QCOMPARE(setting("cache_size").toInt(), 10000);
    QCOMPARE(setting("locking_mode").toString(), QStringLiteral("exclusive"));
    QCOMPARE(setting("synchronous").toInt(), 2); // FULL: a power cut cannot corrupt the file
    QCOMPARE(setting("journal_mode").toString(), QStringLiteral("delete"));
    QCOMPARE(setting("foreign_keys").toInt(), 1);
}

void RegistryFileTest::resetWipesOnlyTheActualValues()
{
    QTemporaryDir folder;
    const QString path
        = makeRegistryFile(folder.path(),
                           QStringLiteral("insert into converter values (7, '00-1A-2B-3C-4D-5E', 'Boiler', 'OLDNAME', "
                                          "'192.168.1.50', '192.168.1.9', 1,"
                                          " '9.600,8,N,1', '19.200,8,E,1', 502, 4001, 'x', 'Connected');"
                                          "insert into converter values (9, '00-1A-2B-3C-4D-5F', null, 'B', null, "
                                          "'10.0.0.1', 0, null, 'p', null, 1, 'y', 'Connected');"));

    TDM tdm;
    tdm.connectTo(path);
    // Attached after connecting, so that the log holds just what the reset sends.
    StatementLog log(tdm.database());
    tdm.runReset();
    // The list has a single entry: the reset must be one statement, with nothing sent before or
    // after it.
    QCOMPARE(log.sent(), QStringList{ResetText});

    // Read through the same connection: with exclusive locking it keeps its lock after the reset's
    // write, and a second connection could not read the file.
    const QList<QVariantList> rows = queryConnection(
        tdm.database(),
        QStringLiteral(
            "select ID, MacAddress, DeviceNameReg, DeviceNameAct, IPAddressReg, IPAddressAct, DHCPAct, MODBUSParReg,"
            " MODBUSParAct, PortReg, PortAct, MODBUSDisc, Status from converter order by ID"));
    // In row 7 the registered name, address, parameters and port 502 stay, while 'OLDNAME' becomes
    // "" and the actual port 4001 becomes null. Row 9 shows that registered nulls stay null.
    const QList<QVariantList> expected = {
        {7, "00-1A-2B-3C-4D-5E", "Boiler", "", "192.168.1.50", "", QVariant(), "9.600,8,N,1", "", 502, QVariant(), "",
         ""},
        {9, "00-1A-2B-3C-4D-5F", QVariant(), "", QVariant(), "", QVariant(), QVariant(), "", QVariant(), QVariant(), "",
         ""},
    };
    QCOMPARE(rows.size(), expected.size());
    for (int row = 0; row < rows.size(); ++row) {
        for (int column = 0; column < expected[row].size(); ++column) {
            const QVariant& got = rows[row][column];
            const QVariant& want = expected[row][column];
            // Null and '' both read as an empty text, so isValid() has to tell them apart.
            // Comparing texts otherwise lets an int in the expected row match whatever integer
            // type the query returns.
            QVERIFY2(got.isValid() == want.isValid() && got.toString() == want.toString(),
                     qPrintable(QStringLiteral("row %1 column %2: %3").arg(row).arg(column).arg(got.toString())));
        }
    }
}

void RegistryFileTest::viewsReadWithTheirQueries()
{
    QTemporaryDir folder;
    TDM tdm;
    tdm.connectTo(makeRegistryFile(folder.path()));
    StatementLog log(tdm.database());
    tdm.openViews();
    // The order is checked too: converters are read before analyzers. The left join keeps
    // analyzers that have no matching converter, with a null DeviceNameReg.
    QCOMPARE(log.sent(),
             (QStringList{
                 QStringLiteral("select * from converter"),
                 QStringLiteral("select analyzer.*, converter.DeviceNameReg from analyzer LEFT join converter on "
                                "analyzer.ConverterID=converter.ID"),
             }));
    QVERIFY(tdm.converters().isOpen());
    QVERIFY(tdm.analyzers().isOpen());
    // A freshly opened analyzer view starts unfiltered, which fits the query above having no where
    // clause.
    QCOMPARE(tdm.analyzers().mode(), AnalyzerView::Mode::AllAnalyzers);
}

QTEST_GUILESS_MAIN(RegistryFileTest)
#include "RegistryFileTest.moc"
