/*
 * Carries out the operator's changes to the register, and its import and export. A changing
 * command gathers input from a dialog, the highlighted converter or the current row, turns it into
 * a ChangePlan and hands that to apply(), the one place here that writes the registry and reloads
 * both views. Bulk changes pass through a review dialog first. The commands work inside run(),
 * which turns a failure into a message box, so the helpers simply throw. Export changes nothing in
 * the views and writes its files through writeExport().
 */
#include "RegisterCommands.h"

#include "AnalyzerEntryDialog.h"
#include "AnalyzerView.h"
#include "ChangeReview.h"
#include "ConverterView.h"
#include "CsvOutput.h"
#include "Failure.h"
#include "FileIdentity.h"
#include "GridActions.h"
#include "MessageBoxes.h"
#include "RegisterFiles.h"
#include "RegisteredValues.h"
#include "RegistryExport.h"
#include "RegistryImport.h"
#include "ToolState.h"
#include "XlsxOutput.h"
#include "data.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTableView>

#include <memory>
#include <vector>

namespace ostrik {

namespace {

QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    QByteArray bytes = file.readAll();
    // readAll() returns whatever it got even when the read breaks off; without this check a file
    // cut short would pass for a whole one.
    if (file.error() != QFileDevice::NoError)
        throw Failure(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    return bytes;
}

QString textOf(const QVariant& value)
{
    return shownText(value);
}

bool isWorkbookPath(const QString& path)
{
    // The name alone decides: "Register.XLSX" is a workbook, while "register.xls" is not and gets
    // CSV.
    return path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive);
}

bool nameSameFile(const QString& first, const QString& second)
{
    // Compares the absolute paths as text, so neither file has to exist yet. With C:/reg as the
    // current directory, "a.xlsx" and "C:/reg/a.xlsx" are the same file.
    return QFileInfo(first).absoluteFilePath() == QFileInfo(second).absoluteFilePath();
}

// What an export writes into one file: a workbook for an .xlsx name, CSV for any other.
struct ExportFile
{
    QString path;
    QList<ExportedTable> tables;
};

// The files an export writes. Both tables given one .xlsx name go into that workbook
// as two sheets, the sheets an import reads; two CSV tables cannot share a file.
QList<ExportFile> exportFiles(const QString& convertersPath, const QString& analyzersPath)
{
    // An empty path means that its table is not exported. Two empty paths would compare as equal
    // too, so they are ruled out first; they end in an empty list, for which writeExport() writes
    // nothing.
    if (!convertersPath.isEmpty() && !analyzersPath.isEmpty() && nameSameFile(convertersPath, analyzersPath)) {
        if (!isWorkbookPath(convertersPath))
            throw Failure(QStringLiteral("The converters and the analyzers need a CSV file each, or one .xlsx "
                                         "workbook for both"));
        return {{convertersPath, {ExportedTable::Converters, ExportedTable::Analyzers}}};
    }
    QList<ExportFile> files;
    if (!convertersPath.isEmpty())
        files.append({convertersPath, {ExportedTable::Converters}});
    if (!analyzersPath.isEmpty())
        files.append({analyzersPath, {ExportedTable::Analyzers}});
    return files;
}

// Each file streamed under a temporary name beside it, row by row as the registry is
// read; all of them put in place only once every one is written whole, so that a
// refused text or a failed write leaves every file as it was.
void writeExport(SqliteDatabase& database, const QList<ExportFile>& files)
{
    // Keeps each finished file uncommitted until the second loop. A QSaveFile destroyed without
    // commit() drops its temporary file, so a throw in the first loop needs no clean-up of its
    // own.
    std::vector<std::unique_ptr<QSaveFile>> written;
    for (const ExportFile& file : files) {
        const QString shown = QDir::toNativeSeparators(file.path);
        auto saved = std::make_unique<QSaveFile>(file.path);
        if (!saved->open(QIODevice::WriteOnly))
            throw Failure(QStringLiteral("%1: %2").arg(shown, saved->errorString()));
        try {
            // Declared inside the block so that the writer is gone before the file it writes to is
            // committed.
            std::unique_ptr<sheets::SheetOutput> output;
            if (isWorkbookPath(file.path))
                output = std::make_unique<sheets::XlsxOutput>(*saved);
            else
                output = std::make_unique<sheets::CsvOutput>(*saved);
            for (const ExportedTable table : file.tables)
                exportSheet(database, table, *output);
            output->finish();
        } catch (const Failure&) {
            // A Failure goes on with the text it already has. Other exceptions get the file's path
            // put in front, since their own text need not say which file was being written.
            throw;
        } catch (const std::exception& failure) {
            throw Failure(QStringLiteral("%1: %2").arg(shown, QString::fromUtf8(failure.what())));
        }
        written.push_back(std::move(saved));
    }
    for (const std::unique_ptr<QSaveFile>& saved : written) {
        if (!saved->commit())
            throw Failure(
                QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(saved->fileName()), saved->errorString()));
    }
}

} // namespace

