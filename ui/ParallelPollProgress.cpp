#include "ParallelPollProgress.h"

#include "ToolState.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrik {

ParallelPollProgress::ParallelPollProgress(ToolState& toolState, QWidget* parent)
    : QDialog(parent)
    , m_toolState(toolState)
    , m_converters(new QLabel(this))
    , m_timeLeft(new QLabel(this))
    , m_bar(new QProgressBar(this))
    , m_stop(new QPushButton(QStringLiteral("Stop"), this))
{
    setObjectName(QStringLiteral("dlgGetConfigParallel"));
    setWindowTitle(QStringLiteral("Get Config (Parallel)"));
    setModal(false);
    m_converters->setObjectName(QStringLiteral("lConverters"));
    m_timeLeft->setObjectName(QStringLiteral("lTimeLeft"));
    m_bar->setObjectName(QStringLiteral("pbConverters"));
    m_stop->setObjectName(QStringLiteral("bStop"));
    auto* layout = new QVBoxLayout(this);
    for (QWidget* widget : {static_cast<QWidget*>(m_converters), static_cast<QWidget*>(m_timeLeft),
                            static_cast<QWidget*>(m_bar)})
        layout->addWidget(widget);
    layout->addWidget(m_stop, 0, Qt::AlignRight);
    setFixedWidth(320);
    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, &ParallelPollProgress::updateTexts);
    connect(m_stop, &QPushButton::clicked, this, &ParallelPollProgress::onStop);
    const ParallelPoll& poll = toolState.parallelPoll();
    connect(&poll, &ParallelPoll::progressed, this, &ParallelPollProgress::updateTexts);
    connect(&poll, &ParallelPoll::finished, this, &ParallelPollProgress::onFinished);
}

void ParallelPollProgress::showForPoll()
{
    if (!m_toolState.parallelPoll().isRunning())
        return;
    m_stop->setEnabled(true);
    m_stop->setText(QStringLiteral("Stop"));
    updateTexts();
    m_clock.start();
    show();
    raise();
}

void ParallelPollProgress::updateTexts()
{
    const ParallelPoll& poll = m_toolState.parallelPoll();
    m_converters->setText(QStringLiteral("Converters: %1 of %2").arg(poll.done()).arg(poll.total()));
    const qint64 left = poll.millisecondsLeft();
    m_timeLeft->setText(left < 0 ? QStringLiteral("Time left: estimating")
                                 : QStringLiteral("Time left: about %1 s").arg(std::max<qint64>((left + 999) / 1000, 1)));
    m_bar->setRange(0, std::max(1, poll.total()));
    m_bar->setValue(poll.done());
}

void ParallelPollProgress::onStop()
{
    m_toolState.stopParallelPoll();
    m_stop->setEnabled(false);
    m_stop->setText(QStringLiteral("Stopping..."));
}

void ParallelPollProgress::onFinished()
{
    m_clock.stop();
    updateTexts();
    hide();
}

} // namespace ostrik
