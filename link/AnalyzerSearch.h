#pragma once

#include "AnalyzerProbe.h"
#include "TimeLeft.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

namespace ostrik {

class ConverterView;
class LaneLimit;
class StoreBatch;

// The converter's port for the probe: the actual TCP port the configuration read
// stored, else the registered port when it is a whole number from 1 to 65535.
std::optional<quint16> probePort(const QVariant& portAct, const QVariant& portReg);

// The framing a line in auto framing is asked in first, from the lines of this run whose
// framing was heard: the one more than two thirds of them spoke. None while neither
// leads so far (no line heard yet, or a site of both kinds).
std::optional<Framing> framingToAskFirst(int tcpLines, int rtuLines);

// The search for analyzers behind many converters: each converter once, one probe per
// lane, as many lanes at a time as asked; each converter's finding is stored in its
// MODBUSDisc as soon as its probe has ended. A probe that has asked every number and
// only holds its connection open for late replies gives its lane to the next converter
// meanwhile: the hold costs a connection, not a converter's turn. The window runs it on
// all converters or the highlighted one, ostrik-scan on a site; it needs no window.
class AnalyzerSearch : public QObject
{
    Q_OBJECT

public:
    explicit AnalyzerSearch(ConverterView& converters, int laneCount = 8, QObject* parent = nullptr);
    ~AnalyzerSearch() override;

    void setLaneCount(int laneCount);

    // The converters whose IPAddressAct is not empty, in the view's order (only the one
    // of that ID when onlyConverter is given), with their ports and serial parameters.
    QList<ProbeTarget> targets(std::optional<qint64> onlyConverter = std::nullopt) const;

    // Probes those converters; finished() comes when the last has ended, at once (from
    // the event loop) when there are none.
    void begin(const QList<ProbeTarget>& targets, const ProbeSettings& settings);
    // Probes converters as they are given, each as soon as a lane is free, until
    // endFollowing(); finished() comes once that was called and the last has ended. A
    // converter given again is not probed again.
    void beginFollowing(const ProbeSettings& settings);
    void follow(const ProbeTarget& target);
    void endFollowing();
    // Probes take a place of that limit too, when other work shares the lanes (set
    // before the search begins; none by default).
    void setLaneLimit(LaneLimit* limit);

    // The estimate of the time left that the searches tell of their lanes (LaneTimeLeft):
    // one shared with other work on the same lanes, or the search's own by default (set
    // before the search begins).
    void setTimeLeft(LaneTimeLeft* shared);

    // Lets every probe end after its request in flight; converters not begun are left.
    void stop();
    bool isRunning() const { return m_running; }
    bool stopRequested() const { return m_stopRequested; }

    int total() const { return int(m_targets.size()); }
    int done() const { return m_done; }
    // The numbers that answered, counted as they answer.
    int analyzersFound() const;
    // The estimate of the time left from the work left on each lane (LaneTimeLeft); -1
    // while there is none.
    qint64 millisecondsLeft() const;

    // Every converter probed in this run of the program, by ID: the latest finding.
    const QHash<qint64, ProbeFinding>& findings() const { return m_findings; }
    const ProbeFinding* findingFor(qint64 converterId) const;

    // Auto framing: the framing a converter that begins now is asked in first, from the
    // framings its lines were heard in so far (the converters of one site are nearly
    // always set up alike). A caller's own firstFraming is kept.
    std::optional<Framing> framingToAskFirst() const;

    // Stores each finding in MODBUSDisc; off for a caller that stores by itself.
    void setStoring(bool storing) { m_storing = storing; }
    // Stores the findings of a quarter of a second in one transaction instead of each in
    // its own (off by default): for a window, whose thread would otherwise wait for the
    // disk once a converter, and a round of lanes ends together.
    void setBatchedStores(bool batched) { m_batchedStores = batched; }

signals:
    void unitAsked(qint64 converterId, int unit);
    void converterDone(qint64 converterId);
    void progressed();
    // A finding the registry refused to store.
    void failureToReport(const QString& text);
    void finished();

private:
    void startNext(std::size_t index);
    void startOnIdleProbes();
    void onAskingEnded(std::size_t index);
    void giveLane(std::size_t index);
    int lanesInUse() const;
    void onProbeFinished(std::size_t index);
    void noteFramingHeard(qint64 converterId, Framing framing);
    void store(qint64 converterId, const ProbeFinding& finding);
    void commitBatch();
    void finishWhenIdle();

    ConverterView& m_converters;
    // Twice the lanes: besides each lane's probe, one holding its connection for late replies.
    std::vector<std::unique_ptr<AnalyzerProbe>> m_probes;
    std::vector<bool> m_onLane; // the probe asks, and holds a lane
    int m_laneCount = 1;
    QList<ProbeTarget> m_targets;
    ProbeSettings m_settings;
    qsizetype m_next = 0;
    int m_done = 0;
    int m_analyzersFound = 0;
    bool m_running = false;
    bool m_following = false; // more converters may still be given
    LaneLimit* m_laneLimit = nullptr;
    LaneTimeLeft m_ownTimeLeft;
    LaneTimeLeft* m_timeLeft = &m_ownTimeLeft;
    bool m_stopRequested = false;
    bool m_storing = true;
    bool m_batchedStores = false;
    std::unique_ptr<StoreBatch> m_batch; // the findings stored since the last commit
    QTimer m_commitTimer;
    QElapsedTimer m_clock;
    QHash<qint64, ProbeFinding> m_findings;
    // Every converter whose framing was heard in this run of the program: the latest.
    QHash<qint64, Framing> m_framingsHeard;
    int m_tcpLines = 0;
    int m_rtuLines = 0;
};

} // namespace ostrik
