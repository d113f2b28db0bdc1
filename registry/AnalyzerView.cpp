#include "AnalyzerView.h"

#include "ConverterView.h"
#include "Failure.h"
#include "Sqlite.h"
#include "Values.h"

namespace ostrik {

namespace {

const QString SelectStatement = QStringLiteral(
    "select analyzer.*, converter.DeviceNameReg from analyzer LEFT join converter on analyzer.ConverterID=converter.ID");

} // namespace

AnalyzerView::AnalyzerView(QObject* parent)
    : QAbstractTableModel(parent)
{
}

AnalyzerView::~AnalyzerView() = default;

void AnalyzerView::open(SqliteDatabase& database, ConverterView& master)
{
    SqliteStatement statement(database, SelectStatement);
    QStringList columnNames;
    for (int column = 0; column < statement.columnCount(); ++column)
        columnNames.append(statement.columnName(column));
    QList<QList<QVariant>> rows;
    while (statement.step()) {
        QList<QVariant> row;
        row.reserve(columnNames.size());
        for (int column = 0; column < columnNames.size(); ++column) {
            QVariant value = statement.columnValue(column);
            if (valueKind(value) == ValueKind::Text)
                value = textAsHeld(value.toString());
            row.append(std::move(value));
        }
        rows.append(std::move(row));
    }

    beginResetModel();
    disconnect(m_following);
    m_database = &database;
    m_master = &master;
    m_columnNames = columnNames;
    // The analyzer's own columns come first, so these find them rather than the join's.
    m_idColumn = columnIndex(QStringLiteral("ID"));
    m_converterIdColumn = columnIndex(QStringLiteral("ConverterID"));
    m_rows = std::move(rows);
    m_mode = Mode::AllAnalyzers;
    m_converterId = master.currentId();
    m_shown = rowsToShow();
    m_currentRow = m_shown.isEmpty() ? -1 : 0;
    endResetModel();
    m_following = connect(&master, &ConverterView::currentRowChanged, this, &AnalyzerView::followConverter);
    emit currentRowChanged();
}

void AnalyzerView::close()
{
    beginResetModel();
    disconnect(m_following);
    m_database = nullptr;
    m_master = nullptr;
    m_columnNames.clear();
    m_idColumn = -1;
    m_converterIdColumn = -1;
    m_rows.clear();
    m_shown.clear();
    m_currentRow = -1;
    m_mode = Mode::AllAnalyzers;
    m_converterId = -1;
    endResetModel();
    emit currentRowChanged();
}

bool AnalyzerView::isOpen() const
{
    return m_database != nullptr;
}

void AnalyzerView::setMode(Mode mode)
{
    if (mode == m_mode)
        return;
    if (!isOpen()) {
        m_mode = mode;
        return;
    }
    // While the converter view is frozen, the converter it last announced still counts.
    const bool masterSettled = m_master && !m_master->isFrozen();
    showRows(mode, masterSettled ? m_master->currentId() : m_converterId);
}

AnalyzerView::Mode AnalyzerView::mode() const
{
    return m_mode;
}

int AnalyzerView::currentRow() const
{
    return m_currentRow;
}

void AnalyzerView::setCurrentRow(int row)
{
    requireOpen();
    if (row < 0 || row >= m_shown.size() || row == m_currentRow)
        return;
    m_currentRow = row;
    emit currentRowChanged();
}

void AnalyzerView::deleteCurrent()
{
    requireOpen();
    if (m_currentRow < 0)
        throw Failure(QStringLiteral("AnalyzerView: there is no current row"));
    if (m_idColumn < 0)
        throw Failure(QStringLiteral("AnalyzerView: the analyzer table has no column ID"));
    const int storePosition = m_shown[m_currentRow];
    SqliteStatement& remove = m_database->cachedStatement(
        QStringLiteral("delete from analyzer where %1=?").arg(quotedIdentifier(m_columnNames[m_idColumn])));
    remove.bind(1, m_rows[storePosition][m_idColumn]);
    remove.execute();

    const int position = m_currentRow;
    beginRemoveRows({}, position, position);
    m_rows.removeAt(storePosition);
    m_shown.removeAt(position);
    for (int& shown : m_shown) {
        if (shown > storePosition)
            --shown;
    }
    m_currentRow = std::min(position, int(m_shown.size()) - 1);
    endRemoveRows();
    emit currentRowChanged();
}

int AnalyzerView::columnIndex(const QString& column) const
{
    if (const qsizetype exact = m_columnNames.indexOf(column); exact >= 0)
        return int(exact);
    for (int i = 0; i < m_columnNames.size(); ++i) {
        if (m_columnNames[i].compare(column, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int AnalyzerView::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

int AnalyzerView::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columnNames.size());
}

QVariant AnalyzerView::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QVariant& value = m_rows[m_shown[index.row()]][index.column()];
    return cellData(value, role);
}

QVariant AnalyzerView::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columnNames.size())
        return m_columnNames[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

void AnalyzerView::requireOpen() const
{
    if (!isOpen())
        throw Failure(QStringLiteral("AnalyzerView: the view is closed"));
}

// The converter view announces its current row; it stays silent while frozen.
void AnalyzerView::followConverter()
{
    if (!m_master)
        return;
    const qint64 converterId = m_master->currentId();
    if (converterId == m_converterId)
        return;
    if (m_mode == Mode::SelectedConverter)
        showRows(m_mode, converterId);
    else
        m_converterId = converterId;
}

void AnalyzerView::showRows(Mode mode, qint64 converterId)
{
    beginResetModel();
    m_mode = mode;
    m_converterId = converterId;
    m_shown = rowsToShow();
    m_currentRow = m_shown.isEmpty() ? -1 : 0;
    endResetModel();
    emit currentRowChanged();
}

QList<int> AnalyzerView::rowsToShow() const
{
    QList<int> shown;
    if (m_mode == Mode::AllAnalyzers) {
        shown.reserve(m_rows.size());
        for (int i = 0; i < m_rows.size(); ++i)
            shown.append(i);
        return shown;
    }
    // Every shown row holds the same ConverterID, so the order by ConverterID is the order read.
    if (m_converterId < 0 || m_converterIdColumn < 0)
        return shown;
    const QVariant converterId(m_converterId);
    for (int i = 0; i < m_rows.size(); ++i) {
        if (sameValue(m_rows[i][m_converterIdColumn], converterId))
            shown.append(i);
    }
    return shown;
}

} // namespace ostrik
