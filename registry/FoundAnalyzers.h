#pragma once

#include <QList>
#include <QString>

// What a converter's "Analyzer #" (MODBUSDisc) says of its last analyzer search, read
// back from the text the search stores there: the numbers that answered, then what else
// there is to know in brackets, "1-3 (late: 5)", "4 (busy: 9)", "1, 2 (closed at 5)",
// "no answer (tcp and rtu tried) (late: 5)", or only an outcome, "no answer",
// "stopped at 1", "refused". Both the adoption of found analyzers and the window's review
// of it read the text here.
namespace ostrik {

struct FoundAnalyzers
{
    QList<int> answered; // ascending, 1-247: the reserved numbers 248-255 are left out
    QList<int> late;     // answered after their wait: not present
    QList<int> busy;     // still busy after their retry: not present
    // How the search was cut short, "closed at 5", "reset at 5", "stopped at 12",
    // "stopped": the numbers from there on were not asked. Empty for a search that ran
    // to its end (or that tells nothing).
    QString cutShort;

    bool incomplete() const { return !cutShort.isEmpty(); }
};

// Whatever the brackets hold, the numbers before them answered. A text that lists no
// such numbers (an outcome, a number outside 1-255, a range written backwards) gives none.
FoundAnalyzers readFoundAnalyzers(const QString& discovered);

// readFoundAnalyzers(discovered).answered.
QList<int> answeredNumbers(const QString& discovered);

} // namespace ostrik
