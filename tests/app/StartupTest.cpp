// Start-up, the tool state and its timers, with the real windows in an empty network
// namespace of the test's own.

#include "ToolFixture.h"

#include "AnalyzerView.h"
#include "ConverterView.h"
#include "DatagramListener.h"
#include "data.h"
#include "uMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QUdpSocket>

#include "Failure.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

// main() looks for this argument to tell the child process from a normal test run.
constexpr const char* BindAsNobody = "--bind-as-nobody";

// Expected in two situations: when the port is taken, and when the chosen address belongs to no
// interface.
const QString PortInUse = QStringLiteral("Could not bind socket. Address and port are already in use.");

// The first entry is the program and the rest are its arguments, passed without a shell. A program
// that cannot be started or crashes gives a negative result and so counts as failed, like a
// non-zero exit code.
bool run(const QStringList& command)
{
    return QProcess::execute(command.first(), command.mid(1)) == 0;
}

} // namespace

// Each test makes its own ToolFixture as a local variable, so the tool and its sockets are gone
// when the test returns and the next one can bind the same ports.
class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void takenListenerPortEndsTheTool_data();
    void takenListenerPortEndsTheTool();
    void listenerNamesAMissingRightToBind();
    void registryFailureStillOpensTheWindow_data();
    void registryFailureStillOpensTheWindow();
    void startupWipesActualValuesAndOpensBothViews();
    void localAddressListTakesUpIpv4AddressesInSystemOrder();
    void scanWindowDisablesCommandsForThreeSeconds();
    void scanOnAnAddressOfNoInterfaceStillClosesItsWindow();
    void scanAndPollRunWithoutRegistryFile();
};

void StartupTest::initTestCase()
{
    QVERIFY2(bringLoopbackUp(), "must run in a network namespace of its own (unshare -n)");
}

void StartupTest::takenListenerPortEndsTheTool_data()
{
    // The start-up listener needs the port for IPv4 and for IPv6, so either one being taken must
    // end the tool.
    QTest::addColumn<bool>("takeIpv6");
    QTest::newRow("IPv4 any-address taken") << false;
    QTest::newRow("IPv6 any-address taken") << true;
}

void StartupTest::takenListenerPortEndsTheTool()
{
    QFETCH(bool, takeIpv6);
    // The port has to be taken before the tool starts, and it is held without sharing so that the
    // tool's own bind is refused.
    QUdpSocket holder;
    QVERIFY(holder.bind(takeIpv6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, DatagramListener::StartupPort,
                        QAbstractSocket::DontShareAddress));

    ToolFixture tool;
    // A listener that cannot be opened is fatal: start() returns 1 and there is neither a main
    // window nor a database connection. A registry failure, in contrast, still returns 0.
    QCOMPARE(tool.start(), 1);
    QCOMPARE(tool.messages.size(), 1);
    QCOMPARE(tool.messages.first().caption, QStringLiteral("Application Error"));
    QCOMPARE(tool.messages.first().text, PortInUse);
    QVERIFY(!tool.program->fMain());
    QVERIFY(!tool.program->dm().isConnected());

    // Whatever was bound before the failure was let go again.
    holder.close();
    // The tool object still exists here, so this bind would fail if it had kept a socket. That
    // matters when the IPv6 address was the one taken, as the IPv4 one was free to bind.
    QUdpSocket ipv4;
    QVERIFY(ipv4.bind(QHostAddress::AnyIPv4, DatagramListener::StartupPort, QAbstractSocket::DontShareAddress));
}

void StartupTest::listenerNamesAMissingRightToBind()
{
    // Port 161 is a privileged port: a user without the right to bind it is told so.
    QProcess unprivileged;
    // A separate process is needed because giving up root cannot be undone, and the remaining
    // tests need their rights to set up interfaces.
    unprivileged.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(BindAsNobody)});
    QVERIFY(unprivileged.waitForFinished(10000));
    QCOMPARE(QString::fromUtf8(unprivileged.readAllStandardOutput()).trimmed(),
             QStringLiteral("Could not bind socket. Permission denied."));
}

void StartupTest::registryFailureStillOpensTheWindow_data()
{
    QTest::addColumn<QByteArray>("fileContent");
    QTest::addColumn<QString>("extraSql");
    QTest::addColumn<QString>("message");
    // "missing" and "schema" are markers that the test evaluates and does not write to a file. An
    // empty array, in contrast, stands for a real file of zero bytes.
    QTest::newRow("no registry file") << QByteArray("missing") << QString() << "unable to open database file.";
    QTest::newRow("not a database") << QByteArray("This is a text file, long enough to be taken for a header.")
                                    << QString() << "file is not a database.";
    QTest::newRow("zero-byte file") << QByteArray() << QString() << "no such table: converter.";
    // The one row that starts from a complete registry and then takes a column away, so the file
    // opens and a later statement fails.
    QTest::newRow("converter table without MODBUSDisc")
        << QByteArray("schema") << "ALTER TABLE converter DROP COLUMN MODBUSDisc;"
        << "no such column: MODBUSDisc.";
}

