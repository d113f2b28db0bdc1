// The discovery reply handler fed through the real listener on loopback, in an empty
// network namespace of the test's own: what is recorded, what is dropped, and how much
// a burst the listener takes.

#include "DiscoveryDatagrams.h"
#include "ToolFixture.h"

#include "Codecs.h"
#include "ConverterView.h"
#include "DatagramListener.h"
#include "data.h"
#include "uMain.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QUdpSocket>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

const QHostAddress ToolAddress(QStringLiteral("127.0.0.1"));
const QHostAddress ConverterAddress(QStringLiteral("127.0.0.2"));

// Equal numbers give equal addresses, so a test can name a converter by its number: macBytes(1)
// reads 00-1A-2B-00-00-01 as text.
QByteArray macBytes(int n)
{
    return numberedMac(QByteArray::fromHex("001A2B"), quint32(n));
}

QString macText(int n)
{
    // The full qualification is needed: inside this unnamed namespace the plain name finds the int
    // overload above and hides the one that takes bytes.
    return ostrik::testing::macText(macBytes(n));
}

// The datagrams the handler was given from the converters' address: the listener also
// hears the tool's own discovery broadcast.
int heardFromConverters(const QSignalSpy& handled)
{
    int count = 0;
    for (const QList<QVariant>& datagram : handled)
        count += datagram.at(0).toString() == ConverterAddress.toString() ? 1 : 0;
    return count;
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::Paint ? 1 : 0;
        // False passes the event on to the widget, so the paints counted here still take place and
        // the grid behaves as it does without the counter.
        return false;
    }
};

// The MAC texts of the converters, in ascending order: of the view, and of the file.
QStringList macTexts(const ConverterView& view)
{
    // Sorting takes the view's current order, by ID or by MacAddress, out of the comparison with
    // the file. Duplicates are kept, so a converter stored twice would show.
    QStringList macs;
    for (int row = 0; row < view.rowCount(); ++row)
        macs.append(view.value(row, ConverterColumn::MacAddress).toString());
    macs.sort();
    return macs;
}

// Reads the database file itself rather than the view. The tests call it after stop(), with a path
// they copied beforehand, and compare the result with a list taken from the view while the tool
// was running.
QStringList macTexts(const QString& registryPath)
{
    QStringList macs;
    for (const QVariantList& row : queryRows(registryPath, QStringLiteral("select MacAddress from converter")))
        macs.append(row.value(0).toString());
    macs.sort();
    return macs;
}

} // namespace

// Qt Test calls init() before and cleanup() after every test function and data row, so a row
// starts with a new sender and no tool. The test then makes the tool, through startScan() when
// replies should go to DiscoveryPort, or directly when they should reach the start-up binding on
// StartupPort. Waiting is done with the QTRY macros, which run the event loop that the tool's
// timers and the listener depend on.
class ScanRepliesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void datagramLengths_data();
    void datagramLengths();
    void startupBindingTakesLargerDatagrams_data();
    void startupBindingTakesLargerDatagrams();
    void replyFromTheChosenLocalAddressIsIgnored();
    void deviceNames_data();
    void deviceNames();
    void sameConverterTwiceKeepsOneRow();
    void twoConvertersWithOneNameGiveTwoRows();
    void refusedStoreIsDroppedAndLaterRepliesAreKept();
    void unstoredRepliesAreReportedOnceWhenTheScanWindowCloses_data();
    void unstoredRepliesAreReportedOnceWhenTheScanWindowCloses();
    void repliesUnstoredBeforeAScanAreReportedWhenScanIsPressed();
    void lateReplyIsStoredAndLeavesMacOrder();
    void foundAgainAfterConfigurationReadKeepsStatus();
    void burstOfRepliesIsTakenWithoutLoss();
    void burstOfNewConvertersEndsAsThatManyRowsWhileTheWindowPaints();
    void floodOfNewConvertersIsAllTakenOrToldOnce();
    void refusedReplyInsideASliceIsLostAlone_data();
    void refusedReplyInsideASliceIsLostAlone();

