#pragma once

#include "RegistryComparison.h"
#include "ScanOutput.h"
#include "ScanRecords.h"

#include <QHash>
#include <QList>
#include <QString>

// The analyzers found behind each converter, as columns of the result:
//   analyzers        Analyzers        the numbers that answered (JSON: an array of numbers;
//                                     CSV and table: separated by spaces)
//   framing          Framing          "tcp", "rtu" or empty
//   analyzer_status  Analyzer status  "done", "no answer", "port unknown", "refused", ...
// with --identify:
//   identification   Identification   JSON: [{"unit", "vendor", "product", "revision"}];
//                                     CSV and table: "unit:vendor/product/revision" by spaces
// and in the comparison (--compare):
//   analyzers_reg    Analyzers Reg.   the MODBUS numbers of the converter's analyzer rows
//   analyzers_act    Analyzers Act.   those that answered
// A converter whose two sets differ within the numbers asked is "differs", with
// "analyzers" among its fields.
namespace ostrik::scan {

struct Identity
{
    int unit = 0;
    QString vendor;
    QString product;
    QString revision;
};

// What the probe found behind one converter.
struct AnalyzersFound
{
    QList<int> asked;    // the numbers whose answer is known
    QList<int> answered; // ascending
    QString framing;     // "tcp", "rtu" or empty
    QString status;
    QList<Identity> identities;
};

// By MAC text.
using AnalyzerResults = QHash<QString, AnalyzersFound>;

// Appends the columns to a result sheet whose rows are the converters found, in order.
void appendAnalyzerColumns(Sheet& sheet, const QList<ConverterFound>& found, const AnalyzerResults& results,
                           bool identify);

// Appends analyzers_reg and analyzers_act to a comparison sheet whose rows are those
// lines, in order, and turns a matching converter whose analyzers differ into one that
// differs. registered: the analyzer rows' MODBUS numbers by converter ID.
void appendAnalyzerComparison(Sheet& sheet, const QList<ComparisonLine>& lines, const AnalyzerResults& results,
                              const QHash<qint64, QList<int>>& registered);

} // namespace ostrik::scan