void StartupTest::registryFailureStillOpensTheWindow()
{
    QFETCH(QByteArray, fileContent);
    QFETCH(QString, extraSql);
    QFETCH(QString, message);

    ToolFixture tool(fileContent == "schema" ? ToolFixture::Registry::Fresh : ToolFixture::Registry::Missing, extraSql);
    // The block closes the file at its end, which flushes the content before the tool starts and
    // reads it. For the zero-byte row, opening alone creates the file.
    if (fileContent != "schema" && fileContent != "missing") {
        QFile file(QStringLiteral("Data.db"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fileContent);
    }

    QCOMPARE(tool.start(), 0);
    QCOMPARE(tool.messageTexts(), QStringList{message});
    QCOMPARE(tool.messages.first().caption, QStringLiteral("Ostrik Device Manager"));
    TfMain& window = *tool.program->fMain();
    QVERIFY(window.isVisible());
    // After the failure both views stay closed, and the grid must cope with that by showing no
    // rows.
    QVERIFY(!tool.program->dm().converters().isOpen());
    QVERIFY(!tool.program->dm().analyzers().isOpen());
    QCOMPARE(MainForm(window).DBGrid3->model()->rowCount(), 0);
    QCOMPARE(MainForm(window).eHostIP->count(), 0);
    if (fileContent == "missing")
        QVERIFY2(!QFile::exists(QStringLiteral("Data.db")), "the tool never creates its registry file");
}

void StartupTest::startupWipesActualValuesAndOpensBothViews()
{
    ToolFixture tool(ToolFixture::Registry::Fresh,
                     "INSERT INTO converter VALUES (7,'00-1A-2B-3C-4D-5E','Reg','Old','10.0.0.9','10.0.0.8',1,"
                     "'9.600,8,N,1','old',502,503,'x','Connected');"
                     "INSERT INTO analyzer (ConverterID, AnalyzerName) VALUES (7, 'A1'), (99, 'orphan');");
    QCOMPARE(tool.start(), 0);
    QVERIFY(tool.messages.isEmpty());

    ConverterView& converters = tool.program->dm().converters();
    QCOMPARE(converters.rowCount(), 1);
    // The registered name survives while the actual one goes from 'Old' to empty and DHCPAct from
    // 1 to NULL.
    QCOMPARE(converters.currentValue(ConverterColumn::DeviceNameReg).toString(), QStringLiteral("Reg"));
    QCOMPARE(converters.currentValue(ConverterColumn::DeviceNameAct).toString(), QString());
    QVERIFY(converters.currentValue(ConverterColumn::DHCPAct).isNull());
    QCOMPARE(tool.program->dm().analyzers().mode(), AnalyzerView::Mode::AllAnalyzers);
    // The count includes the orphan: in this mode the view is not limited to analyzers of a known
    // converter.
    QCOMPARE(tool.program->dm().analyzers().rowCount(), 2);
    QCOMPARE(MainForm(*tool.program->fMain()).DBGrid3->model()->rowCount(), 1);
}

void StartupTest::localAddressListTakesUpIpv4AddressesInSystemOrder()
{
    // Two interfaces of our own namespace: one up with two addresses, one down.
    QVERIFY(run({"ip", "link", "add", "odmA", "type", "veth", "peer", "name", "odmB"}));
    // .7 is added before .3 on purpose, so a list sorted by number would differ from one in system
    // order.
    QVERIFY(run({"ip", "addr", "add", "10.88.0.7/24", "dev", "odmA"}));
    QVERIFY(run({"ip", "addr", "add", "10.88.0.3/24", "dev", "odmA"}));
    QVERIFY(run({"ip", "addr", "add", "10.99.0.1/24", "dev", "odmB"}));
    QVERIFY(run({"ip", "link", "set", "odmA", "up"}));

    ToolFixture tool;
    QCOMPARE(tool.start(), 0);
    QComboBox& list = *MainForm(*tool.program->fMain()).eHostIP;
    QStringList entries;
    for (int i = 0; i < list.count(); ++i)
        entries.append(list.itemText(i));
    // The pair is removed before the comparisons, so that a failing one does not leave it behind
    // for later tests. Deleting one end of a veth pair removes the other as well.
    QVERIFY(run({"ip", "link", "del", "odmA"}));
    QCOMPARE(entries, QStringList({"10.88.0.7", "10.88.0.3"}));
    QCOMPARE(list.currentText(), QStringLiteral("10.88.0.7"));
}

void StartupTest::scanWindowDisablesCommandsForThreeSeconds()
{
    ToolFixture tool;
    QCOMPARE(tool.start(), 0);
    TfMain& window = *tool.program->fMain();
    QVERIFY(MainForm(window).bScanCon->isEnabled());
    // Reading configurations is locked until a first scan has finished, and this is the state
    // before it.
    QVERIFY(!MainForm(window).bGetConfig->isEnabled());
    MainForm(window).eHostIP->setEditText(QStringLiteral("127.0.0.1"));

    QElapsedTimer elapsed;
    // Started before the press, so the measured time covers the whole window and cannot come out
    // shorter than it.
    elapsed.start();
    QTest::mouseClick(MainForm(window).bScanCon, Qt::LeftButton);
    QCOMPARE(tool.program->toolState().state(), ToolState::State::Scanning);
    QVERIFY(!MainForm(window).bScanCon->isEnabled());
    QVERIFY(!MainForm(window).bGetConfig->isEnabled());
    // The view is frozen for the length of the scan, and the release is checked after the window
    // has closed.
    QVERIFY(tool.program->dm().converters().isFrozen());
    QCOMPARE(tool.program->toolState().UDPServer().socketCount(), 1);

    // A second press finds the command disabled.
    QTest::mouseClick(MainForm(window).bScanCon, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(tool.program->toolState().state(), ToolState::State::Idle, 15000);
    // Never shorter than the window; a busy machine may close it late, not twice as late.
    QVERIFY(elapsed.elapsed() >= 2950);
    QVERIFY(elapsed.elapsed() < 6000);
    QVERIFY(MainForm(window).bScanCon->isEnabled());
    QVERIFY(MainForm(window).bGetConfig->isEnabled());
    QVERIFY(!tool.program->dm().converters().isFrozen());
    // Closing the window also puts the view back in ID order.
    QCOMPARE(tool.program->dm().converters().orderColumn(), std::optional(ConverterColumn::ID));
    QVERIFY(tool.messages.isEmpty());
    // The listener stays bound after the window.
    QCOMPARE(tool.program->toolState().UDPServer().socketCount(), 1);
}

void StartupTest::scanOnAnAddressOfNoInterfaceStillClosesItsWindow()
{
    ToolFixture tool;
    QCOMPARE(tool.start(), 0);
    TfMain& window = *tool.program->fMain();
    // No interface has this address, so the bind fails at the press. The scan window is opened all
    // the same and must close by its timer, or the button would stay disabled.
    MainForm(window).eHostIP->setEditText(QStringLiteral("10.1.2.3"));
    QTest::mouseClick(MainForm(window).bScanCon, Qt::LeftButton);
    QCOMPARE(tool.messageTexts(), QStringList{PortInUse});
    // The start-up binding was given up for the scan and is not restored when the new bind fails.
    QCOMPARE(tool.program->toolState().UDPServer().socketCount(), 0);
    QVERIFY(!MainForm(window).bScanCon->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(MainForm(window).bScanCon->isEnabled(), 15000);
    QVERIFY(MainForm(window).bGetConfig->isEnabled());
}

void StartupTest::scanAndPollRunWithoutRegistryFile()
{
    ToolFixture tool(ToolFixture::Registry::Missing);
    QCOMPARE(tool.start(), 0);
    // The one message about the missing file comes at start. The same count at the end shows that
    // scan and poll add none.
    QCOMPARE(tool.messages.size(), 1);
    TfMain& window = *tool.program->fMain();
    MainForm(window).eHostIP->setEditText(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(MainForm(window).bScanCon, Qt::LeftButton);
    // Waits for bGetConfig because it becomes usable with the close of the first scan window, and
    // the poll below is started with it.
    QTRY_VERIFY_WITH_TIMEOUT(MainForm(window).bGetConfig->isEnabled(), 15000);

    // A poll over an empty list ends at its first tick.
    QElapsedTimer elapsed;
    elapsed.start();
    // Set up before the press, so that the first tick cannot be missed.
    QSignalSpy ticks(&tool.program->toolState().tGetConfig(), &QTimer::timeout);
    QTest::mouseClick(MainForm(window).bGetConfig, Qt::LeftButton);
    QCOMPARE(tool.program->toolState().state(), ToolState::State::Polling);
    QVERIFY(!MainForm(window).bGetConfig->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(tool.program->toolState().state(), ToolState::State::Idle, 10000);
    QCOMPARE(ticks.size(), 1);
    // The poll ends on a timer tick and not within the press itself, so some time must have
    // passed.
    QVERIFY(elapsed.elapsed() >= 95);
    QVERIFY(MainForm(window).bScanCon->isEnabled());
    QCOMPARE(tool.messages.size(), 1);
}

// Run as this program's own child: opens the start-up listener as user nobody and
// prints what it was told.
static int bindAsNobody(int argc, char* argv[])
{
    // The group has to be changed first: once the user is no longer root, the process may not
    // change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
        return 2;
    QCoreApplication application(argc, argv);
    DatagramListener listener;
    try {
        listener.openStartup();
    } catch (const Failure& failure) {
        // The failure text is the whole output, because the parent compares standard output with
        // the expected message. A successful bind prints nothing and fails that comparison.
        std::fputs(failure.text().toUtf8().constData(), stdout);
        return 0;
    }
    return 1;
}

int main(int argc, char* argv[])
{
    // Handled before anything else, since the child needs no QApplication and Qt Test would not
    // know the argument. This branch is why the program has a main() of its own.
    if (argc > 1 && std::strcmp(argv[1], BindAsNobody) == 0)
        return bindAsNobody(argc, argv);
    QApplication application(argc, argv);
    StartupTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "StartupTest.moc"