private:
    // The SQL goes to the fixture before the tool is started, so triggers and altered tables are
    // in place when the first reply comes in.
    void startScan(const QString& extraSql = {});
    void waitForScanWindowToClose();
    void send(const QByteArray& datagram, const QHostAddress& from = ConverterAddress, quint16 port = DiscoveryPort);
    // This accessor and window() dereference m_tool, so a test must have created and started the
    // tool before it uses either of them.
    ConverterView& converters() { return m_tool->program->dm().converters(); }
    TfMain& window() { return *m_tool->program->fMain(); }

    std::unique_ptr<ToolFixture> m_tool;
    std::unique_ptr<QUdpSocket> m_sender;
};

void ScanRepliesTest::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, which could not get a datagram through
    // without loopback.
    QVERIFY2(bringLoopbackUp(), "must run in a network namespace of its own (unshare -n)");
}

void ScanRepliesTest::init()
{
    m_sender = std::make_unique<QUdpSocket>();
    // Port 0 lets the system choose a free source port. The address is what matters: replies must
    // not come from the address the tool listens on, or they are dropped as its own.
    QVERIFY(m_sender->bind(ConverterAddress, 0));
}

void ScanRepliesTest::cleanup()
{
    // cleanup() also runs after a failed test, so ports and registry of one test are not carried
    // into the next.
    m_sender.reset();
    m_tool.reset();
}

void ScanRepliesTest::startScan(const QString& extraSql)
{
    m_tool = std::make_unique<ToolFixture>(ToolFixture::Registry::Fresh, extraSql);
    QCOMPARE(m_tool->start(), 0);
    // The address must be entered before the button is pressed, because the scan binds its
    // listener to the address found there.
    MainForm(window()).eHostIP->setEditText(ToolAddress.toString());
    QTest::mouseClick(MainForm(window()).bScanCon, Qt::LeftButton);
    // The press replaces the start-up binding by one socket on the chosen address. From here on
    // replies have to go to DiscoveryPort.
    QCOMPARE(m_tool->program->toolState().UDPServer().socketCount(), 1);
    // Tests compare the complete message list later on, so it has to be empty at this point.
    QVERIFY(m_tool->messages.isEmpty());
}

void ScanRepliesTest::waitForScanWindowToClose()
{
    // The scan button is disabled for as long as the window is open, so its return marks the
    // close. The limit is far above the three seconds the window lasts, to leave room for a
    // backlog of replies.
    QTRY_VERIFY_WITH_TIMEOUT(MainForm(window()).bScanCon->isEnabled(), 30000);
}

void ScanRepliesTest::send(const QByteArray& datagram, const QHostAddress& from, quint16 port)
{
    QUdpSocket* socket = m_sender.get();
    QUdpSocket other;
    // A sender other than the default converter needs a socket bound to that address. It may go
    // out of scope on return, since the datagram has been handed to the system by then.
    if (from != ConverterAddress) {
        QVERIFY(other.bind(from, 0));
        socket = &other;
    }
    // writeDatagram() returns -1 on failure, so a datagram refused by the system fails here and is
    // not mistaken for one the tool dropped. An empty datagram counts as 0 bytes written.
    QCOMPARE(socket->writeDatagram(datagram, ToolAddress, port), qint64(datagram.size()));
}

void ScanRepliesTest::datagramLengths_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("reachesHandler");
    // The two flags separate two kinds of drop: an oversized datagram is held back by the
    // listener, while one of the wrong length gets to the handler and is discarded there.
    QTest::addColumn<bool>("recorded");
    QTest::newRow("empty") << 0 << true << false;
    QTest::newRow("1 byte") << 1 << true << false;
    QTest::newRow("our own request") << 2 << true << false;
    QTest::newRow("24 bytes") << 24 << true << false;
    QTest::newRow("25 bytes") << 25 << true << true;
    // One byte too many is enough for a drop, so the handler asks for exactly 25 bytes and not for
    // a minimum.
    QTest::newRow("26 bytes") << 26 << true << false;
    // With the next row this pins the limit of the scan binding: 5000 bytes still get through,
    // 5001 do not.
    QTest::newRow("5000 bytes") << 5000 << true << false;
    QTest::newRow("5001 bytes") << 5001 << false << false;
    QTest::newRow("9000 bytes") << 9000 << false << false;
}

