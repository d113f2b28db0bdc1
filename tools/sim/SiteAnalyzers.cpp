#include "SiteAnalyzers.h"

#include <algorithm>

namespace ostrik::sim {

QList<int> siteAnalyzers(int number, int count, const QList<int>& range)
{
    // A small linear congruential generator seeded by the converter's number: the
    // same site every run, without a pattern a probe could lean on.
    quint32 state = quint32(number) * 2654435761u + 12345u;
    QList<int> left = range;
    QList<int> chosen;
    while (chosen.size() < count && !left.isEmpty()) {
        state = state * 1664525u + 1013904223u;
        chosen.append(left.takeAt(qsizetype((state >> 8) % quint32(left.size()))));
    }
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

} // namespace ostrik::sim
