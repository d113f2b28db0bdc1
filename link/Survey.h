#pragma once

#include "Codecs.h"
#include "DatagramListener.h"
#include "PollLane.h"
#include "ReplySlices.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ostrik {

class ConverterView;
class LaneLimit;
class LaneTimeLeft;
class PollLanes;
class StoreBatch;

// What a survey sends, how long it listens and how it reads the configurations.
struct SurveyPlan
{
    // Local addresses to broadcast the discovery request from, each out of its own interface.
    QStringList broadcastFrom;
    // The broadcast is sent again this many times, rebroadcastInterval apart: UDP may be
    // lost on a busy site. A converter that answers each is found once. The repeats go
    // out during the wait, which ends no sooner than an interval after the last of them.
    int rebroadcasts = 0;
    std::chrono::milliseconds rebroadcastInterval{500};
    // Replies broadcast on any interface count, not only on those of broadcastFrom
    // (a survey from every segment, or one that sweeps).
    bool everyBroadcast = false;

    // Unicast targets of the discovery request, request `index` going to sweepTarget(index)
    // once sweepDueAfter(index) has passed since the first: the sweep's pace.
    quint64 sweepCount = 0;
    std::function<QHostAddress(quint64 index)> sweepTarget;
    std::function<std::chrono::nanoseconds(quint64 index)> sweepDueAfter;

    // How long replies are collected after the first broadcast or the last sweep request.
    std::chrono::milliseconds wait{3000};

    // The most converters (MAC at an address) a run holds: a flood of replies from a
    // broken or hostile device cannot take the machine's memory. Replies from further
    // converters are counted, not recorded.
    int maxConverters = 65536;

    // Read the configuration of every converter found, up to `lanes` at once (at the fast
    // pace, besides a read on each lane whose connection attempt lingers: PollLane).
    bool readConfig = false;
    int lanes = 32;
    // The window's waits, or none (ConfigExchange): the same time-outs and outcomes.
    ConfigExchange::Pace pace = ConfigExchange::Pace::Window;
};

// One converter that answered, at one address, as this run saw it. A MAC that answers
// from two addresses is listed once at each (a misconfigured site, or two devices with
// one MAC): the registry keeps one row for it, at the address it answered from last.
struct SurveyedConverter
{
    qint64 id = -1; // its registry row; -1 when the registry refused its reply
    QString mac;
    QString ip;                        // the address its reply came from
    QString name;                      // the device name of its discovery reply
    std::optional<PollOutcome> config; // once its configuration read has ended
};

// Stock-taking: the window's scan and configuration read, for a program without a
// window, over many segments and many converters at once. It composes the pieces the
// window's ToolState uses - the listener, the recording of discovery replies, the poll
// list and its lanes with their exchange - and differs where the window cannot: it
// broadcasts from several local addresses and sends to sweep targets by unicast, at a
// pace; it collects replies until a wait after the last request. It reads the
// configuration of each converter found in this run as soon as its reply is in, on a
// free lane, while the wait goes on: each lane takes the next converter found as soon as
// its exchange has ended (at the fast pace, or has moved beside the lane, its connection
// attempt lingering or its connection made), and a converter that answers again is not read
// again.
//
// Replies are recorded with the window's rules into the converter view (a new MAC gets
// a row, a known one has its actual values refreshed); own requests heard back are
// ignored. What answered is listed whether or not the registry took it. Each converter
// found is read at the address it answered from; a reply counts only for the converter
// it was asked for (PollLane), so converters that share an address each get their own
// outcome. The registry is written in transactions that hold many changes (a slice of
// the listener's replies; the configurations read within a quarter of a second), so
// that a registry file is not synced once a converter.
//
// The view is expected to hold no actual address from before this run (the registry's
// reset).
class Survey : public QObject
{
    Q_OBJECT

public:
    enum class Phase { Idle, Discovering, Reading, Done };

    explicit Survey(ConverterView& converters, QObject* parent = nullptr);
    ~Survey() override;

    // Binds the listener, broadcasts, and starts the sweep. Throws Failure when the port
    // cannot be bound or a broadcast cannot be sent; nothing was recorded then.
    void start(const SurveyPlan& plan);

    Phase phase() const { return m_phase; }

    // Ends the survey early, keeping what it found: the sweep and the wait end now (the
    // replies already in are recorded), no read begins any more, and the reads in flight
    // end as they would; finished() follows once the last has ended. The converters whose
    // read had not begun are left without an outcome.
    void stop();
    bool stopRequested() const { return m_stopRequested; }

