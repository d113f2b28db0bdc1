#pragma once

#include <QtGlobal>

#include <chrono>

namespace ostrik::scan {

// Spreads a sweep's requests evenly at a fixed rate, measured from the first send so
// that a late timer never makes the rate drift: request k (from 0) is due k/rate
// seconds after the start, and a caller that woke late sends every request that is
// due by then. Pure: the caller reads the clock.
class SendPacer
{
public:
    explicit SendPacer(quint32 requestsPerSecond);

    // When request `index` is due, counted from the start.
    std::chrono::nanoseconds dueAfter(quint64 index) const;

    // How many requests are due once `elapsed` has passed since the start
    // (request 0 is due at once, so this is at least 1).
    quint64 dueBy(std::chrono::nanoseconds elapsed) const;

private:
    quint64 m_rate;
};

} // namespace ostrik::scan
