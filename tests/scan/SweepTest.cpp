// Addresses and ranges of a sweep: what is parsed, which host addresses are sent to
// (each once, ascending), and when each request is due.

#include "Ipv4.h"
#include "SendPacer.h"

#include <QTest>

using namespace ostrik::scan;
using namespace std::chrono_literals;

namespace {

// Checks how address and range texts are parsed, which hosts a set of ranges comes to, and when
// each request of a sweep is due. Texts pass through Ipv4Range into SweepHosts, which is read by
// index from 0 to count() - 1. Small sweeps are listed host by host, while large ones, up to four
// billion hosts, are checked by their count, their ends and the joins between their spans. The
// pacing tests need no clock: SendPacer is asked for times and counts directly, and its two
// questions must agree to the nanosecond.
QStringList allHosts(const SweepHosts& hosts)
{
    QStringList texts;
    for (quint64 i = 0; i < hosts.count(); ++i)
        texts.append(hosts.at(i).text());
    return texts;
}

// The order given is kept, since the sweep tests hand ranges over unsorted on purpose. A text that
// does not parse ends the whole program: the table of the test would be wrong, not the sweep.
QList<Ipv4Range> ranges(const QStringList& texts)
{
    QList<Ipv4Range> parsed;
    for (const QString& text : texts) {
        const auto range = Ipv4Range::fromText(text);
        if (!range)
            qFatal("bad range in the test: %s", qPrintable(text));
        parsed.append(*range);
    }
    return parsed;
}

} // namespace

class SweepTest : public QObject
{
    Q_OBJECT

private slots:
    void address_data();
    void address();
    void range_data();
    void range();
    void smallSweeps_data();
    void smallSweeps();
    void largeSweeps_data();
    void largeSweeps();
    void pacing_data();
    void pacing();
    void pacingCountsWhatIsDue();
};

void SweepTest::address_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<uint>("value");

    QTest::newRow("usual") << "192.168.1.10" << true << 0xC0A8010Au;
    // The first number goes into the highest byte: 192, 168, 1, 10 are C0, A8, 01, 0A. Comparing
    // values therefore orders addresses as people do.
    QTest::newRow("lowest") << "0.0.0.0" << true << 0u;
    QTest::newRow("highest") << "255.255.255.255" << true << 0xFFFFFFFFu;
    QTest::newRow("number above 255") << "256.1.1.1" << false << 0u;
    QTest::newRow("three numbers") << "10.1.2" << false << 0u;
    QTest::newRow("five numbers") << "10.1.2.3.4" << false << 0u;
    // Some address parsers read a leading zero as octal; refusing it leaves one reading for each
    // text.
    QTest::newRow("leading zero") << "10.01.2.3" << false << 0u;
    QTest::newRow("empty number") << "10..2.3" << false << 0u;
    QTest::newRow("blank before") << " 10.1.2.3" << false << 0u;
    QTest::newRow("blank after") << "10.1.2.3 " << false << 0u;
    QTest::newRow("sign") << "+10.1.2.3" << false << 0u;
    QTest::newRow("letters") << "ten.1.2.3" << false << 0u;
    QTest::newRow("hexadecimal") << "0x0a.1.2.3" << false << 0u;
    // The first digit is U+FF11, a digit to Unicode but not to an address; a check by Unicode's
    // digit class would let it through.
    QTest::newRow("full-width digits") << QStringLiteral("１0.1.2.3") << false << 0u;
    QTest::newRow("one number") << "167772161" << false << 0u;
    QTest::newRow("with a prefix") << "10.1.2.3/24" << false << 0u;
    QTest::newRow("empty") << "" << false << 0u;
}

void SweepTest::address()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(uint, value);

    const auto address = Ipv4Address::fromText(text);
    QCOMPARE(address.has_value(), valid);
    // The value 0 in the refused rows is only a filler, so it is not compared.
    if (valid) {
        QCOMPARE(address->value, value);
        // An accepted text comes back unchanged, which holds because forms such as leading zeros
        // are refused.
        QCOMPARE(address->text(), text);
    }
}

