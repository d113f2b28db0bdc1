#pragma once

#include <QHash>
#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <optional>

namespace ostrik {

// The time a run of work on lanes has left, from the work really left on each lane: the
// configuration reads (one exchange each) and the analyzer searches (a number asked after
// another) of the converters known so far. Told of each piece as it is known, begins, gets
// on and gives its lane back, with the time of each event (milliseconds on any steady
// clock), so that it needs no clock of its own.
//
// - A search under way ends when its numbers still to ask have each taken the wait seen on
//   its own line (the slower of its mean so far, its last number's and the one asked
//   now's): a refused or fast line elsewhere does not make a slow one look overdue.
// - A piece under way with nothing of its own to go by (a read, a search that has not yet
//   settled a number) takes as long as the pieces of its kind that ran longer than it has.
// - A piece not begun takes as long as the pieces of its kind took on average (those
//   under way counted at their own end), and goes to the lane that is free first; with
//   searchFollowsRead, each read is followed on its lane by its converter's search.
//
// Where it cannot know (no piece of a kind still to come has run yet, or one under way
// has outlasted every other of its kind), there is no estimate rather than a guess.
class LaneTimeLeft
{
public:
    enum class Kind { Read, Search };

    explicit LaneTimeLeft(int lanes = 1, bool searchFollowsRead = false);

    void setLanes(int lanes);
    int lanes() const { return m_lanes; }

    // After the last search has given its lane back, it still listens this long for late
    // replies before the work has ended.
    void setSearchTail(qint64 ms) { m_searchTailMs = std::max<qint64>(ms, 0); }

    // A piece is known and waits for a lane. With searchFollowsRead, a read known stands
    // for its converter's search too, until that search is added.
    void add(Kind kind);
    // The piece `key` (unique among the pieces of its kind under way) takes a lane; a
    // search of `steps` numbers.
    void begin(Kind kind, qint64 key, qint64 nowMs, int steps = 1);
    // A search has settled that many of its numbers.
    void settled(qint64 key, int stepsSettled, qint64 nowMs);
    // The piece has given its lane back (ended, or moved beside the lane).
    void end(Kind kind, qint64 key, qint64 nowMs);
    // No piece not begun will begin (a stop).
    void dropWaiting();

    // Milliseconds until the last piece known gives its lane back; 0 when none is left.
    std::optional<qint64> millisecondsLeft(qint64 nowMs) const;

    // Pieces of that kind known so far, begun or not (a search implied by a read included).
    int known(Kind kind) const;

private:
    struct Running
    {
        qint64 beganMs = 0;
        int steps = 1;
        int settled = 0;
        qint64 settledAtMs = 0; // since it began, when the last number settled
        qint64 lastStepMs = 0;  // how long the last number took to settle
    };
    struct Pool
    {
        int added = 0;
        int waiting = 0;
        QList<qint64> endedMs; // how long each piece ended held its lane
        QHash<qint64, Running> running;
    };

    Pool& pool(Kind kind) { return kind == Kind::Read ? m_reads : m_searches; }
    const Pool& pool(Kind kind) const { return kind == Kind::Read ? m_reads : m_searches; }
    int impliedSearches() const;
    // How long that search under way holds its lane still, from its own line; none before
    // it has settled a number.
    static std::optional<qint64> ownRemainder(const Running& piece, qint64 nowMs);
    // Every duration known of the pieces of that kind: those ended, and those under way
    // whose own line tells their end.
    QList<qint64> durations(const Pool& pool, qint64 nowMs) const;

    int m_lanes = 1;
    bool m_searchFollowsRead = false;
    qint64 m_searchTailMs = 0;
    Pool m_reads;
    Pool m_searches;
};

// Milliseconds on the steady clock the lanes' events are told in.
qint64 steadyMilliseconds();

} // namespace ostrik
