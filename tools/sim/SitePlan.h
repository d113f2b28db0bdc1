#pragma once

#include "SimSettings.h"
#include "SiteAnalyzers.h"

#include <QList>
#include <QString>
#include <optional>
#include <vector>

namespace ostrik::sim {

// Converters given a TCP mode by number (from 1), such as refuse:3,7,10-12.
struct ModeAssignment
{
    TcpMode mode = TcpMode::Normal;
    QList<int> numbers;
};

// A site: count converters on consecutive addresses from firstAddress, with
// MACs counted up from the base converter's and names from a pattern.
struct SiteLayout
{
    int count = 1;
    quint32 firstAddress = 0;
    std::optional<QString> namePattern; // "%n" stands for the number; unset: the base name
    std::optional<QString> configNamePattern;
    bool configNameFollowsName = false; // no configuration name given: the discovery name
    double silentShare = 0;
    double refuseShare = 0;
    QList<ModeAssignment> explicitModes; // applied last, in order
    int analyzersPerConverter = 0;       // chosen per converter among analyzerRange
    QList<int> analyzerRange;
};

// Every converter's TCP mode, index 0 for converter 1. The silent share is
// taken first, spread evenly over all converters; the refuse share is then
// spread evenly over the converters still left; the explicit assignments win
// over both. With M converters left and k to pick, pick j (0 .. k-1) is the
// one at position floor((2j + 1) M / 2k) among them, so the picks sit in the
// middle of k equal runs and converter 1 stays in the default mode.
std::vector<TcpMode> assignModes(const SiteLayout& layout, TcpMode fallback);

// The name pattern with "%n" replaced by the number.
QString expandNamePattern(const QString& pattern, int number);

// One settings record per converter of the site, each with its address,
// number, MAC, names and mode; the rest comes from the base.
std::vector<SimSettings> expandSite(const SimSettings& base, const SiteLayout& layout);

// A line for --list: number, address, MAC text, mode, name.
QString converterListLine(const SimSettings& converter);

} // namespace ostrik::sim