    // Reads take a place of that limit too, when other work shares the lanes (set before
    // start; none by default). A read that moves beside its lane gives its place back.
    void setLaneLimit(LaneLimit* limit) { m_laneLimit = limit; }
    // Tells the reads' lanes to that estimate of the time left (set before start; none by
    // default).
    void setTimeLeft(LaneTimeLeft* timeLeft) { m_timeLeft = timeLeft; }
    // How long discovery goes on at least: the sweep's requests still due, then the wait;
    // 0 once it has ended.
    qint64 discoveryMillisecondsLeft() const;

    // In the order they were first found; a converter at each address it answered from.
    const QList<SurveyedConverter>& converters() const { return m_found; }

    quint64 sweepRequestsSent() const { return m_sweepNext; }
    // Sweep requests the system refused (such as for a network without a route).
    quint64 sweepRequestsRefused() const { return m_sweepRefused; }
    const QString& firstSweepRefusal() const { return m_firstSweepRefusal; }

    // Datagrams the system dropped at the listener because its queue was full: replies lost.
    quint64 repliesDroppedBySystem() const { return m_listener.droppedBySystem(); }
    // Replies from converters beyond SurveyPlan::maxConverters: not recorded.
    quint64 repliesBeyondBound() const { return m_beyondBound; }

    // The reads asked for until now: during discovery, of the converters found so far.
    int readsTotal() const { return m_readsTotal; }
    int readsDone() const { return m_readsDone; }
    int laneCount() const;

    // What the registry refused: discovery replies and configurations it did not store.
    int registryFailures() const { return m_registryFailures; }
    const QString& firstRegistryFailure() const { return m_firstRegistryFailure; }

signals:
    void converterFound(qint64 converterId);
    void discoveryEnded();
    void exchangeStarted(qint64 converterId);
    void exchangeFinished(qint64 converterId);
    void finished();

private:
    void onDatagram(const QString& senderText, const QByteArray& datagram);
    qsizetype noteFound(const QString& senderText, const DiscoveryReply& reply);
    bool hasRoomFor(const QString& senderText, const DiscoveryReply& reply);
    void noteRegistryFailures(int count, const QString& text);
    void sendDueSweepRequests();
    void startWaiting();
    void onWaitOver();
    void rebroadcast();
    void endDiscovery();
    void afterDiscovery();
    void prepareReading();
    void queueRead(qsizetype index);
    void postQueuedReads();
    void startQueuedReads();
    void startReading();
    void finishWhenReadsDone();
    void onExchangeFinished(PollLane* lane, qint64 converterId, const QString& storeFailure);
    void onLaneFreed(PollLane* lane);
    void endReadOnLane(const PollLane* lane);
    void takeNextLater(PollLane* lane);
    bool takeNext(PollLane* lane);
    void storeInReadBatch(const std::function<void()>& store);
    void commitReadBatch();
    void finish();

    ConverterView& m_converters;
    SurveyPlan m_plan;
    Phase m_phase = Phase::Idle;
    DatagramListener m_listener;
    ReplySlices m_replySlices; // as the window's scan stores them
    QStringList m_ownAddresses;
    QList<SurveyedConverter> m_found;
    QHash<QString, qsizetype> m_foundByMacAndIp;
    quint64 m_beyondBound = 0;
    QHash<QString, qsizetype> m_readFor;          // the converter found that each read is for
    QHash<qsizetype, QByteArray> m_recordedReply; // by converter found: its reply recorded last
    LaneLimit* m_laneLimit = nullptr;
    LaneTimeLeft* m_timeLeft = nullptr;
    QHash<const PollLane*, qint64> m_readOnLane; // the read each lane holds, for m_timeLeft
    qint64 m_readsBegun = 0;
    bool m_queuedReadsPosted = false;
    bool m_stopRequested = false;
    bool m_discoveryEnding = false;

    QTimer m_sweepTimer;
    QElapsedTimer m_sweepClock;
    quint64 m_sweepNext = 0;
    quint64 m_sweepRefused = 0;
    QString m_firstSweepRefusal;
    QTimer m_waitTimer;
    QTimer m_rebroadcastTimer;
    int m_rebroadcastsLeft = 0;

    std::unique_ptr<PollLanes> m_lanes;
    std::unique_ptr<StoreBatch> m_readBatch; // the configurations stored since the last commit
    QTimer m_commitTimer;
    int m_readsTotal = 0;
    int m_readsDone = 0;

    int m_registryFailures = 0;
    QString m_firstRegistryFailure;
};

} // namespace ostrik
