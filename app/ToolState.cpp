/*
 * Ties each busy state to its timer, the frozen converter view and the disabled commands. The
 * enter methods take all of these and the leave methods give them back, so each enter needs its
 * matching leave. None of the four checks the current state; callers must keep the order.
 */
#include "ToolState.h"

#include "ConverterView.h"

namespace ostrik {

ToolState::ToolState(ConverterView& converters, QObject* parent)
    : QObject(parent)
    , m_converters(converters)
{
    tWait.setObjectName(QStringLiteral("tWait"));
    tWait.setSingleShot(true);
    tWait.setTimerType(Qt::PreciseTimer);
    tWait.setInterval(ScanWindowMs);
    tGetConfig.setObjectName(QStringLiteral("tGetConfig"));
    tGetConfig.setInterval(PollTickMs);
    tGetConfig.setTimerType(Qt::PreciseTimer);
}

void ToolState::enterScanning()
{
    // The timer comes first: whatever fails later in the scan, the window still closes.
    tWait.start();
    emit commandsEnabledChanged(false);
    m_converters.freeze();
    m_state = State::Scanning;
}

void ToolState::leaveScanning()
{
    tWait.stop();
    emit commandsEnabledChanged(true);
    m_state = State::Idle;
    // Ordered while still frozen, so the rows are in ID order when the view is released.
    m_converters.orderBy(ConverterColumn::ID);
    m_converters.unfreeze();
}

void ToolState::enterPolling(const std::function<void()>& fixPollList)
{
    emit commandsEnabledChanged(false);
    m_converters.freeze();
    m_state = State::Polling;
    // The list is ready before the first tick, which comes 100 ms after the timer starts.
    fixPollList();
    tGetConfig.start();
}

void ToolState::leavePolling()
{
    tGetConfig.stop();
    m_converters.unfreeze();
    emit commandsEnabledChanged(true);
    m_state = State::Idle;
}

} // namespace ostrik
