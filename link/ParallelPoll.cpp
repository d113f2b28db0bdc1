/*
 * Drives a set of lanes through one fixed list of converters until the last exchange has ended.
 * begin() fixes the list and starts the lanes; after that, a freed lane or an ended exchange
 * queues the step that starts the next converter and checks whether the run is over. Stores from
 * all lanes go into one shared batch, committed by a timer or at the end of the run. The time
 * estimate follows the same events, through the read number kept for each lane.
 */
#include "ParallelPoll.h"

#include "ConverterView.h"
#include "Failure.h"
#include "PollLanes.h"
#include "StoreBatch.h"

namespace ostrik {

namespace {

// The configurations read are stored in one transaction for this long at most.
constexpr int BatchMs = 250;

} // namespace

ParallelPoll::ParallelPoll(ConverterView& converters, int laneCount, QObject* parent)
    : QObject(parent)
    , m_converters(converters)
    , m_lanes(std::make_unique<PollLanes>(converters, laneCount))
{
    m_lanes->setPace(ConfigExchange::Pace::Fast);
    m_lanes->setStoreScope([this](const std::function<void()>& store) { storeInBatch(store); });
    connect(m_lanes.get(), &PollLanes::exchangeStarted, this, &ParallelPoll::exchangeStarted);
    connect(m_lanes.get(), &PollLanes::exchangeFinished, this, &ParallelPoll::onExchangeFinished);
    connect(m_lanes.get(), &PollLanes::laneFreed, this, [this](PollLane* lane) {
        endReadOnLane(lane);
        takeNextLater(lane);
    });
    connect(m_lanes.get(), &PollLanes::converterUpdated, this, &ParallelPoll::converterUpdated);
    connect(m_lanes.get(), &PollLanes::exchangeFailed, this, &ParallelPoll::failureToReport);
    m_commitTimer.setSingleShot(true);
    m_commitTimer.setInterval(BatchMs);
    connect(&m_commitTimer, &QTimer::timeout, this, &ParallelPoll::commitBatch);
}

ParallelPoll::~ParallelPoll() = default;

void ParallelPoll::begin()
{
    if (m_running)
        return;
    m_running = true;
    m_stopRequested = false;
    m_done = 0;
    m_outcomes.clear();
    m_lanes->fix();
    m_total = m_lanes->listSize();
    m_timeLeft = LaneTimeLeft(m_lanes->laneCount());
    m_readOnLane.clear();
    // The whole list counts as waiting before a lane takes its first read, as takeNext() then
    // begins these reads one by one.
    for (int i = 0; i < m_total; ++i)
        m_timeLeft.add(LaneTimeLeft::Kind::Read);
    for (const auto& lane : m_lanes->lanes())
        takeNext(lane.get());
    // With nothing started, as with an empty list, no lane signal would come to end the run.
    if (!m_lanes->anyBusy())
        QMetaObject::invokeMethod(this, &ParallelPoll::finishWhenIdle, Qt::QueuedConnection);
}

void ParallelPoll::stop()
{
    if (!m_running)
        return;
    m_stopRequested = true;
    m_timeLeft.dropWaiting();
    if (!m_lanes->anyBusy())
        QMetaObject::invokeMethod(this, &ParallelPoll::finishWhenIdle, Qt::QueuedConnection);
}

qint64 ParallelPoll::millisecondsLeft() const
{
    if (!m_running)
        return -1;
    return m_timeLeft.millisecondsLeft(steadyMilliseconds()).value_or(-1);
}

void ParallelPoll::takeNext(PollLane* lane)
{
    if (m_stopRequested || m_lanes->listDone() || lane->isBusy())
        return;
    runHandler(
        [&] {
            if (!m_lanes->startNext(*lane))
                return;
            // Both calls need the same number: with m_readsBegun at 7, the lane is noted with 7,
            // read 7 begins, and the counter goes to 8. begin() does not reset it, so a number is
            // not reused in a later run.
            m_readOnLane.insert(lane, m_readsBegun);
            m_timeLeft.begin(LaneTimeLeft::Kind::Read, m_readsBegun++, steadyMilliseconds());
        },
        [this](const QString& text) { emit failureToReport(text); });
}

void ParallelPoll::endReadOnLane(const PollLane* lane)
{
    if (m_readOnLane.contains(lane))
        m_timeLeft.end(LaneTimeLeft::Kind::Read, m_readOnLane.take(lane), steadyMilliseconds());
}

void ParallelPoll::onExchangeFinished(PollLane* lane, qint64 converterId, const QString& storeFailure)
{
    // A turn that ended beside the lane had its read ended when the lane was freed. The lane may
    // hold the next converter's read by now, which must go on.
    if (!lane->endedBeside())
        endReadOnLane(lane);
    ++m_done;
    m_outcomes.insert(converterId, lane->outcome());
    if (!storeFailure.isEmpty())
        emit failureToReport(storeFailure);
    emit exchangeFinished(converterId);
    emit progressed();
    takeNextLater(lane);
}

// The lane takes the next converter once the exchange that ended or moved beside it has unwound.
void ParallelPoll::takeNextLater(PollLane* lane)
{
    QMetaObject::invokeMethod(
        this,
        [this, lane] {
            takeNext(lane);
            // takeNext() may start nothing, when the list is done or its last converters were
            // deleted, so the end is checked here too.
            finishWhenIdle();
        },
        Qt::QueuedConnection);
}

void ParallelPoll::storeInBatch(const std::function<void()>& store)
{
    // Only the store that opens a batch starts the timer: one that follows 200 ms later is
    // committed after 50 ms more, not after another 250.
    if (!m_batch) {
        m_batch = std::make_unique<StoreBatch>(m_converters);
        m_commitTimer.start();
    }
    m_batch->run(store);
}

void ParallelPoll::commitBatch()
{
    m_commitTimer.stop();
    // m_batch is empty before the commit begins, so a store made while a failure is being reported
    // opens a new batch.
    const std::unique_ptr<StoreBatch> batch = std::move(m_batch);
    if (batch)
        runHandler([&] { batch->commit(); }, [this](const QString& text) { emit failureToReport(text); });
}

void ParallelPoll::finishWhenIdle()
{
    if (!m_running || m_lanes->anyBusy())
        return;
    if (!m_stopRequested && !m_lanes->listDone())
        return;
    // Committed while the run still counts as running, so a failure here is reported ahead of
    // finished().
    commitBatch();
    m_running = false;
    emit finished();
}

} // namespace ostrik
