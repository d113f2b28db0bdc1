#pragma once

#include "PollLane.h"
#include "PollList.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace ostrik {

class ConverterView;

// The lanes of a configuration poll and the list they work through: each converter of
// the list gets exactly one turn, on whichever lane takes it. The window polls with one
// lane, a converter per tick; the stock-taking survey with many, each taking the next
// converter as soon as its exchange has ended or, at the fast pace, has moved beside
// the lane (PollLane). Which lane starts when is the driver's.
class PollLanes : public QObject
{
    Q_OBJECT

public:
    explicit PollLanes(ConverterView& converters, int laneCount = 1, QObject* parent = nullptr);
    ~PollLanes() override;

    int laneCount() const { return int(m_lanes.size()); }

    // Fixes the list: the converters with an actual address, in the view's order now.
    void fix();
    // Fixes the list as given (PollList::fix).
    void fix(const QList<PollList::Turn>& turns);
    // Adds a turn to a list fixed with turns (PollList::append).
    void append(const PollList::Turn& turn) { m_list.append(turn); }
    int listSize() const { return m_list.size(); }
    bool listDone() const { return m_list.isDone(); }

    // The scope of every lane's stores (PollLane::setStoreScope).
    void setStoreScope(const PollLane::StoreScope& scope);
    // Every lane's exchange pace (the window's unless set).
    void setPace(ConfigExchange::Pace pace);

    PollLane* idleLane() const;
    // Whether any exchange runs, on a lane or beside one (PollLane).
    bool anyBusy() const;
    const std::vector<std::unique_ptr<PollLane>>& lanes() const { return m_lanes; }

    // Starts the next converter of the list on that idle lane; false when every
    // converter left was deleted before its turn (the list is then done).
    bool startNext(PollLane& lane);

signals:
    void exchangeStarted(qint64 converterId);
    // That lane's turn has moved beside it (PollLane::movedBeside): the lane is idle again.
    void laneFreed(PollLane* lane);
    // The lane's outcome() tells how it ended; storeFailure why a reply was not stored.
    void exchangeFinished(PollLane* lane, qint64 converterId, const QString& storeFailure);
    void converterUpdated(qint64 converterId);
    // A failure after a connection was made, while sending or reading.
    void exchangeFailed(const QString& text);

private:
    ConverterView& m_converters;
    PollList m_list;
    std::vector<std::unique_ptr<PollLane>> m_lanes;
};

} // namespace ostrik
