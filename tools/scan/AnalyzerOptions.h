#pragma once

#include "ModbusFrames.h"

#include <QList>
#include <QString>

#include <optional>

class QCommandLineParser;

// The options of ostrik-scan that find the analyzers behind the converters.
namespace ostrik::scan {

inline constexpr int MaxUnitTimeoutMs = 60'000;

struct AnalyzerOptions
{
    bool enabled = false;           // --analyzers (implies --config)
    QList<int> units;               // --units; empty: 1-247
    std::optional<Framing> framing; // --framing; none: auto
    int unitTimeoutMs = 250;        // --unit-timeout
    bool identify = false;          // --identify
};

// Reads them from the parsed command line; throws Failure with the one-line message
// (naming the option) on a bad value, or when --units, --framing, --unit-timeout or
// --identify come without --analyzers.
AnalyzerOptions analyzerOptions(const QCommandLineParser& parser);

} // namespace ostrik::scan
