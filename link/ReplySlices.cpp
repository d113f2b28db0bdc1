/*
 * Gathers the stores made during one hand-over into a batch and commits it beside the caller.
 * While take() runs handOver, record() puts stores into that slice; outside it they run directly.
 * The slice's end is told whether the commit succeeded, was refused or could not begin.
 */
#include "ReplySlices.h"

#include "Failure.h"
#include "StoreBatch.h"

#include <QScopedValueRollback>

#include <optional>
#include <utility>

namespace ostrik {

ReplySlices::ReplySlices(ConverterView& converters, FailureNote noteFailure)
    : m_converters(converters)
    , m_noteFailure(std::move(noteFailure))
{
}

ReplySlices::~ReplySlices()
{
    // The batch waits for its commit, which may still be telling m_commitEnds.
    m_committing.reset();
}

void ReplySlices::record(const std::function<void()>& store)
{
    if (m_slice)
        m_slice->run(store);
    else
        store();
}

void ReplySlices::take(const std::function<void()>& handOver, std::function<void()> sliceEnded)
{
    auto slice = std::make_unique<StoreBatch>(m_converters);
    {
        // Put back even when handOver throws, so record() cannot reach a slice that is gone.
        const QScopedValueRollback<StoreBatch*> current(m_slice, slice.get());
        handOver();
    }
    // Assigning destroys a batch still held here, so the next take() belongs after sliceEnded.
    m_committing = std::move(slice);
    const bool begun = runHandler(
        [&] {
            m_committing->commitBeside(&m_commitEnds, [this, sliceEnded](const std::optional<QString>& refusal) {
                endCommit(refusal, sliceEnded);
            });
        },
        [&](const QString& text) { m_noteFailure(m_committing->keptCount(), text); });
    // A commit that did not begin is ended here instead of in endCommit().
    if (!begun) {
        m_committing.reset();
        sliceEnded();
    }
}

void ReplySlices::finishCommit()
{
    if (m_committing)
        m_committing->finishCommitBeside();
}

void ReplySlices::endCommit(const std::optional<QString>& refusal, const std::function<void()>& sliceEnded)
{
    // The count comes from the batch, so it is read before the reset.
    if (refusal)
        m_noteFailure(m_committing->keptCount(), *refusal);
    m_committing.reset();
    sliceEnded();
}

} // namespace ostrik