// The window owns this object, and this object owns the actions. highlighted is called anew for
// each command that needs it, so it has to stay callable for as long as the commands exist.
RegisterCommands::RegisterCommands(TDM& dm, ToolState& toolState, QWidget* window, HighlightedConverter highlighted)
    : QObject(window)
    , m_dm(dm)
    , m_toolState(toolState)
    , m_window(window)
    , m_highlighted(std::move(highlighted))
{
    // Made without command(), so the separator is not in m_all and setEnabled() does not touch it.
    auto* converterSeparator = new QAction(this);
    converterSeparator->setSeparator(true);
    m_converterCommands = {
        converterSeparator,
        command(QStringLiteral("actRegisterFoundAnalyzers"), QStringLiteral("Register Found Analyzers"),
                &RegisterCommands::registerFoundAnalyzers),
        command(QStringLiteral("actRegisterAllFoundAnalyzers"), QStringLiteral("Register All Found Analyzers"),
                &RegisterCommands::registerAllFoundAnalyzers),
        command(QStringLiteral("actRegisterFoundValues"), QStringLiteral("Register Found Values..."),
                &RegisterCommands::registerFoundValues),
        command(QStringLiteral("actImportRegister"), QStringLiteral("Import Register..."),
                &RegisterCommands::importRegister),
        command(QStringLiteral("actExportRegister"), QStringLiteral("Export Register..."),
                &RegisterCommands::exportRegister),
    };
    m_analyzerCommands = {
        command(QStringLiteral("actAddAnalyzer"), QStringLiteral("Add Analyzer..."), &RegisterCommands::addAnalyzer),
        command(QStringLiteral("actEditAnalyzer"), QStringLiteral("Edit Analyzer..."), &RegisterCommands::editAnalyzer),
    };
    // Idle until a scan, a read or a search begins; each of those disables the
    // window's commands when it begins and enables them when it ends.
    setEnabled(m_toolState.state() == ToolState::State::Idle);
    connect(&m_toolState, &ToolState::commandsEnabledChanged, this, &RegisterCommands::setEnabled);
}

QAction* RegisterCommands::command(const QString& objectName, const QString& text, void (RegisterCommands::*handler)())
{
    auto* action = new QAction(text, this);
    action->setObjectName(objectName);
    connect(action, &QAction::triggered, this, handler);
    // The list setEnabled() goes through: an action left out of it would stay enabled during a
    // scan, a read or a search.
    m_all.append(action);
    return action;
}

void RegisterCommands::setEnabled(bool enabled)
{
    // as_const keeps the loop from detaching the list, which would copy it.
    for (QAction* action : std::as_const(m_all))
        action->setEnabled(enabled);
}

