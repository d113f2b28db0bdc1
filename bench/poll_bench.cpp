// Times a configuration poll of 10 answering and 5 silent converters in the private
// test network, against the floor the exchange's fixed waits set (1.4 s for a
// converter that answers, 1.1 s for one that does not answer the connection), and
// records the longest stall of the window's event loop meanwhile.
//
//   bash tests/netns/testnet.sh 15 -- build/bench/poll_bench

#include "NetworkTool.h"
#include "StallProbe.h"

#include <QElapsedTimer>
#include <QTimer>

using namespace ostrik;
using namespace ostrik::testing;

namespace {

constexpr int Answering = 10;
constexpr int Silent = 5;
constexpr std::chrono::milliseconds ProbePeriod{10};

} // namespace

class PollBench : public QObject
{
    Q_OBJECT

private slots:
    void pollOfTenAnsweringAndFiveSilentConverters();
};

void PollBench::pollOfTenAnsweringAndFiveSilentConverters()
{
    qputenv("OSTRIK_SIMULATOR", qEnvironmentVariable("OSTRIK_SIMULATOR", OSTRIK_DEFAULT_SIMULATOR).toLocal8Bit());
    qputenv("OSTRIK_FRESH_REGISTRY",
            qEnvironmentVariable("OSTRIK_FRESH_REGISTRY", OSTRIK_DEFAULT_FRESH_REGISTRY).toLocal8Bit());
    OSTRIK_REQUIRE_PRIVATE_TEST_NETWORK();
    const QList<SimHost> hosts = testSims();
    QCOMPARE(hosts.size(), Answering + Silent);

    std::vector<std::unique_ptr<SimulatorProcess>> sims;
    for (int k = 1; k <= hosts.size(); ++k) {
        sims.push_back(std::make_unique<SimulatorProcess>(
            hosts.at(k - 1), QStringList{"--name", QStringLiteral("BENCH-%1").arg(k), "--mac", simMac(k)}));
        QVERIFY2(sims.back()->isReady(), qPrintable(sims.back()->errorText()));
        if (k > Answering)
            QVERIFY(makeSilent(hosts.at(k - 1)));
    }

    ToolFixture tool;
    QCOMPARE(tool.start(), 0);
    pressScanAndWait(tool);
    QCOMPARE(tool.program->dm().converters().rowCount(), Answering + Silent);

    StallProbe probe(ProbePeriod);
    probe.start();
    const PollRecord poll = pressGetConfigAndWait(tool, 60000);
    QVERIFY(tool.messages.isEmpty());

    const double floorMs = Answering * 1400.0 + Silent * 1100.0;
    qInfo("poll of %d answering and %d silent converters: %lld ms, floor %.0f ms, ratio %.3f", Answering, Silent,
          poll.totalMs, floorMs, poll.totalMs / floorMs);
    qInfo("worst event-loop stall during the poll: %lld ms", probe.worstMs());
}

QTEST_MAIN(PollBench)
#include "poll_bench.moc"
