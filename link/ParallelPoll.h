#pragma once

#include "ConfigExchange.h"
#include "PollLane.h"
#include "TimeLeft.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

namespace ostrik {

class ConverterView;
class PollLanes;
class StoreBatch;

// Get Config on many lanes at the fast pace: every converter with an actual address
// once, each lane taking the next converter as soon as its exchange has ended or has moved
// beside it, its connection attempt lingering or its connection made (PollLane), with the same
// time-outs, decoding and outcomes as the window's poll. The configurations
// read within a quarter of a second are stored in one transaction. Stop lets the
// exchanges in flight end and begins no other.
class ParallelPoll : public QObject
{
    Q_OBJECT

public:
    explicit ParallelPoll(ConverterView& converters, int laneCount, QObject* parent = nullptr);
    ~ParallelPoll() override;

    // Fixes the list (the converters with an actual address, in the view's order now) and
    // starts every lane; finished() comes when the last exchange has ended, from the
    // event loop when there is none.
    void begin();
    void stop();
    bool isRunning() const { return m_running; }
    bool stopRequested() const { return m_stopRequested; }

    int total() const { return m_total; }
    int done() const { return m_done; }
    // The estimate of the time left from the work left on each lane (LaneTimeLeft); -1
    // while there is none.
    qint64 millisecondsLeft() const;
    // How the latest read of each converter ended, by ID.
    const QHash<qint64, PollOutcome>& outcomes() const { return m_outcomes; }

signals:
    void exchangeStarted(qint64 converterId);
    void exchangeFinished(qint64 converterId);
    void converterUpdated(qint64 converterId);
    void failureToReport(const QString& text);
    void progressed();
    void finished();

private:
    void takeNext(PollLane* lane);
    void takeNextLater(PollLane* lane);
    void endReadOnLane(const PollLane* lane);
    void onExchangeFinished(PollLane* lane, qint64 converterId, const QString& storeFailure);
    void storeInBatch(const std::function<void()>& store);
    void commitBatch();
    void finishWhenIdle();

    ConverterView& m_converters;
    std::unique_ptr<PollLanes> m_lanes;
    std::unique_ptr<StoreBatch> m_batch;
    QTimer m_commitTimer;
    QHash<qint64, PollOutcome> m_outcomes;
    LaneTimeLeft m_timeLeft;
    QHash<const PollLane*, qint64> m_readOnLane; // the read each lane holds, for m_timeLeft
    qint64 m_readsBegun = 0;
    int m_total = 0;
    int m_done = 0;
    bool m_running = false;
    bool m_stopRequested = false;
};

} // namespace ostrik
