#include "Survey.h"

#include "Codecs.h"
#include "ConverterView.h"
#include "Failure.h"
#include "LaneLimit.h"
#include "LocalAddresses.h"
#include "PollLanes.h"
#include "ScanReplies.h"
#include "StoreBatch.h"
#include "TimeLeft.h"

#include <algorithm>

namespace ostrik {

namespace {

// A sweep whose send queue is full tries again this much later.
constexpr int SendQueueFullRetryMs = 1;
// The configurations read are stored in one transaction for this long at most.
constexpr int ReadBatchMs = 250;

// A read is one converter at one address.
QString readKey(qint64 converterId, const QString& host)
{
    return QString::number(converterId) + u'@' + host;
}

} // namespace

Survey::Survey(ConverterView& converters, QObject* parent)
    : QObject(parent)
    , m_converters(converters)
    , m_replySlices(converters, [this](int count, const QString& text) { noteRegistryFailures(count, text); })
{
    // The waits are the converters' timing, never shorter than asked.
    m_sweepTimer.setSingleShot(true);
    m_sweepTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_sweepTimer, &QTimer::timeout, this, &Survey::sendDueSweepRequests);
    m_waitTimer.setSingleShot(true);
    m_waitTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_waitTimer, &QTimer::timeout, this, &Survey::onWaitOver);
    m_rebroadcastTimer.setSingleShot(true);
    m_rebroadcastTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_rebroadcastTimer, &QTimer::timeout, this, &Survey::rebroadcast);
    m_commitTimer.setSingleShot(true);
    m_commitTimer.setInterval(ReadBatchMs);
    connect(&m_commitTimer, &QTimer::timeout, this, &Survey::commitReadBatch);
    connect(&m_listener, &DatagramListener::datagramReceived, this, &Survey::onDatagram);
    m_listener.setSliceScope([this](const std::function<void()>& handOver, std::function<void()> sliceEnded) {
        m_replySlices.take(handOver, std::move(sliceEnded));
    });
}

Survey::~Survey() = default;

int Survey::laneCount() const
{
    return m_lanes ? m_lanes->laneCount() : 0;
}

void Survey::start(const SurveyPlan& plan)
{
    if (m_phase != Phase::Idle)
        return;
    m_plan = plan;
    m_ownAddresses = localIpv4Addresses() + plan.broadcastFrom;
    try {
        m_listener.rebindForSurvey(plan.broadcastFrom, DiscoveryPort, plan.everyBroadcast);
    } catch (const Failure& failure) {
        throw Failure(QStringLiteral("UDP port %1: %2").arg(DiscoveryPort).arg(failure.text()));
    }
    if (!plan.broadcastFrom.isEmpty()) {
        try {
            m_listener.sendBroadcast(DiscoveryRequest(), DiscoveryPort);
        } catch (const Failure& failure) {
            m_listener.close();
            throw Failure(QStringLiteral("Could not broadcast the discovery request: %1").arg(failure.text()));
        }
    }
    m_phase = Phase::Discovering;
    if (plan.readConfig)
        prepareReading();
    if (!plan.broadcastFrom.isEmpty() && plan.rebroadcasts > 0) {
        m_rebroadcastsLeft = plan.rebroadcasts;
        m_rebroadcastTimer.start(int(plan.rebroadcastInterval.count()));
    }
    if (plan.sweepCount > 0) {
        m_sweepClock.start();
        sendDueSweepRequests();
    } else {
        startWaiting();
    }
}

void Survey::rebroadcast()
{
    // A repeat that cannot be sent leaves the first one's replies; the first was sent.
    runHandler([this] { m_listener.sendBroadcast(DiscoveryRequest(), DiscoveryPort); }, [](const QString&) {});
    if (--m_rebroadcastsLeft > 0)
        m_rebroadcastTimer.start(int(m_plan.rebroadcastInterval.count()));
    // Its replies get an interval to come, whatever was left of the wait.
    const int interval = int(m_plan.rebroadcastInterval.count());
    if (m_sweepNext >= m_plan.sweepCount && (!m_waitTimer.isActive() || m_waitTimer.remainingTime() < interval))
        m_waitTimer.start(interval);
}

