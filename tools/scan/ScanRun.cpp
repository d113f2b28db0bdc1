#include "ScanRun.h"

#include "AnalyzerPhase.h"
#include "AnalyzerReport.h"
#include "ConverterView.h"
#include "Failure.h"
#include "LaneLimit.h"
#include "LocalAddresses.h"
#include "RegisteredValues.h"
#include "RegistryComparison.h"
#include "ScanOutput.h"
#include "ScanProgress.h"
#include "ScanRecords.h"
#include "SendPacer.h"
#include "Survey.h"
#include "TerminalText.h"
#include "TimeLeft.h"
#include "Values.h"
#include "data.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrik::scan {

namespace {

constexpr int ProgressIntervalMs = 250;
// Descriptors kept back from the lanes: the registry, its journal, the output, the
// listener, the signal pipe and what Qt holds.
constexpr int DescriptorsBesidesLanes = 32;
// A lane of the analyzer search: the connection of the converter asked and its copy
// (AnalyzerProbe), and those of a converter before it still held open for late replies.
constexpr int DescriptorsPerSearchLane = 4;
// At the fast pace, a read's connection attempt that lingers is parked beside its lane,
// and a connected read asks beside it (PollLane): two more connections a lane.
constexpr int DescriptorsBesideLane = 2;

// One line on standard error, prefixed with the program's name. Whatever it quotes
// (a file name, the engine's text) reaches the terminal escaped.
void tell(const QString& message)
{
    const QByteArray line = (QStringLiteral("ostrik-scan: ") + escapedForTerminal(message) + u'\n').toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

// Where the result goes: standard output, or a file that is written whole or not at
// all (a temporary file renamed into place), so that a failure never leaves half a
// result. A device or a pipe given by name (such as /dev/stdout) is written directly:
// renaming over it would replace it.
class ResultOutput
{
public:
    explicit ResultOutput(QString fileName)
        : m_fileName(std::move(fileName))
    {
    }

    // Opens a regular file at once, so that a place that cannot take the result is
    // known before anything is sent; a device or pipe only when the result is written.
    bool prepare(QString* errorText)
    {
        if (m_fileName.isEmpty() || isSpecialFile())
            return true;
        m_saveFile = std::make_unique<QSaveFile>(m_fileName);
        const bool opened = m_saveFile->open(QIODevice::WriteOnly);
        if (!opened)
            *errorText = m_saveFile->errorString();
        // Tried only: until the result is written no temporary file is left to remove,
        // so that a stop can end the program at any moment.
        m_saveFile.reset();
        m_tried = opened;
        return opened;
    }

    bool write(const QByteArray& bytes, QString* errorText)
    {
        if (m_tried) {
            m_saveFile = std::make_unique<QSaveFile>(m_fileName);
            if (!m_saveFile->open(QIODevice::WriteOnly)) {
                *errorText = m_saveFile->errorString();
                m_saveFile.reset();
                return false;
            }
        }
        if (m_saveFile) {
            if (m_saveFile->write(bytes) == bytes.size() && m_saveFile->commit())
                return true;
            *errorText = m_saveFile->errorString();
            m_saveFile.reset(); // a save file destroyed without commit leaves nothing behind
            return false;
        }
        QFile file;
        const bool opened = m_fileName.isEmpty() ? file.open(stdout, QIODevice::WriteOnly)
                                                 : (file.setFileName(m_fileName), file.open(QIODevice::WriteOnly));
        if (opened && file.write(bytes) == bytes.size() && file.flush())
            return true;
        *errorText = file.errorString();
        return false;
    }

    // The temporary file goes, the target is left as it was.
    void abandon()
    {
        m_saveFile.reset();
        m_tried = false;
    }

private:
    bool isSpecialFile() const
    {
        const QFileInfo info(m_fileName);
        return info.exists() && !info.isFile();
    }

    QString m_fileName;
    bool m_tried = false; // a regular file, found writable
    std::unique_ptr<QSaveFile> m_saveFile;
};

// SIGINT, SIGTERM and SIGHUP (a closed terminal or session) end the event loop rather
// than the process, so that no temporary output file and no registry journal is left
// behind.
class StopSignals
{
public:
    explicit StopSignals(QEventLoop& loop)
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_pipe) != 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, &loop, [this, &loop] {
            char byte = 0;
            [[maybe_unused]] const auto got = ::read(s_pipe[0], &byte, 1);
            // The first stop ends the work under way and the result is written; a second
            // one, while the requests in flight end, gives up at once.
            const bool again = m_signal != 0;
            m_signal = byte;
            if (m_onStop && !again) {
                m_onStop();
                return;
            }
            m_forced = again;
            loop.quit();
        });
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            ::sigaction(signal, &action, nullptr);
    }

    // The run has its answer by now: a stop that comes while the program closes is
    // ignored, so that the exit status stays the run's own rather than a killed process.
    ~StopSignals()
    {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            std::signal(signal, SIG_IGN);
        m_notifier.reset();
        for (int& fd : s_pipe) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool stopped() const { return m_signal != 0; }
    // A second stop came before the first had ended the work.
    bool forced() const { return m_forced; }

    // While the result is being made outside the event loop (nothing being written, no
    // temporary file, no transaction open), a stop ends the program at once, from the
    // signal handler, however long the making would take.
    class AtOnce
    {
    public:
        explicit AtOnce(const StopSignals& stops)
        {
            QCoreApplication::processEvents(); // one that came before
            if (!stops.stopped())
                s_atOnce = 1;
        }
        ~AtOnce() { s_atOnce = 0; }
        AtOnce(const AtOnce&) = delete;
        AtOnce& operator=(const AtOnce&) = delete;
    };

    // As shells report a process ended by that signal: 128 + its number.
    int exitStatus() const { return 128 + m_signal; }
    void setOnStop(std::function<void()> onStop) { m_onStop = std::move(onStop); }

private:
    static void onSignal(int signal)
    {
        if (s_atOnce) {
            static const char message[] = "ostrik-scan: interrupted; no result was written\n";
            [[maybe_unused]] const auto told = ::write(STDERR_FILENO, message, sizeof message - 1);
            ::_exit(128 + signal);
        }
        const char byte = char(signal);
        [[maybe_unused]] const auto written = ::write(s_pipe[1], &byte, 1);
    }

    static inline int s_pipe[2] = {-1, -1};
    static inline volatile std::sig_atomic_t s_atOnce = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_signal = 0;
    bool m_forced = false;
    std::function<void()> m_onStop;
};