void ScanRepliesTest::datagramLengths()
{
    QFETCH(int, length);
    QFETCH(bool, reachesHandler);
    QFETCH(bool, recorded);
    startScan();
    QSignalSpy handled(&m_tool->program->toolState().UDPServer(), &DatagramListener::datagramReceived);

    // The last argument allows truncation, so one expression serves both sides of 25: length 24
    // cuts off the last byte of a good reply, length 26 appends one 'x', and length 0 leaves
    // nothing.
    QByteArray datagram
        = length == 2 ? QByteArray("DE") : discoveryReply("NAME", macBytes(1)).leftJustified(length, 'x', true);
    send(datagram);
    // A 25-byte reply after it marks the moment everything before it was handled.
    send(discoveryReply("MARK", macBytes(2)));
    QTRY_VERIFY(converters().lookUpByMac(macText(2)));

    // The marker itself accounts for one in both counts. For 26 bytes that means 2 datagrams heard
    // but 1 row; for 5001 bytes it means 1 and 1.
    QCOMPARE(heardFromConverters(handled), reachesHandler ? 2 : 1);
    QCOMPARE(converters().rowCount(), recorded ? 2 : 1);
}

void ScanRepliesTest::startupBindingTakesLargerDatagrams_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("reachesHandler");
    // The start-up binding has a higher limit than the scan binding, 8192 bytes against 5000, so
    // the two need separate tests.
    QTest::newRow("8192 bytes") << 8192 << true;
    QTest::newRow("8193 bytes") << 8193 << false;
}

void ScanRepliesTest::startupBindingTakesLargerDatagrams()
{
    QFETCH(int, length);
    QFETCH(bool, reachesHandler);
    // The scan button is not pressed here, because that would replace the binding under test.
    m_tool = std::make_unique<ToolFixture>();
    QCOMPARE(m_tool->start(), 0);
    QSignalSpy handled(&m_tool->program->toolState().UDPServer(), &DatagramListener::datagramReceived);

    send(QByteArray(length, 'x'), ConverterAddress, DatagramListener::StartupPort);
    // Replies reach the start-up binding too, and are recorded.
    send(discoveryReply("EARLY", macBytes(3)), ConverterAddress, DatagramListener::StartupPort);
    QTRY_VERIFY(converters().lookUpByMac(macText(3)));
    QCOMPARE(heardFromConverters(handled), reachesHandler ? 2 : 1);
}

void ScanRepliesTest::replyFromTheChosenLocalAddressIsIgnored()
{
    startScan();
    // The sender is the address selected in eHostIP, which is how the tool recognises its own
    // traffic. The content is a well-formed reply, so nothing but the sender can be the reason for
    // the drop.
    send(discoveryReply("SELF", macBytes(1)), ToolAddress);
    send(discoveryReply("OTHER", macBytes(2)));
    QTRY_COMPARE(converters().rowCount(), 1);
    // A count of 1 could also be reached by the wrong reply arriving first. The pause gives a
    // second row time to appear before the count and the MAC are checked.
    QTest::qWait(50);
    QCOMPARE(converters().rowCount(), 1);
    QVERIFY(!converters().lookUpByMac(macText(1)));
}

