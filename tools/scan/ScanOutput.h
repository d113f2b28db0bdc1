#pragma once

#include "RegistryComparison.h"
#include "ScanRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

// The result of a run as a table for people, or as CSV or JSON for programs.
//
// Every format has the same columns in the same order; CSV's header row and JSON's
// object keys are the keys below, the table's header the titles. A value that is not
// known is null in JSON and an empty field in CSV and the table.
//
// Converters found (one row each):
//   mac          MAC               MAC text
//   ip           IP address        address the discovery reply came from
//   name         Name              device name from the discovery reply
// and with the configuration read (--config):
//   status       Status            "Connected" or why not ("no answer", "refused", ...)
//   config_name  Config name       device name from the configuration reply   (null unless Connected)
//   dhcp         DHCP              DHCP flag, a number                          (null unless Connected)
//   port         Port              TCP port, a number                           (null unless Connected)
//   serial       Serial            serial parameters, "9.600,8,N,1"            (null unless Connected)
// and last, always:
//   conflict     Conflict          the MACs of the other converters that answered from its
//                                  address and the other addresses its MAC answered from
//                                  (JSON: an array; CSV: joined by ";"; table: by ", ");
//                                  with --config its status is then "address conflict"
//
// Comparison with the registry (--compare), one row per converter of the registry and
// per converter found; values are the texts that were compared:
//   result       Result            "matches", "differs", "not seen" or "new"
//   mac          MAC
//   fields       Differs in        keys of the values that differ: ip, name, port, serial
//                                  (JSON: an array; CSV: joined by ";"; table: by ", ")
//   ip_reg ip_act, name_reg name_act, port_reg port_act, serial_reg serial_act
//                IP Reg. IP Act. ...  registered and actual values (registered: null
//                                  for a new converter; actual: null when not seen,
//                                  port and serial null unless the configuration was read)
// and with the configuration read (--config):
//   status       Status            as above (null when not seen)
// and last, always:
//   conflict     Conflict          as above
namespace ostrik::scan {

enum class OutputFormat { Table, Csv, Json };

struct OutputColumn
{
    QString key;
    QString title;
};

// Cells are null (an invalid QVariant), a QString, an int or a QStringList.
struct Sheet
{
    QList<OutputColumn> columns;
    QList<QVariantList> rows;
};

Sheet resultSheet(const QList<ConverterFound>& found, bool withConfig);
Sheet comparisonSheet(const QList<ComparisonLine>& lines, bool withConfig);

// UTF-8. On a terminal, texts in the table and in CSV are escaped as
// escapedForTerminal() does; JSON escapes those characters anyway, as \uHHHH. In CSV a
// text that a spreadsheet would take for a formula (a name beginning with "=", "+",
// "-", "@", a tab or a carriage return) is written as spreadsheetSafe() writes it;
// the table and JSON keep every text as it came.
QByteArray renderSheet(const Sheet& sheet, OutputFormat format, bool toTerminal);

QByteArray tableText(const Sheet& sheet);
QByteArray csvText(const Sheet& sheet, bool toTerminal);
QByteArray jsonText(const Sheet& sheet);

} // namespace ostrik::scan
