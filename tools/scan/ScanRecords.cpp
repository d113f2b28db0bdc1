#include "ScanRecords.h"

#include "Ipv4.h"

#include <QHash>

#include <algorithm>
#include <tuple>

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
    }
    Q_UNREACHABLE();
}

QString addressConflictText()
{
    return QStringLiteral("address conflict");
}

int markAddressConflicts(QList<ConverterFound>& found)
{
    QHash<QString, QStringList> macsByIp;
    QHash<QString, QStringList> ipsByMac;
    for (const ConverterFound& converter : found) {
        macsByIp[converter.ip].append(converter.mac);
        ipsByMac[converter.mac].append(converter.ip);
    }
    int inConflict = 0;
    for (ConverterFound& converter : found) {
        converter.conflicts.clear();
        for (const QString& mac : macsByIp.value(converter.ip)) {
            if (mac != converter.mac && !converter.conflicts.contains(mac))
                converter.conflicts.append(mac);
        }
        for (const QString& ip : ipsByMac.value(converter.mac)) {
            if (ip != converter.ip && !converter.conflicts.contains(ip))
                converter.conflicts.append(ip);
        }
        if (!converter.conflicts.isEmpty())
            ++inConflict;
    }
    return inConflict;
}

void sortByAddress(QList<ConverterFound>& found)
{
    // A text that is no address (never from a socket) goes last.
    const auto key = [](const ConverterFound& converter) {
        const auto address = Ipv4Address::fromText(converter.ip);
        return std::tuple(!address.has_value(), address ? address->value : 0, converter.ip, converter.mac);
    };
    std::stable_sort(found.begin(), found.end(),
                     [&key](const ConverterFound& a, const ConverterFound& b) { return key(a) < key(b); });
}

ConverterValues actualValues(const ConverterFound& found)
{
    ConverterValues values{found.ip, found.deviceName, {}, {}};
    if (found.config && found.config->status == ConfigStatus::Connected) {
        values.deviceName = found.config->deviceName;
        values.port = QString::number(found.config->port);
        values.serialParams = found.config->serialParams;
    }
    return values;
}

} // namespace ostrik::scan
