/*
 * Counts places in use against a limit of at least one; a surplus give() leaves the count at zero
 * yet still queues freed().
 */
#include "LaneLimit.h"

#include <algorithm>

namespace ostrik {

LaneLimit::LaneLimit(int limit, QObject* parent)
    : QObject(parent)
    , m_limit(std::max(limit, 1))
{
}

bool LaneLimit::take()
{
    if (m_inUse >= m_limit)
        return false;
    ++m_inUse;
    return true;
}

void LaneLimit::give()
{
    if (m_inUse > 0)
        --m_inUse;
    QMetaObject::invokeMethod(this, &LaneLimit::freed, Qt::QueuedConnection);
}

} // namespace ostrik
