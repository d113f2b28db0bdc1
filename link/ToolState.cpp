/*
 * Runs one piece of work at a time over the converters: a timed scan, a poll driven by timer
 * ticks, an analyzer search or a parallel poll. Each begins only from Idle, disables the commands
 * and sets m_state; a timer or the worker's finished signal later brings both back. Datagrams pass
 * from the listener through m_replySlices to the registry with no check of the state, and the
 * replies refused are counted until a scan begins or its window closes. Nothing is locked, so all
 * calls must come on the owning thread.
 */
#include "ToolState.h"

#include "Codecs.h"
#include "ConverterView.h"
#include "Failure.h"
#include "ScanReplies.h"

#include <utility>

namespace ostrik {

// The callback given to m_replySlices feeds the same count as UDPServerUDPRead, so replies lost
// with a slice and replies refused singly are told together. m_replySlices is declared before
// m_udpServer, so the listener, whose slice scope uses it, is destroyed first.
ToolState::ToolState(ConverterView& converters, QObject* parent)
    : QObject(parent)
    , m_converters(converters)
    , m_replySlices(converters, [this](int count, const QString& text) { noteUnstoredReplies(count, text); })
    , m_poll(converters, 1)
    , m_analyzerSearch(converters, AnalyzerLanes)
    , m_parallelPoll(converters, DefaultLanes)
{
    m_tWait.setObjectName(QStringLiteral("tWait"));
    m_tWait.setSingleShot(true);
    // Qt's default coarse timer may be off by 5%, which would be 150 ms of this 3000 ms window.
    m_tWait.setTimerType(Qt::PreciseTimer);
    m_tWait.setInterval(ScanWindowMs);
    m_tGetConfig.setObjectName(QStringLiteral("tGetConfig"));
    m_tGetConfig.setInterval(PollTickMs);
    m_tGetConfig.setTimerType(Qt::PreciseTimer);
    connect(&m_tWait, &QTimer::timeout, this, &ToolState::tWaitTimer);
    connect(&m_tGetConfig, &QTimer::timeout, this, &ToolState::tGetConfigTimer);
    m_udpServer.setObjectName(QStringLiteral("UDPServer"));
    connect(&m_udpServer, &DatagramListener::datagramReceived, this, &ToolState::UDPServerUDPRead);
    m_udpServer.setSliceScope([this](const std::function<void()>& handOver, std::function<void()> sliceEnded) {
        m_replySlices.take(handOver, std::move(sliceEnded));
    });
    connect(&m_poll, &PollLanes::converterUpdated, this, &ToolState::converterUpdated);
    connect(&m_poll, &PollLanes::exchangeFailed, this, &ToolState::report);
    m_analyzerSearch.setBatchedStores(true);
    connect(&m_analyzerSearch, &AnalyzerSearch::failureToReport, this, &ToolState::report);
    connect(&m_analyzerSearch, &AnalyzerSearch::finished, this, &ToolState::leaveFindingAnalyzers);
    connect(&m_poll, &PollLanes::exchangeStarted, this, &ToolState::exchangeStarted);
    // Not forwarded straight to the signal as exchangeStarted is: the end of an exchange must also
    // take up a tick kept in m_tickPending.
    connect(&m_poll, &PollLanes::exchangeFinished, this,
            [this](PollLane*, qint64 converterId, const QString& storeFailure) {
                onExchangeFinished(converterId, storeFailure);
            });
    connectParallelPoll();
}

ToolState::~ToolState() = default;

void ToolState::openStartupListener(quint16 port)
{
    m_udpServer.openStartup(port);
}

void ToolState::beginScan(const QString& localAddressText)
{
    // Only the state is tested, not m_commandsEnabled: that flag stays false until the first scan
    // window has closed, so testing it here would bar the first scan.
    if (m_state != State::Idle)
        return;
    // Replies refused on the start-up binding or after the last scan window.
    reportUnstoredReplies();
    m_localAddressText = localAddressText;
    enterScanning();
    const QByteArray request = DiscoveryRequest();
    m_udpServer.rebindForScan(localAddressText, DiscoveryPort);
    // The baseline is read after the rebind and before the request goes out, so that drops among
    // the answers to this scan count towards it.
    m_droppedBeforeScan = m_udpServer.droppedBySystem();
    m_udpServer.sendBroadcast(request, DiscoveryPort);
}

void ToolState::beginPoll()
{
    if (m_state != State::Idle || !m_commandsEnabled)
        return;
    enterPolling();
}

void ToolState::beginAnalyzerSearch(std::optional<qint64> onlyConverter, const ProbeSettings& settings)
{
    if (m_state != State::Idle || !m_commandsEnabled)
        return;
    // Read before anything changes: if this throws, the state and the commands are as they were.
    const QList<ProbeTarget> targets = m_analyzerSearch.targets(onlyConverter);
    setCommandsEnabled(false);
    // Set before begin(), because leaveFindingAnalyzers ignores a finished signal that comes in
    // any other state; one emitted from within begin() would otherwise leave the commands
    // disabled.
    m_state = State::FindingAnalyzers;
    m_analyzerSearch.begin(targets, settings);
}

void ToolState::stopAnalyzerSearch()
{
    m_analyzerSearch.stop();
}

void ToolState::leaveFindingAnalyzers()
{
    if (m_state != State::FindingAnalyzers)
        return;
    // Idle comes before the signal, so a slot that starts the next work directly from
    // commandsEnabledChanged passes the state check.
    m_state = State::Idle;
    setCommandsEnabled(true);
}

void ToolState::connectParallelPoll()
{
    // These signals bypass onExchangeFinished and m_tickPending: the tGetConfig ticks play no part
    // in the parallel poll.
    connect(&m_parallelPoll, &ParallelPoll::converterUpdated, this, &ToolState::converterUpdated);
    connect(&m_parallelPoll, &ParallelPoll::failureToReport, this, &ToolState::report);
    connect(&m_parallelPoll, &ParallelPoll::exchangeStarted, this, &ToolState::exchangeStarted);
    connect(&m_parallelPoll, &ParallelPoll::exchangeFinished, this, &ToolState::exchangeFinished);
    connect(&m_parallelPoll, &ParallelPoll::finished, this, &ToolState::leavePollingInParallel);
}

void ToolState::beginParallelPoll()
{
    if (m_state != State::Idle || !m_commandsEnabled)
        return;
    setCommandsEnabled(false);
    m_converters.freeze();
    m_state = State::PollingInParallel;
    m_parallelPoll.begin();
}

void ToolState::stopParallelPoll()
{
    // The state stays PollingInParallel until finished arrives; only leavePollingInParallel
    // unfreezes the view and enables the commands.
    m_parallelPoll.stop();
}

void ToolState::leavePollingInParallel()
{
    if (m_state != State::PollingInParallel)
        return;
    m_converters.unfreeze();
    m_state = State::Idle;
    setCommandsEnabled(true);
}

void ToolState::tWaitTimer()
{
    runHandler([this] { leaveScanning(); }, [this](const QString& text) { report(text); });
}

void ToolState::tGetConfigTimer()
{
    runHandler(
        [this] {
            // A tick queued by onExchangeFinished can arrive after the poll has been left; without
            // this test it could start an exchange outside the poll.
            if (m_state != State::Polling)
                return;
            PollLane* lane = m_poll.idleLane();
            // Ticks do not pile up: one that comes while every lane is busy is kept, and
            // taken up as soon as an exchange has ended.
            if (!lane) {
                m_tickPending = true;
                return;
            }
            if (m_poll.listDone()) {
                // An exhausted list is not yet the end: the poll is left only when no lane is
                // busy, so that the last exchanges finish while the view is still frozen.
                if (!m_poll.anyBusy())
                    leavePolling();
                return;
            }
            m_poll.startNext(*lane);
        },
        [this](const QString& text) { report(text); });
}

void ToolState::UDPServerUDPRead(const QString& senderText, const QByteArray& datagram)
{
    // A datagram that cannot be recorded is dropped without a box of its own; the
    // operator is told how many were lost when the scan window closes.
    runHandler(
        [&] {
            // Kept by value: a slice may have to record it again (StoreBatch).
            const auto record = [this, senderText, datagram] {
                // The signal carries the ID of the row the view stands on right after the
                // recording, so nothing may move the view between the two.
                if (recordDiscoveryReply(m_converters, senderText, datagram, m_localAddressText))
                    emit converterUpdated(m_converters.currentId());
            };
            m_replySlices.record(record);
        },
        [this](const QString& text) { noteUnstoredReplies(1, text); });
}

void ToolState::noteUnstoredReplies(int count, const QString& text)
{
    if (count <= 0)
        return;
    // Only the first text is kept as the sample. A slice that loses 3 replies and then one that
    // loses 2 are told as 5, with the text of the first.
    if (m_unstoredReplies == 0)
        m_firstUnstoredText = text;
    m_unstoredReplies += count;
}

void ToolState::reportUnstoredReplies()
{
    // A slice's commit under way may still lose replies: its end comes first.
    m_replySlices.finishCommit();
    if (m_unstoredReplies == 0)
        return;
    // Count and text are cleared before the report: if a slot shows a message box that runs its
    // own event loop, refusals noted meanwhile start a new count instead of being wiped or told
    // twice.
    const int count = std::exchange(m_unstoredReplies, 0);
    const QString first = std::exchange(m_firstUnstoredText, QString());
    report(count == 1
               ? QStringLiteral("Could not store 1 discovery reply in the registry: %1").arg(first)
               : QStringLiteral("Could not store %1 discovery replies in the registry: %2").arg(count).arg(first));
}

void ToolState::enterScanning()
{
    // The timer comes first: whatever fails later in the scan, the window still closes.
    m_tWait.start();
    setCommandsEnabled(false);
    m_converters.freeze();
    m_state = State::Scanning;
}

void ToolState::leaveScanning()
{
    m_tWait.stop();
    // Commands and state are restored ahead of the reordering, so an exception from the view
    // cannot keep the tool in Scanning.
    setCommandsEnabled(true);
    m_state = State::Idle;
    m_converters.orderBy(ConverterColumn::ID);
    m_converters.unfreeze();
    reportUnstoredReplies();
    reportRepliesNotTaken();
}

// Replies that came faster than they could be read (a flood from a broken or hostile
// device): the system dropped them; told once a scan.
void ToolState::reportRepliesNotTaken()
{
    // The listener's count runs on across scans, so only the growth is told: 5 at the start and 12
    // now gives 7. The exchange also moves the baseline up to the present count.
    const quint64 dropped = m_udpServer.droppedBySystem() - std::exchange(m_droppedBeforeScan, m_udpServer.droppedBySystem());
    if (dropped == 0)
        return;
    report(QStringLiteral("Could not take %1 discovery replies: they came faster than they could be read, and the "
                          "system dropped them. Converters may be missing: scan again.")
               .arg(dropped));
}

void ToolState::enterPolling()
{
    setCommandsEnabled(false);
    m_converters.freeze();
    m_state = State::Polling;
    m_poll.fix();
    // The first tick comes one interval after the start, so the first exchange begins about 100 ms
    // after the command, with the list already fixed.
    m_tGetConfig.start();
}

void ToolState::leavePolling()
{
    m_tGetConfig.stop();
    m_converters.unfreeze();
    setCommandsEnabled(true);
    m_state = State::Idle;
}

void ToolState::setCommandsEnabled(bool enabled)
{
    m_commandsEnabled = enabled;
    emit commandsEnabledChanged(enabled);
}

void ToolState::onExchangeFinished(qint64 converterId, const QString& storeFailure)
{
    // However many ticks came while the lane was busy, one is made up: in an exchange of 350 ms
    // the ticks at 100, 200 and 300 set the same flag. The call is queued so that the next
    // exchange starts from the event loop, not from inside the signal of the one just ending.
    if (std::exchange(m_tickPending, false))
        QMetaObject::invokeMethod(this, &ToolState::tGetConfigTimer, Qt::QueuedConnection);
    if (!storeFailure.isEmpty())
        report(storeFailure);
    emit exchangeFinished(converterId);
}

} // namespace ostrik
