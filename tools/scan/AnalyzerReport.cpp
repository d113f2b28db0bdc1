/*
 * Turns the results of the analyzer search into lines for standard error. The results are put in
 * order of MAC once, and four passes over that list then each gather the converters with one kind
 * of trouble and write at most one line per cause. Searches cut short go to the incomplete lines,
 * the other three kinds to the warnings. The sorted list holds pointers into the results, which
 * therefore must stay unchanged until the last pass is done.
 */
#include "AnalyzerReport.h"

#include "AnalyzerProbe.h"
#include "UnitList.h"

#include <QLocale>

#include <algorithm>

namespace ostrik::scan {

namespace {

// "A: x, B: y and 3 more".
QString namedList(const QStringList& items, int namedAtMost)
{
    // With a limit of 5, five items are all named, while seven give the first five "and 2 more".
    if (items.size() <= namedAtMost)
        return items.join(QStringLiteral(", "));
    return items.first(namedAtMost).join(QStringLiteral(", "))
        + QStringLiteral(" and %1 more").arg(QLocale::c().toString(items.size() - namedAtMost));
}

QString convertersText(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 converter") : QStringLiteral("%1 converters").arg(count);
}

// The statuses of searches that told nothing, in the order they are told.
const QStringList NotSearchedStatuses{QStringLiteral("port unknown"), QStringLiteral("no connection"),
                                      QStringLiteral("refused"), QStringLiteral("every number answers")};

// The last return serves whatever the tests above did not match. The caller passes entries of
// NotSearchedStatuses, so that is "every number answers"; a status added there needs its own test
// here.
QString notSearchedReason(const QString& status)
{
    if (status == QLatin1String("port unknown"))
        return QStringLiteral("no TCP port known (configuration not read, no registered port)");
    if (status == QLatin1String("no connection"))
        return QStringLiteral("the connection attempt got no answer");
    if (status == QLatin1String("refused"))
        return QStringLiteral("the connection was refused");
    return QStringLiteral("the line answers for every number, so no number tells");
}

void tellCutShort(AnalyzerReport& report, const QList<std::pair<QString, const AnalyzersFound*>>& sorted,
                  int namedAtMost)
{
    // One round per cause, so closed and reset connections get separate lines, closed first.
    for (const QString& how : {QStringLiteral("closed"), QStringLiteral("reset")}) {
        QStringList items;
        for (const auto& [mac, found] : sorted) {
            // The cause is read from the start of the cutShort text. A converter whose search
            // never began because of a stop is incomplete too, but its cutShort is empty, so it
            // matches neither word and is not told here.
            if (found->incomplete && found->cutShort.startsWith(how))
                items.append(
                    QStringLiteral("%1 (%2; %3 not asked)").arg(mac, found->cutShort, unitRangesText(found->notAsked)));
        }
        // A cause that struck no converter leaves no line, and with that no reason to call the run
        // incomplete.
        if (items.isEmpty())
            continue;
        report.incomplete.append(
            QStringLiteral("the analyzer search was cut short behind %1: the converter %2 the connection; "
                           "the numbers from there on were not asked: %3")
                .arg(convertersText(items.size()),
                     how == QLatin1String("closed") ? QStringLiteral("closed") : QStringLiteral("reset"),
                     namedList(items, namedAtMost)));
    }
}

void tellNotSearched(AnalyzerReport& report, const QList<std::pair<QString, const AnalyzersFound*>>& sorted,
                     int namedAtMost)
{
    // One warning per status, in the order of the list.
    for (const QString& status : NotSearchedStatuses) {
        QStringList macs;
        for (const auto& [mac, found] : sorted) {
            // The status must equal the list's entry exactly. "not searched (stopped)" is not in
            // the list, so a stop by the operator brings no warning.
            if (found->notSearched && found->status == status)
                macs.append(mac);
        }
        if (!macs.isEmpty()) {
            report.warnings.append(
                QStringLiteral("warning: analyzers not searched behind %1 (%2): %3")
                    .arg(convertersText(macs.size()), notSearchedReason(status), namedList(macs, namedAtMost)));
        }
    }
}

void tellLate(AnalyzerReport& report, const QList<std::pair<QString, const AnalyzersFound*>>& sorted, int namedAtMost)
{
    QStringList items;
    // The longest delay over all converters, including those that the list merely counts, since
    // the advice has to hold for the whole site.
    int longest = 0;
    for (const auto& [mac, found] : sorted) {
        if (found->late.isEmpty())
            continue;
        items.append(mac + QStringLiteral(": ") + unitRangesText(found->late));
        // With delays of 310 and 480 ms behind two converters, longest ends at 480, and the
        // suggested time-out is worked out from that.
        longest = std::max(longest, found->longestLateMs);
    }
    if (items.isEmpty())
        return;
    // The first arg() call fills %1 and %2 together; the two that follow fill the lowest marker
    // left, so their order matters.
    report.warnings.append(QStringLiteral("warning: numbers answered after their wait behind %1, not counted as "
                                          "present: %2; the longest delay was %3 ms: --unit-timeout %4 would have "
                                          "caught them")
                               .arg(convertersText(items.size()), namedList(items, namedAtMost))
                               .arg(longest)
                               .arg(unitTimeoutToCatch(longest)));
}

void tellBusy(AnalyzerReport& report, const QList<std::pair<QString, const AnalyzersFound*>>& sorted, int namedAtMost)
{
    QStringList items;
    for (const auto& [mac, found] : sorted) {
        // Several numbers behind one converter share one item, so the count in the line is of
        // converters and not of numbers.
        if (!found->busy.isEmpty())
            items.append(mac + QStringLiteral(": ") + unitRangesText(found->busy));
    }
    if (!items.isEmpty()) {
        report.warnings.append(
            QStringLiteral("warning: numbers still busy after their retry behind %1, not counted as present: %2")
                .arg(convertersText(items.size()), namedList(items, namedAtMost)));
    }
}

} // namespace

AnalyzerReport analyzerReport(const AnalyzerResults& results, int namedAtMost)
{
    // Pointers spare a copy of each AnalyzersFound with its lists.
    QList<std::pair<QString, const AnalyzersFound*>> sorted;
    for (auto it = results.cbegin(); it != results.cend(); ++it)
        sorted.append({it.key(), &it.value()});
    // Ordering by MAC text makes the lines, and the choice of which converters are named before
    // "and N more", independent of the order in which the container is walked.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    AnalyzerReport report;
    // The order of these calls is the order in which the warnings appear.
    tellCutShort(report, sorted, namedAtMost);
    tellNotSearched(report, sorted, namedAtMost);
    tellLate(report, sorted, namedAtMost);
    tellBusy(report, sorted, namedAtMost);
    return report;
}

} // namespace ostrik::scan
