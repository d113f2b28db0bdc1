// How the datagram listener hands a burst over: in slices, with the event loop
// running between them, in the order the datagrams came, the ones received before a
// re-bind first. Datagrams on loopback, in a network namespace of the test's own.

#include "DatagramListener.h"
#include "OwnNamespace.h"

#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

using namespace ostrik;
using namespace ostrik::testing;
using namespace std::chrono_literals;

namespace {

const QHostAddress Loopback(QStringLiteral("127.0.0.1"));
constexpr quint16 FirstPort = 30161;
constexpr quint16 ScanPort = 30303;

QByteArray numbered(int n)
{
    return QByteArray::number(n).rightJustified(25, '0');
}

// What the listener handed over, slice by slice, and how often the event loop came
// round meanwhile (a timer that fires on every turn).
class Recorder : public QObject
{
public:
    explicit Recorder(DatagramListener& listener)
    {
        listener.setSliceScope([this](const std::function<void()>& handOver, std::function<void()> sliceEnded) {
            slices.append(QList<int>());
            turnsAtSlice.append(turns);
            handOver();
            if (endsLater)
                pendingEnd = std::move(sliceEnded);
            else
                sliceEnded();
        });
        connect(&listener, &DatagramListener::datagramReceived, this,
                [this](const QString&, const QByteArray& datagram) {
                    received.append(datagram.toInt());
                    slices.last().append(received.last());
                    if (workPerDatagram > 0)
                        QThread::msleep(workPerDatagram);
                });
        connect(&m_everyTurn, &QTimer::timeout, this, [this] { ++turns; });
        m_everyTurn.start(0);
    }

    QList<int> received;
    QList<QList<int>> slices; // the datagrams of each slice
    QList<int> turnsAtSlice;  // the turns of the event loop when each slice began
    int turns = 0;
    unsigned long workPerDatagram = 0; // ms
    bool endsLater = false;            // each slice's end is left for the test to call
    std::function<void()> pendingEnd;

private:
    QTimer m_everyTurn;
};

QList<int> upTo(int count, int from = 0)
{
    QList<int> numbers;
    for (int n = from; n < from + count; ++n)
        numbers.append(n);
    return numbers;
}

bool eventLoopRanBetweenSlices(const Recorder& recorder)
{
    for (int slice = 1; slice < recorder.turnsAtSlice.size(); ++slice) {
        if (recorder.turnsAtSlice[slice] <= recorder.turnsAtSlice[slice - 1])
            return false;
    }
    return true;
}

// Whether the event loop came round that many more times (each time free to hand over).
bool loopCameRound(const Recorder& recorder, int times)
{
    const int until = recorder.turns + times;
    return QTest::qWaitFor([&] { return recorder.turns > until; });
}

} // namespace

class DatagramListenerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void slicesKeepTheArrivalOrder();
    void longBurstIsHandedOverInSlices();
    void nextSliceWaitsForTheEndOfTheLast();
    void pausedHandsNothingOverUntilResumed();
    void datagramsReceivedBeforeARebindComeFirst();
    void datagramsTheSystemDroppedAreCounted();

private:
    void send(int from, int count, quint16 port);
    void sendABurstThatIsHeldUp(const Recorder& recorder);

    std::unique_ptr<QUdpSocket> m_sender;
};

void DatagramListenerTest::initTestCase()
{
    QVERIFY2(bringLoopbackUp(), "must run in a network namespace of its own (unshare -n)");
}