// The shape of the terminal on standard error: its width now, and whether it takes
// escape sequences (a dumb terminal, or none named, does not).
TerminalShape stderrTerminal()
{
    TerminalShape terminal;
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        terminal.columns = size.ws_col;
    else if (const int columns = qEnvironmentVariableIntValue("COLUMNS"); columns > 0)
        terminal.columns = columns;
    const QByteArray term = qgetenv("TERM");
    terminal.canErase = !term.isEmpty() && term != "dumb";
    return terminal;
}

void writeToStderr(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// The progress line on standard error, when that is a terminal and not --quiet; a closing
// summary line there at the end.
class ProgressLine
{
public:
    ProgressLine(const Survey& survey, quint64 sweepCount, bool readConfig, const AnalyzerSearch* analyzers,
                 const LaneTimeLeft& timeLeft, bool shown)
        : m_survey(survey)
        , m_sweepCount(sweepCount)
        , m_readConfig(readConfig)
        , m_analyzers(analyzers)
        , m_timeLeft(timeLeft)
        , m_shown(shown)
    {
        if (!m_shown)
            return;
        m_timer.setInterval(ProgressIntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { show(); });
    }

    void start()
    {
        m_clock.start();
        if (!m_shown)
            return;
        show();
        m_timer.start();
    }

    // Takes the line away before the result or a message is written.
    void clear()
    {
        if (!m_shown)
            return;
        m_timer.stop();
        writeToStderr(clearedStatusLine(stderrTerminal()));
    }

    // What the run came to, for the person at the terminal, with the whole run's time.
    void summarize(int found, std::optional<int> read, std::optional<int> analyzersFound)
    {
        if (m_shown)
            writeToStderr(
                wrappedText(summaryText(found, read, std::chrono::milliseconds(m_clock.elapsed()), analyzersFound),
                            stderrTerminal().columns)
                + u'\n');
    }

private:
    // Every phase begun so far: the reads start while discovery goes on, each analyzer
    // search as soon as its converter's read has ended.
    void show() const
    {
        const bool discovering = m_survey.phase() == Survey::Phase::Discovering;
        const DiscoveryProgress discovery{int(m_survey.converters().size()), m_survey.sweepRequestsSent(),
                                          discovering ? m_sweepCount : 0};
        // One estimate for the whole run, told with the last phase shown.
        const std::optional<std::chrono::milliseconds> left = runLeft();
        std::optional<ConfigProgress> config;
        if (m_readConfig && (m_survey.readsTotal() > 0 || !discovering)) {
            config = ConfigProgress{m_survey.readsDone(), m_survey.readsTotal(), m_analyzers ? std::nullopt : left};
        }
        std::optional<AnalyzerProgress> analyzers;
        if (m_analyzers) {
            // Every converter known is to be searched, found or read, not only those whose
            // search has been given.
            const int total = std::max(m_analyzers->total(), m_timeLeft.known(LaneTimeLeft::Kind::Search));
            if (total > 0)
                analyzers = AnalyzerProgress{m_analyzers->done(), total, m_analyzers->analyzersFound(), left};
        }
        // Measured each time: the window may have been resized meanwhile.
        const TerminalShape terminal = stderrTerminal();
        writeToStderr(statusLine(fittedProgressText(discovery, config, analyzers, terminal.columns), terminal));
    }

    // The work left on the lanes, and discovery's own time while it goes on; none while
    // either cannot be told, or with no lanes at work.
    std::optional<std::chrono::milliseconds> runLeft() const
    {
        if (!m_readConfig && !m_analyzers)
            return std::nullopt;
        const std::optional<qint64> lanes = m_timeLeft.millisecondsLeft(steadyMilliseconds());
        if (!lanes)
            return std::nullopt;
        return std::chrono::milliseconds(std::max(*lanes, m_survey.discoveryMillisecondsLeft()));
    }

    const Survey& m_survey;
    quint64 m_sweepCount;
    bool m_readConfig;
    const AnalyzerSearch* m_analyzers; // none without --analyzers
    const LaneTimeLeft& m_timeLeft;
    bool m_shown;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

// The registry the run records into: the file given, its actual values wiped as at the
// window's start (they describe this run), or a scratch registry in memory.
void openRegistry(TDM& registry, const ScanOptions& options)
{
    if (options.registryFile.isEmpty()) {
        QFile schema(QStringLiteral(":/ostrik-scan/schema.sql"));
        if (!schema.open(QIODevice::ReadOnly))
            throw Failure(QStringLiteral("the registry schema is missing from the program"));
        registry.connectToScratch(QString::fromUtf8(schema.readAll()));
    } else {
        registry.connectTo(options.registryFile);
        registry.runReset();
    }
    registry.openViews();
}

// The registry's converters with their registered values, in ID order.
QList<RegistryEntry> registryEntries(ConverterView& converters)
{
    converters.orderBy(ConverterColumn::ID);
    QList<RegistryEntry> entries;
    for (int position = 0; position < converters.rowCount(); ++position) {
        const auto text = [&](ConverterColumn column) { return shownText(converters.value(position, column)); };
        entries.append({converters.value(position, ConverterColumn::ID).toLongLong(),
                        text(ConverterColumn::MacAddress),
                        {text(ConverterColumn::IPAddressReg), text(ConverterColumn::DeviceNameReg),
                         text(ConverterColumn::PortReg), text(ConverterColumn::MODBUSParReg)}});
    }
    return entries;
}

ConfigStatus statusOf(const PollOutcome& outcome)
{
    using Ending = ConfigExchange::Ending;
    switch (outcome.ending) {
    case Ending::Received:
        switch (outcome.reply) {
        case PollOutcome::Reply::Stored:
        case PollOutcome::Reply::NotHeld: // read all the same: the conflict is shown
            return ConfigStatus::Connected;
        case PollOutcome::Reply::WrongSize:
            return ConfigStatus::BadReply;
        case PollOutcome::Reply::OtherDevice:
            return ConfigStatus::OtherDevice;
        case PollOutcome::Reply::None:
            return ConfigStatus::NoReply;
        case PollOutcome::Reply::NotStored:
            return ConfigStatus::NotStored;
        }
        break;
    case Ending::NoReply:
        return ConfigStatus::NoReply;
    case Ending::NoAnswer:
        return ConfigStatus::NoAnswer;
    case Ending::Refused:
        return ConfigStatus::Refused;
    case Ending::Unreachable:
        return ConfigStatus::Unreachable;
    case Ending::Closed:
        return ConfigStatus::Closed;
    case Ending::Reset:
        return ConfigStatus::Reset;
    case Ending::Failed:
        break;
    }
    return ConfigStatus::Failed;
}

// A text from the network as the registry file records it.
QString asRecorded(const QString& text)
{
    return textAsWritten(textAsHeld(text));
}

QList<ConverterFound> convertersFound(const Survey& survey, bool readConfig)
{
    QList<ConverterFound> found;
    for (const SurveyedConverter& converter : survey.converters()) {
        ConverterFound record{converter.mac, converter.ip, asRecorded(converter.name), std::nullopt, {}};
        if (converter.config) {
            ConfigRead read;
            read.status = statusOf(*converter.config);
            read.failure = converter.config->localFailure;
            if (read.status == ConfigStatus::Connected && converter.config->config) {
                const ConfigReply& reply = *converter.config->config;
                read.deviceName = asRecorded(reply.deviceName);
                read.dhcp = reply.dhcp;
                read.port = reply.port;
                read.serialParams = reply.serialParams;
            }
            record.config = read;
        } else if (readConfig) {
            // Every converter found has a status once its configuration was asked for: one
            // the registry holds lacks its read only when a stop came before it began.
            const bool stoppedBefore = survey.stopRequested() && converter.id >= 0;
            record.config
                = ConfigRead{stoppedBefore ? ConfigStatus::NotRead : ConfigStatus::NotRecorded, {}, 0, 0, {}, {}};
        }
        found.append(record);
    }
    markAddressConflicts(found);
    sortByAddress(found);
    return found;
}

SurveyPlan surveyPlan(const ScanOptions& options, const QStringList& broadcastFrom,
                      const std::shared_ptr<const SweepHosts>& hosts)
{
    SurveyPlan plan;
    plan.broadcastFrom = broadcastFrom;
    plan.rebroadcasts = options.retries;
    plan.everyBroadcast = options.fromEveryLocalAddress() || !options.sweeps.isEmpty();
    plan.sweepCount = hosts->count();
    plan.sweepTarget = [hosts](quint64 index) { return QHostAddress(hosts->at(index).value); };
    plan.sweepDueAfter = [pacer = SendPacer(options.rate)](quint64 index) { return pacer.dueAfter(index); };
    plan.wait = options.wait;
    plan.readConfig = options.readConfig;
    plan.lanes = options.parallel;
    plan.pace = options.pace == Pace::Fast ? ConfigExchange::Pace::Fast : ConfigExchange::Pace::Window;
    return plan;
}

// What the run scanned: the segment of each address it broadcast from (its interface's
// subnet), and the ranges it swept. A registered converter that did not answer is "not
// seen" only where its registered address lies there.
ScannedTest scannedTest(const ScanOptions& options, const QStringList& broadcastFrom)
{
    QList<Ipv4Range> scanned = options.sweeps;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (!broadcastFrom.contains(entry.ip().toString()))
                continue;
            if (const auto address = Ipv4Address::fromText(entry.ip().toString()))
                scanned.append(Ipv4Range{*address, std::max(entry.prefixLength(), 0)});
        }
    }
    return [scanned](const QString& registeredIp) {
        const auto address = Ipv4Address::fromText(registeredIp.trimmed());
        if (!address)
            return false;
        return std::any_of(scanned.cbegin(), scanned.cend(), [&](const Ipv4Range& range) {
            const quint32 mask = range.prefixLength == 0 ? 0 : ~quint32(0) << (32 - range.prefixLength);
            return (address->value & mask) == (range.network.value & mask);
        });
    };
}

