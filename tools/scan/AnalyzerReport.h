#pragma once

#include "AnalyzerColumns.h"

#include <QStringList>

// What the analyzer search has to tell on standard error beside the result: one line
// per cause of a search cut short (the run is incomplete), and warnings about the
// converters whose search told nothing, the numbers that answered late and those that
// stayed busy (findings about the site: the run is complete).
namespace ostrik::scan {

struct AnalyzerReport
{
    QStringList incomplete; // each makes the run exit 1
    QStringList warnings;
};

// Lists name at most namedAtMost converters and count the rest. A search stopped by
// the operator is left out: the run tells that stop itself.
AnalyzerReport analyzerReport(const AnalyzerResults& results, int namedAtMost = 5);

} // namespace ostrik::scan
