/*
 * Turns the rows of a grid into text for the clipboard or a CSV file, and offers both through a
 * context menu and the copy keys. Both routes go through gridRecords(), which puts the titles
 * first, so that record r holds rows[r - 1]. Copy joins the records with tabs straight away.
 * Export builds its document, asks for a path, checks it against the registry file and then
 * writes. The free functions hold no state apart from the last export folder, which the grids of
 * the process share.
 */
#include "GridActions.h"

#include "Csv.h"
#include "Failure.h"
#include "FileIdentity.h"
#include "GridSetup.h"
#include "MessageBoxes.h"
#include "SaveDialogs.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QSaveFile>
#include <QStyledItemDelegate>
#include <QTableView>

#include <algorithm>
#include <utility>

namespace ostrik {

namespace {

const QString kExportCaption = QStringLiteral("Export to CSV");
const QString kCsvFilter = QStringLiteral("CSV files (*.csv);;All files (*)");

// The folder the last export of this run went to; the working folder before that.
QString& lastExportFolder()
{
    // One string for the whole process, so an export from one grid also sets the starting folder
    // of the others. It stays empty until an export has succeeded, and proposedExportPath() takes
    // empty to mean that.
    static QString folder;
    return folder;
}

bool needsQuotesInTabSeparatedText(const QString& field)
{
    // A bare tab would end the cell on pasting and a bare line break would end the row. A quote
    // counts as well, since it marks quoting itself.
    return std::any_of(field.cbegin(), field.cend(),
                       [](QChar c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u'"'; });
}

QString tabSeparatedField(const QString& field)
{
    if (!needsQuotesInTabSeparatedText(field))
        return field;
    // Inner quotes are doubled before the outer pair goes on, which keeps the outer pair single:
    // a"b becomes "a""b".
    QString quoted = field;
    quoted.replace(u'"', QLatin1String("\"\""));
    return u'"' + quoted + u'"';
}

QList<int> allRows(const QTableView* grid)
{
    QList<int> rows;
    const int count = grid->model() ? grid->model()->rowCount() : 0;
    rows.reserve(count);
    for (int row = 0; row < count; ++row)
        rows.append(row);
    return rows;
}

} // namespace

QList<int> shownColumns(const QTableView* grid)
{
    // Walks screen positions and translates them to model columns. With model columns 0, 1 and 2,
    // where 2 was moved to the front and 1 is hidden, the result is 2, 0.
    const QHeaderView* header = grid->horizontalHeader();
    QList<int> columns;
    for (int position = 0; position < header->count(); ++position) {
        const int logical = header->logicalIndex(position);
        if (!header->isSectionHidden(logical))
            columns.append(logical);
    }
    return columns;
}

QStringList shownTitles(const QTableView* grid)
{
    // Takes its order from shownColumns(), as the data records do, so titles and values stay lined
    // up.
    QStringList titles;
    for (int column : shownColumns(grid))
        titles.append(gridColumnTitle(grid, column));
    return titles;
}

QString shownCellText(const QTableView* grid, const QModelIndex& index)
{
    // Strings must not reach the delegate: displayText() would turn their line feeds into Unicode
    // line separators.
    const QVariant value = index.data(Qt::DisplayRole);
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    // The grid's own formatting, as its cells get it from the view.
    QLocale locale = grid->locale();
    // Changes a local copy of the locale, not the grid's own. In an English locale 12345 stays
    // 12345 instead of becoming 12,345.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    if (const auto* delegate = qobject_cast<const QStyledItemDelegate*>(grid->itemDelegateForIndex(index)))
        return delegate->displayText(value, locale);
    // A delegate of another kind has no displayText(), so the plain conversion of the value has to
    // do.
    return value.toString();
}

QList<QStringList> gridRecords(const QTableView* grid, const QList<int>& rows)
{
    const QList<int> columns = shownColumns(grid);
    // The title record is there even when rows is empty. The model is used only inside the loop,
    // so a grid without one is acceptable as long as no rows are asked for.
    QList<QStringList> records{shownTitles(grid)};
    records.reserve(rows.size() + 1);
    const QAbstractItemModel* model = grid->model();
    for (int row : rows) {
        QStringList record;
        record.reserve(columns.size());
        for (int column : columns)
            record.append(shownCellText(grid, model->index(row, column)));
        records.append(std::move(record));
    }
    return records;
}

QList<QStringList> exportRecords(const QTableView* grid, const QList<int>& rows)
{
    QList<QStringList> records = gridRecords(grid, rows);
    const QList<int> columns = shownColumns(grid);
    const QAbstractItemModel* model = grid->model();
    // Starts at 1 to leave the titles alone. For rows 4 and 7, record 1 is row 4 and record 2 is
    // row 7.
    for (qsizetype r = 1; r < records.size(); ++r) {
        for (qsizetype c = 0; c < columns.size(); ++c) {
            // The records hold nothing but strings by now, so the type has to come from the model
            // again. A number shown as -5 is kept, while a text "-5" goes through
            // spreadsheetSafe().
            if (model->index(rows[r - 1], columns[c]).data(Qt::DisplayRole).typeId() == QMetaType::QString)
                records[r][c] = spreadsheetSafe(records[r][c]);
        }
    }
    return records;
}

QList<int> rowsToCopy(const QTableView* grid)
{
    const QItemSelectionModel* selection = grid->selectionModel();
    if (!selection)
        return {};
    QList<int> rows;
    for (const QItemSelectionRange& range : selection->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.append(row);
    }
    // Several ranges can cover the same row, and std::unique() drops equal neighbours only, so
    // sorting comes first. Ranges 5-6 and 2-5 give 5, 6, 2, 3, 4, 5 and end up as 2, 3, 4, 5, 6.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.isEmpty() && selection->currentIndex().isValid())
        rows.append(selection->currentIndex().row());
    return rows;
}

QString tabSeparatedText(const QList<QStringList>& records)
{
    QString text;
    for (const QStringList& record : records) {
        // The tab goes before every field but the first, so empty fields still hold their place.
        for (qsizetype i = 0; i < record.size(); ++i) {
            if (i > 0)
                text += u'\t';
            text += tabSeparatedField(record[i]);
        }
        text += u'\n';
    }
    return text;
}

void writeWholeFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Failure(file.errorString());
    // A short write counts as a failure. The error text is fetched before cancelWriting(), which
    // sets an error of its own.
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        throw Failure(error);
    }
    // Buffered bytes may be flushed only here, so a full disk can show up as late as this. Until
    // commit() succeeds the target keeps its old content.
    if (!file.commit())
        throw Failure(file.errorString());
}

