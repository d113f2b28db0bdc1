// The progress lines of ostrik-scan and their estimate of the time left.

#include "ScanProgress.h"

#include <QTest>

using namespace ostrik::scan;
using namespace std::chrono_literals;

// Checks the texts of a scan's progress and closing lines, calling each text function with literal
// values and comparing the whole string, blanks and control characters included. For a test with a
// _data partner, Qt Test runs the _data slot first to fill a table, then the test once for each
// row; QFETCH picks the cells by column name, so the names and types must match. The later tests
// build on the earlier texts: phases are joined into one line, then shortened or wrapped for a
// given width. The tests share no state and may run in any order.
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
    void everyPhaseOnOneLine();
    void narrowTerminalsCutAtWordsAndWrapTheClosingLine_data();
    void narrowTerminalsCutAtWordsAndWrapTheClosingLine();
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
    // A total above 0 adds the clause about requests; the rows before this one have total 0 and
    // show the count of converters alone.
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
    QTest::addColumn<qint64>("leftMs"); // -1: no estimate
    QTest::addColumn<QString>("text");

    QTest::newRow("no estimate") << 0 << 950 << qint64(-1) << "Reading configurations: 0 of 950 done";
    // 19600 ms is shown to the nearest second, 20 s.
    QTest::newRow("seconds") << 64 << 950 << qint64(19600) << "Reading configurations: 64 of 950 done, about 20 s left";
    // 126000 ms is 126 s, that is 2 min and 6 s; the seconds take two digits once minutes are
    // shown.
    QTest::newRow("minutes") << 10 << 100 << qint64(126000)
                             << "Reading configurations: 10 of 100 done, about 2 min 06 s left";
    // Rounding to the nearest second would turn 400 ms into 0 s while a converter is still unread,
    // so the text stays at 1 s.
    QTest::newRow("less than a second left is a second")
        << 9 << 10 << qint64(400) << "Reading configurations: 9 of 10 done, about 1 s left";
    // An estimate of 0 with everything done drops the time clause, as having no estimate does.
    QTest::newRow("all done") << 950 << 950 << qint64(0) << "Reading configurations: 950 of 950 done";
}

void ScanProgressTest::configuration()
{
    QFETCH(int, done);
    QFETCH(int, total);
    QFETCH(qint64, leftMs);
    QFETCH(QString, text);

    // The column holds a plain number, so a negative one stands for an absent estimate; 0 stays a
    // real estimate.
    const auto left = leftMs < 0 ? std::nullopt : std::optional(std::chrono::milliseconds(leftMs));
    QCOMPARE(configProgressText({done, total, left}), text);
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
    // From 3600 s on the text has hours and minutes and no seconds; 3599 s in the row above is the
    // last with seconds.
    QTest::newRow("an hour") << qint64(3600) << "1 h 00 min";
    // 7325 s is 2 h, 2 min and 5 s: the 5 s are dropped.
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
    // The carriage return goes back to the first column, and the escape sequence after the text
    // erases what a longer earlier line left to its right.
    QCOMPARE(statusLine(QStringLiteral("3 converters found"), {80, true}), QStringLiteral("\r3 converters found\x1b[K"));
    // Never wider than the terminal less one column, so that it never wraps; a wide
    // character that would not fit whole is left off.
    QCOMPARE(statusLine(QStringLiteral("3 converters found"), {10, true}), QStringLiteral("\r3 convert\x1b[K"));
    // Five columns leave four to write in: a and b take one each and the first wide character two,
    // so the second would need six.
    QCOMPARE(statusLine(QStringLiteral("ab泵站"), {5, true}), QStringLiteral("\rab泵\x1b[K"));
    // A terminal that takes no escape sequences: blanks over what the last line left.
    QCOMPARE(statusLine(QStringLiteral("found"), {10, false}), QStringLiteral("\rfound    "));
    // Nine blanks cover the ten columns less one, and the second return leaves the cursor at the
    // start for whatever is printed next.
    QCOMPARE(clearedStatusLine({10, false}), QStringLiteral("\r         \r"));
    QCOMPARE(clearedStatusLine({10, true}), QStringLiteral("\r\x1b[K"));
    // Not read is the difference, 1019 - 950 = 69; 2870 ms is rounded to 2.9 s.
    QCOMPARE(summaryText(1019, 950, std::chrono::milliseconds(2870)),
             QStringLiteral("1019 converters found, 950 read, 69 not read, in 2.9 s"));
    // Without a count of reads the clauses about reading go, and so does the comma before the
    // time.
    QCOMPARE(summaryText(1, std::nullopt, std::chrono::milliseconds(3512)), QStringLiteral("1 converter found in 3.5 s"));
}

