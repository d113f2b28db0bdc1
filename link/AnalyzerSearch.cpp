/*
 * Runs one probe per converter over a pool of probes and gathers, stores and announces what each
 * one found. Targets wait in m_targets, with m_next marking the first not yet begun;
 * startOnIdleProbes() hands them out whenever a search begins, a target is added, a lane comes
 * free or a probe ends. A probe's signals lead back here: the end of its asking frees the lane,
 * its end records the finding and tries finishWhenIdle(). That function alone emits finished(), so
 * paths that may end the search go through it. Lane count, lane limit and time estimate can be
 * changed only between searches.
 */
#include "AnalyzerSearch.h"

#include "ConverterView.h"
#include "Failure.h"
#include "LaneLimit.h"
#include "StoreBatch.h"

#include <algorithm>

namespace ostrik {

namespace {

// With batched stores, the findings are stored in one transaction for this long at most.
constexpr int BatchMs = 250;

} // namespace

std::optional<quint16> probePort(const QVariant& portAct, const QVariant& portReg)
{
    bool ok = false;
    if (!portAct.isNull()) {
        // An actual port that is no number or lies outside 1 to 65535 is passed over like a null
        // one, so the registered port still gets its chance.
        const int port = portAct.toInt(&ok);
        if (ok && port > 0 && port <= 65535)
            return quint16(port);
    }
    if (portReg.isNull())
        return std::nullopt;
    // The whole trimmed text must be decimal: " 502 " gives 502, while "502/tcp" and "0x1F6" give
    // no port.
    const int port = portReg.toString().trimmed().toInt(&ok, 10);
    if (!ok || port <= 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

std::optional<Framing> framingToAskFirst(int tcpLines, int rtuLines)
{
    // Strictly more than double: 3 against 1 chooses TCP, 2 against 1 chooses nothing, and a
    // single line heard against none already decides. With 0 and 0 neither test holds.
    if (tcpLines > 2 * rtuLines)
        return Framing::Tcp;
    if (rtuLines > 2 * tcpLines)
        return Framing::Rtu;
    return std::nullopt;
}

AnalyzerSearch::AnalyzerSearch(ConverterView& converters, int laneCount, QObject* parent)
    : QObject(parent)
    , m_converters(converters)
{
    setLaneCount(laneCount);
    m_commitTimer.setSingleShot(true);
    m_commitTimer.setInterval(BatchMs);
    connect(&m_commitTimer, &QTimer::timeout, this, &AnalyzerSearch::commitBatch);
}

AnalyzerSearch::~AnalyzerSearch()
{
    // The findings shown are kept when the tool ends during a search; a commit the file
    // refuses now has nobody left to tell.
    if (m_batch) {
        // An exception leaving a destructor would end the program, so whatever the commit throws
        // is swallowed here.
        try {
            m_batch->commit();
        } catch (...) {
        }
    }
}

void AnalyzerSearch::setLaneCount(int laneCount)
{
    if (m_running)
        return;
    m_laneCount = std::max(laneCount, 1);
    // Probes and m_onLane are rebuilt together because one index addresses both, and the slots
    // below capture that index.
    m_probes.clear();
    for (std::size_t index = 0; index < std::size_t(2 * m_laneCount); ++index) {
        auto probe = std::make_unique<AnalyzerProbe>();
        AnalyzerProbe* raw = probe.get();
        connect(raw, &AnalyzerProbe::finished, this, [this, index] { onProbeFinished(index); });
        connect(raw, &AnalyzerProbe::askingEnded, this, [this, index] { onAskingEnded(index); });
        connect(raw, &AnalyzerProbe::framingHeard, this,
                [this, raw](Framing framing) { noteFramingHeard(raw->target().converterId, framing); });
        connect(raw, &AnalyzerProbe::asking, this, [this, raw](int unit) {
            // The request for this number has just gone out, so the size of asked counts the
            // numbers settled before it.
            m_timeLeft->settled(raw->target().converterId, int(raw->finding().asked.size()), steadyMilliseconds());
            emit unitAsked(raw->target().converterId, unit);
        });
        m_probes.push_back(std::move(probe));
    }
    m_onLane.assign(m_probes.size(), false);
}

QList<ProbeTarget> AnalyzerSearch::targets(std::optional<qint64> onlyConverter) const
{
    QList<ProbeTarget> targets;
    for (int position = 0; position < m_converters.rowCount(); ++position) {
        const qint64 id = m_converters.value(position, ConverterColumn::ID).toLongLong();
        if (onlyConverter && id != *onlyConverter)
            continue;
        const QString host = m_converters.value(position, ConverterColumn::IPAddressAct).toString();
        if (host.isEmpty())
            continue;
        targets.append({id, host,
                        probePort(m_converters.value(position, ConverterColumn::PortAct),
                                  m_converters.value(position, ConverterColumn::PortReg)),
                        m_converters.value(position, ConverterColumn::MODBUSParAct).toString()});
    }
    return targets;
}

void AnalyzerSearch::begin(const QList<ProbeTarget>& targets, const ProbeSettings& settings)
{
    if (m_running)
        return;
    m_targets = targets;
    m_settings = settings;
    m_next = 0;
    m_done = 0;
    m_analyzersFound = 0;
    m_stopRequested = false;
    m_running = true;
    m_clock.start();
    // The search's own estimate starts afresh for each search, with the lanes it can really get: 8
    // lanes under a limit of 5 count as 5. A shared estimate is left as it is, since it may
    // already hold other work.
    if (m_timeLeft == &m_ownTimeLeft)
        m_ownTimeLeft = LaneTimeLeft(m_laneLimit ? std::min(m_laneLimit->limit(), m_laneCount) : m_laneCount);
    // A probe's last numbers may be silent: it then listens for late replies a while.
    m_timeLeft->setSearchTail(ProbeSettings::LateListenMs - settings.unitTimeoutMs);
    for (qsizetype i = 0; i < m_targets.size(); ++i)
        m_timeLeft->add(LaneTimeLeft::Kind::Search);
    startOnIdleProbes();
    // With no targets no probe will ever end, so the check is queued; the caller gets finished()
    // after begin() has returned.
    if (m_targets.isEmpty())
        QMetaObject::invokeMethod(this, &AnalyzerSearch::finishWhenIdle, Qt::QueuedConnection);
}

void AnalyzerSearch::stop()
{
    if (!m_running)
        return;
    // Set before the probes are stopped: a probe that ends calls startOnIdleProbes(), which would
    // otherwise begin the next converter.
    m_stopRequested = true;
    m_timeLeft->dropWaiting();
    for (const auto& probe : m_probes)
        probe->stop();
    // Ends a search that follows, even with no probe running to end it.
    QMetaObject::invokeMethod(this, &AnalyzerSearch::finishWhenIdle, Qt::QueuedConnection);
}

void AnalyzerSearch::beginFollowing(const ProbeSettings& settings)
{
    // The empty list makes begin() queue finishWhenIdle(). It runs from the event loop, when
    // m_following is already true, and so does not end the search.
    begin({}, settings);
    m_following = true;
}

void AnalyzerSearch::follow(const ProbeTarget& target)
{
    if (!m_following)
        return;
    const bool given = std::any_of(m_targets.cbegin(), m_targets.cend(), [&](const ProbeTarget& earlier) {
        return earlier.converterId == target.converterId;
    });
    if (given)
        return;
    m_targets.append(target);
    m_timeLeft->add(LaneTimeLeft::Kind::Search);
    startOnIdleProbes();
}

void AnalyzerSearch::endFollowing()
{
    if (!m_following)
        return;
    m_following = false;
    QMetaObject::invokeMethod(this, &AnalyzerSearch::finishWhenIdle, Qt::QueuedConnection);
}

void AnalyzerSearch::setTimeLeft(LaneTimeLeft* shared)
{
    if (!m_running)
        m_timeLeft = shared ? shared : &m_ownTimeLeft;
}

void AnalyzerSearch::setLaneLimit(LaneLimit* limit)
{
    if (m_running)
        return;
    if (m_laneLimit)
        disconnect(m_laneLimit, nullptr, this, nullptr);
    m_laneLimit = limit;
    if (m_laneLimit)
        connect(m_laneLimit, &LaneLimit::freed, this, &AnalyzerSearch::startOnIdleProbes);
}

int AnalyzerSearch::analyzersFound() const
{
    // m_analyzersFound holds ended probes only; the numbers found so far by those still running
    // are added on top.
    int found = m_analyzersFound;
    for (const auto& probe : m_probes) {
        if (probe->isRunning())
            found += int(probe->finding().answered.size());
    }
    return found;
}

qint64 AnalyzerSearch::millisecondsLeft() const
{
    if (!m_running)
        return -1;
    return m_timeLeft->millisecondsLeft(steadyMilliseconds()).value_or(-1);
}

const ProbeFinding* AnalyzerSearch::findingFor(qint64 converterId) const
{
    const auto found = m_findings.constFind(converterId);
    return found == m_findings.cend() ? nullptr : &*found;
}

int AnalyzerSearch::lanesInUse() const
{
    return int(std::count(m_onLane.cbegin(), m_onLane.cend(), true));
}

void AnalyzerSearch::startNext(std::size_t index)
{
    AnalyzerProbe& probe = *m_probes[index];
    // There are twice as many probes as lanes, so an idle probe is not enough: with 8 lanes, 16
    // probes exist but at most 8 may be asking.
    if (m_stopRequested || m_next >= m_targets.size() || probe.isRunning() || lanesInUse() >= m_laneCount)
        return;
    // Taken last, once nothing else can prevent the start; a place taken earlier and then not used
    // would never be given back. giveLane() returns it.
    if (m_laneLimit && !m_laneLimit->take())
        return;
    m_onLane[index] = true;
    ProbeSettings settings = m_settings;
    // Worked out at each start and in a copy of the settings, so later converters profit from the
    // framings heard meanwhile.
    if (!settings.framing && !settings.firstFraming)
        settings.firstFraming = framingToAskFirst();
    const ProbeTarget& target = m_targets.at(m_next++);
    m_timeLeft->begin(LaneTimeLeft::Kind::Search, target.converterId, steadyMilliseconds(), int(settings.units.size()));
    probe.start(target, settings);
}

std::optional<Framing> AnalyzerSearch::framingToAskFirst() const
{
    return ostrik::framingToAskFirst(m_tcpLines, m_rtuLines);
}

void AnalyzerSearch::noteFramingHeard(qint64 converterId, Framing framing)
{
    const auto earlier = m_framingsHeard.constFind(converterId);
    if (earlier != m_framingsHeard.cend()) {
        // A converter counts once, by its latest framing. One that changes from TCP to RTU moves
        // its vote: 3 and 1 become 2 and 2.
        if (*earlier == framing)
            return;
        --(*earlier == Framing::Tcp ? m_tcpLines : m_rtuLines);
    }
    m_framingsHeard.insert(converterId, framing);
    ++(framing == Framing::Tcp ? m_tcpLines : m_rtuLines);
}

void AnalyzerSearch::startOnIdleProbes()
{
    if (!m_running)
        return;
    for (std::size_t index = 0; index < m_probes.size(); ++index)
        startNext(index);
}

void AnalyzerSearch::giveLane(std::size_t index)
{
    // A probe that listened for late replies gave its lane when its asking ended, and comes here
    // again when it finishes. Without this check the shared limit would get the same place back
    // twice.
    if (!m_onLane[index])
        return;
    m_onLane[index] = false;
    m_timeLeft->end(LaneTimeLeft::Kind::Search, m_probes[index]->target().converterId, steadyMilliseconds());
    if (m_laneLimit)
        m_laneLimit->give();
}

// The probe only listens for late replies now: its lane takes the next converter.
void AnalyzerSearch::onAskingEnded(std::size_t index)
{
    giveLane(index);
    startOnIdleProbes();
}

void AnalyzerSearch::onProbeFinished(std::size_t index)
{
    const AnalyzerProbe& probe = *m_probes[index];
    const qint64 converterId = probe.target().converterId;
    const ProbeFinding finding = probe.finding();
    // Recorded before converterDone() so that its receivers can already look the finding up.
    m_findings.insert(converterId, finding);
    ++m_done;
    // Must come before startOnIdleProbes(): giveLane() reads the probe's target, which a new start
    // replaces, and the next converter needs the lane.
    giveLane(index);
    m_analyzersFound += int(finding.answered.size());
    if (m_storing)
        store(converterId, finding);
    emit converterDone(converterId);
    emit progressed();
    startOnIdleProbes();
    finishWhenIdle();
}

void AnalyzerSearch::store(qint64 converterId, const ProbeFinding& finding)
{
    // Kept by value: a batch may have to store it again (StoreBatch).
    const auto change = [this, converterId, text = findingDisplayText(finding)] {
        // Looked up when the change runs, not when it is made, since rows can go in between.
        if (m_converters.positionOfId(converterId) < 0)
            return; // deleted while it was probed
        m_converters.editAndStoreById(converterId, {{ConverterColumn::MODBUSDisc, text}});
    };
    runHandler(
        [&] {
            if (!m_batchedStores) {
                change();
                return;
            }
            if (!m_batch) {
                m_batch = std::make_unique<StoreBatch>(m_converters);
                // Started only with the first finding of a batch. Later ones do not restart it, so
                // a steady stream of findings cannot put the commit off.
                m_commitTimer.start();
            }
            m_batch->run(change);
        },
        [this](const QString& text) { emit failureToReport(text); });
}

void AnalyzerSearch::commitBatch()
{
    m_commitTimer.stop();
    // Moved out first, which leaves m_batch empty: the next finding opens a new batch even if this
    // commit fails.
    const std::unique_ptr<StoreBatch> batch = std::move(m_batch);
    if (batch)
        runHandler([&] { batch->commit(); }, [this](const QString& text) { emit failureToReport(text); });
}

void AnalyzerSearch::finishWhenIdle()
{
    // Several queued calls may arrive for one search; after the first that ends it, the others
    // stop here.
    if (!m_running)
        return;
    if (std::any_of(m_probes.cbegin(), m_probes.cend(), [](const auto& probe) { return probe->isRunning(); }))
        return;
    // Without a stop, waiting targets or a caller still following keep the search open though no
    // probe runs.
    if (!m_stopRequested && (m_next < m_targets.size() || m_following))
        return;
    // The last findings are committed without waiting for the timer, before finished() is told.
    commitBatch();
    m_running = false;
    m_following = false;
    emit finished();
}

} // namespace ostrik
