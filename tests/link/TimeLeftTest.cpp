// The estimate of the time left (LaneTimeLeft), fed the lanes' events with a clock of the
// test's own: whole runs on mixed sites played out on lanes as ostrik-scan and the window
// run them, the estimate checked against the time that was really left.

#include "TimeLeft.h"

#include <QRandomGenerator>
#include <QTest>

#include <deque>
#include <vector>

using namespace ostrik;

namespace {

using Kind = LaneTimeLeft::Kind;

// One converter: its configuration read (none: -1) and the time each number of its search
// takes, in milliseconds (none: a refused line that ends at once).
struct Converter
{
    qint64 readMs = -1;
    QList<qint64> stepMs;
    qint64 endsAtOnceMs = 5; // a search with no number to ask gives its lane back this soon
};

Converter refused(qint64 readMs = -1)
{
    return {readMs, {}, 5};
}

// A gateway that answers absent numbers at once (an exception): every number fast.
Converter fastGateway(int numbers, qint64 readMs = -1)
{
    return {readMs, QList<qint64>(numbers, 12), 5};
}

// A line whose absent numbers stay silent for the whole wait; two analyzers answer.
Converter silentNumbers(int numbers, qint64 waitMs = 250, qint64 readMs = -1)
{
    QList<qint64> steps(numbers, waitMs);
    steps[0] = 40;
    steps[1] = 40;
    return {readMs, steps, 5};
}

struct Sample
{
    qint64 atMs = 0;
    std::optional<qint64> leftMs;
};

struct Played
{
    QList<Sample> samples;
    qint64 endMs = 0;
    qint64 firstAskedMs = -1; // when the first search began
};

// Plays the site on `lanes` lanes in steps of 10 ms, each lane taking the next piece as
// soon as its own has ended: with reads, a converter's search follows its read on the same
// lane, and a lane that comes free takes a search that waits before a read. Every piece
// is known from the start. The estimate is looked at every 250 ms.
Played play(const QList<Converter>& site, int lanes)
{
    const bool reads = site.first().readMs >= 0;
    LaneTimeLeft estimate(lanes, reads);
    for (qsizetype i = 0; i < site.size(); ++i)
        estimate.add(reads ? Kind::Read : Kind::Search);

    struct Lane
    {
        int converter = -1;
        Kind kind = Kind::Read;
        qint64 beganMs = 0;
        int step = 0;
        qint64 stepBeganMs = 0;
    };
    std::vector<Lane> onLane(static_cast<std::size_t>(lanes));
    std::deque<int> readsWaiting;
    std::deque<int> searchesWaiting;
    for (int i = 0; i < int(site.size()); ++i)
        (reads ? readsWaiting : searchesWaiting).push_back(i);

    Played played;
    const auto beginSearch = [&](Lane& lane, int converter, qint64 now) {
        lane = {converter, Kind::Search, now, 0, now};
        estimate.begin(Kind::Search, converter, now, int(std::max<qsizetype>(site[converter].stepMs.size(), 1)));
        if (played.firstAskedMs < 0)
            played.firstAskedMs = now;
    };
    for (qint64 now = 0;; now += 10) {
        for (Lane& lane : onLane) {
            if (lane.converter < 0)
                continue;
            const Converter& converter = site[lane.converter];
            if (lane.kind == Kind::Read) {
                if (now - lane.beganMs < converter.readMs)
                    continue;
                estimate.end(Kind::Read, lane.converter, now);
                estimate.add(Kind::Search);
                beginSearch(lane, lane.converter, now);
                continue;
            }
            if (converter.stepMs.isEmpty()) {
                if (now - lane.beganMs >= converter.endsAtOnceMs) {
                    estimate.end(Kind::Search, lane.converter, now);
                    lane.converter = -1;
                }
                continue;
            }
            while (lane.step < converter.stepMs.size() && now - lane.stepBeganMs >= converter.stepMs[lane.step]) {
                lane.stepBeganMs += converter.stepMs[lane.step];
                ++lane.step;
                estimate.settled(lane.converter, lane.step, now);
            }
            if (lane.step == converter.stepMs.size()) {
                estimate.end(Kind::Search, lane.converter, now);
                lane.converter = -1;
            }
        }
        for (Lane& lane : onLane) {
            if (lane.converter >= 0)
                continue;
            if (!searchesWaiting.empty()) {
                beginSearch(lane, searchesWaiting.front(), now);
                searchesWaiting.pop_front();
            } else if (!readsWaiting.empty()) {
                lane = {readsWaiting.front(), Kind::Read, now, 0, now};
                estimate.begin(Kind::Read, readsWaiting.front(), now);
                readsWaiting.pop_front();
            }
        }
        const bool busy
            = std::any_of(onLane.cbegin(), onLane.cend(), [](const Lane& lane) { return lane.converter >= 0; });
        if (!busy && readsWaiting.empty() && searchesWaiting.empty()) {
            played.endMs = now;
            return played;
        }
        if (now % 250 == 0)
            played.samples.append({now, estimate.millisecondsLeft(now)});
    }
}

QList<Converter> shuffled(QList<Converter> site, quint32 seed)
{
    QRandomGenerator random(seed);
    for (qsizetype i = site.size() - 1; i > 0; --i)
        site.swapItemsAt(i, random.bounded(int(i + 1)));
    return site;
}

} // namespace

