#pragma once

#include <QString>

#include <functional>

namespace ostrik {

class ConverterView;
class StoreBatch;

// The discovery replies of one slice of the listener, stored in one registry
// transaction: the file is synced once for all of them, and a reply the registry
// refuses is lost alone.
class ReplySlices
{
public:
    using FailureNote = std::function<void(int lostCount, const QString& text)>;

    // noteFailure hears of the replies a refused commit lost.
    ReplySlices(ConverterView& converters, FailureNote noteFailure);

    // Records one reply, inside the slice being handed over or, outside one, on its own.
    // A refusal of that reply alone is thrown to the caller.
    void record(const std::function<void()>& store);

    // The listener's slice scope: runs handOver, which records the slice's replies, then
    // commits them.
    void take(const std::function<void()>& handOver);

private:
    ConverterView& m_converters;
    FailureNote m_noteFailure;
    StoreBatch* m_slice = nullptr; // the slice being handed over
};

} // namespace ostrik