// A conflict is the site's, not the run's: it is shown, and the run still counts as done.
void tellAddressConflicts(const QList<ConverterFound>& found)
{
    const auto inConflict = std::count_if(
        found.cbegin(), found.cend(), [](const ConverterFound& converter) { return !converter.conflicts.isEmpty(); });
    if (inConflict > 0) {
        tell(QStringLiteral("warning: %1 of the converters found share an address with another converter or "
                            "answered from two addresses (address conflict; see the conflict column)")
                 .arg(inConflict));
    }
}

QStringList broadcastAddresses(const ScanOptions& options)
{
    QStringList addresses;
    if (options.fromEveryLocalAddress()) {
        addresses = localIpv4Addresses();
        addresses.removeDuplicates();
    }
    for (const Ipv4Address& address : options.fromAddresses)
        addresses.append(address.text());
    return addresses;
}

// The soft open-file limit raised to the hard one: every lane holds a socket.
rlim_t raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur;
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

// As many lanes as asked, or as many as the open-file limit leaves room for.
int lanesAllowed(int wanted, int descriptorsPerLane)
{
    const rlim_t limit = raiseOpenFileLimit();
    const qint64 room = qint64(std::min<rlim_t>(limit, 1 << 20)) - openDescriptors() - DescriptorsBesidesLanes;
    const int allowed = int(std::clamp<qint64>(room / descriptorsPerLane, 1, wanted));
    if (allowed < wanted) {
        tell(QStringLiteral("--parallel %1: %2 lanes only, as many as the open-file limit (%3) leaves room for")
                 .arg(wanted)
                 .arg(allowed)
                 .arg(quint64(limit)));
    }
    return allowed;
}

