#pragma once

#include "AnalyzerSearch.h"
#include "DatagramListener.h"
#include "LaneLimit.h"
#include "ParallelPoll.h"
#include "PollLanes.h"
#include "ReplySlices.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace ostrik {

class ConverterView;

// The scan and the configuration poll, and what keeps them from overlapping: the
// state (idle, scanning, polling), the scan-window timer tWait and the poll timer
// tGetConfig, the datagram listener UDPServer, the poll list and the exchange with
// one converter at a time. A window, a test or a program without a window drives it
// and watches its signals; everything runs on the thread that owns it.
//
// Failures of beginScan and beginPoll are thrown to the caller's handler boundary.
// Failures that happen later inside the workflow, in a timer, a datagram or an
// exchange, are handled there: a datagram's are dropped without a word, the others
// come out through failureToReport.
class ToolState : public QObject
{
    Q_OBJECT

public:
    enum class State { Idle, Scanning, Polling, FindingAnalyzers, PollingInParallel };

    static constexpr int ScanWindowMs = 3000;
    static constexpr int PollTickMs = 100;
    static constexpr int AnalyzerLanes = DefaultLanes; // converters probed at a time from the window

    explicit ToolState(ConverterView& converters, QObject* parent = nullptr);
    ~ToolState() override;

    // The listener's start-up binding: UDP 161 on every address. Throws Failure when it
    // cannot be bound; the tool must then end.
    void openStartupListener(quint16 port = DatagramListener::StartupPort);

    // Scan, from Idle: the scan window opens (tWait first, so that it closes whatever
    // fails later), the commands are disabled, the converter view is frozen; then the
    // listener is bound to localAddressText and port 30303 alone, and the discovery
    // request is broadcast. Replies are recorded as they come, during the window and
    // after it. Nothing happens outside Idle.
    void beginScan(const QString& localAddressText);

    // Get Config, once the commands are enabled: the commands are disabled, the view is
    // frozen, the poll list is fixed and tGetConfig started. Nothing happens otherwise.
    void beginPoll();

    // Find Analyzers, once the commands are enabled: the commands are disabled and the
    // MODBUS numbers behind every converter with an actual address (or only the one of
    // that ID) are probed, each finding stored as it comes; the commands come back when
    // the last probe has ended. Nothing happens otherwise.
    void beginAnalyzerSearch(std::optional<qint64> onlyConverter = std::nullopt,
                             const ProbeSettings& settings = ProbeSettings());
    // Ends the search after the requests in flight; what was found is kept.
    void stopAnalyzerSearch();
    const AnalyzerSearch& analyzerSearch() const { return m_analyzerSearch; }

    // Get Config (Parallel), once the commands are enabled: the commands are disabled,
    // the view is frozen, and every converter with an actual address is read on many
    // lanes at the fast pace (ParallelPoll); the commands come back when the last read
    // has ended. Nothing happens otherwise.
    void beginParallelPoll();
    // Ends it after the reads in flight; what was read is kept.
    void stopParallelPoll();
    const ParallelPoll& parallelPoll() const { return m_parallelPoll; }

    // The address whose datagrams are the tool's own (the window's local address text).
    void setLocalAddressText(const QString& text) { m_localAddressText = text; }
    const QString& localAddressText() const { return m_localAddressText; }

    State state() const { return m_state; }
    // Scan and Get Config are enabled together once a scan window or a poll has ended;
    // before the first scan only Scan is available.
    bool commandsEnabled() const { return m_commandsEnabled; }

    // For observers: the listener, the scan window and the poll timer, read-only.
    const DatagramListener& UDPServer() const { return m_udpServer; }
    const QTimer& tWait() const { return m_tWait; }
    const QTimer& tGetConfig() const { return m_tGetConfig; }

    // While work beside the event loop holds the registry's connection (a register write),
    // a reply the listener stored would land inside that work's transaction: the listener
    // hands nothing over meanwhile, and what arrives waits in the system's queue.
    void pauseReplies() { m_udpServer.pause(); }
    void resumeReplies() { m_udpServer.resume(); }

    // The end of the scan window.
    void tWaitTimer();
    // One poll tick: the next converter's exchange, or the end of the poll.
    void tGetConfigTimer();
    // One datagram heard by the listener, recorded when it is a discovery reply.
    void UDPServerUDPRead(const QString& senderText, const QByteArray& datagram);

signals:
    void commandsEnabledChanged(bool enabled);
    // A discovery or configuration reply was recorded in that converter's row.
    void converterUpdated(qint64 converterId);
    // A failure inside the workflow, for the operator (the window shows it in its
    // standard message box).
    void failureToReport(const QString& text);
    void exchangeStarted(qint64 converterId);
    void exchangeFinished(qint64 converterId);

private:
    void enterScanning();
    void leaveScanning();
    void enterPolling();
    void leavePolling();
    void setCommandsEnabled(bool enabled);
    void report(const QString& text) { emit failureToReport(text); }
    void noteUnstoredReplies(int count, const QString& text);
    void reportUnstoredReplies();
    void reportRepliesNotTaken();

    void onExchangeFinished(qint64 converterId, const QString& storeFailure);
    void leaveFindingAnalyzers();
    void connectParallelPoll();
    void leavePollingInParallel();

    ConverterView& m_converters;
    ReplySlices m_replySlices;
    State m_state = State::Idle;
    bool m_commandsEnabled = false;
    QString m_localAddressText;
    QTimer m_tWait;      // one-shot scan window
    QTimer m_tGetConfig; // repeating poll tick
    DatagramListener m_udpServer;
    PollLanes m_poll; // the window polls one converter at a time
    AnalyzerSearch m_analyzerSearch;
    ParallelPoll m_parallelPoll;
    bool m_tickPending = false;
    // Replies the registry refused since the operator was last told: one bad datagram
    // must not bring up a box of its own, but a scan must not look as if nothing answered.
    int m_unstoredReplies = 0;
    quint64 m_droppedBeforeScan = 0; // the listener's count of datagrams the system dropped, at the scan's start
    QString m_firstUnstoredText;
};

// Replies held back for as long as it lives (ToolState::pauseReplies).
class RepliesHeld
{
public:
    explicit RepliesHeld(ToolState& toolState)
        : m_toolState(toolState)
    {
        m_toolState.pauseReplies();
    }
    ~RepliesHeld() { m_toolState.resumeReplies(); }
    RepliesHeld(const RepliesHeld&) = delete;
    RepliesHeld& operator=(const RepliesHeld&) = delete;

private:
    ToolState& m_toolState;
};

} // namespace ostrik