void Survey::sendDueSweepRequests()
{
    const QByteArray request = DiscoveryRequest();
    const std::chrono::nanoseconds elapsed(m_sweepClock.nsecsElapsed());
    while (m_sweepNext < m_plan.sweepCount && m_plan.sweepDueAfter(m_sweepNext) <= elapsed) {
        QString refusal;
        switch (m_listener.sendTo(request, m_plan.sweepTarget(m_sweepNext), DiscoveryPort, &refusal)) {
        case DatagramListener::Sent::Yes:
            break;
        case DatagramListener::Sent::TryAgain:
            m_sweepTimer.start(SendQueueFullRetryMs);
            return;
        case DatagramListener::Sent::No:
            if (m_sweepRefused++ == 0)
                m_firstSweepRefusal = refusal;
            break;
        }
        ++m_sweepNext;
    }
    if (m_sweepNext >= m_plan.sweepCount) {
        startWaiting();
        return;
    }
    const auto untilDue = m_plan.sweepDueAfter(m_sweepNext) - std::chrono::nanoseconds(m_sweepClock.nsecsElapsed());
    // Rounded up to whole milliseconds: a request is never sent before it is due.
    m_sweepTimer.start(int(std::max<qint64>(0, (untilDue.count() + 999'999) / 1'000'000)));
}

// The wait runs from the first broadcast, or the last sweep request.
void Survey::startWaiting()
{
    m_waitTimer.start(int(m_plan.wait.count()));
}

// Discovery ends once the wait is over and every repeat of the broadcast has had its
// interval; a repeat still to come starts the timer again.
void Survey::onWaitOver()
{
    if (m_rebroadcastsLeft == 0)
        endDiscovery();
}

void Survey::onDatagram(const QString& senderText, const QByteArray& datagram)
{
    if (m_phase != Phase::Discovering || m_ownAddresses.contains(senderText))
        return;
    const std::optional<DiscoveryReply> reply = decodeDiscoveryReply(datagram);
    if (!reply || !hasRoomFor(senderText, *reply))
        return;
    const qsizetype index = noteFound(senderText, *reply);
    const bool recordedBefore = m_found.at(index).id >= 0;
    if (recordedBefore && m_recordedReply.value(index) == datagram) {
        // The same reply again (to a repeat of the broadcast): the registry holds it
        // already, and recording it once more would clear the configuration read since.
        emit converterFound(m_found.at(index).id);
        return;
    }
    runHandler(
        [&] {
            // Kept by value: a slice may have to record it again (StoreBatch).
            const auto record = [this, senderText, datagram, index] {
                if (recordDiscoveryReply(m_converters, senderText, datagram, m_ownAddresses)) {
                    m_found[index].id = m_converters.currentId();
                    m_recordedReply.insert(index, datagram);
                }
            };
            m_replySlices.record(record);
        },
        [this](const QString& text) { noteRegistryFailures(1, text); });
    emit converterFound(m_found.at(index).id);
    // Read once, as soon as the registry holds it: a reply that came again, or from the
    // address it answered from before, is not read again.
    if (m_plan.readConfig && !recordedBefore && m_found.at(index).id >= 0)
        queueRead(index);
}

// A converter that answers again from the same address (twice, or on two segments) is
// one converter, with the values of its latest reply; from another address it is listed
// there too.
qsizetype Survey::noteFound(const QString& senderText, const DiscoveryReply& reply)
{
    const QString key = reply.macText + u'@' + senderText;
    qsizetype index = m_foundByMacAndIp.value(key, -1);
    if (index < 0) {
        index = m_found.size();
        m_foundByMacAndIp.insert(key, index);
        m_found.append(SurveyedConverter{-1, reply.macText, senderText, {}, std::nullopt});
    }
    m_found[index].name = reply.deviceName;
    return index;
}

// A converter already found always has room; a new one while the run holds fewer than
// its bound.
bool Survey::hasRoomFor(const QString& senderText, const DiscoveryReply& reply)
{
    if (m_found.size() < m_plan.maxConverters || m_foundByMacAndIp.contains(reply.macText + u'@' + senderText))
        return true;
    ++m_beyondBound;
    return false;
}

void Survey::noteRegistryFailures(int count, const QString& text)
{
    if (count <= 0)
        return;
    if (m_registryFailures == 0)
        m_firstRegistryFailure = text;
    m_registryFailures += count;
}

void Survey::stop()
{
    if (m_stopRequested || m_phase == Phase::Idle || m_phase == Phase::Done)
        return;
    m_stopRequested = true;
    if (m_timeLeft)
        m_timeLeft->dropWaiting();
    if (m_phase == Phase::Discovering) {
        m_sweepTimer.stop();
        m_rebroadcastTimer.stop();
        m_rebroadcastsLeft = 0;
        m_waitTimer.stop();
        endDiscovery();
        return;
    }
    finishWhenReadsDone();
}

qint64 Survey::discoveryMillisecondsLeft() const
{
    if (m_phase != Phase::Discovering || m_discoveryEnding)
        return 0;
    if (m_sweepNext < m_plan.sweepCount) {
        const auto lastDue = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_plan.sweepDueAfter(m_plan.sweepCount - 1) - std::chrono::nanoseconds(m_sweepClock.nsecsElapsed()));
        return std::max<qint64>(lastDue.count(), 0) + qint64(m_plan.wait.count());
    }
    qint64 left = std::max(m_waitTimer.remainingTime(), 0);
    if (m_rebroadcastsLeft > 0) {
        left = std::max<qint64>(left,
                                std::max(m_rebroadcastTimer.remainingTime(), 0)
                                    + qint64(m_rebroadcastsLeft) * m_plan.rebroadcastInterval.count());
    }
    return left;
}

void Survey::endDiscovery()
{
    if (m_discoveryEnding)
        return;
    m_discoveryEnding = true;
    // What came until now is recorded, each reply in turn from the event loop; what comes
    // later is not this survey's: no converter is added to the reads after this.
    m_listener.closeThenHandOver([this] { afterDiscovery(); });
}

// Every reply that came in time is recorded.
void Survey::afterDiscovery()
{
    emit discoveryEnded();
    if (m_plan.readConfig)
        startReading();
    else
        finish();
}

// The lanes are ready from the start: a converter is read as soon as its reply is in.
void Survey::prepareReading()
{
    m_lanes = std::make_unique<PollLanes>(m_converters, std::max(m_plan.lanes, 1));
    connect(m_lanes.get(), &PollLanes::exchangeStarted, this, &Survey::exchangeStarted);
    connect(m_lanes.get(), &PollLanes::exchangeFinished, this, &Survey::onExchangeFinished);
    connect(m_lanes.get(), &PollLanes::laneFreed, this, &Survey::onLaneFreed);
    m_lanes->setStoreScope([this](const std::function<void()>& store) { storeInReadBatch(store); });
    m_lanes->setPace(m_plan.pace);
    m_lanes->fix(QList<PollList::Turn>());
    if (m_laneLimit)
        connect(m_laneLimit, &LaneLimit::freed, this, &Survey::startQueuedReads);
}

// Each converter at the address it answered from, in the order the replies came.
void Survey::queueRead(qsizetype index)
{
    const SurveyedConverter& converter = m_found.at(index);
    m_lanes->append({converter.id, converter.ip});
    m_readFor.insert(readKey(converter.id, converter.ip), index);
    ++m_readsTotal;
    if (m_timeLeft)
        m_timeLeft->add(LaneTimeLeft::Kind::Read);
    postQueuedReads();
}

// Started from the event loop, once the listener's slice that found the converter has
// been stored.
void Survey::postQueuedReads()
{
    if (m_queuedReadsPosted)
        return;
    m_queuedReadsPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_queuedReadsPosted = false;
            startQueuedReads();
        },
        Qt::QueuedConnection);
}

void Survey::startQueuedReads()
{
    if (!m_lanes || m_phase == Phase::Done)
        return;
    while (!m_lanes->listDone()) {
        PollLane* lane = m_lanes->idleLane();
        if (!lane || !takeNext(lane))
            break;
    }
    finishWhenReadsDone();
}

// Once discovery has ended, the reads still to do are the last of the survey.
void Survey::startReading()
{
    m_phase = Phase::Reading;
    startQueuedReads();
}

void Survey::finishWhenReadsDone()
{
    if (m_phase == Phase::Reading && (m_stopRequested || m_lanes->listDone()) && !m_lanes->anyBusy())
        finish();
}

// Whether a read began on that lane.
bool Survey::takeNext(PollLane* lane)
{
    if (m_stopRequested || m_lanes->listDone() || lane->isBusy())
        return false;
    if (m_laneLimit && !m_laneLimit->take())
        return false;
    if (m_lanes->startNext(*lane)) {
        if (m_timeLeft) {
            m_readOnLane.insert(lane, m_readsBegun);
            m_timeLeft->begin(LaneTimeLeft::Kind::Read, m_readsBegun, steadyMilliseconds());
        }
        ++m_readsBegun;
        return true;
    }
    if (m_laneLimit)
        m_laneLimit->give();
    return false;
}

void Survey::onExchangeFinished(PollLane* lane, qint64 converterId, const QString& storeFailure)
{
    ++m_readsDone;
    // A read that moved beside its lane gave its place back then.
    if (!lane->endedBeside()) {
        if (m_laneLimit)
            m_laneLimit->give();
        endReadOnLane(lane);
    }
    if (const auto found = m_readFor.constFind(readKey(converterId, lane->host())); found != m_readFor.constEnd())
        m_found[*found].config = lane->outcome();
    if (!storeFailure.isEmpty())
        noteRegistryFailures(1, storeFailure);
    emit exchangeFinished(converterId);
    takeNextLater(lane);
}

// A read whose connection attempt lingers, or whose connection is made, has moved beside
// its lane, where it runs on to its end without a place: the lane and its place go to the
// next converter.
void Survey::onLaneFreed(PollLane* lane)
{
    if (m_laneLimit)
        m_laneLimit->give();
    endReadOnLane(lane);
    takeNextLater(lane);
}

void Survey::endReadOnLane(const PollLane* lane)
{
    if (m_timeLeft && m_readOnLane.contains(lane))
        m_timeLeft->end(LaneTimeLeft::Kind::Read, m_readOnLane.take(lane), steadyMilliseconds());
}

// The lane takes the next converter once the exchange has unwound, as the window's
// pending tick does.
void Survey::takeNextLater(PollLane* lane)
{
    QMetaObject::invokeMethod(
        this,
        [this, lane] {
            if (m_phase == Phase::Done)
                return;
            takeNext(lane);
            finishWhenReadsDone();
        },
        Qt::QueuedConnection);
}

// The configurations of many converters are stored in one transaction, committed a
// moment later: the file is synced once for all of them rather than once a converter,
// which on a large site would hold the lanes up on the one thread that runs them.
void Survey::storeInReadBatch(const std::function<void()>& store)
{
    if (!m_readBatch) {
        m_readBatch = std::make_unique<StoreBatch>(m_converters);
        m_commitTimer.start();
    }
    m_readBatch->run(store);
}

void Survey::commitReadBatch()
{
    m_commitTimer.stop();
    const std::unique_ptr<StoreBatch> batch = std::move(m_readBatch);
    if (batch)
        runHandler([&] { batch->commit(); },
                   [&](const QString& text) { noteRegistryFailures(batch->keptCount(), text); });
}

void Survey::finish()
{
    if (m_phase == Phase::Done)
        return;
    commitReadBatch();
    m_phase = Phase::Done;
    emit finished();
}

} // namespace ostrik