// SQLite writes its journal beside the registry file: a folder that cannot take it would
// refuse every reply, found only after the scan. Tried before anything is sent.
bool registryFolderWritable(const QString& registryFile, QString* errorText)
{
    QTemporaryFile probe(QFileInfo(registryFile).absoluteDir().filePath(QStringLiteral(".ostrik-scan-XXXXXX")));
    if (probe.open())
        return true;
    *errorText = probe.errorString();
    return false;
}

// One line a cause when the result is incomplete; whether it is.
bool tellWhatIsMissing(const Survey& survey, const QList<ConverterFound>& found, quint64 sweepCount,
                       const QString& registryName)
{
    bool incomplete = false;
    if (survey.sweepRequestsRefused() > 0) {
        tell(QStringLiteral("%1 of %2 sweep requests could not be sent: %3")
                 .arg(survey.sweepRequestsRefused())
                 .arg(sweepCount)
                 .arg(survey.firstSweepRefusal()));
        incomplete = true;
    }
    if (const quint64 dropped = survey.repliesDroppedBySystem(); dropped > 0) {
        tell(droppedRepliesText(dropped, sweepCount > 0));
        incomplete = true;
    }
    QString firstLocalFailure;
    const auto failedHere = std::count_if(found.cbegin(), found.cend(), [&](const ConverterFound& converter) {
        const bool failed = converter.config && converter.config->status == ConfigStatus::Failed;
        if (failed && firstLocalFailure.isEmpty())
            firstLocalFailure = converter.config->failure;
        return failed;
    });
    if (failedHere > 0) {
        tell(QStringLiteral("%1 configuration reads failed on this machine: %2")
                 .arg(failedHere)
                 .arg(firstLocalFailure.isEmpty() ? QStringLiteral("the system refused a socket") : firstLocalFailure));
        incomplete = true;
    }
    if (survey.registryFailures() > 0) {
        tell(QStringLiteral("%1: %2 of the replies could not be stored: %3")
                 .arg(registryName)
                 .arg(survey.registryFailures())
                 .arg(textWithFinalPeriod(survey.firstRegistryFailure())));
        incomplete = true;
    }
    return incomplete;
}

