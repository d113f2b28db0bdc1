#pragma once

#include "AnalyzerColumns.h"
#include "ScanOptions.h"

#include <functional>

// The last phase of an ostrik-scan run with --analyzers: the MODBUS numbers behind
// every converter whose configuration was read, on --parallel lanes, each finding
// stored in the converter's MODBUSDisc as the window stores it.
namespace ostrik {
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

// Runs the probes until they have ended. stopHook is given the function that stops them
// (after the requests in flight), for the caller's Ctrl+C.
AnalyzerPhase findAnalyzers(TDM& registry, const ScanOptions& options,
                            const std::function<void(std::function<void()>)>& stopHook);

// The MODBUS numbers of each registered converter's analyzer rows, by converter ID.
QHash<qint64, QList<int>> registeredAnalyzerNumbers(TDM& registry, const QList<RegistryEntry>& entries);

} // namespace ostrik::scan