void ScanRepliesTest::deviceNames_data()
{
    QTest::addColumn<QByteArray>("nameField");
    QTest::addColumn<QString>("stored");
    QTest::newRow("six letters then zeros") << QByteArray("ABCDEF") << "ABCDEF";
    QTest::newRow("six letters then blanks") << QByteArray("ABCDEF         ") << "ABCDEF";
    // The length has to be given, since a QByteArray built from the bare literal would end at the
    // zero byte and the text behind it would not be sent.
    QTest::newRow("zero byte in the middle") << QByteArray("ABC\0DEF", 7) << "ABC";
    QTest::newRow("trailing control characters") << QByteArray("GATE\t\r\n\x01\x1f") << "GATE";
    // The name is read as Latin-1, one character per byte: 0xA9 becomes U+00A9. Read as UTF-8
    // these bytes would be invalid.
    QTest::newRow("bytes 0x80 to 0xFF") << QByteArray("\x80\xA9\xC7\xFF") << QString::fromLatin1("\x80\xA9\xC7\xFF");
    QTest::newRow("quotes") << QByteArray("O'Hara \"x\"") << "O'Hara \"x\"";
    // This text has 15 bytes, as many as the all-blank row, and must come back from the file as
    // plain data.
    QTest::newRow("SQL fragment") << QByteArray("');DROP TABLE c") << "');DROP TABLE c";
    QTest::newRow("all blanks") << QByteArray(15, ' ') << "";
}

void ScanRepliesTest::deviceNames()
{
    QFETCH(QByteArray, nameField);
    QFETCH(QString, stored);
    startScan();
    send(discoveryReply(nameField, macBytes(1)));
    QTRY_COMPARE(converters().rowCount(), 1);
    // The reply is built from a name and a MAC alone, so the stored address comes from the sender
    // of the datagram.
    QCOMPARE(converters().currentValue(ConverterColumn::IPAddressAct).toString(), ConverterAddress.toString());

    // Path first, then stop(), then the query: the checks below are on what the file holds once
    // the tool has ended.
    const QString path = m_tool->registryPath;
    m_tool->stop();
    const QList<QVariantList> rows = queryRows(path,
                                               "select MacAddress, DeviceNameAct, IPAddressAct, DHCPAct, PortAct, "
                                               "MODBUSParAct, MODBUSDisc, Status from converter");
    QCOMPARE(rows.size(), 1);
    const QVariantList& row = rows.first();
    QCOMPARE(row.at(0).toString(), macText(1));
    QCOMPARE(row.at(1).toString(), stored);
    // toString() gives an empty string for NULL as well, so the comparison above cannot tell the
    // two apart. A blank name must be stored as empty text.
    QVERIFY(!row.at(1).isNull());
    QCOMPARE(row.at(2).toString(), ConverterAddress.toString());
    QVERIFY(row.at(3).isNull());
    QVERIFY(row.at(4).isNull());
    QCOMPARE(row.at(5), QVariant(QString()));
    QCOMPARE(row.at(6), QVariant(QString()));
    QVERIFY(row.at(7).isNull()); // left to the table's default
}

void ScanRepliesTest::sameConverterTwiceKeepsOneRow()
{
    startScan();
    send(discoveryReply("FIRST", macBytes(1)));
    QTRY_COMPARE(converters().rowCount(), 1);
    send(discoveryReply("SECOND", macBytes(1)));
    // The row count is 1 before and after the second reply, so the changed name is the sign that
    // it was handled. The MAC identifies the converter and the name is overwritten in place.
    QTRY_COMPARE(converters().currentValue(ConverterColumn::DeviceNameAct).toString(), QStringLiteral("SECOND"));
    QCOMPARE(converters().rowCount(), 1);
}

void ScanRepliesTest::twoConvertersWithOneNameGiveTwoRows()
{
    startScan();
    // Same name, different MAC: the name plays no part in finding an existing row.
    send(discoveryReply("TWIN", macBytes(1)));
    send(discoveryReply("TWIN", macBytes(2)));
    QTRY_COMPARE(converters().rowCount(), 2);
}