void SweepTest::range_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("parsed"); // empty: refused

    QTest::newRow("a /24") << "10.2.0.0/24"
                           << "10.2.0.0/24";
    // The prefix keeps the first 24 bits, so the 77 in the last number becomes 0.
    QTest::newRow("host bits are left off") << "10.2.0.77/24"
                                            << "10.2.0.0/24";
    QTest::newRow("a bare address is a /32") << "10.2.0.77"
                                             << "10.2.0.77/32";
    // The edge for making a mask: shifting a 32-bit value by 32 - 0 places is undefined in C++.
    QTest::newRow("a /0") << "0.0.0.0/0"
                          << "0.0.0.0/0";
    QTest::newRow("a /32") << "10.2.0.77/32"
                           << "10.2.0.77/32";
    QTest::newRow("prefix above 32") << "10.2.0.0/33"
                                     << "";
    QTest::newRow("prefix with a leading zero") << "10.2.0.0/024"
                                                << "";
    QTest::newRow("negative prefix") << "10.2.0.0/-1"
                                     << "";
    QTest::newRow("empty prefix") << "10.2.0.0/"
                                  << "";
    QTest::newRow("no address") << "/24"
                                << "";
    QTest::newRow("two prefixes") << "10.2.0.0/24/8"
                                  << "";
    QTest::newRow("malformed address") << "10.2.0/24"
                                       << "";
    QTest::newRow("a netmask is no prefix") << "10.2.0.0/255.255.255.0"
                                            << "";
    QTest::newRow("blank before the prefix") << "10.2.0.0 /24"
                                             << "";
    QTest::newRow("address range with a dash") << "10.2.0.1-10.2.0.9"
                                               << "";
}

void SweepTest::range()
{
    QFETCH(QString, text);
    QFETCH(QString, parsed);

    const auto range = Ipv4Range::fromText(text);
    // A refused range gives a null QString, which compares equal to the empty text in the table.
    QCOMPARE(range ? range->text() : QString(), parsed);
}

void SweepTest::smallSweeps_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("hosts");

    // A /30 has four addresses, .0 to .3; the first and the last are not hosts.
    QTest::newRow("/30: network and broadcast addresses left out")
        << QStringList{"10.0.0.0/30"} << QStringList{"10.0.0.1", "10.0.0.2"};
    QTest::newRow("/31: both addresses") << QStringList{"10.0.0.6/31"} << QStringList{"10.0.0.6", "10.0.0.7"};
    QTest::newRow("/32: the one address") << QStringList{"10.0.0.9/32"} << QStringList{"10.0.0.9"};
    QTest::newRow("a range given twice is sent once")
        << QStringList{"10.0.0.0/30", "10.0.0.0/30"} << QStringList{"10.0.0.1", "10.0.0.2"};
    QTest::newRow("ascending, whatever the order given") << QStringList{"10.0.0.9", "10.0.0.0/30", "10.0.0.5"}
                                                         << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.5", "10.0.0.9"};
    QTest::newRow("an address inside a range is sent once")
        << QStringList{"10.0.0.0/29", "10.0.0.3"}
        << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"};
    // Each half leaves out its own network and broadcast addresses: .3 and .4 are
    // nobody's host address, unlike in the /29 above.
    QTest::newRow("two halves are not the whole")
        << QStringList{"10.0.0.0/30", "10.0.0.4/30"} << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.5", "10.0.0.6"};
    // The /30 leaves out .4 and .7, but the /29 has .4 as a host. What a range leaves out is left
    // out for that range alone and not taken away from the others.
    QTest::newRow("a range's network address is another's host address")
        << QStringList{"10.0.0.4/30", "10.0.0.0/29"}
        << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"};
    QTest::newRow("adjacent ranges join")
        << QStringList{"10.0.0.2/31", "10.0.0.4/31"} << QStringList{"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"};
    // One past this last address does not fit in 32 bits, so a loop or a join that counts on from
    // it would wrap to 0.
    QTest::newRow("the highest address") << QStringList{"255.255.255.254/31"}
                                         << QStringList{"255.255.255.254", "255.255.255.255"};
    QTest::newRow("the lowest address") << QStringList{"0.0.0.0/32"} << QStringList{"0.0.0.0"};
    // With no ranges the count is 0, and allHosts never calls at().
    QTest::newRow("nothing to sweep") << QStringList{} << QStringList{};
}

void SweepTest::smallSweeps()
{
    QFETCH(QStringList, given);
    QFETCH(QStringList, hosts);

    const SweepHosts sweep(ranges(given));
    QCOMPARE(allHosts(sweep), hosts);
}

void SweepTest::largeSweeps_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<quint64>("count");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<int>("spans");

    QTest::newRow("/24") << QStringList{"192.168.7.0/24"} << quint64(254) << "192.168.7.1"
                         << "192.168.7.254" << 1;
    QTest::newRow("/16") << QStringList{"10.2.0.0/16"} << quint64(65534) << "10.2.0.1"
                         << "10.2.255.254" << 1;
    QTest::newRow("/24 inside a /16") << QStringList{"10.2.3.0/24", "10.2.0.0/16"} << quint64(65534) << "10.2.0.1"
                                      << "10.2.255.254" << 1;
    QTest::newRow("overlapping /23 and /24") << QStringList{"10.2.0.0/23", "10.2.1.0/24"} << quint64(510) << "10.2.0.1"
                                             << "10.2.1.254" << 1;
    QTest::newRow("two apart") << QStringList{"10.3.0.0/24", "10.2.0.0/24"} << quint64(508) << "10.2.0.1"
                               << "10.3.0.254" << 2;
    QTest::newRow("/8") << QStringList{"10.0.0.0/8"} << quint64(16777214) << "10.0.0.1"
                        << "10.255.255.254" << 1;
    // 2^32 - 2 hosts, the largest sweep: more than a signed 32-bit count can hold.
    QTest::newRow("/0") << QStringList{"0.0.0.0/0"} << quint64(4294967294) << "0.0.0.1"
                        << "255.255.255.254" << 1;
    QTest::newRow("/1 and the highest /31")
        << QStringList{"128.0.0.0/1", "255.255.255.254/31"} << quint64(2147483647) << "128.0.0.1"
        << "255.255.255.255" << 1;
}