void DatagramListenerTest::init()
{
    m_sender = std::make_unique<QUdpSocket>();
    QVERIFY(m_sender->bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
}

void DatagramListenerTest::cleanup()
{
    m_sender.reset();
}

void DatagramListenerTest::send(int from, int count, quint16 port)
{
    for (int n = from; n < from + count; ++n)
        QCOMPARE(m_sender->writeDatagram(numbered(n), Loopback, port), qint64(25));
}

// Three datagrams, of which the listener hands the first over and is then held up, and two
// more once the event loop has come round: it comes round again with all of them in the
// listener's queue.
void DatagramListenerTest::sendABurstThatIsHeldUp(const Recorder& recorder)
{
    send(0, 3, FirstPort);
    QTRY_COMPARE(recorder.received.size(), 1);
    QVERIFY(loopCameRound(recorder, 20));
    send(3, 2, FirstPort);
    QTRY_VERIFY(m_sender->bytesToWrite() == 0);
    QVERIFY(loopCameRound(recorder, 20));
}

void DatagramListenerTest::slicesKeepTheArrivalOrder()
{
    DatagramListener listener;
    listener.openStartup(FirstPort);
    listener.setSliceBudget(0ms); // one datagram a slice
    Recorder recorder(listener);

    send(0, 300, FirstPort);
    QTRY_COMPARE(recorder.received.size(), 300);
    QCOMPARE(recorder.received, upTo(300));
    QCOMPARE(recorder.slices.size(), 300);
    QVERIFY(eventLoopRanBetweenSlices(recorder));
}

void DatagramListenerTest::longBurstIsHandedOverInSlices()
{
    DatagramListener listener;
    listener.openStartup(FirstPort);
    Recorder recorder(listener);
    recorder.workPerDatagram = 1;

    // At least 1 ms of work each: a slice takes no more than the budget's worth and one.
    send(0, 200, FirstPort);
    QTRY_COMPARE(recorder.received.size(), 200);
    QCOMPARE(recorder.received, upTo(200));
    const int mostPerSlice = int(DatagramListener::SliceBudget.count()) + 1;
    for (const QList<int>& slice : std::as_const(recorder.slices))
        QVERIFY2(slice.size() <= mostPerSlice, qPrintable(QString::number(slice.size())));
    QVERIFY(recorder.slices.size() >= 200 / mostPerSlice);
    QVERIFY(eventLoopRanBetweenSlices(recorder));
}

// A slice whose end comes later, from the event loop (a commit beside it): the event
// loop runs meanwhile, and the next slice, with the datagrams that came since, waits
// for that end; a closing hands over what it held after it too.
void DatagramListenerTest::nextSliceWaitsForTheEndOfTheLast()
{
    DatagramListener listener;
    listener.openStartup(FirstPort);
    listener.setSliceBudget(0ms); // one datagram a slice
    Recorder recorder(listener);
    recorder.endsLater = true;

    sendABurstThatIsHeldUp(recorder);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(recorder.slices.size(), 1);

    for (int slice = 2; slice <= 4; ++slice) {
        std::exchange(recorder.pendingEnd, nullptr)();
        QTRY_COMPARE(recorder.slices.size(), slice);
    }
    bool handedOver = false;
    listener.closeThenHandOver([&] { handedOver = true; });
    QTRY_VERIFY(recorder.turns > recorder.turnsAtSlice.last() + 20);
    QCOMPARE(recorder.slices.size(), 4);
    QVERIFY(!handedOver);
    std::exchange(recorder.pendingEnd, nullptr)();
    QTRY_COMPARE(recorder.slices.size(), 5);
    QVERIFY(!handedOver);
    std::exchange(recorder.pendingEnd, nullptr)();
    QTRY_VERIFY(handedOver);
    QCOMPARE(recorder.received, upTo(5));
    QVERIFY(eventLoopRanBetweenSlices(recorder));
}

// Paused in the middle of a burst (as work beside the event loop begins): the rest of
// the burst, and what comes after it, wait until the listener is resumed, then come in
// their order, the event loop turning meanwhile.
void DatagramListenerTest::pausedHandsNothingOverUntilResumed()
{
    DatagramListener listener;
    listener.openStartup(FirstPort);
    listener.setSliceBudget(0ms); // one datagram a slice
    Recorder recorder(listener);
    connect(&listener, &DatagramListener::datagramReceived, &listener, [&listener, &recorder] {
        if (recorder.received.size() == 1)
            listener.pause();
    });

    sendABurstThatIsHeldUp(recorder);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(recorder.received, upTo(1));

    listener.resume();
    QTRY_COMPARE(recorder.received.size(), 5);
    QCOMPARE(recorder.received, upTo(5));
    QVERIFY(eventLoopRanBetweenSlices(recorder));
}

// A burst larger than the receive queue, while the listener does not read: what the
// system dropped is counted, so that a caller can tell that replies are missing. Every
// datagram sent is either handed over or counted, none twice.
void DatagramListenerTest::datagramsTheSystemDroppedAreCounted()
{
    DatagramListener listener;
    listener.openStartup(FirstPort);
    Recorder recorder(listener);
    QCOMPARE(listener.droppedBySystem(), quint64(0));

    // Far beyond what the queue holds: no event loop runs meanwhile.
    constexpr int Burst = 120000;
    int sent = 0;
    for (int n = 0; n < Burst; ++n) {
        if (m_sender->writeDatagram(numbered(n), Loopback, FirstPort) == 25)
            ++sent;
    }
    QTRY_COMPARE_WITH_TIMEOUT(quint64(recorder.received.size()) + listener.droppedBySystem(), quint64(sent), 20000);
    QVERIFY(listener.droppedBySystem() > 0);
    // The count survives the sockets' closing.
    const quint64 dropped = listener.droppedBySystem();
    listener.close();
    QCOMPARE(listener.droppedBySystem(), dropped);
}

void DatagramListenerTest::datagramsReceivedBeforeARebindComeFirst()
{
    DatagramListener listener;
    listener.openStartup(FirstPort);
    Recorder recorder(listener);

    // Received by the first binding before the re-bind, handed over after it.
    send(0, 500, FirstPort);
    QTRY_VERIFY(m_sender->bytesToWrite() == 0);
    QThread::msleep(50); // the kernel has queued them; the event loop has not run
    listener.rebindForScan(Loopback.toString(), ScanPort);
    QCOMPARE(listener.socketCount(), 1);
    QVERIFY(recorder.received.isEmpty());
    send(500, 500, ScanPort);

    QTRY_COMPARE(recorder.received.size(), 1000);
    QCOMPARE(recorder.received, upTo(1000));
}

QTEST_GUILESS_MAIN(DatagramListenerTest)
#include "DatagramListenerTest.moc"
