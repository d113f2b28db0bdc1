/*
 * Turns one base converter and a site layout into the settings of each converter. expandSite()
 * checks the address range, lets assignModes() settle the TCP modes, then copies the base for each
 * converter and varies the copy by its index. Indexes start at 0 and converter numbers at 1. A
 * layout that does not fit ends the program through usageError().
 */
#include "SitePlan.h"

#include <algorithm>

#include "SimFrames.h"

#include <cmath>

namespace ostrik::sim {

namespace {

// Takes k converters out of the ones still free, evenly spread over them.
void pick(std::vector<int>& free, int k, TcpMode mode, std::vector<TcpMode>& modes)
{
    const auto left = qint64(free.size());
    std::vector<int> kept;
    std::vector<bool> chosen(free.size(), false);
    // With 10 converters free and k = 3, the positions are 10/6 = 1, 30/6 = 5 and 50/6 = 8. They
    // are distinct and in range only while k is at most the number free.
    for (qint64 j = 0; j < k; ++j)
        chosen[size_t((2 * j + 1) * left / (2 * qint64(k)))] = true;
    for (size_t i = 0; i < free.size(); ++i) {
        if (chosen[i])
            modes[size_t(free[i])] = mode;
        else
            kept.push_back(free[i]);
    }
    // Shrinking the free list keeps the next pick from overwriting this one's modes.
    free = std::move(kept);
}

int shareCount(int count, double share)
{
    // Halves round away from zero: 10 converters at a share of 0.25 give 3.
    return int(std::lround(count * share));
}

} // namespace

std::vector<TcpMode> assignModes(const SiteLayout& layout, TcpMode fallback)
{
    std::vector<TcpMode> modes(size_t(layout.count), fallback);
    std::vector<int> free;
    for (int i = 0; i < layout.count; ++i)
        free.push_back(i);
    const int silent = shareCount(layout.count, layout.silentShare);
    const int refuse = shareCount(layout.count, layout.refuseShare);
    // Each share is rounded alone, so two shares of 0.5 over 5 converters ask for 3 + 3 and are
    // refused. This check also keeps k within what pick() can spread.
    if (silent + refuse > layout.count)
        usageError(
            QStringLiteral("--silent-share and --refuse-share together exceed the %1 converters").arg(layout.count));
    if (silent > 0)
        pick(free, silent, TcpMode::Silent, modes);
    if (refuse > 0)
        pick(free, refuse, TcpMode::Refuse, modes);
    for (const ModeAssignment& assignment : layout.explicitModes) {
        // Numbers must lie in 1 to count, as the index is not checked here; a later assignment
        // replaces an earlier one.
        for (const int number : assignment.numbers)
            modes[size_t(number - 1)] = assignment.mode;
    }
    return modes;
}

QString expandNamePattern(const QString& pattern, int number)
{
    QString name = pattern;
    return name.replace(QLatin1String("%n"), QString::number(number));
}

std::vector<SimSettings> expandSite(const SimSettings& base, const SiteLayout& layout)
{
    if (quint64(layout.firstAddress) + quint64(layout.count) - 1 > 0xFFFFFFFFull)
        usageError(QStringLiteral("--count %1 runs past the last IPv4 address").arg(layout.count));
    const std::vector<TcpMode> modes = assignModes(layout, base.tcpMode);
    std::vector<SimSettings> converters;
    converters.reserve(size_t(layout.count));
    for (int i = 0; i < layout.count; ++i) {
        SimSettings converter = base;
        converter.number = i + 1;
        converter.address = QHostAddress(layout.firstAddress + quint32(i));
        converter.mac = macPlus(base.mac, quint64(i));
        converter.tcpMode = modes[size_t(i)];
        if (layout.namePattern)
            converter.name = latin1NameField(QStringLiteral("name"), expandNamePattern(*layout.namePattern, i + 1));
        // converter.name must be final by now, because the configuration name may copy it. A
        // pattern of its own comes first; with neither, the base's configuration name stays.
        if (layout.configNamePattern)
            converter.configName
                = latin1NameField(QStringLiteral("config-name"), expandNamePattern(*layout.configNamePattern, i + 1));
        else if (layout.configNameFollowsName)
            converter.configName = converter.name;
        if (layout.analyzersPerConverter > 0)
            converter.modbus.analyzers = siteAnalyzers(i + 1, layout.analyzersPerConverter, layout.analyzerRange);
        converters.push_back(std::move(converter));
    }
    return converters;
}

QString converterListLine(const SimSettings& converter)
{
    // The name ends at the first zero byte; one that fills the whole field has none and is taken
    // whole.
    const qsizetype end = converter.name.indexOf('\0');
    const QString name = QString::fromLatin1(end < 0 ? converter.name : converter.name.first(end));
    return QStringLiteral("converter %1 %2 %3 %4 %5")
        .arg(converter.number)
        .arg(converter.address ? converter.address->toString() : QStringLiteral("*"), macText(converter.mac),
             tcpModeName(converter.tcpMode), name);
}

} // namespace ostrik::sim
