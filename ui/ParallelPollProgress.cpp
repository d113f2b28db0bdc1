/*
 * Ties the tool state's parallel poll to the shared progress window: progressed refreshes the
 * texts and finished hides the window. The numbers are read from the poll at each refresh, so no
 * copy is kept here. showForPoll() does nothing unless the poll is already running.
 */
#include "ParallelPollProgress.h"

#include "ToolState.h"

namespace ostrik {

ParallelPollProgress::ParallelPollProgress(ToolState& toolState, QWidget* parent)
    : LaneProgressDialog(QStringLiteral("dlgGetConfigParallel"), QStringLiteral("Get Config (Parallel)"), parent)
    , m_toolState(toolState)
{
    const ParallelPoll& poll = toolState.parallelPoll();
    connect(&poll, &ParallelPoll::progressed, this, &ParallelPollProgress::updateTexts);
    connect(&poll, &ParallelPoll::finished, this, &ParallelPollProgress::onFinished);
}

void ParallelPollProgress::showForPoll()
{
    showWhile(m_toolState.parallelPoll().isRunning());
}

LaneProgress ParallelPollProgress::progress() const
{
    const ParallelPoll& poll = m_toolState.parallelPoll();
    return {poll.done(), poll.total(), poll.millisecondsLeft()};
}

void ParallelPollProgress::requestStop()
{
    m_toolState.stopParallelPoll();
}

} // namespace ostrik
