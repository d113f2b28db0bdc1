/*
 * Reads and writes IPv4 addresses and CIDR ranges, and joins several ranges into one numbered
 * sequence of hosts. Addresses are plain 32-bit numbers with the first part highest, so comparing
 * numbers compares addresses. SweepHosts does its work in the constructor: it sorts the ranges'
 * host spans, merges them and gives each its starting index, which at() then searches to turn an
 * index into an address.
 */
#include "Ipv4.h"

#include <algorithm>

namespace ostrik::scan {

namespace {

// A decimal number without sign or leading zeros, at most max.
std::optional<quint32> plainNumber(QStringView text, quint32 max)
{
    // At most three digits, so the sum below cannot overflow. "0" passes, "00" and "07" do not.
    if (text.isEmpty() || text.size() > 3 || (text.size() > 1 && text.front() == u'0'))
        return std::nullopt;
    quint32 number = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        number = number * 10 + quint32(c.unicode() - u'0');
    }
    return number <= max ? std::optional(number) : std::nullopt;
}

quint32 netmask(int prefixLength)
{
    // Prefix 0 is handled apart because shifting a 32-bit number by 32 is undefined. A /24 gives
    // 0xFFFFFF00.
    return prefixLength == 0 ? 0 : ~quint32(0) << (32 - prefixLength);
}

} // namespace

std::optional<Ipv4Address> Ipv4Address::fromText(QStringView text)
{
    const QList<QStringView> parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (QStringView part : parts) {
        const auto number = plainNumber(part, 255);
        if (!number)
            return std::nullopt;
        value = (value << 8) | *number;
    }
    return Ipv4Address{value};
}

QString Ipv4Address::text() const
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(value >> 24)
        .arg((value >> 16) & 0xFF)
        .arg((value >> 8) & 0xFF)
        .arg(value & 0xFF);
}

std::optional<Ipv4Range> Ipv4Range::fromText(QStringView text)
{
    const qsizetype slash = text.indexOf(u'/');
    const auto address = Ipv4Address::fromText(slash < 0 ? text : text.first(slash));
    if (!address)
        return std::nullopt;
    int prefixLength = 32;
    if (slash >= 0) {
        // A slash with nothing after it is refused, and so is a second slash, since it lands in
        // this part and is no digit.
        const auto prefix = plainNumber(text.sliced(slash + 1), 32);
        if (!prefix)
            return std::nullopt;
        prefixLength = int(*prefix);
    }
    return Ipv4Range{{address->value & netmask(prefixLength)}, prefixLength};
}

QString Ipv4Range::text() const
{
    return QStringLiteral("%1/%2").arg(network.text()).arg(prefixLength);
}

Ipv4Address Ipv4Range::firstHost() const
{
    return {prefixLength <= 30 ? network.value + 1 : network.value};
}

Ipv4Address Ipv4Range::lastHost() const
{
    const quint32 broadcast = network.value | ~netmask(prefixLength);
    return {prefixLength <= 30 ? broadcast - 1 : broadcast};
}

SweepHosts::SweepHosts(const QList<Ipv4Range>& ranges)
{
    QList<Span> spans;
    for (const Ipv4Range& range : ranges)
        spans.append({range.firstHost().value, range.lastHost().value, 0});
    // Sorted by start, a span can only meet the last one kept, so one comparison each is enough.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });

    for (const Span& span : spans) {
        // Overlapping or adjacent spans become one; quint64 so that ...255.255.255.255 + 1 does not wrap.
        if (!m_spans.isEmpty() && quint64(span.first) <= quint64(m_spans.last().last) + 1) {
            m_spans.last().last = std::max(m_spans.last().last, span.last);
            continue;
        }
        m_spans.append(span);
    }
    // Numbered after merging, when the spans have their final lengths.
    for (Span& span : m_spans) {
        span.startIndex = m_count;
        m_count += quint64(span.last - span.first) + 1;
    }
}

Ipv4Address SweepHosts::at(quint64 index) const
{
    Q_ASSERT(index < m_count);
    const auto after = std::upper_bound(m_spans.cbegin(), m_spans.cend(), index,
                                        [](quint64 i, const Span& span) { return i < span.startIndex; });
    const Span& span = *std::prev(after);
    return {span.first + quint32(index - span.startIndex)};
}

} // namespace ostrik::scan