class TimeLeftTest : public QObject
{
    Q_OBJECT

private slots:
    void withinHalfAndTwiceOfWhatIsLeft_data();
    void withinHalfAndTwiceOfWhatIsLeft();
    void nothingWhereItCannotKnow();
    void linesThatEndedAtOnceDoNotMakeASlowOneOverdue();
    void readsCountTheLanesThatRun();
    void itRisesAsWorkIsLearnedAndFallsAsItIsDone();
};

void TimeLeftTest::withinHalfAndTwiceOfWhatIsLeft_data()
{
    QTest::addColumn<QList<Converter>>("site");
    QTest::addColumn<int>("lanes");

    // The window's Find Analyzers: the refused lines first, then gateways and silent lines.
    QList<Converter> refusedFirst;
    for (int i = 0; i < 10; ++i)
        refusedFirst.append(refused());
    for (int i = 0; i < 15; ++i)
        refusedFirst += {fastGateway(60), silentNumbers(60)};
    QTest::newRow("refused first, then fast gateways and silent numbers, 8 lanes") << refusedFirst << 8;

    QList<Converter> mixed;
    for (int i = 0; i < 20; ++i)
        mixed += {refused(), fastGateway(247), silentNumbers(40, 300)};
    QTest::newRow("a mixed site in no order, 16 lanes") << shuffled(mixed, 31) << 16;
    QTest::newRow("a mixed site in no order, 4 lanes") << shuffled(mixed, 7) << 4;

    // ostrik-scan --analyzers: each read, then its search on the same lane, the reads
    // waiting for the lanes the searches hold.
    QList<Converter> program;
    for (int i = 0; i < 12; ++i)
        program += {refused(300), fastGateway(100, 600), silentNumbers(30, 250, 900)};
    QTest::newRow("reads and searches sharing two lanes") << shuffled(program, 5) << 2;
    QTest::newRow("reads and searches sharing 64 lanes, more lanes than converters") << program << 64;
}

// Once the first converter has been asked for 2 s, the estimate is there and within half
// to twice the time really left (looked at while a second or more is left: the window and
// the terminal show whole seconds).
void TimeLeftTest::withinHalfAndTwiceOfWhatIsLeft()
{
    QFETCH(QList<Converter>, site);
    QFETCH(int, lanes);

    const Played played = play(site, lanes);
    QVERIFY(played.firstAskedMs >= 0);
    int looked = 0;
    for (const Sample& sample : played.samples) {
        const qint64 trulyLeft = played.endMs - sample.atMs;
        if (sample.atMs < played.firstAskedMs + 2000 || trulyLeft < 1000)
            continue;
        ++looked;
        QVERIFY2(sample.leftMs.has_value(), qPrintable(QStringLiteral("none at %1 ms").arg(sample.atMs)));
        const double ratio = double(*sample.leftMs) / double(trulyLeft);
        QVERIFY2(ratio >= 0.5 && ratio <= 2.0,
                 qPrintable(QStringLiteral("%1 ms shown at %2 ms, %3 ms truly left")
                                .arg(*sample.leftMs)
                                .arg(sample.atMs)
                                .arg(trulyLeft)));
    }
    QVERIFY(looked > 0);
}

