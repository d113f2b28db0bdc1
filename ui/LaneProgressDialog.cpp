/*
 * Shows the numbers a derived class gives through progress() as two labels and a bar, repainted by
 * a one-second clock that runs from showWhile(true) to onFinished(). The derived class connects
 * its own signals to updateTexts() and onFinished(). Stop passes the request on and then stays
 * disabled until the next showWhile(true), so one run gets one request.
 */
#include "LaneProgressDialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrik {

LaneProgressDialog::LaneProgressDialog(const QString& objectName, const QString& title, QWidget* parent)
    : QDialog(parent)
    , m_layout(new QVBoxLayout(this))
    , m_converters(new QLabel(this))
    , m_timeLeft(new QLabel(this))
    , m_bar(new QProgressBar(this))
    , m_stop(new QPushButton(QStringLiteral("Stop"), this))
{
    setObjectName(objectName);
    setWindowTitle(title);
    setModal(false);
    m_converters->setObjectName(QStringLiteral("lConverters"));
    m_timeLeft->setObjectName(QStringLiteral("lTimeLeft"));
    m_bar->setObjectName(QStringLiteral("pbConverters"));
    m_stop->setObjectName(QStringLiteral("bStop"));
    for (QWidget* widget : {static_cast<QWidget*>(m_converters), static_cast<QWidget*>(m_timeLeft),
                            static_cast<QWidget*>(m_bar)})
        m_layout->addWidget(widget);
    m_layout->addWidget(m_stop, 0, Qt::AlignRight);
    setFixedWidth(320);
    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, &LaneProgressDialog::updateTexts);
    connect(m_stop, &QPushButton::clicked, this, &LaneProgressDialog::onStop);
}

void LaneProgressDialog::addLineUnderCount(QLabel* line)
{
    // Index 0 is the converter count, so the first added line goes to index 1 and the second to
    // index 2: added lines keep the order of the calls and stay above the time left.
    m_layout->insertWidget(1 + m_ownLines++, line);
}

void LaneProgressDialog::showWhile(bool running)
{
    if (!running)
        return;
    m_stop->setEnabled(true);
    m_stop->setText(QStringLiteral("Stop"));
    updateTexts();
    m_clock.start();
    show();
    raise();
}

void LaneProgressDialog::updateTexts()
{
    const LaneProgress now = progress();
    m_converters->setText(QStringLiteral("Converters: %1 of %2").arg(now.done).arg(now.total));
    updateOwnTexts();
    const qint64 left = now.millisecondsLeft;
    // Whole seconds, rounded up and never under 1: 1500 ms gives (1500 + 999) / 1000 = 2, and 0 ms
    // still shows 1.
    m_timeLeft->setText(left < 0 ? QStringLiteral("Time left: estimating")
                                 : QStringLiteral("Time left: about %1 s").arg(std::max<qint64>((left + 999) / 1000, 1)));
    // A range of 0 to 0 would turn the bar into a busy indicator, so a total of 0 gets a maximum
    // of 1.
    m_bar->setRange(0, std::max(1, now.total));
    m_bar->setValue(now.done);
}

void LaneProgressDialog::onStop()
{
    requestStop();
    m_stop->setEnabled(false);
    m_stop->setText(QStringLiteral("Stopping..."));
}

void LaneProgressDialog::onFinished()
{
    m_clock.stop();
    updateTexts();
    hide();
}

} // namespace ostrik
