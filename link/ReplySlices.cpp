#include "ReplySlices.h"

#include "Failure.h"
#include "StoreBatch.h"

#include <QScopedValueRollback>

#include <utility>

namespace ostrik {

ReplySlices::ReplySlices(ConverterView& converters, FailureNote noteFailure)
    : m_converters(converters)
    , m_noteFailure(std::move(noteFailure))
{
}

void ReplySlices::record(const std::function<void()>& store)
{
    if (m_slice)
        m_slice->run(store);
    else
        store();
}

void ReplySlices::take(const std::function<void()>& handOver)
{
    StoreBatch slice(m_converters);
    {
        const QScopedValueRollback<StoreBatch*> current(m_slice, &slice);
        handOver();
    }
    runHandler([&] { slice.commit(); }, [&](const QString& text) { m_noteFailure(slice.keptCount(), text); });
}

} // namespace ostrik
