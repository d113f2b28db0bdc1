#pragma once

#include "ScanOptions.h"

// One run of ostrik-scan once its command line was accepted: the registry, the survey
// of the network, the result. Messages go to standard error, each one line beginning
// with the program's name; the result to standard output or the output file.
namespace ostrik::scan {

// The exit status: ExitRan, or ExitFailed with the reason told. Needs a running
// QCoreApplication's thread (it runs the event loop until the survey has ended).
int runScan(const ScanOptions& options);

} // namespace ostrik::scan
