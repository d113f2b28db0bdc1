// The tool killed outright (SIGKILL) while it takes a burst of discovery replies from
// new converters: the registry file it leaves is whole, and so is every row in it.
// The tool runs as a process of its own, in the test's empty network namespace, and
// takes the burst on its start-up binding on loopback.

#include "DiscoveryDatagrams.h"
#include "OwnNamespace.h"
#include "RegistryFile.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <csignal>

using namespace ostrik::testing;

namespace {

const QHostAddress ToolAddress(QStringLiteral("127.0.0.1"));
const QHostAddress ConverterAddress(QStringLiteral("127.0.0.2"));
constexpr quint16 StartupPort = 161;

QString nameOf(int n)
{
    return QStringLiteral("K%1").arg(n);
}

QByteArray discoveryReply(int n)
{
    return ostrik::testing::discoveryReply(nameOf(n).toLatin1(), numberedMac(QByteArray::fromHex("02CC"), quint32(n)),
                                           QByteArray(4, '\x7f'));
}

// Whether a socket of this network namespace is bound to that UDP port.
bool udpPortIsBound(quint16 port)
{
    QFile sockets(QStringLiteral("/proc/net/udp"));
    if (!sockets.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0') + ' ';
    for (const QByteArray& line : sockets.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 1 && (fields[1] + ' ').endsWith(local))
            return true;
    }
    return false;
}

// Changes whenever a commit writes to the file.
QDateTime writtenAt(const QString& path)
{
    return QFileInfo(path).fileTime(QFileDevice::FileModificationTime);
}

} // namespace

class CrashDuringBurstTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedToolLeavesAWholeFileOfWholeRows();
};

void CrashDuringBurstTest::initTestCase()
{
    QVERIFY2(bringLoopbackUp(), "must run in a network namespace of its own (unshare -n)");
}

void CrashDuringBurstTest::killedToolLeavesAWholeFileOfWholeRows()
{
    QTemporaryDir folder;
    const QString registry = makeRegistryFile(folder.path());
    const QDateTime made = writtenAt(registry);

    QProcess tool;
    tool.setWorkingDirectory(folder.path());
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(QStringLiteral(OSTRIK_TOOL), {});
    QVERIFY2(tool.waitForStarted(), qPrintable(tool.errorString()));

    QTRY_VERIFY_WITH_TIMEOUT(udpPortIsBound(StartupPort), 30000);

    // Replies until the first of them are in the file, then a last run of them, and the
    // tool is killed while it is still taking them.
    QUdpSocket sender;
    QVERIFY(sender.bind(ConverterAddress, 0));
    int sent = 0;
    const auto sendRun = [&](int count) {
        for (int i = 0; i < count; ++i, ++sent)
            QCOMPARE(sender.writeDatagram(discoveryReply(sent), ToolAddress, StartupPort), qint64(25));
    };
    const QDeadlineTimer deadline(60000);
    while (writtenAt(registry) == made && !deadline.hasExpired()) {
        sendRun(50);
        QThread::msleep(2);
    }
    QVERIFY2(writtenAt(registry) != made, "the tool stored nothing");
    sendRun(5000);
    QCOMPARE(::kill(pid_t(tool.processId()), SIGKILL), 0);
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitStatus(), QProcess::CrashExit);

    // Opening the file rolls back the transaction the tool was in, from its journal.
    QCOMPARE(runSql(registry, QStringLiteral("select count(*) from converter")), QString());
    QCOMPARE(queryRows(registry, QStringLiteral("PRAGMA integrity_check")),
             (QList<QVariantList>{{QStringLiteral("ok")}}));
    const QList<QVariantList> rows
        = queryRows(registry,
                    QStringLiteral("select ID, MacAddress, DeviceNameAct, IPAddressAct, DHCPAct, PortAct, "
                                   "MODBUSParAct, MODBUSDisc, Status, DeviceNameReg, IPAddressReg, "
                                   "MODBUSParReg, PortReg from converter order by ID"));
    QVERIFY(!rows.isEmpty());
    QVERIFY2(rows.size() < sent, qPrintable(QStringLiteral("all %1 replies were stored before the kill").arg(sent)));

    // Every row as the tool wrote it, in the order the replies came.
    const QRegularExpression macText(QStringLiteral("^02-CC-([0-9A-F]{2})-([0-9A-F]{2})-([0-9A-F]{2})-([0-9A-F]{2})$"));
    int previous = -1;
    for (const QVariantList& row : rows) {
        const QRegularExpressionMatch mac = macText.match(row[1].toString());
        QVERIFY2(mac.hasMatch(), qPrintable(row[1].toString()));
        const int n = (mac.captured(1) + mac.captured(2) + mac.captured(3) + mac.captured(4)).toInt(nullptr, 16);
        QVERIFY2(n > previous, "the rows are not in the order the replies came");
        previous = n;
        QCOMPARE(row[2].toString(), nameOf(n));
        QCOMPARE(row[3].toString(), ConverterAddress.toString());
        QVERIFY(row[4].isNull());
        QVERIFY(row[5].isNull());
        QCOMPARE(row[6], QVariant(QString()));
        QCOMPARE(row[7], QVariant(QString()));
        for (int column = 8; column < row.size(); ++column)
            QVERIFY(row[column].isNull()); // left to the table's defaults
    }
    qInfo("killed after %d of %d replies were stored", int(rows.size()), sent);
}

QTEST_GUILESS_MAIN(CrashDuringBurstTest)
#include "CrashDuringBurstTest.moc"
