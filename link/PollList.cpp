/*
 * Keeps the converters of a poll as IDs in a fixed order, with a position that only moves forward
 * between two calls of fix(). Each ID is looked up again at its turn, so rows may move or be
 * deleted meanwhile.
 */
#include "PollList.h"

#include "ConverterView.h"

namespace ostrik {

void PollList::fix(const ConverterView& converters)
{
    m_converterIds.clear();
    m_fixedHosts.clear();
    m_next = 0;
    for (int position = 0; position < converters.rowCount(); ++position) {
        const QVariant address = converters.value(position, ConverterColumn::IPAddressAct);
        // The text of a null is empty too, so without isNull() its converter would be left out.
        if (address.isNull() || !address.toString().isEmpty())
            m_converterIds.append(converters.value(position, ConverterColumn::ID).toLongLong());
    }
}

void PollList::fix(const QList<Turn>& turns)
{
    m_converterIds.clear();
    m_fixedHosts.clear();
    m_next = 0;
    for (const Turn& turn : turns) {
        m_converterIds.append(turn.converterId);
        m_fixedHosts.append(turn.host);
    }
}

void PollList::append(const Turn& turn)
{
    m_converterIds.append(turn.converterId);
    m_fixedHosts.append(turn.host);
}

std::optional<PollList::Turn> PollList::takeNext(const ConverterView& converters)
{
    while (!isDone()) {
        // Moved on before the lookup: with IDs 5, 8, 9 and 8 deleted, the second call passes 8 and
        // returns 9.
        const qsizetype index = m_next++;
        const qint64 id = m_converterIds.at(index);
        const int position = converters.positionOfId(id);
        if (position < 0)
            continue;
        // Hosts and IDs share their index, so both lists must grow together.
        if (!m_fixedHosts.isEmpty())
            return Turn{id, m_fixedHosts.at(index)};
        return Turn{id, converters.value(position, ConverterColumn::IPAddressAct).toString()};
    }
    return std::nullopt;
}

} // namespace ostrik
