#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

namespace ostrik {

class ConverterView;

// Keeps the scan and the configuration poll from overlapping: the state, the
// scan-window and poll timers, and which of the Scan and Get Config commands
// may be pressed.
class ToolState : public QObject
{
    Q_OBJECT

public:
    enum class State { Idle, Scanning, Polling };

    static constexpr int ScanWindowMs = 3000;
    static constexpr int PollTickMs = 100;

    explicit ToolState(ConverterView& converters, QObject* parent = nullptr);

    State state() const { return m_state; }

    void enterScanning();
    void leaveScanning();
    // fixPollList runs after the view is frozen and before the poll timer starts.
    void enterPolling(const std::function<void()>& fixPollList);
    void leavePolling();

    QTimer tWait;       // one-shot scan window
    QTimer tGetConfig;  // repeating poll tick

signals:
    // Scan and Get Config are enabled and disabled together.
    void commandsEnabledChanged(bool enabled);

private:
    ConverterView& m_converters;
    State m_state = State::Idle;
};

} // namespace ostrik
