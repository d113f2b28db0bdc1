#include "ScanRun.h"

#include "ConverterView.h"
#include "Failure.h"
#include "LocalAddresses.h"
#include "RegisteredValues.h"
#include "RegistryComparison.h"
#include "ScanOutput.h"
#include "ScanProgress.h"
#include "ScanRecords.h"
#include "SendPacer.h"
#include "AnalyzerPhase.h"
#include "Survey.h"
#include "TerminalText.h"
#include "Values.h"
#include "data.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrik::scan {

namespace {

constexpr int ProgressIntervalMs = 250;
constexpr int InterruptedStatus = 130; // 128 + SIGINT, as shells report it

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
        if (m_saveFile->open(QIODevice::WriteOnly))
            return true;
        *errorText = m_saveFile->errorString();
        m_saveFile.reset();
        return false;
    }

    bool write(const QByteArray& bytes, QString* errorText)
    {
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
    void abandon() { m_saveFile.reset(); }

private:
    bool isSpecialFile() const
    {
        const QFileInfo info(m_fileName);
        return info.exists() && !info.isFile();
    }

    QString m_fileName;
    std::unique_ptr<QSaveFile> m_saveFile;
};

// SIGINT and SIGTERM end the event loop rather than the process, so that no temporary
// output file is left behind.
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
            // A phase that keeps what it found ends its own way, and the result is written.
            if (m_onStop) {
                m_onStop();
                return;
            }
            m_stopped = true;
            loop.quit();
        });
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    }

    ~StopSignals()
    {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        m_notifier.reset();
        for (int& fd : s_pipe) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool stopped() const { return m_stopped; }
    void setOnStop(std::function<void()> onStop) { m_onStop = std::move(onStop); }

private:
    static void onSignal(int)
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(s_pipe[1], &byte, 1);
    }

    static inline int s_pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_stopped = false;
    std::function<void()> m_onStop;
};

// The progress line on standard error, when that is a terminal and not --quiet.
class ProgressLine
{
public:
    ProgressLine(const Survey& survey, quint64 sweepCount, bool shown)
        : m_survey(survey)
        , m_sweepCount(sweepCount)
        , m_shown(shown)
    {
        if (!m_shown)
            return;
        m_timer.setInterval(ProgressIntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { show(); });
    }

    void start()
    {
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
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }

private:
    void show() const
    {
        const int found = int(m_survey.converters().size());
        QString text;
        if (m_survey.phase() == Survey::Phase::Reading) {
            text = discoveryProgressText({found, 0, 0}) + QStringLiteral(". ")
                + configProgressText(
                       {m_survey.readsDone(), m_survey.readsTotal(), m_survey.laneCount(), m_survey.timeOfReadsDone()});
        } else {
            text = discoveryProgressText({found, m_survey.sweepRequestsSent(), m_sweepCount});
        }
        const QByteArray line = statusLine(text).toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }

    const Survey& m_survey;
    quint64 m_sweepCount;
    bool m_shown;
    QTimer m_timer;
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
            return ConfigStatus::Connected;
        case PollOutcome::Reply::WrongSize:
            return ConfigStatus::BadReply;
        case PollOutcome::Reply::OtherDevice:
            return ConfigStatus::OtherDevice;
        case PollOutcome::Reply::None:
            return ConfigStatus::NoReply;
        case PollOutcome::Reply::NotStored:
            return ConfigStatus::Failed;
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

QList<ConverterFound> convertersFound(const Survey& survey)
{
    QList<ConverterFound> found;
    for (const SurveyedConverter& converter : survey.converters()) {
        ConverterFound record{converter.mac, converter.ip, asRecorded(converter.name), std::nullopt};
        if (converter.config) {
            ConfigRead read;
            read.status = statusOf(*converter.config);
            if (read.status == ConfigStatus::Connected && converter.config->config) {
                const ConfigReply& reply = *converter.config->config;
                read.deviceName = asRecorded(reply.deviceName);
                read.dhcp = reply.dhcp;
                read.port = reply.port;
                read.serialParams = reply.serialParams;
            }
            record.config = read;
        }
        found.append(record);
    }
    sortByAddress(found);
    return found;
}

SurveyPlan surveyPlan(const ScanOptions& options, const QStringList& broadcastFrom,
                      const std::shared_ptr<const SweepHosts>& hosts)
{
    SurveyPlan plan;
    plan.broadcastFrom = broadcastFrom;
    plan.everyBroadcast = options.fromEveryLocalAddress() || !options.sweeps.isEmpty();
    plan.sweepCount = hosts->count();
    plan.sweepTarget = [hosts](quint64 index) { return QHostAddress(hosts->at(index).value); };
    plan.sweepDueAfter = [pacer = SendPacer(options.rate)](quint64 index) { return pacer.dueAfter(index); };
    plan.wait = options.wait;
    plan.readConfig = options.readConfig;
    plan.lanes = options.parallel;
    return plan;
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
    const SurveyPlan plan = surveyPlan(options, broadcastFrom, hosts);
    ProgressLine progress(survey, plan.sweepCount, !options.quiet && ::isatty(STDERR_FILENO));
    QObject::connect(&survey, &Survey::finished, &loop, &QEventLoop::quit);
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
    if (stopSignals.stopped()) {
        output.abandon();
        tell(QStringLiteral("interrupted; nothing was written"));
        return InterruptedStatus;
    }

    int status = ExitRan;
    if (survey.sweepRequestsRefused() > 0) {
        tell(QStringLiteral("%1 of %2 sweep requests could not be sent: %3")
                 .arg(survey.sweepRequestsRefused())
                 .arg(plan.sweepCount)
                 .arg(survey.firstSweepRefusal()));
    }
    if (survey.registryFailures() > 0) {
        tell(QStringLiteral("%1: %2 of the replies could not be stored: %3")
                 .arg(registryName)
                 .arg(survey.registryFailures())
                 .arg(textWithFinalPeriod(survey.firstRegistryFailure())));
        status = ExitFailed;
    }

    AnalyzerPhase analyzers;
    if (options.analyzers.enabled) {
        analyzers = findAnalyzers(registry, options,
                                  [&stopSignals](std::function<void()> stop) { stopSignals.setOnStop(std::move(stop)); });
        if (analyzers.storeFailures > 0) {
            tell(QStringLiteral("%1: %2 of the analyzer findings could not be stored: %3")
                     .arg(registryName)
                     .arg(analyzers.storeFailures)
                     .arg(textWithFinalPeriod(analyzers.firstStoreFailure)));
            status = ExitFailed;
        }
    }

    const QList<ConverterFound> found = convertersFound(survey);
    const QList<ComparisonLine> lines = options.compare ? compareWithRegistry(registeredBefore, found)
                                                        : QList<ComparisonLine>();
    Sheet sheet = options.compare ? comparisonSheet(lines, options.readConfig) : resultSheet(found, options.readConfig);
    if (options.analyzers.enabled) {
        if (options.compare)
            appendAnalyzerComparison(sheet, lines, analyzers.results,
                                     registeredAnalyzerNumbers(registry, registeredBefore));
        else
            appendAnalyzerColumns(sheet, found, analyzers.results, options.analyzers.identify);
    }
    if (!output.write(renderSheet(sheet, options.format, options.outputToTerminal), &outputError)) {
        tell(options.outputFile.isEmpty() ? QStringLiteral("standard output: %1").arg(outputError)
                                          : QStringLiteral("--output %1: %2").arg(options.outputFile, outputError));
        return ExitFailed;
    }
    return status;
}

} // namespace ostrik::scan