GridActions::GridActions(QTableView* grid, QString exportName, QString registryFile)
    : QObject(grid)
    , m_grid(grid)
    , m_exportName(std::move(exportName))
    , m_registryFile(std::move(registryFile))
    , m_copy(new QAction(QStringLiteral("Copy"), this))
    , m_export(new QAction(QStringLiteral("Export to CSV..."), this))
{
    m_copy->setObjectName(QStringLiteral("actCopy"));
    m_export->setObjectName(QStringLiteral("actExportCsv"));
    // Shown in the menu only: the grid's key handling below does the copying.
    m_copy->setShortcut(QKeySequence::Copy);
    // In this context the shortcut fires only for a focused widget that holds the action. The grid
    // is not given the action here, so the event filter remains the one handling the keys.
    m_copy->setShortcutContext(Qt::WidgetShortcut);
    m_copy->setShortcutVisibleInContextMenu(true);
    connect(m_copy, &QAction::triggered, this, &GridActions::copyRows);
    connect(m_export, &QAction::triggered, this, &GridActions::exportToCsv);

    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid, &QWidget::customContextMenuRequested, this, &GridActions::showMenu);
    grid->installEventFilter(this);
}

bool GridActions::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_grid && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy)) {
            // Claimed before any shortcut of the window, and instead of the grid's
            // own copy of one cell.
            key->accept();
            // One keystroke arrives first as ShortcutOverride and, once that is accepted, as
            // KeyPress. Acting on the second alone gives one copy per press.
            if (event->type() == QEvent::KeyPress)
                copyRows();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void GridActions::updateEnabled()
{
    // Tests the grid before anything else, because rowsToCopy() dereferences it; the && below
    // skips that call when there is no grid.
    const bool hasColumns = m_grid && m_grid->model() && m_grid->model()->columnCount() > 0;
    m_copy->setEnabled(hasColumns && !rowsToCopy(m_grid).isEmpty());
    m_export->setEnabled(hasColumns);
}

void GridActions::showMenu(const QPoint& position)
{
    if (!m_grid)
        return;
    // The enabled states are brought up to date only when the menu opens. The copy keys bypass the
    // actions, so copyRows() repeats the checks for itself.
    updateEnabled();
    QMenu menu(m_grid);
    menu.setObjectName(QStringLiteral("pmGrid"));
    menu.addAction(m_copy);
    menu.addAction(m_export);
    if (!m_commands.isEmpty())
        menu.addSeparator();
    // An entry becomes null when its action is deleted elsewhere, and is then skipped.
    for (const QPointer<QAction>& command : std::as_const(m_commands)) {
        if (command)
            menu.addAction(command);
    }
    // A scroll area reports the position in viewport coordinates, so the viewport does the
    // mapping; the grid's own would be off by the headers.
    menu.exec(m_grid->viewport()->mapToGlobal(position));
}

void GridActions::copyRows()
{
    if (!m_grid || !m_grid->model() || m_grid->model()->columnCount() == 0)
        return;
    const QList<int> rows = rowsToCopy(m_grid);
    if (rows.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(tabSeparatedText(gridRecords(m_grid, rows)));
}

void GridActions::exportToCsv()
{
    if (!m_grid || !m_grid->model() || m_grid->model()->columnCount() == 0)
        return;
    QWidget* window = m_grid->window();
    runHandler(
        [this, window] {
            // The grid as the operator saw it when asking; scan replies and poll ticks
            // go on while the dialog is open.
            const QByteArray document = csvDocument(exportRecords(m_grid, allRows(m_grid)));
            const QString path
                = askSaveFileName(window, kExportCaption, proposedExportPath(), kCsvFilter, QStringLiteral("csv"));
            if (path.isEmpty())
                return;
            // Has to precede the write, which replaces whatever file the path names.
            refuseRegistryFile(path);
            writeWholeFile(path, document);
            // Reached only after a successful write, so a cancelled or failed export leaves the
            // remembered folder as it was.
            lastExportFolder() = QFileInfo(path).absolutePath();
        },
        [window](const QString& text) { showStandardMessage(text, window); });
}

QString GridActions::proposedExportPath() const
{
    const QString folder = lastExportFolder().isEmpty() ? QDir::currentPath() : lastExportFolder();
    return QDir(folder).filePath(m_exportName);
}

// Throws instead of returning a flag, which ends the export handler before it writes. An empty
// m_registryFile turns the check off.
void GridActions::refuseRegistryFile(const QString& path) const
{
    const QFileInfo chosen(path);
    // The same file however the path reaches it: through a link to it or to a folder on
    // the way, or by another name of it (a hard link, a bind mount).
    if (!m_registryFile.isEmpty() && isSameExistingFile(path, m_registryFile)) {
        throw Failure(QStringLiteral("%1 is the registry file; choose another file")
                          .arg(QDir::toNativeSeparators(chosen.absoluteFilePath())));
    }
}

} // namespace ostrik