void RegisterCommands::editOnDoubleClick(QTableView* analyzerGrid)
{
    connect(analyzerGrid, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        // A double click does not pass through an action, so the disabled state has to be checked
        // here. setEnabled() switches the whole list together, so its first action speaks for all,
        // and the constructor has filled the list before a grid can be connected.
        if (!index.isValid() || !m_all.constFirst()->isEnabled())
            return;
        run([&] {
            // editAnalyzer() takes the view's current row, so the clicked row must become current
            // first.
            m_dm.analyzers().setCurrentRow(index.row());
            editAnalyzer();
        });
    });
}

// Keeps a failure from leaving the slot that called it and shows its text over the window. Runs
// may nest: the inner one reports the failure and the outer one carries on, so code after an inner
// run() cannot take its success for granted.
void RegisterCommands::run(const std::function<void()>& work)
{
    runHandler(work, [this](const QString& text) { showStandardMessage(text, m_window); });
}

// Registered names by converter ID, for the review dialogs. They come from the rows the converter
// view holds at the moment of the call; a converter that is not among them has no entry.
QHash<qint64, QString> RegisterCommands::converterNames() const
{
    QHash<qint64, QString> names;
    const ConverterView& converters = m_dm.converters();
    for (int row = 0; row < converters.rowCount(); ++row)
        names.insert(converters.value(row, ConverterColumn::ID).toLongLong(),
                     textOf(converters.value(row, ConverterColumn::DeviceNameReg)));
    return names;
}

void RegisterCommands::addAnalyzer()
{
    run([this] {
        m_dm.analyzers().requireOpen();
        AnalyzerEntry entry;
        // The filter shows one converter: the new analyzer is most likely one of its own.
        if (m_dm.analyzers().mode() == AnalyzerView::Mode::SelectedConverter)
            entry.converterId = m_highlighted().value_or(0);
        openAnalyzerEntry(entry);
    });
}

void RegisterCommands::editAnalyzer()
{
    run([this] {
        const AnalyzerView& analyzers = m_dm.analyzers();
        analyzers.requireOpen();
        const int row = analyzers.currentRow();
        // Without a current row there is nothing to edit, and the command ends without a message.
        if (row < 0)
            return;
        AnalyzerEntry entry;
        // The dialog works on copies of the row's values, not on the row number: storing reloads
        // the views while the dialog is still open, and the same number may then stand for another
        // analyzer.
        entry.rowId = analyzers.value(row, AnalyzerColumn::ID).toLongLong();
        entry.converterId = analyzers.value(row, AnalyzerColumn::ConverterID).toLongLong();
        entry.modbusNo = textOf(analyzers.value(row, AnalyzerColumn::MODBUSNo));
        entry.name = textOf(analyzers.value(row, AnalyzerColumn::AnalyzerName));
        entry.ctrf = textOf(analyzers.value(row, AnalyzerColumn::CTRFReg));
        entry.description = textOf(analyzers.value(row, AnalyzerColumn::Description));
        openAnalyzerEntry(entry);
    });
}

// Shared by adding and editing, which differ only in the entry they pass. The converter choices
// are collected once, before the dialog opens; the registry is written from the callback, while
// the dialog is still running.
void RegisterCommands::openAnalyzerEntry(const AnalyzerEntry& entry)
{
    QList<AnalyzerEntryDialog::ConverterChoice> choices;
    const ConverterView& converters = m_dm.converters();
    for (int row = 0; row < converters.rowCount(); ++row) {
        choices.append({converters.value(row, ConverterColumn::ID).toLongLong(),
                        QStringLiteral("%1  %2").arg(textOf(converters.value(row, ConverterColumn::MacAddress)),
                                                     textOf(converters.value(row, ConverterColumn::DeviceNameReg)))});
    }
    AnalyzerEntryDialog dialog(
        choices, entry,
        [this](const AnalyzerEntry& entered) {
            // Tells the dialog how the attempt went, since run() keeps failures to itself.
            // Refusals mean that nothing was written; stored is set only after apply() has
            // returned. When the check or the write fails, run() has already shown the message and
            // the outcome goes back without stored being set.
            AnalyzerEntryDialog::StoreOutcome outcome;
            run([&] {
                SqliteDatabase& database = m_dm.database();
                // Checked against the database itself, and before planning: a single refusal ends
                // the attempt with the registry unchanged.
                outcome.refusals = checkAnalyzerEntry(database, entered);
                if (outcome.refusals.any())
                    return;
                apply(planAnalyzerEntry(database, entered));
                outcome.stored = true;
            });
            return outcome;
        },
        m_window);
    dialog.exec();
}

