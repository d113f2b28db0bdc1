#pragma once

#include <QList>
#include <QtGlobal>

#include <optional>

namespace ostrik {

// What a run of equal pieces of work on lanes has left, as the lanes really run.
struct LaneWork
{
    int lanes = 1;                 // pieces at most at once
    int done = 0;                  // pieces ended
    qint64 doneMs = 0;             // their durations, added up
    QList<qint64> runningElapsedMs; // how long each piece running now has run
    int waiting = 0;               // pieces not begun
};

// The time until the last piece ends if every piece takes as long as the pieces done
// took on average: each running piece ends when it has run that long (at once when it
// has run longer), each waiting piece goes to the lane that is free first. Unknown
// before the first piece has ended. As pieces end on a steady line it only falls, and
// lanes that stand idle for want of work are not counted as working.
std::optional<qint64> laneMillisecondsLeft(const LaneWork& work);

} // namespace ostrik
