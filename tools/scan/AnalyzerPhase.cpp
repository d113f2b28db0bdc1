/*
 * Runs the analyzer search beside the survey and turns what it found into results keyed by MAC.
 * The constructor opens the following, readEnded() hands over one converter's targets, and
 * surveyEnded() hands over all targets and closes it. stop() marks the phase as stopped, and both
 * recordNotBegun() and outcome() rely on that mark to treat converters without a finding as not
 * searched. Store failures are gathered in m_phase along the way, and outcome() adds the results
 * to a copy of it.
 */
#include "AnalyzerPhase.h"

#include "AnalyzerSearch.h"
#include "AnalyzerView.h"
#include "ConverterView.h"
#include "Failure.h"
#include "StoreBatch.h"
#include "data.h"

namespace ostrik::scan {

namespace {

// Flattens a finding into the texts and lists that the result shows, so that later steps need not
// know ProbeFinding.
AnalyzersFound analyzersFound(const ProbeFinding& finding)
{
    AnalyzersFound found;
    found.asked = finding.asked;
    found.answered = finding.answered;
    // The framing is named only when one is set and it was also heard on the line; otherwise the
    // text stays empty.
    found.framing = finding.framing && finding.framingHeard ? framingName(*finding.framing) : QString();
    found.status = findingStatusText(finding);
    for (const DeviceIdentity& identity : finding.identities)
        found.identities.append({identity.unit, identity.vendor, identity.product, identity.revision});
    found.late = finding.late;
    found.busy = finding.busy;
    found.longestLateMs = finding.longestLateMs;
    found.incomplete = finding.incomplete();
    found.notSearched = finding.notSearched();
    found.notAsked = finding.notAsked;
    found.cutShort = cutShortText(finding);
    found.outcome = findingDisplayText(finding);
    return found;
}

// A converter whose search never began because the operator stopped the run first: not
// searched, every number of the range not asked. The registry's MODBUSDisc says the same.
AnalyzersFound notBegun(const ProbeSettings& settings)
{
    AnalyzersFound found;
    found.status = notSearchedStoppedText();
    found.outcome = notSearchedStoppedText();
    found.incomplete = true;
    found.notSearched = true;
    found.notAsked = settings.units;
    return found;
}

// An empty unit list means that --units was not given, so the default numbers of ProbeSettings
// stay in place.
ProbeSettings probeSettings(const AnalyzerOptions& options)
{
    ProbeSettings settings;
    if (!options.units.isEmpty())
        settings.units = options.units;
    settings.framing = options.framing;
    settings.unitTimeoutMs = options.unitTimeoutMs;
    settings.identify = options.identify;
    return settings;
}

} // namespace

QString notSearchedStoppedText()
{
    return QStringLiteral("not searched (stopped)");
}

AnalyzerFollower::AnalyzerFollower(TDM& registry, const ScanOptions& options, int lanes, LaneLimit& limit,
                                   LaneTimeLeft& timeLeft)
    : m_converters(registry.converters())
    , m_search(registry.converters(), lanes)
    , m_settings(probeSettings(options.analyzers))
{
    // Counts each failure but keeps the text of the first alone: the post-increment makes the test
    // true just once. The lambda captures this, and the connection ends with m_search, a member of
    // the same object.
    QObject::connect(&m_search, &AnalyzerSearch::failureToReport, [this](const QString& text) {
        if (m_phase.storeFailures++ == 0)
            m_phase.firstStoreFailure = text;
    });
    // The shared limits are set before following begins, so that no search starts without them.
    m_search.setLaneLimit(&limit);
    m_search.setTimeLeft(&timeLeft);
    m_search.beginFollowing(m_settings);
}

// At the address the registry holds it at now, with the port its read stored.
void AnalyzerFollower::readEnded(qint64 converterId)
{
    // A converter without a target gives an empty list, and nothing is begun for it.
    for (const ProbeTarget& target : m_search.targets(converterId))
        m_search.follow(target);
}

void AnalyzerFollower::surveyEnded()
{
    // Goes over the targets of all converters, including those readEnded() has passed on already.
    // This must come before endFollowing(), which closes the list of what is to be searched.
    for (const ProbeTarget& target : m_search.targets())
        m_search.follow(target);
    m_search.endFollowing();
}

void AnalyzerFollower::stop()
{
    // Set before the search is told, so that whatever runs during the call already sees the phase
    // as stopped.
    m_phase.stopped = true;
    m_search.stop();
}

void AnalyzerFollower::recordNotBegun()
{
    // Without a stop there is nothing to record, and while the search still runs a converter
    // without a finding may yet get one.
    if (!m_phase.stopped || m_search.isRunning())
        return;
    // Collected before the first write, so that the targets are not walked while the registry is
    // being changed.
    QList<qint64> ids;
    for (const ProbeTarget& target : m_search.targets()) {
        if (!m_search.findingFor(target.converterId))
            ids.append(target.converterId);
    }
    if (ids.isEmpty())
        return;
    // One transaction for them all: a stop on a large site leaves many.
    runHandler(
        [&] {
            StoreBatch batch(m_converters);
            for (const qint64 id : ids) {
                batch.run([this, id] {
                    // The converter is looked up by ID again at the moment of writing, and one
                    // that is no longer in the registry is passed over.
                    if (m_converters.positionOfId(id) >= 0)
                        m_converters.editAndStoreById(id, {{ConverterColumn::MODBUSDisc, notSearchedStoppedText()}});
                });
            }
            batch.commit();
        },
        [this, &ids](const QString& text) {
            if (m_phase.storeFailures == 0)
                m_phase.firstStoreFailure = text;
            // A failure here concerns the whole batch, so each converter in it counts: with 12 IDs
            // the counter rises by 12, under a single text.
            m_phase.storeFailures += int(ids.size());
        });
}

AnalyzerPhase AnalyzerFollower::outcome() const
{
    // Works on a copy, so the call leaves the follower unchanged and can be repeated.
    AnalyzerPhase phase = m_phase;
    for (auto it = m_search.findings().cbegin(); it != m_search.findings().cend(); ++it) {
        const int position = m_converters.positionOfId(it.key());
        // Findings are keyed by converter ID but results by MAC, so a finding whose converter has
        // left the registry has no key and is left out.
        if (position >= 0)
            phase.results.insert(m_converters.value(position, ConverterColumn::MacAddress).toString(),
                                 analyzersFound(it.value()));
    }
    if (phase.stopped) {
        for (const ProbeTarget& target : m_search.targets()) {
            const int position = m_converters.positionOfId(target.converterId);
            if (position < 0)
                continue;
            const QString mac = m_converters.value(position, ConverterColumn::MacAddress).toString();
            // A converter with a finding keeps it, even one cut off by the stop; the rest are
            // entered as not begun.
            if (!phase.results.contains(mac))
                phase.results.insert(mac, notBegun(m_settings));
        }
    }
    return phase;
}

QHash<qint64, QList<int>> registeredAnalyzerNumbers(TDM& registry, const QList<RegistryEntry>& entries)
{
    QHash<qint64, QList<int>> numbers;
    // Each entry gets its key, also when its list of numbers is empty.
    for (const RegistryEntry& entry : entries)
        numbers.insert(entry.id, registry.analyzers().registeredNumbers(entry.id));
    return numbers;
}

} // namespace ostrik::scan
