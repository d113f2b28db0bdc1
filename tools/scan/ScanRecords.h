#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// What one run of ostrik-scan found, and the registry rows it compares with.
// Plain values; the texts are as they came (names from the network unescaped).
namespace ostrik::scan {

// How the configuration read of one converter ended.
enum class ConfigStatus {
    Connected,   // a 55-byte reply naming the converter's own IP and MAC address
    NoAnswer,    // the connection attempt got no answer in time
    Refused,     // the connection was refused
    Unreachable, // no route to the converter
    NoReply,     // connected and asked, but nothing came back in time
    Closed,      // the converter closed the connection without replying
    Reset,       // the converter reset the connection
    BadReply,    // a reply that is not 55 bytes long
    OtherDevice, // a reply naming another IP or MAC address than the converter's
    Failed,      // any other socket failure
    NotStored,   // its reply was right, but the registry refused to store it
    NotRecorded, // not read: the registry refused its discovery reply
    NotRead,     // not read: the run was stopped before its read began
};

// "Connected" as the registry writes it; the reasons in lower case: "no answer", ...
QString statusText(ConfigStatus status);

struct ConfigRead
{
    ConfigStatus status = ConfigStatus::NoAnswer;
    // Set only when the status is Connected.
    QString deviceName;
    int dhcp = 0;
    int port = 0;
    QString serialParams; // as the reply decodes, such as "9.600,8,N,1" or "Err bps12"
    QString failure;      // for Failed and NotStored: the system's or the registry's reason
};

// One converter that answered the discovery request.
struct ConverterFound
{
    QString mac;                      // MAC text, "00-1A-2B-3C-4D-5E"
    QString ip;                       // dotted IPv4 text of the address the reply came from
    QString deviceName;               // from the discovery reply
    std::optional<ConfigRead> config; // set when the configuration was read (--config)
    // What it is in conflict with: the MAC texts of the other converters that answered
    // from its address, and the other addresses its MAC answered from, the first few
    // named, the rest counted. Empty and 0: none.
    QStringList conflicts;
    qsizetype conflictsNotNamed = 0;
};

// The values of one converter, as the registry's grids show them.
struct ConverterValues
{
    QString ip;
    QString deviceName;
    QString port;
    QString serialParams;
};

// One converter row of the registry, with its registered values (the ...Reg columns).
struct RegistryEntry
{
    qint64 id = 0;
    QString mac;
    ConverterValues registered;
};

// "address conflict": the status of a converter whose configuration was read while
// another shared its address or its MAC answered from another address too.
QString addressConflictText();

// Fills in every converter's conflicts, naming at most namedAtMost of them; the number of
// converters in conflict. One pass over the converters, however many share an address.
int markAddressConflicts(QList<ConverterFound>& found, int namedAtMost = 3);

// The conflict column's list: the others named, then "and 99,997 more".
QStringList conflictItems(const ConverterFound& found);

// A count with its thousands grouped by commas: "99,997".
QString groupedNumber(qint64 number);

// Ascending by IP address as numbers (10.2.0.9 before 10.2.0.10), then by MAC text:
// the order in which the output lists the converters found.
void sortByAddress(QList<ConverterFound>& found);

// The actual values of a converter found in this run: the address it answered from;
// the name its configuration reply gave when read, else the discovery reply's; port
// and serial parameters when its configuration was read, else empty.
ConverterValues actualValues(const ConverterFound& found);

} // namespace ostrik::scan