// A flood of replies beyond what a run holds: the converters past the bound are missing.
bool tellBoundReached(const Survey& survey, const SurveyPlan& plan)
{
    if (survey.repliesBeyondBound() == 0)
        return false;
    tell(QStringLiteral("more converters answered than a run holds (%1): %2 replies from further converters were "
                        "not recorded; a device may be flooding the network")
             .arg(groupedNumber(plan.maxConverters), groupedNumber(qint64(survey.repliesBeyondBound()))));
    return true;
}

// A stop asked for while the result was being made (outside the event loop) is
// answered before anything is written.
bool stopArrived(const StopSignals& stopSignals)
{
    QCoreApplication::processEvents();
    return stopSignals.stopped();
}

// What a stop during the run left: the result holds what was found until then, each
// unfinished piece marked.
QString stopText(const Survey& survey, const ScanOptions& options, quint64 sweepCount)
{
    QStringList marked;
    if (survey.sweepRequestsSent() < sweepCount) {
        marked.append(
            QStringLiteral("the sweep ended after %1 of %2 requests").arg(survey.sweepRequestsSent()).arg(sweepCount));
    }
    if (options.readConfig)
        marked.append(QStringLiteral("the converters whose read had not begun are \"not read (stopped)\""));
    if (options.analyzers.enabled) {
        marked.append(QStringLiteral("those whose analyzer search was cut short \"stopped at N (incomplete)\", those "
                                     "whose search had not begun \"%1\"")
                          .arg(notSearchedStoppedText()));
    }
    QString text = QStringLiteral("interrupted; the result holds what was found until then");
    if (!marked.isEmpty())
        text += QStringLiteral(": ") + marked.join(QStringLiteral("; "));
    return text;
}

