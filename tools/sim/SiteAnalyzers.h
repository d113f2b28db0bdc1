#pragma once

#include <QList>

namespace ostrik::sim {

// The numbers of converter n's analyzers: count distinct numbers of range, the same
// for the same n every time, different from one converter to the next.
QList<int> siteAnalyzers(int number, int count, const QList<int>& range);

} // namespace ostrik::sim
