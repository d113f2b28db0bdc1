#pragma once

#include "RegistryComparison.h"
#include "ScanOutput.h"
#include "ScanRecords.h"

#include <QHash>
#include <QList>
#include <QString>

// The analyzers found behind each converter, as columns of the result:
//   analyzers        Analyzers        the numbers that answered (JSON: an array of numbers;
//                                     CSV and table: separated by spaces); null where
//                                     nothing was asked or the line answers every number,
//                                     [] where numbers were asked and none answered
//   framing          Framing          "tcp", "rtu"; null where no framing got an answer
//   analyzer_status  Analyzer status  "done", "no answer", "port unknown", "refused", ...,
//                                     "closed at 5 (incomplete)" for a search cut short
//   late             Late             numbers that answered after their wait (not present)
//   busy             Busy             numbers still busy after their retry (not present)
// with --identify:
//   identification   Identification   JSON: [{"unit", "vendor", "product", "revision"}];
//                                     CSV and table: "unit:vendor/product/revision" by spaces
// and in the comparison (--compare):
//   analyzers_reg    Analyzers Reg.   the MODBUS numbers of the converter's analyzer rows
//   analyzers_act    Analyzers Act.   those that answered (null as analyzers is)
//   analyzer_status  Analyzer status  as above
//   not_asked        Not asked        a search cut short: the numbers it could not ask, as
//                                     ranges in one text ("5-247", "3, 5-247"), as MODBUSDisc
//                                     writes numbers
// A converter whose two sets differ within the numbers asked is "differs", with
// "analyzers" among its fields. One that would match is "incomplete" when its search was
// cut short, "not searched" when nothing could be asked or the line answers every number:
// never "matches" on a search that says nothing.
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
    QList<int> late; // answered after their wait
    QList<int> busy; // still busy after their retry
    int longestLateMs = 0;
    bool incomplete = false;  // cut short: closed, reset or stopped
    bool notSearched = false; // nothing asked, or every number answers
    QList<int> notAsked;      // incomplete: the numbers not asked
    QString cutShort;         // incomplete: "closed at 5", "reset at 5", "stopped at 12"
    QString outcome;          // what the window's "Analyzer #" shows: "1, 2 (late: 5, 8)"
};

// By MAC text.
using AnalyzerResults = QHash<QString, AnalyzersFound>;

// "incomplete", "not searched": what a comparison says of a converter whose analyzer
// search tells nothing.
QString incompleteVerdictText();
QString notSearchedVerdictText();

// Appends the columns to a result sheet whose rows are the converters found, in order.
void appendAnalyzerColumns(Sheet& sheet, const QList<ConverterFound>& found, const AnalyzerResults& results,
                           bool identify);

// Appends analyzers_reg and analyzers_act to a comparison sheet whose rows are those
// lines, in order, and turns a matching converter whose analyzers differ into one that
// differs. registered: the analyzer rows' MODBUS numbers by converter ID.
void appendAnalyzerComparison(Sheet& sheet, const QList<ComparisonLine>& lines, const AnalyzerResults& results,
                              const QHash<qint64, QList<int>>& registered);

} // namespace ostrik::scan