void ScanRepliesTest::refusedStoreIsDroppedAndLaterRepliesAreKept()
{
    // The trigger refuses by name, so one reply fails between two good ones. Its RAISE text comes
    // back at the end of the message, with a full stop added.
    startScan("CREATE TRIGGER refuse_bad BEFORE INSERT ON converter WHEN NEW.DeviceNameAct = 'BAD' "
              "BEGIN SELECT RAISE(ABORT, 'refused by the site'); END;");
    send(discoveryReply("GOOD1", macBytes(1)));
    send(discoveryReply("BAD", macBytes(2)));
    send(discoveryReply("GOOD2", macBytes(3)));
    // The three replies leave one socket in this order, so once the third has its row, the refused
    // second one has been dealt with too.
    QTRY_VERIFY(converters().lookUpByMac(macText(3)));
    QVERIFY(converters().lookUpByMac(macText(1)));
    QVERIFY(!converters().lookUpByMac(macText(2)));
    QCOMPARE(converters().rowCount(), 2);
    // The refusal is already known at this point but is held back until the scan window closes.
    QVERIFY(m_tool->messages.isEmpty());
    waitForScanWindowToClose();
    QCOMPARE(m_tool->messageTexts(),
             QStringList{"Could not store 1 discovery reply in the registry: refused by the site."});
}

namespace {

// The trigger acts on inserts, and a reply from an unknown MAC needs one, so no converter can get
// into the table.
const QString RefuseEveryConverter = QStringLiteral("CREATE TRIGGER refuse_all BEFORE INSERT ON converter "
                                                    "BEGIN SELECT RAISE(ABORT, 'refused by the site'); END;");

} // namespace

void ScanRepliesTest::unstoredRepliesAreReportedOnceWhenTheScanWindowCloses_data()
{
    QTest::addColumn<QString>("extraSql");
    QTest::addColumn<QString>("message");
    QTest::newRow("refused by the file") << RefuseEveryConverter
                                         << "Could not store 2 discovery replies in the registry: refused by the site.";
    // The tables are rebuilt complete, with the type of MacAddress as the point of the row. The
    // expected text quotes the MAC of the first reply, while the count covers both.
    QTest::newRow("MAC address column declared INTEGER")
        << "DROP TABLE analyzer; DROP TABLE converter; CREATE TABLE converter (ID INTEGER PRIMARY KEY AUTOINCREMENT, "
           "MacAddress INTEGER, DeviceNameReg TEXT, DeviceNameAct TEXT, IPAddressReg TEXT, IPAddressAct TEXT, "
           "DHCPAct INTEGER, MODBUSParReg TEXT, MODBUSParAct TEXT, PortReg INTEGER, PortAct INTEGER, "
           "MODBUSDisc TEXT, Status TEXT); CREATE TABLE analyzer (ID INTEGER PRIMARY KEY, ConverterID INTEGER, "
           "AnalyzerName TEXT, MODBUSNo INTEGER, CTRFReg TEXT, CTRFAct TEXT, Description TEXT);"
        << "Could not store 2 discovery replies in the registry: "
           "'00-1A-2B-00-00-01' is not a valid integer value for column MacAddress.";
    // The tool must still start without a message on this table, as startScan() checks. The
    // missing column is not noticed until a reply has to be stored.
    QTest::newRow("no MAC address column") << "ALTER TABLE converter DROP COLUMN MacAddress;"
                                           << "Could not store 2 discovery replies in the registry: "
                                              "ConverterView: the converter table has no column MacAddress.";
}

// A registry that refuses every reply must not make the scan look as if nothing
// answered: no box per datagram, one box with the count when the scan window closes.
void ScanRepliesTest::unstoredRepliesAreReportedOnceWhenTheScanWindowCloses()
{
    QFETCH(QString, extraSql);
    QFETCH(QString, message);
    startScan(extraSql);
    QSignalSpy handled(&m_tool->program->toolState().UDPServer(), &DatagramListener::datagramReceived);
    send(discoveryReply("FIRST", macBytes(1)));
    send(discoveryReply("SECOND", macBytes(2)));
    // No row will appear that could be waited for, so the listener's signal tells when both
    // replies have been taken.
    QTRY_COMPARE(heardFromConverters(handled), 2);
    QVERIFY(m_tool->messages.isEmpty());

    waitForScanWindowToClose();
    QCOMPARE(m_tool->messageTexts(), QStringList{message});
    // The messages alone would not show that nothing was kept. A count of 0 proves that neither
    // reply left a partial row in the view.
    QCOMPARE(converters().rowCount(), 0);

    // Told once: the next scan window, with nothing refused, closes without a word.
    QTest::mouseClick(MainForm(window()).bScanCon, Qt::LeftButton);
    waitForScanWindowToClose();
    QCOMPARE(m_tool->messageTexts(), QStringList{message});
}