// What the analyzer search has to tell besides the result; whether it was cut short.
bool tellAnalyzerReport(const AnalyzerPhase& phase)
{
    const AnalyzerReport report = analyzerReport(phase.results);
    for (const QString& line : report.incomplete + report.warnings)
        tell(line);
    return !report.incomplete.isEmpty();
}

// With --analyzers, the search that follows each converter's read on its lane; the reads
// and the searches together take at most the lanes of --parallel.
std::unique_ptr<AnalyzerFollower> analyzerSearchBesideReads(Survey& survey, TDM& registry, const ScanOptions& options,
                                                            int lanes, LaneLimit& limit, LaneTimeLeft& timeLeft)
{
    if (!options.analyzers.enabled)
        return nullptr;
    auto follower = std::make_unique<AnalyzerFollower>(registry, options, lanes, limit, timeLeft);
    survey.setLaneLimit(&limit);
    QObject::connect(&survey, &Survey::exchangeFinished,
                     [follower = follower.get()](qint64 converterId) { follower->readEnded(converterId); });
    return follower;
}

} // namespace

int runScan(const ScanOptions& options)
{
    const QStringList broadcastFrom = broadcastAddresses(options);
    if (options.fromEveryLocalAddress() && broadcastFrom.isEmpty()) {
        tell(QStringLiteral("no IPv4 address of this machine is up (besides loopback) to broadcast from"));
        return ExitFailed;
    }

    ResultOutput output(options.outputFile);
    QString outputError;
    if (!output.prepare(&outputError)) {
        tell(QStringLiteral("--output %1: %2").arg(options.outputFile, outputError));
        return ExitFailed;
    }

    TDM registry;
    QList<RegistryEntry> registeredBefore;
    const QString registryName = options.registryFile.isEmpty() ? QStringLiteral("registry")
                                                                : QStringLiteral("--registry ") + options.registryFile;
    QString folderError;
    if (!options.registryFile.isEmpty() && !registryFolderWritable(options.registryFile, &folderError)) {
        output.abandon();
        tell(QStringLiteral("%1: its folder cannot be written, and the registry needs its journal there: %2")
                 .arg(registryName, folderError));
        return ExitFailed;
    }
    try {
        openRegistry(registry, options);
        if (options.compare)
            registeredBefore = registryEntries(registry.converters());
    } catch (const Failure& failure) {
        output.abandon();
        tell(QStringLiteral("%1: %2").arg(registryName, textWithFinalPeriod(failure.text())));
        return ExitFailed;
    }

    QEventLoop loop;
    StopSignals stopSignals(loop);
    Survey survey(registry.converters());
    const auto hosts = std::make_shared<const SweepHosts>(options.sweeps);
    SurveyPlan plan = surveyPlan(options, broadcastFrom, hosts);
    if (plan.readConfig)
        plan.lanes = lanesAllowed(plan.lanes,
                                  (options.analyzers.enabled ? DescriptorsPerSearchLane : 1)
                                      + (options.pace == Pace::Fast ? DescriptorsBesideLane : 0));
    LaneLimit laneLimit(plan.lanes);
    // The reads and the searches tell their lanes to one estimate of the time left.
    LaneTimeLeft timeLeft(plan.lanes, options.analyzers.enabled && plan.readConfig);
    survey.setTimeLeft(&timeLeft);
    const std::unique_ptr<AnalyzerFollower> analyzerSearch
        = analyzerSearchBesideReads(survey, registry, options, plan.lanes, laneLimit, timeLeft);
    ProgressLine progress(survey, plan.sweepCount, plan.readConfig,
                          analyzerSearch ? &analyzerSearch->search() : nullptr, timeLeft,
                          !options.quiet && ::isatty(STDERR_FILENO));
    // The run ends once the survey and the search that follows it have both ended, in
    // whichever order: a stop ends both, each after its requests in flight.
    bool surveyEnded = false;
    const auto quitWhenAllEnded = [&] {
        if (surveyEnded && (!analyzerSearch || !analyzerSearch->search().isRunning()))
            loop.quit();
    };
    QObject::connect(&survey, &Survey::finished, &loop, [&] {
        surveyEnded = true;
        if (analyzerSearch)
            analyzerSearch->surveyEnded();
        quitWhenAllEnded();
    });
    if (analyzerSearch)
        QObject::connect(&analyzerSearch->search(), &AnalyzerSearch::finished, &loop, quitWhenAllEnded);
    // In every phase a stop keeps what was found, and the result is written.
    stopSignals.setOnStop([&] {
        survey.stop();
        if (analyzerSearch)
            analyzerSearch->stop();
        quitWhenAllEnded();
    });
    try {
        survey.start(plan);
    } catch (const Failure& failure) {
        output.abandon();
        tell(failure.text());
        return ExitFailed;
    }
    progress.start();
    loop.exec();
    progress.clear();
    stopSignals.setOnStop(nullptr);
    if (stopSignals.forced()) {
        output.abandon();
        tell(options.registryFile.isEmpty()
                 ? QStringLiteral("interrupted twice; nothing was written")
                 : QStringLiteral("interrupted twice; no result was written; %1 holds what was recorded until then: "
                                  "this run's replies so far, the actual values of earlier runs cleared")
                       .arg(registryName));
        return stopSignals.exitStatus();
    }
    const bool stoppedInRun = stopSignals.stopped();
    if (analyzerSearch && stoppedInRun)
        analyzerSearch->recordNotBegun();

    std::optional<StopSignals::AtOnce> atOnce(std::in_place, stopSignals);
    const QList<ConverterFound> found = convertersFound(survey, options.readConfig);
    tellAddressConflicts(found);
    int status = tellWhatIsMissing(survey, found, plan.sweepCount, registryName) ? ExitFailed : ExitRan;
    if (tellBoundReached(survey, plan))
        status = ExitFailed;
    if (stoppedInRun) {
        tell(stopText(survey, options, plan.sweepCount));
        status = ExitFailed;
    }
    std::optional<int> read;
    if (options.readConfig) {
        read = int(std::count_if(found.cbegin(), found.cend(), [](const ConverterFound& converter) {
            return converter.config && converter.config->status == ConfigStatus::Connected;
        }));
    }

    AnalyzerPhase analyzers;
    if (analyzerSearch) {
        analyzers = analyzerSearch->outcome();
        if (analyzers.storeFailures > 0) {
            tell(QStringLiteral("%1: %2 of the analyzer findings could not be stored: %3")
                     .arg(registryName)
                     .arg(analyzers.storeFailures)
                     .arg(textWithFinalPeriod(analyzers.firstStoreFailure)));
            status = ExitFailed;
        }
        if (tellAnalyzerReport(analyzers))
            status = ExitFailed;
    }

    atOnce.emplace(stopSignals);
    const QList<ComparisonLine> lines = options.compare
        ? compareWithRegistry(registeredBefore, found, scannedTest(options, broadcastFrom))
        : QList<ComparisonLine>();
    progress.summarize(int(found.size()), read,
                       analyzerSearch ? std::optional(analyzerSearch->search().analyzersFound()) : std::nullopt);

    Sheet sheet = options.compare ? comparisonSheet(lines, options.readConfig) : resultSheet(found, options.readConfig);
    if (options.analyzers.enabled) {
        if (options.compare)
            appendAnalyzerComparison(sheet, lines, analyzers.results,
                                     registeredAnalyzerNumbers(registry, registeredBefore));
        else
            appendAnalyzerColumns(sheet, found, analyzers.results, options.analyzers.identify);
    }
    const QByteArray rendered = renderSheet(sheet, options.format, options.outputToTerminal);
    atOnce.reset();
    if (!stoppedInRun && stopArrived(stopSignals)) {
        output.abandon();
        tell(QStringLiteral("interrupted; no result was written"));
        return stopSignals.exitStatus();
    }
    if (!output.write(rendered, &outputError)) {
        tell(options.outputFile.isEmpty() ? QStringLiteral("standard output: %1").arg(outputError)
                                          : QStringLiteral("--output %1: %2").arg(options.outputFile, outputError));
        return ExitFailed;
    }
    return status;
}

} // namespace ostrik::scan
