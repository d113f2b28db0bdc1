#include "AnalyzerPhase.h"

#include "AnalyzerSearch.h"
#include "AnalyzerView.h"
#include "ConverterView.h"
#include "data.h"

#include <QEventLoop>

namespace ostrik::scan {

namespace {

AnalyzersFound analyzersFound(const ProbeFinding& finding)
{
    AnalyzersFound found;
    found.asked = finding.asked;
    found.answered = finding.answered;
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

// A converter whose search never began because the operator stopped the run first.
ProbeFinding notBegun(const ProbeSettings& settings)
{
    ProbeFinding finding;
    finding.ending = ProbeFinding::Ending::Stopped;
    finding.notAsked = settings.units;
    finding.cutAt = settings.units.isEmpty() ? std::nullopt : std::optional(settings.units.first());
    return finding;
}

// Every converter left unsearched by a stop is told as stopped, never as searched.
void addNotBegun(AnalyzerPhase& phase, ConverterView& converters, const QList<ProbeTarget>& targets,
                 const ProbeSettings& settings)
{
    for (const ProbeTarget& target : targets) {
        const int position = converters.positionOfId(target.converterId);
        if (position < 0)
            continue;
        const QString mac = converters.value(position, ConverterColumn::MacAddress).toString();
        if (!phase.results.contains(mac))
            phase.results.insert(mac, analyzersFound(notBegun(settings)));
    }
}

} // namespace

AnalyzerPhase findAnalyzers(TDM& registry, const ScanOptions& options,
                            const std::function<void(std::function<void()>)>& stopHook)
{
    AnalyzerPhase phase;
    ConverterView& converters = registry.converters();
    AnalyzerSearch search(converters, options.parallel);
    QObject::connect(&search, &AnalyzerSearch::failureToReport, [&phase](const QString& text) {
        if (phase.storeFailures++ == 0)
            phase.firstStoreFailure = text;
    });
    ProbeSettings settings;
    if (!options.analyzers.units.isEmpty())
        settings.units = options.analyzers.units;
    settings.framing = options.analyzers.framing;
    settings.unitTimeoutMs = options.analyzers.unitTimeoutMs;
    settings.identify = options.analyzers.identify;

    QEventLoop loop;
    QObject::connect(&search, &AnalyzerSearch::finished, &loop, &QEventLoop::quit);
    stopHook([&search, &phase] {
        phase.stopped = true;
        search.stop();
    });
    search.begin(search.targets(), settings);
    if (search.isRunning())
        loop.exec();
    stopHook(nullptr);

    for (auto it = search.findings().cbegin(); it != search.findings().cend(); ++it) {
        const int position = converters.positionOfId(it.key());
        if (position >= 0)
            phase.results.insert(converters.value(position, ConverterColumn::MacAddress).toString(),
                                 analyzersFound(it.value()));
    }
    if (phase.stopped)
        addNotBegun(phase, converters, search.targets(), settings);
    return phase;
}

QHash<qint64, QList<int>> registeredAnalyzerNumbers(TDM& registry, const QList<RegistryEntry>& entries)
{
    QHash<qint64, QList<int>> numbers;
    for (const RegistryEntry& entry : entries)
        numbers.insert(entry.id, registry.analyzers().registeredNumbers(entry.id));
    return numbers;
}

} // namespace ostrik::scan