void ScanRepliesTest::repliesUnstoredBeforeAScanAreReportedWhenScanIsPressed()
{
    m_tool = std::make_unique<ToolFixture>(ToolFixture::Registry::Fresh, RefuseEveryConverter);
    QCOMPARE(m_tool->start(), 0);
    QSignalSpy handled(&m_tool->program->toolState().UDPServer(), &DatagramListener::datagramReceived);
    // No scan has been started, so the reply goes to the start-up binding. The refusal then has no
    // closing window that could report it.
    send(discoveryReply("EARLY", macBytes(1)), ConverterAddress, DatagramListener::StartupPort);
    QTRY_COMPARE(heardFromConverters(handled), 1);
    QVERIFY(m_tool->messages.isEmpty());

    MainForm(window()).eHostIP->setEditText(ToolAddress.toString());
    QTest::mouseClick(MainForm(window()).bScanCon, Qt::LeftButton);
    const QStringList told{"Could not store 1 discovery reply in the registry: refused by the site."};
    // mouseClick() delivers the press synchronously, so this finds the message at the press itself
    // and not at the end of the scan window.
    QCOMPARE(m_tool->messageTexts(), told);
    waitForScanWindowToClose();
    // An unchanged list shows that reporting at the press also cleared the count. Otherwise the
    // closing window would tell of the same reply again.
    QCOMPARE(m_tool->messageTexts(), told);
}

void ScanRepliesTest::lateReplyIsStoredAndLeavesMacOrder()
{
    startScan();
    QTRY_VERIFY_WITH_TIMEOUT(MainForm(window()).bScanCon->isEnabled(), 15000);
    // Closing the window puts the view in ID order. That is the starting point the late reply has
    // to change.
    QCOMPARE(converters().orderColumn(), std::optional(ConverterColumn::ID));
    // The listener stays bound after the window closes, so this reply is still received and
    // stored.
    send(discoveryReply("LATE", macBytes(1)));
    QTRY_COMPARE(converters().rowCount(), 1);
    QCOMPARE(converters().orderColumn(), std::optional(ConverterColumn::MacAddress));
}

void ScanRepliesTest::foundAgainAfterConfigurationReadKeepsStatus()
{
    startScan();
    send(discoveryReply("DEV", macBytes(1)));
    QTRY_COMPARE(converters().rowCount(), 1);
    // Stands in for a configuration read by writing its values straight into the current row,
    // which is the sole converter found so far.
    converters().editAndStore({{ConverterColumn::DHCPAct, qint64(1)},
                               {ConverterColumn::PortAct, qint64(502)},
                               {ConverterColumn::MODBUSParAct, QStringLiteral("9.600,8,N,1")},
                               {ConverterColumn::Status, QStringLiteral("Connected")}});
    send(discoveryReply("DEV", macBytes(1)));
    // Name and MAC are the same as before, so a value that the reply clears has to serve as the
    // signal: DHCPAct goes from 1 to NULL. PortAct and MODBUSParAct are cleared with it, while
    // Status survives.
    QTRY_VERIFY(converters().currentValue(ConverterColumn::DHCPAct).isNull());
    QVERIFY(converters().currentValue(ConverterColumn::PortAct).isNull());
    QCOMPARE(converters().currentValue(ConverterColumn::MODBUSParAct).toString(), QString());
    QCOMPARE(converters().currentValue(ConverterColumn::Status).toString(), QStringLiteral("Connected"));
}