void TimeLeftTest::nothingWhereItCannotKnow()
{
    // Nothing has run yet.
    LaneTimeLeft searches(4);
    for (int i = 0; i < 5; ++i)
        searches.add(Kind::Search);
    QVERIFY(!searches.millisecondsLeft(0));
    // A search under way that has settled no number, and none ended: its line tells nothing.
    searches.begin(Kind::Search, 1, 0, 60);
    QVERIFY(!searches.millisecondsLeft(3000));
    // Once it has, the waiting ones take as long as it will.
    searches.settled(1, 10, 2500);
    QVERIFY(searches.millisecondsLeft(3000).has_value());

    // A read under way longer than every read that ended: not "about 1 s" but nothing.
    LaneTimeLeft reads(2);
    for (int i = 0; i < 3; ++i)
        reads.add(Kind::Read);
    reads.begin(Kind::Read, 0, 0);
    reads.begin(Kind::Read, 1, 500);
    QVERIFY(!reads.millisecondsLeft(600));
    reads.end(Kind::Read, 0, 1000);
    reads.begin(Kind::Read, 2, 1000);
    QVERIFY(reads.millisecondsLeft(1200).has_value());
    QVERIFY(!reads.millisecondsLeft(5000)); // read 1 has run 5 s, longer than any ended

    // Reads ended, but a search that follows them has nothing to go by yet.
    LaneTimeLeft program(2, true);
    program.add(Kind::Read);
    program.begin(Kind::Read, 0, 0);
    program.end(Kind::Read, 0, 400);
    QVERIFY(!program.millisecondsLeft(400));

    // A stop: nothing waits any more, what runs is what is left.
    LaneTimeLeft stopped(1);
    stopped.add(Kind::Search);
    stopped.add(Kind::Search);
    stopped.begin(Kind::Search, 1, 0, 10);
    stopped.settled(1, 5, 1000);
    stopped.dropWaiting();
    QCOMPARE(stopped.millisecondsLeft(1000), std::optional<qint64>(1000));
    stopped.end(Kind::Search, 1, 1100);
    QCOMPARE(stopped.millisecondsLeft(1100), std::optional<qint64>(0));
}

// Ten lines refused at once, two silent lines 10 s into 60 numbers of 250 ms: what is left
// is theirs, 5 s, not "overdue".
void TimeLeftTest::linesThatEndedAtOnceDoNotMakeASlowOneOverdue()
{
    LaneTimeLeft estimate(8);
    for (int i = 0; i < 12; ++i)
        estimate.add(Kind::Search);
    for (int i = 0; i < 10; ++i) {
        estimate.begin(Kind::Search, i, 0, 60);
        estimate.end(Kind::Search, i, 5);
    }
    estimate.begin(Kind::Search, 10, 5, 60);
    estimate.begin(Kind::Search, 11, 5, 60);
    estimate.settled(10, 40, 10005);
    estimate.settled(11, 40, 10005);
    const std::optional<qint64> left = estimate.millisecondsLeft(10005);
    QVERIFY(left.has_value());
    QCOMPARE(*left, qint64(5000));
}

// Reads of 10 s: the last 3 of 100 running for 8 s have 2 s left, not a round of 10; two
// lanes 5 s into their reads with 4 waiting have 25 s.
void TimeLeftTest::readsCountTheLanesThatRun()
{
    LaneTimeLeft nearTheEnd(64);
    for (int i = 0; i < 100; ++i)
        nearTheEnd.add(Kind::Read);
    for (int i = 0; i < 97; ++i) {
        nearTheEnd.begin(Kind::Read, i, 0);
        nearTheEnd.end(Kind::Read, i, 10000);
    }
    for (int i = 97; i < 100; ++i)
        nearTheEnd.begin(Kind::Read, i, 10000);
    QCOMPARE(nearTheEnd.millisecondsLeft(18000), std::optional<qint64>(2000));

    LaneTimeLeft waiting(2);
    for (int i = 0; i < 10; ++i)
        waiting.add(Kind::Read);
    for (int i = 0; i < 4; ++i) {
        waiting.begin(Kind::Read, i, 0);
        waiting.end(Kind::Read, i, 10000);
    }
    waiting.begin(Kind::Read, 4, 10000);
    waiting.begin(Kind::Read, 5, 10000);
    QCOMPARE(waiting.millisecondsLeft(15000), std::optional<qint64>(25000));
}

// Converters found later add work: the estimate rises with it, then falls as it is done.
void TimeLeftTest::itRisesAsWorkIsLearnedAndFallsAsItIsDone()
{
    LaneTimeLeft estimate(1);
    estimate.add(Kind::Search);
    estimate.begin(Kind::Search, 1, 0, 10);
    estimate.settled(1, 2, 2000);
    const qint64 before = *estimate.millisecondsLeft(2000);
    QCOMPARE(before, qint64(8000));
    estimate.add(Kind::Search);
    const qint64 learned = *estimate.millisecondsLeft(2000);
    QCOMPARE(learned, qint64(18000));
    estimate.settled(1, 6, 6000);
    QCOMPARE(*estimate.millisecondsLeft(6000), qint64(14000));
}

QTEST_APPLESS_MAIN(TimeLeftTest)
#include "TimeLeftTest.moc"
