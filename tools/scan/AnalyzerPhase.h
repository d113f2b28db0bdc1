#pragma once

#include "AnalyzerColumns.h"
#include "AnalyzerSearch.h"
#include "ScanOptions.h"

#include <functional>

// The analyzer search of an ostrik-scan run with --analyzers: the MODBUS numbers behind
// every converter found, each converter's search begun on its lane as soon as its
// configuration read has ended, each finding stored in the converter's MODBUSDisc as the
// window stores it.
namespace ostrik {
class LaneLimit;
class LaneTimeLeft;
class TDM;
}

namespace ostrik::scan {

struct AnalyzerPhase
{
    AnalyzerResults results;
    int storeFailures = 0;
    QString firstStoreFailure;
    bool stopped = false; // the operator stopped the search before it ended
};

// The search that follows the survey's reads, sharing their lanes (the limit).
class AnalyzerFollower
{
public:
    AnalyzerFollower(TDM& registry, const ScanOptions& options, int lanes, LaneLimit& limit, LaneTimeLeft& timeLeft);

    // The converter's read has ended: its search begins as soon as a lane is free.
    void readEnded(qint64 converterId);
    // Discovery and the reads have ended: every converter with an actual address not
    // given yet is searched too, and finished() comes once the last search has ended.
    void surveyEnded();
    // Lets every search end after its request in flight; what was found stays found.
    void stop();
    // After a stop, once the search has ended: every converter whose search never began
    // gets "not searched (stopped)" in its MODBUSDisc, as the result shows it.
    void recordNotBegun();

    const AnalyzerSearch& search() const { return m_search; }
    AnalyzerPhase outcome() const;

private:
    ConverterView& m_converters;
    AnalyzerSearch m_search;
    ProbeSettings m_settings;
    AnalyzerPhase m_phase;
};

// What a converter whose search never began, for a stop, shows and its MODBUSDisc holds.
QString notSearchedStoppedText();

// The MODBUS numbers of each registered converter's analyzer rows, by converter ID.
QHash<qint64, QList<int>> registeredAnalyzerNumbers(TDM& registry, const QList<RegistryEntry>& entries);

} // namespace ostrik::scan
