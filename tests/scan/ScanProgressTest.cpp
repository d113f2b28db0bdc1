// The progress lines of ostrik-scan and their estimate of the time left.

#include "ScanProgress.h"

#include <QTest>

using namespace ostrik::scan;
using namespace std::chrono_literals;

class ScanProgressTest : public QObject
{
    Q_OBJECT

private slots:
    void discovery_data();
    void discovery();
    void configuration_data();
    void configuration();
    void durations_data();
    void durations();
    void statusLineOverwritesTheLastOne();
};

void ScanProgressTest::discovery_data()
{
    QTest::addColumn<int>("found");
    QTest::addColumn<quint64>("sent");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<QString>("text");

    QTest::newRow("none yet") << 0 << quint64(0) << quint64(0) << "0 converters found";
    QTest::newRow("one") << 1 << quint64(0) << quint64(0) << "1 converter found";
    QTest::newRow("several") << 12 << quint64(0) << quint64(0) << "12 converters found";
    QTest::newRow("during a sweep") << 3 << quint64(1200) << quint64(65534)
                                    << "3 converters found, 1200 of 65534 requests sent";
}

void ScanProgressTest::discovery()
{
    QFETCH(int, found);
    QFETCH(quint64, sent);
    QFETCH(quint64, total);
    QFETCH(QString, text);

    QCOMPARE(discoveryProgressText({found, sent, total}), text);
}

void ScanProgressTest::configuration_data()
{
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("lanes");
    QTest::addColumn<qint64>("timeOfReadsDoneMs");
    QTest::addColumn<QString>("text");

    QTest::newRow("nothing done: no estimate yet")
        << 0 << 950 << 64 << qint64(0) << "Reading configurations: 0 of 950 done";
    // 886 to do in rounds of 64: 14 rounds of 1.4 s.
    QTest::newRow("first round done, 64 lanes")
        << 64 << 950 << 64 << qint64(64 * 1400) << "Reading configurations: 64 of 950 done, about 20 s left";
    QTest::newRow("one at a time, as the window")
        << 10 << 100 << 1 << qint64(10 * 1400) << "Reading configurations: 10 of 100 done, about 2 min 06 s left";
    QTest::newRow("fewer to do than lanes: one round")
        << 940 << 950 << 64 << qint64(940 * 1200) << "Reading configurations: 940 of 950 done, about 2 s left";
    QTest::newRow("less than a second left is a second")
        << 9 << 10 << 1 << qint64(9 * 100) << "Reading configurations: 9 of 10 done, about 1 s left";
    QTest::newRow("all done") << 950 << 950 << 64 << qint64(950 * 1400) << "Reading configurations: 950 of 950 done";
}

void ScanProgressTest::configuration()
{
    QFETCH(int, done);
    QFETCH(int, total);
    QFETCH(int, lanes);
    QFETCH(qint64, timeOfReadsDoneMs);
    QFETCH(QString, text);

    QCOMPARE(configProgressText({done, total, lanes, std::chrono::milliseconds(timeOfReadsDoneMs)}), text);
}

void ScanProgressTest::durations_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << qint64(0) << "0 s";
    QTest::newRow("under a minute") << qint64(59) << "59 s";
    QTest::newRow("a minute") << qint64(60) << "1 min 00 s";
    QTest::newRow("minutes") << qint64(250) << "4 min 10 s";
    QTest::newRow("under an hour") << qint64(3599) << "59 min 59 s";
    QTest::newRow("an hour") << qint64(3600) << "1 h 00 min";
    QTest::newRow("hours") << qint64(7325) << "2 h 02 min";
}

void ScanProgressTest::durations()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);

    QCOMPARE(durationText(std::chrono::seconds(seconds)), text);
}

void ScanProgressTest::statusLineOverwritesTheLastOne()
{
    QCOMPARE(statusLine(QStringLiteral("3 converters found"), {80, true}), QStringLiteral("\r3 converters found\x1b[K"));
    // Never wider than the terminal less one column, so that it never wraps; a wide
    // character that would not fit whole is left off.
    QCOMPARE(statusLine(QStringLiteral("3 converters found"), {10, true}), QStringLiteral("\r3 convert\x1b[K"));
    QCOMPARE(statusLine(QStringLiteral("ab泵站"), {5, true}), QStringLiteral("\rab泵\x1b[K"));
    // A terminal that takes no escape sequences: blanks over what the last line left.
    QCOMPARE(statusLine(QStringLiteral("found"), {10, false}), QStringLiteral("\rfound    "));
    QCOMPARE(clearedStatusLine({10, false}), QStringLiteral("\r         \r"));
    QCOMPARE(clearedStatusLine({10, true}), QStringLiteral("\r\x1b[K"));
    QCOMPARE(summaryText(1019, 950, std::chrono::milliseconds(2870)),
             QStringLiteral("1019 converters found, 950 read, 69 not read, in 2.9 s"));
    QCOMPARE(summaryText(1, std::nullopt, std::chrono::milliseconds(3512)), QStringLiteral("1 converter found in 3.5 s"));
}

QTEST_APPLESS_MAIN(ScanProgressTest)
#include "ScanProgressTest.moc"
