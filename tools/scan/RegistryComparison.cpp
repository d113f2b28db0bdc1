/*
 * Compares the registry's entries with the converters found and gives each one a verdict. The
 * converters found are indexed by MAC, the registry is walked in its own order and each entry
 * looked up there, and what was found without an entry follows as new. Which values are compared,
 * and how, is held in one table that a single loop goes through.
 */
#include "RegistryComparison.h"

#include "RegisteredValues.h"

#include <QHash>
#include <QSet>

#include <array>

namespace ostrik::scan {

namespace {

// The member pointer lets one loop read the same value from the registered and the actual side.
struct FieldRule
{
    ComparedField field;
    QString ConverterValues::*value;
    ValueForm form;
};

// The order here is the order of the fields in ComparisonLine::differing. A field missing from
// this table is not compared at all.
const std::array<FieldRule, 4> FieldRules{{
    {ComparedField::Ip, &ConverterValues::ip, ValueForm::Text},
    {ComparedField::DeviceName, &ConverterValues::deviceName, ValueForm::Text},
    {ComparedField::Port, &ConverterValues::port, ValueForm::Text},
    {ComparedField::SerialParams, &ConverterValues::serialParams, ValueForm::SerialParams},
}};

QList<ComparedField> differingFields(const ConverterValues& registered, const ConverterValues& actual)
{
    QList<ComparedField> differing;
    for (const FieldRule& rule : FieldRules) {
        // Any outcome other than Different, such as a value missing on one side, leaves the field
        // out.
        if (compareRegistered(registered.*rule.value, actual.*rule.value, rule.form) == ValueComparison::Different)
            differing.append(rule.field);
    }
    return differing;
}

} // namespace

QString verdictText(Verdict verdict)
{
    // There is no default branch, so a compiler can point out an enumerator added without a text.
    switch (verdict) {
    case Verdict::Matches:
        return QStringLiteral("matches");
    case Verdict::Differs:
        return QStringLiteral("differs");
    case Verdict::NotSeen:
        return QStringLiteral("not seen");
    case Verdict::New:
        return QStringLiteral("new");
    case Verdict::NotScanned:
        return QStringLiteral("not scanned");
    }
    Q_UNREACHABLE();
}

QString fieldKey(ComparedField field)
{
    switch (field) {
    case ComparedField::Ip:
        return QStringLiteral("ip");
    case ComparedField::DeviceName:
        return QStringLiteral("name");
    case ComparedField::Port:
        return QStringLiteral("port");
    case ComparedField::SerialParams:
        return QStringLiteral("serial");
    }
    Q_UNREACHABLE();
}

QList<ComparisonLine> compareWithRegistry(const QList<RegistryEntry>& registry, const QList<ConverterFound>& found,
                                          const ScannedTest& wasScanned)
{
    // Holds pointers into found, which stays unchanged throughout. The first record of a MAC wins.
    QHash<QString, const ConverterFound*> foundByMac;
    for (const ConverterFound& converter : found) {
        if (!foundByMac.contains(converter.mac))
            foundByMac.insert(converter.mac, &converter);
    }

    QList<ComparisonLine> lines;
    QSet<QString> registeredMacs;
    for (const RegistryEntry& entry : registry) {
        registeredMacs.insert(entry.mac);
        // Without a test each address counts as scanned, so an entry not found becomes NotSeen.
        const bool scanned = !wasScanned || wasScanned(entry.registered.ip);
        // The verdict set here is the one for an entry that was not found. When it was found the
        // block below replaces it, whatever the scanned test said.
        ComparisonLine line{scanned ? Verdict::NotSeen : Verdict::NotScanned, entry.mac, {}, entry, std::nullopt};
        if (const ConverterFound* converter = foundByMac.value(entry.mac)) {
            line.found = *converter;
            line.differing = differingFields(entry.registered, actualValues(*converter));
            line.verdict = line.differing.isEmpty() ? Verdict::Matches : Verdict::Differs;
        }
        lines.append(line);
    }
    for (const ConverterFound& converter : found) {
        // Comparing addresses, not contents, drops the second record of a MAC: the index points to
        // the first.
        if (registeredMacs.contains(converter.mac) || foundByMac.value(converter.mac) != &converter)
            continue;
        lines.append({Verdict::New, converter.mac, {}, std::nullopt, converter});
    }
    return lines;
}

} // namespace ostrik::scan