void ScanRepliesTest::burstOfRepliesIsTakenWithoutLoss()
{
    constexpr int Replies = 10000;
    constexpr int Converters = 1000;
    startScan();
    QSignalSpy handled(&m_tool->program->toolState().UDPServer(), &DatagramListener::datagramReceived);

    QElapsedTimer sending;
    sending.start();
    // The index wraps at Converters, so reply 1000 carries MAC 0 again and each of the 1000
    // converters answers ten times. Handling must reach 10000 while the table stops at 1000 rows.
    for (int i = 0; i < Replies; ++i)
        send(discoveryReply("FLOOD" + QByteArray::number(i % Converters), macBytes(i % Converters)));
    const qint64 sendMs = sending.elapsed();

    QElapsedTimer handling;
    handling.start();
    QTRY_COMPARE_WITH_TIMEOUT(heardFromConverters(handled), Replies, 60000);
    // At least 1, because the value is the divisor of the rate printed below. With 2000 ms the
    // rate is 10000 * 1000 / 2000 = 5000 replies/s.
    const qint64 handleMs = qMax<qint64>(1, handling.elapsed());
    QCOMPARE(converters().rowCount(), Converters);
    qInfo("burst of %d replies sent in %lld ms, all handled %lld ms later (%lld replies/s)", Replies, sendMs, handleMs,
          Replies * 1000 / handleMs);
}

// A flood of 100,000 replies under distinct MACs, sent as fast as loopback takes them:
// the window keeps painting, and every reply either ends as a row or is counted in the
// one message that tells how many the system dropped.
void ScanRepliesTest::floodOfNewConvertersIsAllTakenOrToldOnce()
{
    constexpr int Replies = 100000;
    startScan();
    PaintCounter paints(MainForm(window()).DBGrid3->viewport());
    int sent = 0;
    // Writes to the socket directly instead of using send(), which would fail the test on a
    // refused write. Here a failed write is left out of the number the tool has to account for.
    for (int i = 0; i < Replies; ++i)
        sent += m_sender->writeDatagram(discoveryReply("FLOOD", macBytes(i)), ToolAddress, DiscoveryPort) > 0 ? 1 : 0;
    QVERIFY(sent > 0);
    // Paints up to this point may belong to the opening of the scan, so they are subtracted from
    // the final check.
    const int paintsAfterSending = paints.count;
    waitForScanWindowToClose();
    // Adds up the numbers in the messages: a text that begins "Could not take 250 discovery
    // replies" contributes 250, and other messages contribute nothing.
    const auto notTaken = [this] {
        int count = 0;
        for (const QString& text : m_tool->messageTexts()) {
            static const QRegularExpression told(QStringLiteral("^Could not take (\\d+) discovery replies"));
            if (const auto match = told.match(text); match.hasMatch())
                count += match.captured(1).toInt();
        }
        return count;
    };
    // Rows and reported losses must add up to what was sent: of 100000 replies, 99400 rows leave
    // 600 to be told. The sum is polled, since a backlog may still be worked off after the window
    // has closed.
    QTRY_COMPARE_WITH_TIMEOUT(converters().rowCount() + notTaken(), sent, 300000);
    QVERIFY(m_tool->messageTexts().size() <= 1);
    QVERIFY(paints.count > paintsAfterSending);
    qInfo("flood: %d replies sent, %d rows, %d told as not taken", sent, converters().rowCount(), notTaken());
}

