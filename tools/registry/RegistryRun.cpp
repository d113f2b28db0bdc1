#include "RegistryRun.h"

#include "ChangeReport.h"
#include "CsvOutput.h"
#include "Failure.h"
#include "FileIdentity.h"
#include "RegistryExport.h"
#include "RegistryImport.h"
#include "Sqlite.h"
#include "TerminalText.h"
#include "Transaction.h"
#include "XlsxOutput.h"
#include "data.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrik::registrytool {

namespace {

void tell(const QString& message)
{
    const QByteArray line = (QStringLiteral("ostrik-registry: ") + scan::escapedForTerminal(message) + u'\n').toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

bool stdoutIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

QString loadSchema()
{
    QFile schema(QStringLiteral(":/ostrik-registry/schema.sql"));
    if (!schema.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("the registry schema is missing from the program"));
    return QString::fromUtf8(schema.readAll());
}

// The new file gets the permissions a file made by an ordinary program gets.
void giveUsualPermissions(const QString& path)
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(QFile::encodeName(path).constData(), 0666 & ~mask);
}

// The registry is made whole under a temporary name beside the target and then linked
// to its name, which fails when the name exists: an existing file is never touched,
// whatever appears meanwhile, and a failure leaves nothing behind.
void makeRegistryFile(const QString& path)
{
    const QFileInfo target(path);
    if (target.exists() || target.isSymLink())
        throw Failure(QStringLiteral("%1 exists already; a registry file is never overwritten").arg(path));
    QTemporaryFile scratch(target.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX").arg(target.fileName())));
    if (!scratch.open())
        throw Failure(QStringLiteral("%1: %2").arg(path, scratch.errorString()));
    scratch.close();
    {
        SqliteDatabase database(scratch.fileName());
        SqliteTransaction transaction(database);
        database.executeScript(loadSchema());
        transaction.commit();
    }
    giveUsualPermissions(scratch.fileName());
    if (::link(QFile::encodeName(scratch.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        if (errno == EEXIST)
            throw Failure(QStringLiteral("%1 exists already; a registry file is never overwritten").arg(path));
        throw Failure(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
}

// How long a registry another program holds is waited for: long enough for another
// program's write to end, short enough that a file held open is reported soon.
constexpr std::chrono::seconds BusyTimeout{3};

// "3.0 seconds": how long a statement really waited for a busy file.
QString waitedText(std::chrono::milliseconds waited)
{
    return QStringLiteral("%1 seconds").arg(double(waited.count()) / 1000.0, 0, 'f', 1);
}

// Opens the registry as the window does (same settings, but waiting for a busy file);
// the file is never created. Failures carry the file's name and the window's text for
// them; a file still busy after the wait, the likely reason too.
class RegistryConnection
{
public:
    explicit RegistryConnection(const QString& path)
        : m_path(path)
    {
        guard([&] { m_registry.connectTo(path, BusyTimeout); });
    }

    template <typename Work>
    auto guard(Work work) -> decltype(work())
    {
        try {
            return work();
        } catch (const BusyFailure& busy) {
            throw Failure(QStringLiteral("%1: %2 It stayed busy for %3; most likely the Ostrik Device Manager's window "
                                         "has it open: close the window, or use \"Import Register...\" in it.")
                              .arg(m_path, textWithFinalPeriod(busy.text()), waitedText(busy.waited())));
        } catch (const Failure& failure) {
            throw Failure(QStringLiteral("%1: %2").arg(m_path, textWithFinalPeriod(failure.text())));
        }
    }

    SqliteDatabase& database() { return m_registry.database(); }

private:
    QString m_path;
    TDM m_registry;
};

void writeStdout(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return; // an empty view may hold no pointer at all
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

int reportChanges(const ChangePlan& plan, const RegistryCommand& command, QList<RegistryTable> tables)
{
    writeStdout(changeReport(plan,
                             {command.format, std::move(tables), command.dryRun, stdoutIsTerminal(), command.verbose},
                             command.adoptAnalyzers));
    // The CSV report holds rows only: the searches cut short are told beside it.
    if (command.adoptAnalyzers && command.format == ReportFormat::Csv && !plan.incompleteSearches.isEmpty())
        tell(incompleteSearchesText(plan.incompleteSearches, int(plan.incompleteSearches.size())));
    return ExitRan;
}

// Each row of an import written as soon as it is checked, inside the transaction the
// import runs in, and told to the report; a dry run only reports.
class ImportWriting : public ImportRowSink
{
public:
    ImportWriting(SqliteDatabase& database, bool dryRun, ChangeReportWriter& report)
        : m_report(report)
    {
        if (!dryRun)
            m_writer.emplace(database);
    }

    void row(RowChange row) override
    {
        if (m_writer)
            m_writer->write(row);
        m_report.add(row);
    }

    void finish()
    {
        if (m_writer)
            m_writer->finish();
    }

private:
    ChangeReportWriter& m_report;
    std::optional<ChangeWriter> m_writer;
};

int tellImportErrors(const QList<ImportError>& errors)
{
    for (const ImportError& error : errors)
        tell(error.message());
    tell(QStringLiteral("nothing imported: %1 error%2").arg(errors.size()).arg(errors.size() == 1 ? "" : "s"));
    return ExitFailed;
}

// The files are checked and written row by row in one transaction, committed only when
// no row holds an error: the registry holds all of the import or none of it.
int runImport(const RegistryCommand& command)
{
    ImportRequest request;
    QList<RegistryTable> tables;
    if (!command.convertersCsv.isEmpty()) {
        request.converters = importFileAt(command.convertersCsv, command.sheet);
        tables.append(RegistryTable::Converter);
    }
    if (!command.analyzersCsv.isEmpty()) {
        request.analyzers = importFileAt(command.analyzersCsv, command.sheet);
        tables.append(RegistryTable::Analyzer);
    }
    request.removeMissing = command.removeMissing;
    if (request.converters && request.analyzers && request.analyzers->bytes == request.converters->bytes)
        request.analyzers->bytes = request.converters->bytes; // one workbook for both tables, held once

    RegistryConnection registry(command.registryFile);
    ChangeReportWriter report({command.format, std::move(tables), command.dryRun, stdoutIsTerminal(), command.verbose});
    const QList<ImportError> errors = registry.guard([&] {
        SqliteTransaction transaction(registry.database());
        ImportWriting writing(registry.database(), command.dryRun, report);
        QList<ImportError> found = streamImport(registry.database(), request, writing);
        if (found.isEmpty() && !command.dryRun) {
            writing.finish();
            transaction.commit();
        }
        return found; // with errors, going out of scope rolls back what was written
    });
    if (!errors.isEmpty())
        return tellImportErrors(errors);
    report.writeTo([](QByteArrayView piece) { writeStdout(piece); });
    return ExitRan;
}

// Worked out and written in one write transaction, begun before the first read: what is
// written is what was read, and a file another program is writing is waited for.
int runAdopt(const RegistryCommand& command)
{
    RegistryConnection registry(command.registryFile);
    const ChangePlan plan = registry.guard([&] {
        std::optional<SqliteTransaction> transaction;
        if (!command.dryRun)
            transaction.emplace(registry.database());
        const ChangePlan worked = command.adoptAnalyzers ? planAnalyzerAdoption(registry.database())
                                                         : planAdoption(registry.database(), command.overwrite);
        if (transaction && worked.changesAnything()) {
            writeChangePlan(registry.database(), worked);
            transaction->commit();
        }
        return worked;
    });
    return reportChanges(plan, command, {command.adoptAnalyzers ? RegistryTable::Analyzer : RegistryTable::Converter});
}

QByteArray exportedJson(const ExportTable& table)
{
    QJsonArray rows;
    for (const QVariantList& row : table.rows) {
        QJsonObject object;
        for (qsizetype column = 0; column < table.keys.size(); ++column)
            object.insert(table.keys[column], QJsonValue::fromVariant(row[column]));
        rows.append(object);
    }
    return safeJsonText(QJsonDocument(rows));
}

void writeOutput(const QString& path, const QByteArray& bytes)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) { // a device or a pipe: renaming over it would replace it
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
            throw Failure(QStringLiteral("%1: %2").arg(path, file.errorString()));
        return;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Failure(QStringLiteral("%1: %2").arg(path, file.errorString()));
}

// Where an export streams to: the standard output; a device or a pipe, written in place
// (renaming over it would replace it); or a file, made whole under a temporary name
// beside it and put in place only when the export ends well, so that a failed export
// leaves any file of that name as it was.
class ExportTarget
{
public:
    explicit ExportTarget(const QString& path)
        : m_path(path)
    {
        const QFileInfo info(path);
        if (path.isEmpty()) {
            auto* out = new QFile;
            m_device.reset(out);
            if (!out->open(stdout, QIODevice::WriteOnly))
                throw Failure(QStringLiteral("the standard output: %1").arg(out->errorString()));
        } else if (info.exists() && !info.isFile()) {
            auto* file = new QFile(path);
            m_device.reset(file);
            if (!file->open(QIODevice::WriteOnly))
                throw Failure(QStringLiteral("%1: %2").arg(path, file->errorString()));
        } else {
            auto* file = new QSaveFile(path);
            m_device.reset(file);
            if (!file->open(QIODevice::WriteOnly))
                throw Failure(QStringLiteral("%1: %2").arg(path, file->errorString()));
        }
    }

    QIODevice& device() { return *m_device; }

    void commit()
    {
        if (auto* file = qobject_cast<QSaveFile*>(m_device.get()); file && !file->commit())
            throw Failure(QStringLiteral("%1: %2").arg(m_path, file->errorString()));
    }

private:
    QString m_path;
    std::unique_ptr<QFileDevice> m_device;
};

void tellLeftOut(int analyzersWithoutConverter)
{
    if (analyzersWithoutConverter > 0)
        tell(QStringLiteral("%1 analyzer%2 without a converter left out (no MAC address to name %3 by)")
                 .arg(analyzersWithoutConverter)
                 .arg(analyzersWithoutConverter == 1 ? "" : "s")
                 .arg(analyzersWithoutConverter == 1 ? "it" : "them"));
}

// A CSV file or a workbook, streamed: each row written as it is read from the registry.
void streamExport(const RegistryCommand& command, RegistryConnection& registry, bool toTerminal)
{
    ExportTarget target(command.outputFile);
    std::unique_ptr<sheets::SheetOutput> output;
    if (command.format == ReportFormat::Xlsx)
        output = std::make_unique<sheets::XlsxOutput>(target.device());
    else if (toTerminal)
        output = std::make_unique<sheets::CsvOutput>(
            target.device(), [](const QString& field) { return scan::escapedForTerminal(field); });
    else
        output = std::make_unique<sheets::CsvOutput>(target.device());
    int leftOut = 0;
    registry.guard([&] {
        // An export reads each page once, in order: a small page cache serves it as well
        // as the window's large one, and keeps the memory the same for any registry.
        registry.database().execute(QStringLiteral("PRAGMA cache_size=-8192"));
        if (command.exportConverters)
            leftOut += exportSheet(registry.database(), ExportedTable::Converters, *output);
        if (command.exportAnalyzers)
            leftOut += exportSheet(registry.database(), ExportedTable::Analyzers, *output);
    });
    output->finish();
    target.commit();
    tellLeftOut(leftOut);
}

int runExport(const RegistryCommand& command)
{
    if (!command.outputFile.isEmpty() && isSameExistingFile(command.outputFile, command.registryFile))
        throw Failure(QStringLiteral("%1 is the registry file; choose another output").arg(command.outputFile));
    const bool toTerminal = command.outputFile.isEmpty() && stdoutIsTerminal();
    if (command.format == ReportFormat::Xlsx && toTerminal)
        throw Failure(QStringLiteral("a workbook is no text for a terminal: give --output OUT.xlsx"));
    RegistryConnection registry(command.registryFile);
    if (command.format != ReportFormat::Json) {
        streamExport(command, registry, toTerminal);
        return ExitRan;
    }
    const ExportTable table = registry.guard([&] {
        return command.exportConverters ? exportConverters(registry.database()) : exportAnalyzers(registry.database());
    });
    tellLeftOut(table.analyzersWithoutConverter);
    const QByteArray bytes = exportedJson(table);
    if (command.outputFile.isEmpty())
        writeStdout(bytes);
    else
        writeOutput(command.outputFile, bytes);
    return ExitRan;
}

} // namespace

int runCommand(const RegistryCommand& command)
{
    int status = ExitFailed;
    runHandler(
        [&] {
            switch (command.command) {
            case Command::Init:
                makeRegistryFile(command.registryFile);
                status = ExitRan;
                break;
            case Command::Import:
                status = runImport(command);
                break;
            case Command::Export:
                status = runExport(command);
                break;
            case Command::Adopt:
                status = runAdopt(command);
                break;
            }
        },
        [](const QString& text) { tell(text); });
    return status;
}

} // namespace ostrik::registrytool