void ScanProgressTest::everyPhaseOnOneLine()
{
    QCOMPARE(analyzerProgressText({12, 200, 31, 40s}),
             QStringLiteral("Finding analyzers: 12 of 200 converters searched, 31 analyzers found, about 40 s left"));
    QCOMPARE(analyzerProgressText({0, 3, 1, std::nullopt}),
             QStringLiteral("Finding analyzers: 0 of 3 converters searched, 1 analyzer found"));
    // All three searched and 0 s left: the time clause is dropped, as for the configurations.
    QCOMPARE(analyzerProgressText({3, 3, 9, 0s}),
             QStringLiteral("Finding analyzers: 3 of 3 converters searched, 9 analyzers found"));
    // The reads go on while discovery does, the searches while the reads do.
    QCOMPARE(runProgressText({5, 0, 0}, ConfigProgress{2, 5, 2s},
                             AnalyzerProgress{0, 2, 4, std::nullopt}),
             QStringLiteral("5 converters found. Reading configurations: 2 of 5 done, about 2 s left. "
                            "Finding analyzers: 0 of 2 converters searched, 4 analyzers found"));
    QCOMPARE(runProgressText({5, 10, 254}, std::nullopt, std::nullopt),
             QStringLiteral("5 converters found, 10 of 254 requests sent"));
    QCOMPARE(summaryText(200, 200, 38200ms, 600),
             QStringLiteral("200 converters found, 200 read, 0 not read, 600 analyzers found, in 38.2 s"));
    QCOMPARE(summaryText(1, 1, 900ms, 1), QStringLiteral("1 converter found, 1 read, 0 not read, 1 analyzer found, in 0.9 s"));

    // A narrow terminal: the latest phase alone, then in short, never without its counts.
    const DiscoveryProgress discovery{200, 0, 0};
    const ConfigProgress config{200, 200, std::nullopt};
    const AnalyzerProgress analyzers{12, 200, 31, 40s};
    // The full line fits in 200 columns, so it is the same text runProgressText gives.
    QCOMPARE(fittedProgressText(discovery, config, analyzers, 200), runProgressText(discovery, config, analyzers));
    // The analyzers' text alone is 85 characters and fits in 99; with the two earlier phases
    // before it, it would not.
    QCOMPARE(fittedProgressText(discovery, config, analyzers, 100), analyzerProgressText(analyzers));
    // The 85 characters no longer fit in 49, but the short form, 47 characters, does.
    QCOMPARE(fittedProgressText(discovery, config, analyzers, 50),
             QStringLiteral("Analyzers: 12/200 searched, 31 found, 40 s left"));
    QCOMPARE(fittedProgressText(discovery, ConfigProgress{37, 950, 21s}, std::nullopt, 40),
             QStringLiteral("Reads: 37/950, 21 s left"));
    QCOMPARE(fittedProgressText({3, 1200, 65534}, std::nullopt, std::nullopt, 30), QStringLiteral("3 found, 1200/65534 sent"));
}

void ScanProgressTest::narrowTerminalsCutAtWordsAndWrapTheClosingLine_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("progress");
    QTest::addColumn<QStringList>("closing");

    // The short form with its time is 47 characters and only 39 fit. The next word after "found,"
    // would end at 40, so the cut falls before it and the comma goes too. The first closing line
    // is 31 characters; one more clause would make it 43.
    QTest::newRow("40 columns") << 40 << "Analyzers: 12/200 searched, 31 found"
                                << QStringList{"200 converters found, 200 read,", "0 not read, 600 analyzers found,",
                                               "in 38.2 s"};
    QTest::newRow("30 columns") << 30 << "Analyzers: 12/200 searched"
                                << QStringList{"200 converters found,", "200 read, 0 not read,", "600 analyzers found,",
                                               "in 38.2 s"};
    // Here 14 characters fit, just the length of "200 converters". "found, 200" would fit as well,
    // but the break after the clause is preferred.
    QTest::newRow("15 columns") << 15
                                << "Analyzers:" << QStringList{"200 converters", "found,", "200 read,", "0 not read,",
                                                               "600 analyzers",  "found,", "in 38.2 s"};
}

// The progress line is cut where a word ends, never within one; the closing line is
// broken into lines that fit, after a clause where one fits.
void ScanProgressTest::narrowTerminalsCutAtWordsAndWrapTheClosingLine()
{
    QFETCH(int, columns);
    QFETCH(QString, progress);
    QFETCH(QStringList, closing);

    QCOMPARE(fittedProgressText({200, 0, 0}, ConfigProgress{200, 200, std::nullopt}, AnalyzerProgress{12, 200, 31, 40s},
                                columns),
             progress);
    QCOMPARE(wrappedText(summaryText(200, 200, 38200ms, 600), columns), closing.join(u'\n'));
    // This measures the expected lines, which the comparison above has shown equal to the produced
    // ones; the last column stays free, as for the status line.
    for (const QString& line : closing)
        QVERIFY(line.size() <= columns - 1);
}

QTEST_APPLESS_MAIN(ScanProgressTest)
#include "ScanProgressTest.moc"
