#include "TimeLeft.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <vector>

namespace ostrik {

std::optional<qint64> laneMillisecondsLeft(const LaneWork& work)
{
    if (work.done <= 0)
        return std::nullopt;
    const qint64 average = work.doneMs / work.done;
    const int lanes = std::max({work.lanes, int(work.runningElapsedMs.size()), 1});
    // When each lane is free, earliest first.
    std::priority_queue<qint64, std::vector<qint64>, std::greater<>> freeAt;
    qint64 last = 0;
    for (const qint64 elapsed : work.runningElapsedMs) {
        const qint64 end = std::max<qint64>(average - elapsed, 0);
        freeAt.push(end);
        last = std::max(last, end);
    }
    while (int(freeAt.size()) < lanes)
        freeAt.push(0);
    for (int piece = 0; piece < work.waiting; ++piece) {
        const qint64 end = freeAt.top() + average;
        freeAt.pop();
        freeAt.push(end);
        last = std::max(last, end);
    }
    return last;
}

} // namespace ostrik