void RegisterCommands::registerFoundAnalyzers()
{
    run([this] {
        // No highlighted converter must end the command here: an empty value passed on would mean
        // all converters, which is what registerAllFoundAnalyzers() asks for.
        const std::optional<qint64> converterId = m_highlighted();
        if (converterId)
            reviewAnalyzerAdoption(converterId);
    });
}

void RegisterCommands::registerAllFoundAnalyzers()
{
    run([this] { reviewAnalyzerAdoption(std::nullopt); });
}

void RegisterCommands::reviewAnalyzerAdoption(std::optional<qint64> onlyConverter)
{
    // Planned once: the plan shown in the review is the very one applied, with nothing worked out
    // again after OK.
    const ChangePlan plan = planAnalyzerAdoption(m_dm.database(), onlyConverter);
    if (reviewed(QStringLiteral("Register Found Analyzers"), plan, {RegistryTable::Analyzer}))
        apply(plan);
}

bool RegisterCommands::reviewed(const QString& title, const ChangePlan& plan, const QList<RegistryTable>& tables)
{
    ChangeReviewDialog review(title, QStringLiteral("OK"), m_window);
    review.showPlan(plan, tables, converterNames());
    // OK on a plan without changes gives false too, which spares the caller a write and a reload
    // of both views that would alter nothing.
    return review.exec() == QDialog::Accepted && plan.changesAnything();
}

void RegisterCommands::registerFoundValues()
{
    run([this] {
        SqliteDatabase& database = m_dm.database();
        ChangeReviewDialog review(QStringLiteral("Register Found Values"), QStringLiteral("OK"), m_window);
        review.addOption(QStringLiteral("cOverwrite"), QStringLiteral("Also replace registered values that differ"));
        // Does not go through reviewed(), because this plan can change while the dialog is open.
        // Each toggle of the option plans again into this same variable and shows the result, so
        // OK applies the plan last worked out. The handler holds it by reference, which works
        // because the toggles arrive during exec() below, while the locals still exist.
        ChangePlan plan = planAdoption(database, false);
        const QHash<qint64, QString> names = converterNames();
        review.showPlan(plan, {RegistryTable::Converter}, names);
        connect(&review, &ChangeReviewDialog::optionToggled, &review, [&](bool overwrite) {
            run([&] {
                plan = planAdoption(database, overwrite);
                review.showPlan(plan, {RegistryTable::Converter}, names);
            });
        });
        if (review.exec() == QDialog::Accepted && plan.changesAnything())
            apply(plan);
    });
}

