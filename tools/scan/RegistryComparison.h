#pragma once

#include "ScanRecords.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// What differs between the registry and the network: one line per converter of the
// registry and per converter found, matched by MAC text (character by character, as
// the registry's look-up does).
namespace ostrik::scan {

enum class Verdict {
    Matches, // registered and found; no compared value differs
    Differs, // registered and found; at least one compared value differs
    NotSeen, // registered; did not answer, though its registered address was scanned
    New,     // answered; not in the registry
    NotScanned, // registered; did not answer, and its registered address (if any) lay
                // outside what was scanned
};

QString verdictText(Verdict verdict); // "matches", "differs", "not seen", "new", "not scanned"

// The values compared, in this order.
enum class ComparedField { Ip, DeviceName, Port, SerialParams };

QString fieldKey(ComparedField field); // "ip", "name", "port", "serial"

struct ComparisonLine
{
    Verdict verdict = Verdict::Matches;
    QString mac;
    QList<ComparedField> differing;      // only for Differs
    std::optional<RegistryEntry> entry;  // the registry row, unless New
    std::optional<ConverterFound> found; // the converter found, unless NotSeen
};

// A value is compared only when both sides have one (the shared rules of
// RegisteredValues.h): an empty registered value means nothing was registered for it,
// and an empty actual value means it was not read (port and serial parameters are only
// known when the configuration was read). So a converter with nothing registered, or
// found without its configuration, can only differ in what is known on both sides.
//
// `registry` is the registry as it was before this run recorded anything, in the
// order the lines are wanted (by ID); its lines come first, then the new converters
// in the order they were found. A converter found twice counts once.
//
// wasScanned tells whether a registered address lay in what the run scanned (the segments
// it broadcast on, the ranges it swept); without it every address counts as scanned.
using ScannedTest = std::function<bool(const QString& registeredIp)>;
QList<ComparisonLine> compareWithRegistry(const QList<RegistryEntry>& registry, const QList<ConverterFound>& found,
                                          const ScannedTest& wasScanned = {});

} // namespace ostrik::scan
