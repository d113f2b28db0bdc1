/*
 * Prepares the records of a run for output: words for how each read ended, address conflicts, row
 * order and the values a comparison uses. The functions work on the caller's list and keep no
 * state. markAddressConflicts must run before conflictItems, which only formats the fields it
 * fills. It names conflicts in list order, so calling sortByAddress first would change which ones
 * are named; sorting afterwards moves each record together with its conflicts.
 */
#include "ScanRecords.h"

#include "Ipv4.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace ostrik::scan {

QString statusText(ConfigStatus status)
{
    switch (status) {
    case ConfigStatus::Connected:
        return QStringLiteral("Connected");
    case ConfigStatus::NoAnswer:
        return QStringLiteral("no answer");
    case ConfigStatus::Refused:
        return QStringLiteral("refused");
    case ConfigStatus::Unreachable:
        return QStringLiteral("unreachable");
    case ConfigStatus::NoReply:
        return QStringLiteral("no reply");
    case ConfigStatus::Closed:
        return QStringLiteral("closed");
    case ConfigStatus::Reset:
        return QStringLiteral("reset");
    case ConfigStatus::BadReply:
        return QStringLiteral("bad reply");
    case ConfigStatus::OtherDevice:
        return QStringLiteral("other device");
    case ConfigStatus::Failed:
        return QStringLiteral("failed");
    case ConfigStatus::NotStored:
        return QStringLiteral("not stored");
    case ConfigStatus::NotRecorded:
        return QStringLiteral("not recorded");
    case ConfigStatus::NotRead:
        return QStringLiteral("not read (stopped)");
    }
    // The switch has no default, so a compiler that checks enum switches can report a new status
    // without a text. A value outside the enum would be undefined behaviour here.
    Q_UNREACHABLE();
}

QString addressConflictText()
{
    return QStringLiteral("address conflict");
}

namespace {

// Appends up to `room` of the group's texts other than own; how many others it holds.
qsizetype nameOthers(const QStringList& group, const QString& own, qsizetype room, QStringList& named)
{
    // With room at 0 or below nothing is named, but the others are still counted in the result.
    for (qsizetype i = 0; i < group.size() && room > 0; ++i) {
        if (group[i] != own) {
            named.append(group[i]);
            --room;
        }
    }
    return group.size() - 1; // own is in its group once
}

} // namespace

int markAddressConflicts(QList<ConverterFound>& found, int namedAtMost)
{
    // Each MAC once per address, each address once per MAC, in the order first found.
    QHash<QString, QStringList> macsByIp;
    QHash<QString, QStringList> ipsByMac;
    QSet<QString> seen;
    for (const ConverterFound& converter : found) {
        const QString key = converter.mac + u'@' + converter.ip;
        // A converter that replied twice from the same address is entered once; otherwise it would
        // count as in conflict with itself, and nameOthers relies on finding own just once.
        if (!seen.contains(key)) {
            seen.insert(key);
            macsByIp[converter.ip].append(converter.mac);
            ipsByMac[converter.mac].append(converter.ip);
        }
    }
    int inConflict = 0;
    for (ConverterFound& converter : found) {
        // Emptied first, so that marking the same list again does not pile up names.
        converter.conflicts.clear();
        qsizetype others = nameOthers(macsByIp.value(converter.ip), converter.mac, namedAtMost, converter.conflicts);
        // The other addresses get only the room the MACs left. Five converters on one address with
        // namedAtMost 3: each has 4 others, names 3 and leaves 1 not named.
        others += nameOthers(ipsByMac.value(converter.mac), converter.ip, namedAtMost - converter.conflicts.size(),
                             converter.conflicts);
        converter.conflictsNotNamed = others - converter.conflicts.size();
        if (others > 0)
            ++inConflict;
    }
    return inConflict;
}

QStringList conflictItems(const ConverterFound& found)
{
    QStringList items = found.conflicts;
    if (found.conflictsNotNamed > 0)
        items.append(QStringLiteral("and %1 more").arg(groupedNumber(found.conflictsNotNamed)));
    return items;
}

QString groupedNumber(qint64 number)
{
    QString digits = QString::number(number < 0 ? -number : number);
    // Working from the right keeps the positions still to come valid: 1234567 becomes 1234,567 and
    // then 1,234,567. Stopping above 0 avoids a leading comma in 999.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, u',');
    return number < 0 ? u'-' + digits : digits;
}

void sortByAddress(QList<ConverterFound>& found)
{
    // A text that is no address (never from a socket) goes last. The keys are made once:
    // a flood of replies may leave many thousands to sort.
    using Key = std::tuple<bool, quint32, QString, QString>;
    std::vector<std::pair<Key, qsizetype>> keys;
    keys.reserve(std::size_t(found.size()));
    for (qsizetype i = 0; i < found.size(); ++i) {
        const auto address = Ipv4Address::fromText(found[i].ip);
        // The flag comes first in the key and false sorts before true, so texts that do not parse
        // follow all addresses, ordered among themselves by text and MAC.
        keys.push_back({Key(!address.has_value(), address ? address->value : 0, found[i].ip, found[i].mac), i});
    }
    // Only the keys are compared, so records with equal address and MAC keep the order in which
    // they were found.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<ConverterFound> sorted;
    sorted.reserve(found.size());
    // Each index occurs once in keys, so no record is moved from twice; the emptied list is
    // replaced right after.
    for (const auto& key : keys)
        sorted.append(std::move(found[key.second]));
    found = std::move(sorted);
}

ConverterValues actualValues(const ConverterFound& found)
{
    ConverterValues values{found.ip, found.deviceName, {}, {}};
    // For any other status the fields of the read are not set, and copying them would replace the
    // discovery name with an empty one and show port 0.
    if (found.config && found.config->status == ConfigStatus::Connected) {
        values.deviceName = found.config->deviceName;
        values.port = QString::number(found.config->port);
        values.serialParams = found.config->serialParams;
    }
    return values;
}

} // namespace ostrik::scan