void SweepTest::largeSweeps()
{
    QFETCH(QStringList, given);
    QFETCH(quint64, count);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(int, spans);

    const SweepHosts sweep(ranges(given));
    QCOMPARE(sweep.count(), count);
    QCOMPARE(sweep.at(0).text(), first);
    // Every row of the table has at least one host; with a count of 0 this unsigned index would
    // wrap.
    QCOMPARE(sweep.at(count - 1).text(), last);
    QCOMPARE(sweep.spans().size(), spans);
    // Ascending across every span boundary.
    for (const SweepHosts::Span& span : sweep.spans()) {
        QCOMPARE(sweep.at(span.startIndex).value, span.first);
        if (span.startIndex > 0)
            QVERIFY(sweep.at(span.startIndex - 1) < sweep.at(span.startIndex));
    }
}

void SweepTest::pacing_data()
{
    QTest::addColumn<uint>("rate");
    QTest::addColumn<quint64>("index");
    QTest::addColumn<qint64>("dueNs");

    QTest::newRow("the first at once") << 1000u << quint64(0) << qint64(0);
    QTest::newRow("1000/s: the second after 1 ms") << 1000u << quint64(1) << qint64(1'000'000);
    QTest::newRow("1000/s: the 1001st after 1 s") << 1000u << quint64(1000) << qint64(1'000'000'000);
    // A request is due at index / rate seconds, rounded up to a whole nanosecond: 1/3 s is
    // 333,333,333.3 ns and becomes 333,333,334. Rounding down would make it due slightly too soon
    // for the rate.
    QTest::newRow("3/s: a third of a second, rounded up") << 3u << quint64(1) << qint64(333'333'334);
    QTest::newRow("3/s: two seconds") << 3u << quint64(6) << qint64(2'000'000'000);
    // The due time, about 4.29e18 ns, is within a signed 64-bit count, which ends near 9.22e18.
    QTest::newRow("1/s: four billion requests do not overflow")
        << 1u << quint64(4294967294) << qint64(4294967294'000'000'000);
    QTest::newRow("a million per second") << 1000000u << quint64(65534) << qint64(65'534'000);
}

void SweepTest::pacing()
{
    QFETCH(uint, rate);
    QFETCH(quint64, index);
    QFETCH(qint64, dueNs);

    QCOMPARE(SendPacer(rate).dueAfter(index).count(), dueNs);
}

// A caller that wakes at any moment sends exactly the requests whose time has come.
void SweepTest::pacingCountsWhatIsDue()
{
    // 3, 7 and 999,983 do not divide a second into whole nanoseconds, so they try the rounding;
    // the other rates come out even.
    for (quint32 rate : {1u, 3u, 7u, 1000u, 999'983u, 1'000'000u}) {
        const SendPacer pacer(rate);
        // The first request is due at time 0, so the count is never below 1, not even for a time
        // before the start.
        QCOMPARE(pacer.dueBy(0ns), quint64(1));
        QCOMPARE(pacer.dueBy(-5ms), quint64(1));
        for (quint64 index :
             {quint64(1), quint64(2), quint64(rate - 1), quint64(rate), quint64(rate) + 1, quint64(12345678)}) {
            // At rate 1, rate - 1 is 0. The first request has no moment before which nothing is
            // due, so the last check below cannot hold for it.
            if (index == 0)
                continue;
            const auto due = pacer.dueAfter(index);
            // At 3/s request 1 is due at 333,333,334 ns: then two requests are due, indexes 0 and
            // 1, and one nanosecond earlier just one. A count off by a rounding step fails one of
            // the two checks.
            QCOMPARE(pacer.dueBy(due), index + 1);
            QCOMPARE(pacer.dueBy(due - 1ns), index);
        }
    }
    QCOMPARE(SendPacer(1000).dueBy(10s), quint64(10001));
    // 10,800 s at 1000/s, and one more for the request at time 0.
    QCOMPARE(SendPacer(1000).dueBy(3h), quint64(10'800'001));
}

QTEST_APPLESS_MAIN(SweepTest)
#include "SweepTest.moc"