void RegisterCommands::importRegister()
{
    run([this] {
        RegisterFilesDialog files(RegisterFilesDialog::Purpose::Import, QDir::currentPath(), m_window);
        if (files.exec() != QDialog::Accepted)
            return;
        ImportRequest request;
        request.removeMissing = files.removeMissing();
        // The review gets only the tables for which a file was chosen.
        QList<RegistryTable> tables;
        if (!files.convertersPath().isEmpty())
            tables.append(RegistryTable::Converter);
        if (!files.analyzersPath().isEmpty())
            tables.append(RegistryTable::Analyzer);
        ImportPlan plan;
        ChangeLines lines;
        SqliteDatabase& database = m_dm.database();
        {
            // Lives to the end of this block, so it is released before the review starts waiting
            // for the operator; apply() takes a hold of its own.
            const RepliesHeld held(m_toolState);
            // Reading, planning and building the lines are one piece of work beside the event
            // loop. It fills locals that are used right after the call, so the call must not
            // return before the work has ended.
            runBesideEventLoop(m_window, QStringLiteral("Checking the files..."), [&] {
                // Without a path this part of the request stays unset, which differs from a file
                // that was given but has no rows.
                if (!files.convertersPath().isEmpty())
                    request.converters = ImportFile{files.convertersPath(), readWholeFile(files.convertersPath())};
                if (!files.analyzersPath().isEmpty())
                    request.analyzers = ImportFile{files.analyzersPath(), readWholeFile(files.analyzersPath())};
                plan = planImport(database, request);
                lines = changeLinesOf(plan.changes);
            });
        }
        // The function's scope destroys the dialog before the plan is applied and released. Import
        // is all or nothing: a single error in either file makes the result false even when the
        // operator pressed Import, and so does a plan that changes nothing.
        const bool accepted = [&] {
            ChangeReviewDialog review(QStringLiteral("Import Register"), QStringLiteral("Import"), m_window);
            review.showLines(std::move(lines), tables, converterNames());
            review.showErrors(plan.errors);
            return review.exec() == QDialog::Accepted && plan.errors.isEmpty() && plan.changes.changesAnything();
        }();
        if (accepted)
            apply(plan.changes);
        // The review is gone, so this holds the plan's last reference.
        releaseBesideEventLoop(std::move(plan));
    });
}

void RegisterCommands::exportRegister()
{
    run([this] {
        RegisterFilesDialog dialog(RegisterFilesDialog::Purpose::Export, QDir::currentPath(), m_window);
        if (dialog.exec() != QDialog::Accepted)
            return;
        // The database name is taken relative to the current directory, the same directory the
        // file dialog is given.
        const QString registryFile = QFileInfo(QString::fromLatin1(TDM::DatabaseFileName)).absoluteFilePath();
        const QList<ExportFile> files = exportFiles(dialog.convertersPath(), dialog.analyzersPath());
        // All targets are checked before writeExport() opens the first one, so a refusal comes
        // with no file written.
        for (const ExportFile& file : files) {
            // Committing an export replaces its target, which here would put a table of text or a
            // workbook in the place of the database.
            if (isSameExistingFile(file.path, registryFile))
                throw Failure(QStringLiteral("%1 is the registry file; choose another file")
                                  .arg(QDir::toNativeSeparators(QFileInfo(file.path).absoluteFilePath())));
        }
        // On the event loop's thread, the program's main one: the workbook's writer runs on
        // no other (XlsxOutput).
        writeExport(m_dm.database(), files);
    });
}

// Takes a plan that is already checked or accepted and asks nothing more. Both views are reloaded
// whichever table the plan changes. A failure goes up to the caller's run().
void RegisterCommands::apply(const ChangePlan& plan)
{
    // Written, and the rows read back and put in the views' order, beside the event loop
    // (a site's register is tens of thousands of rows, even when the plan is one); the
    // views take them at once, and the rows they showed before are freed beside it too.
    SqliteDatabase& database = m_dm.database();
    // Declared out here because the work below fills them and the views take them only after it
    // has ended.
    RegistryView::PreparedRows analyzers;
    RegistryView::PreparedRows converters;
    // Held until the function returns, so it spans the write, the read-back and both reload()
    // calls.
    const RepliesHeld held(m_toolState);
    runBesideEventLoop(m_window, QStringLiteral("Writing the register..."), [&] {
        // Has to come first: rows prepared before the write would put the old register back in the
        // views. If it throws, nothing is prepared and the views keep the rows they have.
        applyChangePlan(database, plan);
        analyzers = m_dm.analyzers().prepareReload();
        converters = m_dm.converters().prepareReload();
    });
    m_dm.analyzers().reload(analyzers);
    m_dm.converters().reload(converters);
    releaseBesideEventLoop(std::move(analyzers));
    releaseBesideEventLoop(std::move(converters));
}

} // namespace ostrik
