#include "SendPacer.h"

#include <algorithm>

namespace ostrik::scan {

namespace {
constexpr quint64 NanosecondsPerSecond = 1'000'000'000;
} // namespace

SendPacer::SendPacer(quint32 requestsPerSecond)
    : m_rate(std::max<quint32>(requestsPerSecond, 1))
{
}

std::chrono::nanoseconds SendPacer::dueAfter(quint64 index) const
{
    // Whole seconds and the rest apart, so that no product can overflow; rounded up,
    // so that a request is never due before dueBy() counts it.
    const quint64 seconds = index / m_rate;
    const quint64 rest = index % m_rate;
    const quint64 restNanoseconds = (rest * NanosecondsPerSecond + m_rate - 1) / m_rate;
    return std::chrono::nanoseconds(qint64(seconds * NanosecondsPerSecond + restNanoseconds));
}

quint64 SendPacer::dueBy(std::chrono::nanoseconds elapsed) const
{
    const quint64 nanoseconds = quint64(std::max<std::chrono::nanoseconds::rep>(elapsed.count(), 0));
    const quint64 seconds = nanoseconds / NanosecondsPerSecond;
    const quint64 rest = nanoseconds % NanosecondsPerSecond;
    return seconds * m_rate + rest * m_rate / NanosecondsPerSecond + 1;
}

} // namespace ostrik::scan
