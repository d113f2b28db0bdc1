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
    setCommandsEnabled(false);
    freezeConverters();
    setState(State::Scanning);
}

void ToolState::leaveScanning()
{
    tWait.stop();
    setCommandsEnabled(true);
    setState(State::Idle);
    // A view that never opened (no registry file) has nothing to order or show.
    if (m_converters.isOpen())
        m_converters.orderBy(QStringLiteral("ID"));
    unfreezeConverters();
}

void ToolState::enterPolling(const std::function<void()>& fixPollList)
{
    setCommandsEnabled(false);
    freezeConverters();
    setState(State::Polling);
    fixPollList();
    tGetConfig.start();
}

void ToolState::leavePolling()
{
    tGetConfig.stop();
    unfreezeConverters();
    setCommandsEnabled(true);
    setState(State::Idle);
}

void ToolState::setCommandsEnabled(bool enabled)
{
    m_scanEnabled = enabled;
    m_getConfigEnabled = enabled;
    emit commandsEnabledChanged(m_scanEnabled, m_getConfigEnabled);
}

void ToolState::setState(State state)
{
    m_state = state;
    emit stateChanged(state);
}

void ToolState::freezeConverters()
{
    if (m_converters.isOpen() && !m_converters.isFrozen())
        m_converters.freeze();
}

void ToolState::unfreezeConverters()
{
    if (m_converters.isOpen() && m_converters.isFrozen())
        m_converters.unfreeze();
}

} // namespace ostrik
