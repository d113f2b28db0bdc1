#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <compare>
#include <optional>

namespace ostrik::scan {

struct Ipv4Address
{
    quint32 value = 0; // first number in the highest byte

    // Dotted IPv4 text: four decimal numbers 0 to 255 without leading zeros,
    // joined by "."; nothing else (no shortened or octal forms, no blanks).
    static std::optional<Ipv4Address> fromText(QStringView text);
    QString text() const;

    friend auto operator<=>(const Ipv4Address&, const Ipv4Address&) = default;
};

// An address range in CIDR form, "10.1.0.0/16"; a bare address is its own /32.
// Host bits in the address are allowed and left off: "10.1.2.3/24" is 10.1.2.0/24.
struct Ipv4Range
{
    Ipv4Address network;
    int prefixLength = 32;

    static std::optional<Ipv4Range> fromText(QStringView text);
    QString text() const;

    quint64 addressCount() const { return quint64(1) << (32 - prefixLength); }

    // The range's host addresses: without the network and broadcast addresses up to
    // a /30; both addresses of a /31 (point-to-point links); the one of a /32.
    Ipv4Address firstHost() const;
    Ipv4Address lastHost() const;
};

// The host addresses of several ranges, each address once, in ascending order,
// without ever listing them: a forced /8 holds sixteen million.
class SweepHosts
{
public:
    explicit SweepHosts(const QList<Ipv4Range>& ranges);

    quint64 count() const { return m_count; }
    // index < count(); the addresses ascend with the index.
    Ipv4Address at(quint64 index) const;

    struct Span
    {
        quint32 first = 0;
        quint32 last = 0; // inclusive
        quint64 startIndex = 0;
        friend bool operator==(const Span&, const Span&) = default;
    };
    // Disjoint, ascending, never touching one another.
    const QList<Span>& spans() const { return m_spans; }

private:
    QList<Span> m_spans;
    quint64 m_count = 0;
};

} // namespace ostrik::scan
