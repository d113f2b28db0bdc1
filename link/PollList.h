#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrik {

class ConverterView;

// The converters to poll in one run of Get Config, fixed when the poll begins; each
// gets exactly one turn, in list order.
class PollList
{
public:
    // A converter's turn: its key and the address it is reached at.
    struct Turn
    {
        qint64 converterId;
        QString host;
    };

    // The converters whose IPAddressAct is not the empty text (a null counts as not
    // empty), in the order the view has at this moment.
    void fix(const ConverterView& converters);
    // These converters at these addresses, in this order: for a caller that reads one
    // converter at each address it answered from (the survey, where one MAC may answer
    // from two addresses).
    void fix(const QList<Turn>& turns);
    // One more turn at the end of a list fixed with turns: a converter found while the
    // list is being worked through.
    void append(const Turn& turn);
    bool isDone() const { return m_next >= m_converterIds.size(); }
    int size() const { return int(m_converterIds.size()); }

    // The next converter still in the registry, with its current IPAddressAct (or the
    // address its turn was fixed with); a converter deleted before its turn is passed
    // over. None when the list is done.
    std::optional<Turn> takeNext(const ConverterView& converters);

private:
    QList<qint64> m_converterIds;
    QStringList m_fixedHosts; // one a converter when the turns were given, else empty
    qsizetype m_next = 0;
};

} // namespace ostrik
