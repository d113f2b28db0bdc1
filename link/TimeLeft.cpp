#include "TimeLeft.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <queue>
#include <vector>

namespace ostrik {

LaneTimeLeft::LaneTimeLeft(int lanes, bool searchFollowsRead)
    : m_lanes(std::max(lanes, 1))
    , m_searchFollowsRead(searchFollowsRead)
{
}

void LaneTimeLeft::setLanes(int lanes)
{
    m_lanes = std::max(lanes, 1);
}

void LaneTimeLeft::add(Kind kind)
{
    Pool& p = pool(kind);
    ++p.added;
    ++p.waiting;
}

void LaneTimeLeft::begin(Kind kind, qint64 key, qint64 nowMs, int steps)
{
    Pool& p = pool(kind);
    if (p.waiting > 0)
        --p.waiting;
    else
        ++p.added; // begun without being announced
    p.running.insert(key, Running{nowMs, std::max(steps, 1), 0, 0});
}

void LaneTimeLeft::settled(qint64 key, int stepsSettled, qint64 nowMs)
{
    const auto found = m_searches.running.find(key);
    if (found == m_searches.running.end() || stepsSettled <= found->settled)
        return;
    const int settledNow = std::min(stepsSettled, found->steps);
    const qint64 at = nowMs - found->beganMs;
    found->lastStepMs = (at - found->settledAtMs) / std::max(settledNow - found->settled, 1);
    found->settled = settledNow;
    found->settledAtMs = at;
}

void LaneTimeLeft::end(Kind kind, qint64 key, qint64 nowMs)
{
    Pool& p = pool(kind);
    const auto found = p.running.find(key);
    if (found == p.running.end())
        return;
    p.endedMs.append(std::max<qint64>(nowMs - found->beganMs, 0));
    p.running.erase(found);
}

void LaneTimeLeft::dropWaiting()
{
    m_reads.waiting = 0;
    m_searches.waiting = 0;
    m_searchFollowsRead = false;
}

int LaneTimeLeft::impliedSearches() const
{
    return m_searchFollowsRead ? std::max(m_reads.added - m_searches.added, 0) : 0;
}

int LaneTimeLeft::known(Kind kind) const
{
    return pool(kind).added + (kind == Kind::Search ? impliedSearches() : 0);
}

std::optional<qint64> LaneTimeLeft::ownRemainder(const Running& piece, qint64 nowMs)
{
    if (piece.settled <= 0)
        return std::nullopt;
    // A line's numbers take the wait of its absent ones once its analyzers have answered:
    // the slower of the mean so far, the last number's and the one asked now is its pace.
    const qint64 current = nowMs - piece.beganMs - piece.settledAtMs;
    const qint64 perStep = std::max({piece.settledAtMs / piece.settled, piece.lastStepMs, current});
    if (piece.settled >= piece.steps)
        return 0;
    return perStep * (piece.steps - piece.settled) - std::min(current, perStep);
}

QList<qint64> LaneTimeLeft::durations(const Pool& p, qint64 nowMs) const
{
    QList<qint64> known = p.endedMs;
    if (&p == &m_searches) {
        for (const Running& piece : p.running) {
            if (const auto left = ownRemainder(piece, nowMs))
                known.append(nowMs - piece.beganMs + *left);
        }
    }
    return known;
}

namespace {

// The mean of the durations longer than `elapsed`, less that: how much longer a piece that
// has run that long holds its lane, as far as the others tell.
std::optional<qint64> longerThan(const QList<qint64>& durations, qint64 elapsed)
{
    qint64 sum = 0;
    int count = 0;
    for (const qint64 duration : durations) {
        if (duration > elapsed) {
            sum += duration;
            ++count;
        }
    }
    if (count == 0)
        return std::nullopt;
    return sum / count - elapsed;
}

} // namespace

std::optional<qint64> LaneTimeLeft::millisecondsLeft(qint64 nowMs) const
{
    const QList<qint64> readDurations = durations(m_reads, nowMs);
    const QList<qint64> searchDurations = durations(m_searches, nowMs);
    const int waitingSearches = m_searches.waiting + impliedSearches();
    const int waitingReads = m_reads.waiting;
    if ((waitingReads > 0 && readDurations.isEmpty()) || (waitingSearches > 0 && searchDurations.isEmpty()))
        return std::nullopt;

    // When each lane is free, earliest first.
    std::priority_queue<qint64, std::vector<qint64>, std::greater<>> freeAt;
    qint64 last = 0;
    const auto occupy = [&](qint64 until) {
        freeAt.push(until);
        last = std::max(last, until);
    };
    // The search that follows a read under way is counted among the waiting ones: it
    // takes the lane the read gives back, as the first waiting piece does.
    for (const Running& piece : m_reads.running) {
        const std::optional<qint64> left = longerThan(readDurations, nowMs - piece.beganMs);
        if (!left)
            return std::nullopt;
        occupy(*left);
    }
    for (const Running& piece : m_searches.running) {
        std::optional<qint64> left = ownRemainder(piece, nowMs);
        if (!left)
            left = longerThan(searchDurations, nowMs - piece.beganMs);
        if (!left)
            return std::nullopt;
        occupy(*left);
    }
    while (int(freeAt.size()) < m_lanes)
        freeAt.push(0);
    const auto take = [&](qint64 duration) {
        const qint64 until = freeAt.top() + duration;
        freeAt.pop();
        occupy(until);
    };
    // Each piece still to come takes one of the durations its kind has shown, in an order
    // that mixes them as a site does (the golden ratio's steps over the sorted durations):
    // the lane that takes a long one last ends the run late, as a real one does.
    const auto takeEach = [&](int count, QList<qint64> seen) {
        std::sort(seen.begin(), seen.end());
        double at = 0.0;
        for (int piece = 0; piece < count; ++piece) {
            at += 0.6180339887498949;
            at -= std::floor(at);
            take(seen.at(std::min<qsizetype>(qsizetype(at * double(seen.size())), seen.size() - 1)));
        }
    };
    takeEach(waitingSearches, searchDurations);
    takeEach(waitingReads, readDurations);
    if (waitingSearches > 0 || !m_searches.running.isEmpty())
        last += m_searchTailMs;
    return last;
}

qint64 steadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace ostrik
