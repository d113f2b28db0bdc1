/*
 * Owns the lanes and the one list they all draw from. Signals of a lane are passed on, with the
 * lane itself added where the driver has to know which one is free or has ended. startNext() joins
 * the two: it takes a turn from the list and polls it on the lane the caller chose.
 */
#include "PollLanes.h"

#include "PollLane.h"

#include <algorithm>

namespace ostrik {

PollLanes::PollLanes(ConverterView& converters, int laneCount, QObject* parent)
    : QObject(parent)
    , m_converters(converters)
{
    // A count of zero or less still gives one lane.
    for (int i = 0; i < std::max(laneCount, 1); ++i) {
        auto lane = std::make_unique<PollLane>(converters);
        PollLane* raw = lane.get();
        connect(raw, &PollLane::converterUpdated, this, &PollLanes::converterUpdated);
        connect(raw, &PollLane::failed, this, &PollLanes::exchangeFailed);
        connect(raw, &PollLane::movedBeside, this, [this, raw] { emit laneFreed(raw); });
        connect(raw, &PollLane::finished, this, [this, raw](qint64 converterId, const QString& storeFailure) {
            emit exchangeFinished(raw, converterId, storeFailure);
        });
        m_lanes.push_back(std::move(lane));
    }
}

PollLanes::~PollLanes() = default;

void PollLanes::fix()
{
    m_list.fix(m_converters);
}

void PollLanes::fix(const QList<PollList::Turn>& turns)
{
    m_list.fix(turns);
}

void PollLanes::setStoreScope(const PollLane::StoreScope& scope)
{
    for (const auto& lane : m_lanes)
        lane->setStoreScope(scope);
}

void PollLanes::setPace(ConfigExchange::Pace pace)
{
    for (const auto& lane : m_lanes)
        lane->setPace(pace);
}

PollLane* PollLanes::idleLane() const
{
    for (const auto& lane : m_lanes) {
        if (!lane->isBusy())
            return lane.get();
    }
    return nullptr;
}

bool PollLanes::anyBusy() const
{
    // isRunning() also covers turns beside a lane, so this can be true while idleLane() finds a
    // lane to start on.
    return std::any_of(m_lanes.cbegin(), m_lanes.cend(), [](const auto& lane) { return lane->isRunning(); });
}

bool PollLanes::startNext(PollLane& lane)
{
    const std::optional<PollList::Turn> turn = m_list.takeNext(m_converters);
    if (!turn)
        return false;
    // Told before poll(), so it comes ahead of any signal from that exchange.
    emit exchangeStarted(turn->converterId);
    lane.poll(turn->converterId, turn->host);
    return true;
}

} // namespace ostrik