// A first scan of a large site: the window keeps painting while the replies are
// taken, and every new converter ends as one row, in the view and in the file.
void ScanRepliesTest::burstOfNewConvertersEndsAsThatManyRowsWhileTheWindowPaints()
{
    constexpr int Replies = 10000;
    m_tool = std::make_unique<ToolFixture>();
    QCOMPARE(m_tool->start(), 0);
    // A window that is not exposed gets no paint events, and the paint check below would fail for
    // that reason alone.
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    PaintCounter paints(MainForm(window()).DBGrid3->viewport());
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(1);
    // The paints and ticks seen when the first and when the latest reply was handled.
    std::optional<std::pair<int, int>> atFirst;
    std::pair<int, int> atLatest;
    // The ticker is the context object, so the connection ends with this function. The lambda
    // holds references to locals, which must not be used when cleanup() takes the tool down.
    connect(&m_tool->program->toolState().UDPServer(), &DatagramListener::datagramReceived, &ticker, [&] {
        atLatest = {paints.count, ticks};
        if (!atFirst)
            atFirst = atLatest;
    });

    for (int i = 0; i < Replies; ++i)
        send(discoveryReply("SITE" + QByteArray::number(i), macBytes(i)), ConverterAddress,
             DatagramListener::StartupPort);
    QTRY_COMPARE_WITH_TIMEOUT(converters().rowCount(), Replies, 120000);
    QVERIFY(atFirst);
    // A burst handled in one go would leave both snapshots equal. With {3, 40} at the first reply
    // and {9, 600} at the latest, 6 paints and 560 ticks fell in between.
    QVERIFY2(atLatest.first - atFirst->first >= 2, "the grid did not paint while the burst was taken");
    QVERIFY2(atLatest.second - atFirst->second >= 2, "the event loop did not run while the burst was taken");

    // The grid shows the view's current row, the last converter added, selected and in sight.
    QTableView* grid = MainForm(window()).DBGrid3;
    QCOMPARE(converters().currentValue(ConverterColumn::MacAddress).toString(), macText(Replies - 1));
    const QModelIndexList selected = grid->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().row(), converters().currentRow());
    // The position in the viewport is polled because scrolling may follow later than the
    // selection. The centre is tested, so a row cut off at the edge still passes.
    QTRY_VERIFY(grid->viewport()->rect().contains(grid->visualRect(selected.first()).center()));

    const QStringList shown = macTexts(converters());
    // A set drops duplicates, so its size equals the number of replies only if no MAC was stored
    // twice.
    QCOMPARE(QSet<QString>(shown.begin(), shown.end()).size(), Replies);
    const QString path = m_tool->registryPath;
    m_tool->stop();
    QCOMPARE(macTexts(path), shown);
}

void ScanRepliesTest::refusedReplyInsideASliceIsLostAlone_data()
{
    QTest::addColumn<QString>("refusal");
    // ABORT undoes the refused statement and leaves the transaction open, so the replies stored
    // before it in the same slice stay in place.
    QTest::newRow("the statement aborted") << "ABORT";
    // The engine throws away the transaction of the whole slice, with the replies
    // stored before the refused one.
    QTest::newRow("the transaction rolled back") << "ROLLBACK";
}

void ScanRepliesTest::refusedReplyInsideASliceIsLostAlone()
{
    QFETCH(QString, refusal);
    constexpr int Replies = 400;
    // The refused reply sits in the middle, so there are good ones on both sides that could be
    // lost along with it.
    constexpr int Refused = 200;
    // The kind of refusal is set into the trigger text, so both rows run the same test and differ
    // in how much the engine undoes.
    startScan(QStringLiteral("CREATE TRIGGER refuse_bad BEFORE INSERT ON converter WHEN NEW.DeviceNameAct = 'BAD' "
                             "BEGIN SELECT RAISE(%1, 'refused by the site'); END;")
                  .arg(refusal));
    QSignalSpy handled(&m_tool->program->toolState().UDPServer(), &DatagramListener::datagramReceived);
    for (int i = 0; i < Replies; ++i)
        send(discoveryReply(i == Refused ? QByteArray("BAD") : "GOOD" + QByteArray::number(i), macBytes(i)));
    QTRY_COMPARE(heardFromConverters(handled), Replies);

    // 400 sent and one refused leaves 399. After a ROLLBACK this holds only if the other replies
    // of the slice are stored again.
    QCOMPARE(converters().rowCount(), Replies - 1);
    QVERIFY(!converters().lookUpByMac(macText(Refused)));
    waitForScanWindowToClose();
    QCOMPARE(m_tool->messageTexts(),
             QStringList{"Could not store 1 discovery reply in the registry: refused by the site."});
    const QStringList shown = macTexts(converters());
    const QString path = m_tool->registryPath;
    m_tool->stop();
    // The view could still show rows that the engine has thrown away. Comparing it with the file
    // after stop() proves that they were committed.
    QCOMPARE(macTexts(path), shown);
}

// The test needs widgets, and QTEST_MAIN creates the QApplication for them before the tests run.
QTEST_MAIN(ScanRepliesTest)
#include "ScanRepliesTest.moc"
