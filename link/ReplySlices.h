#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ostrik {

class ConverterView;
class StoreBatch;

// The discovery replies of one slice of the listener, stored in one registry
// transaction: the file is synced once for all of them, and a reply the registry
// refuses is lost alone. The commit, which waits for the disk, runs beside the event
// loop (StoreBatch::commitBeside): the window paints meanwhile, and the next slice
// waits for its end.
class ReplySlices
{
public:
    using FailureNote = std::function<void(int lostCount, const QString& text)>;

    // noteFailure hears of the replies a refused commit lost.
    ReplySlices(ConverterView& converters, FailureNote noteFailure);
    // Waits for a commit still running.
    ~ReplySlices();

    ReplySlices(const ReplySlices&) = delete;
    ReplySlices& operator=(const ReplySlices&) = delete;

    // Records one reply, inside the slice being handed over or, outside one, on its own.
    // A refusal of that reply alone is thrown to the caller.
    void record(const std::function<void()>& store);

    // The listener's slice scope: runs handOver, which records the slice's replies, then
    // commits them; sliceEnded runs from the event loop once the commit has ended (and
    // what a refusal lost was noted).
    void take(const std::function<void()>& handOver, std::function<void()> sliceEnded);

    // Waits for the last slice's commit, when one runs, and ends it now: what a refusal
    // lost is noted before the caller goes on to tell it.
    void finishCommit();

private:
    void endCommit(const std::optional<QString>& refusal, const std::function<void()>& sliceEnded);

    ConverterView& m_converters;
    FailureNote m_noteFailure;
    StoreBatch* m_slice = nullptr;           // the slice being handed over
    std::unique_ptr<StoreBatch> m_committing; // the last slice, until its commit has ended
    QObject m_commitEnds;                     // where the end of a commit is told
};

} // namespace ostrik
