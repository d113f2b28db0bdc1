#include "PollList.h"

#include "ConverterView.h"

namespace ostrik {

void PollList::fix(const ConverterView& converters)
{
    m_converterIds.clear();
    m_next = 0;
    for (int position = 0; position < converters.rowCount(); ++position) {
        const QVariant address = converters.value(position, ConverterColumn::IPAddressAct);
        if (address.isNull() || !address.toString().isEmpty())
            m_converterIds.append(converters.value(position, ConverterColumn::ID).toLongLong());
    }
}

std::optional<PollList::Turn> PollList::takeNext(const ConverterView& converters)
{
    while (!isDone()) {
        const qint64 id = m_converterIds.at(m_next++);
        const int position = converters.positionOfId(id);
        if (position >= 0)
            return Turn{id, converters.value(position, ConverterColumn::IPAddressAct).toString()};
    }
    return std::nullopt;
}

} // namespace ostrik
