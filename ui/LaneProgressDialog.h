#pragma once

#include <QDialog>
#include <QTimer>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace ostrik {

// How far work spread over many lanes has come.
struct LaneProgress
{
    int done = 0;
    int total = 0;
    qint64 millisecondsLeft = -1; // -1 while there is no estimate
};

// The small window beside the main window while work runs on many lanes: "Converters:
// done of all", the time left, a bar and Stop. Not modal; it shows itself when the work
// begins and hides when it has ended. A kind of work gives its progress and its stop,
// and may add lines of its own under the count.
class LaneProgressDialog : public QDialog
{
    Q_OBJECT

protected:
    LaneProgressDialog(const QString& objectName, const QString& title, QWidget* parent);

    virtual LaneProgress progress() const = 0;
    virtual void requestStop() = 0;
    // The lines a kind of work adds, brought up to date with the others.
    virtual void updateOwnTexts() {}

    void addLineUnderCount(QLabel* line);
    // Shown, the texts up to date and refreshed every second, while running is true.
    void showWhile(bool running);
    void updateTexts();
    void onFinished();

private:
    void onStop();

    QVBoxLayout* m_layout;
    QLabel* m_converters;
    QLabel* m_timeLeft;
    QProgressBar* m_bar;
    QPushButton* m_stop;
    QTimer m_clock;
    int m_ownLines = 0;
};

} // namespace ostrik
