#include "AnalyzerSearch.h"

#include "ConverterView.h"
#include "Failure.h"

#include <algorithm>

namespace ostrik {

std::optional<quint16> probePort(const QVariant& portAct, const QVariant& portReg)
{
    bool ok = false;
    if (!portAct.isNull()) {
        const int port = portAct.toInt(&ok);
        if (ok && port > 0 && port <= 65535)
            return quint16(port);
    }
    if (portReg.isNull())
        return std::nullopt;
    const int port = portReg.toString().trimmed().toInt(&ok, 10);
    if (!ok || port <= 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

AnalyzerSearch::AnalyzerSearch(ConverterView& converters, int laneCount, QObject* parent)
    : QObject(parent)
    , m_converters(converters)
{
    setLaneCount(laneCount);
}

AnalyzerSearch::~AnalyzerSearch() = default;

void AnalyzerSearch::setLaneCount(int laneCount)
{
    if (m_running)
        return;
    m_probes.clear();
    for (int i = 0; i < std::max(laneCount, 1); ++i) {
        auto probe = std::make_unique<AnalyzerProbe>();
        AnalyzerProbe* raw = probe.get();
        connect(raw, &AnalyzerProbe::finished, this, [this, raw] { onProbeFinished(*raw); });
        connect(raw, &AnalyzerProbe::asking, this,
                [this, raw](int unit) { emit unitAsked(raw->target().converterId, unit); });
        m_probes.push_back(std::move(probe));
    }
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
    for (const auto& probe : m_probes)
        startNext(*probe);
    if (m_targets.isEmpty())
        QMetaObject::invokeMethod(this, &AnalyzerSearch::finishWhenIdle, Qt::QueuedConnection);
}

void AnalyzerSearch::stop()
{
    if (!m_running)
        return;
    m_stopRequested = true;
    for (const auto& probe : m_probes)
        probe->stop();
}

qint64 AnalyzerSearch::millisecondsLeft() const
{
    if (!m_running || m_done == 0)
        return -1;
    const qint64 elapsed = m_clock.elapsed();
    const int laneCount = std::max(1, std::min<int>(int(m_probes.size()), total()));
    const qint64 perConverter = elapsed * laneCount / m_done;
    const int left = total() - m_done;
    return perConverter * ((left + laneCount - 1) / laneCount);
}

const ProbeFinding* AnalyzerSearch::findingFor(qint64 converterId) const
{
    const auto found = m_findings.constFind(converterId);
    return found == m_findings.cend() ? nullptr : &*found;
}

void AnalyzerSearch::startNext(AnalyzerProbe& probe)
{
    if (m_stopRequested || m_next >= m_targets.size())
        return;
    probe.start(m_targets.at(m_next++), m_settings);
}

void AnalyzerSearch::onProbeFinished(AnalyzerProbe& probe)
{
    const qint64 converterId = probe.target().converterId;
    const ProbeFinding finding = probe.finding();
    m_findings.insert(converterId, finding);
    ++m_done;
    m_analyzersFound += int(finding.answered.size());
    if (m_storing)
        store(converterId, finding);
    emit converterDone(converterId);
    emit progressed();
    startNext(probe);
    finishWhenIdle();
}

void AnalyzerSearch::store(qint64 converterId, const ProbeFinding& finding)
{
    runHandler(
        [&] {
            if (m_converters.positionOfId(converterId) < 0)
                return; // deleted while it was probed
            m_converters.editAndStoreById(converterId, {{ConverterColumn::MODBUSDisc, findingDisplayText(finding)}});
        },
        [this](const QString& text) { emit failureToReport(text); });
}

void AnalyzerSearch::finishWhenIdle()
{
    if (!m_running)
        return;
    if (std::any_of(m_probes.cbegin(), m_probes.cend(), [](const auto& probe) { return probe->isRunning(); }))
        return;
    if (!m_stopRequested && m_next < m_targets.size())
        return;
    m_running = false;
    emit finished();
}

} // namespace ostrik
