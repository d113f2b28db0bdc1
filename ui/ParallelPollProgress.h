#pragma once

#include <QDialog>
#include <QTimer>

class QLabel;
class QProgressBar;
class QPushButton;

namespace ostrik {

class ToolState;

// Get Config (Parallel)'s progress, as the analyzer search shows its own: converters
// read of all, the time left, and Stop. Not modal; it shows itself when the reads begin
// and hides when they have ended.
class ParallelPollProgress : public QDialog
{
    Q_OBJECT

public:
    ParallelPollProgress(ToolState& toolState, QWidget* parent = nullptr);

    void showForPoll();

private:
    void updateTexts();
    void onStop();
    void onFinished();

    ToolState& m_toolState;
    QLabel* m_converters;
    QLabel* m_timeLeft;
    QProgressBar* m_bar;
    QPushButton* m_stop;
    QTimer m_clock;
};

} // namespace ostrik
