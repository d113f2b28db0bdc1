/*
 * Lays the results of the analyzer search over the grids without touching the models beneath. Two
 * identity proxies take their cells from the source and replace only the roles that show a
 * finding; both look up their columns by header text and keep the positions until the source's
 * columns or headers change. When the search reports a converter done, each proxy announces its
 * cells as changed, so the views ask data() again and the answer is worked out anew from the
 * search. The progress dialog reads the same search through the tool state.
 */
#include "AnalyzerFindings.h"

#include "AnalyzerSearch.h"
#include "AnalyzerView.h"
#include "Columns.h"
#include "RegisteredDifferences.h"
#include "ToolState.h"
#include "UnitList.h"

#include <QLabel>

namespace ostrik {

namespace {

// Goes by the title, so that the position follows when columns are inserted or removed. The
// callers take a negative result as "no such column".
int headerColumn(const QAbstractItemModel& model, ConverterColumn column)
{
    QStringList names;
    for (int i = 0; i < model.columnCount(); ++i)
        names.append(model.headerData(i, Qt::Horizontal).toString());
    return columnIndexIn(names, columnName(column));
}

int headerColumn(const QAbstractItemModel& model, AnalyzerColumn column)
{
    QStringList names;
    for (int i = 0; i < model.columnCount(); ++i)
        names.append(model.headerData(i, Qt::Horizontal).toString());
    return columnIndexIn(names, columnName(column));
}

// The roles a tinted cell answers, as the difference delegate reads them.
QVariant tintedRole(int role, const QString& tooltip, const QVariant& passThrough)
{
    switch (role) {
    case Qt::BackgroundRole:
        return DifferenceTint;
    case Qt::ForegroundRole:
        return DifferenceText;
    case Qt::ToolTipRole:
    case RegisteredDifferenceModel::RegisteredTextRole:
        return tooltip;
    default:
        return passThrough;
    }
}

// Names the same roles as the switch in tintedRole. Both data() methods ask here first, so a role
// added there but not here would never be tinted.
bool isTintRole(int role)
{
    return role == Qt::BackgroundRole || role == Qt::ForegroundRole || role == Qt::ToolTipRole
           || role == RegisteredDifferenceModel::RegisteredTextRole;
}

// Called before the base class connects to the source. Qt runs slots in the order of their
// connection, so find has renewed the columns before the proxy passes the same signal on to its
// views.
void connectFindColumns(QAbstractItemModel* source, QObject* receiver, const std::function<void()>& find)
{
    QObject::connect(source, &QAbstractItemModel::modelReset, receiver, find);
    QObject::connect(source, &QAbstractItemModel::columnsInserted, receiver, find);
    QObject::connect(source, &QAbstractItemModel::columnsRemoved, receiver, find);
    QObject::connect(source, &QAbstractItemModel::headerDataChanged, receiver, find);
}

} // namespace

AnalyzerStatusModel::AnalyzerStatusModel(const AnalyzerSearch& search, QObject* parent)
    : QIdentityProxyModel(parent)
    , m_search(search)
{
    connect(&search, &AnalyzerSearch::converterDone, this, &AnalyzerStatusModel::announceAll);
}

void AnalyzerStatusModel::setSourceModel(QAbstractItemModel* source)
{
    // This also drops the lambda connections, as they were made with this as their context object.
    // Otherwise a former source would go on calling findColumns.
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    if (source)
        connectFindColumns(source, this, [this] { findColumns(); });
    QIdentityProxyModel::setSourceModel(source);
    // Comes after the base class has taken the source, because findColumns reads sourceModel(). A
    // null source leaves both columns at -1, and data() then passes everything through.
    findColumns();
}

void AnalyzerStatusModel::findColumns()
{
    m_converterIdColumn = sourceModel() ? headerColumn(*sourceModel(), AnalyzerColumn::ConverterID) : -1;
    m_numberColumn = sourceModel() ? headerColumn(*sourceModel(), AnalyzerColumn::MODBUSNo) : -1;
}

void AnalyzerStatusModel::announceAll()
{
    // The whole grid is announced, since several analyzer rows may belong to the converter just
    // done. An empty grid has no valid corner indexes to announce.
    if (rowCount() > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

QVariant AnalyzerStatusModel::data(const QModelIndex& index, int role) const
{
    const int statusColumn = columnCount() - 1;
    const bool statusCell = index.isValid() && index.column() == statusColumn;
    const bool numberCell = index.isValid() && index.column() == m_numberColumn;
    // Both columns are needed even for the Status cell: the converter ID finds the probe and the
    // number picks the unit within it. If either is missing, the source's own value stands.
    if ((!statusCell && !numberCell) || m_converterIdColumn < 0 || m_numberColumn < 0
        || (role != Qt::DisplayRole && !isTintRole(role)))
        return QIdentityProxyModel::data(index, role);
    const QVariant passThrough = QIdentityProxyModel::data(index, role);
    // The qualified call reads the source's value and does not enter this override again. A null
    // finding means there is nothing to say about this converter.
    const ProbeFinding* finding
        = m_search.findingFor(QIdentityProxyModel::data(index.siblingAtColumn(m_converterIdColumn)).toLongLong());
    bool isNumber = false;
    // Blank or non-numeric text clears isNumber and so ends as Unknown instead of being looked up
    // as unit 0; " 7 " is read as 7.
    const int unit = QIdentityProxyModel::data(index.siblingAtColumn(m_numberColumn)).toString().trimmed().toInt(&isNumber);
    const AnalyzerAnswer answer = finding && isNumber ? analyzerAnswer(*finding, unit) : AnalyzerAnswer::Unknown;
    if (role == Qt::DisplayRole) {
        // The number cell keeps its text whatever the answer; it can only be tinted.
        if (!statusCell)
            return passThrough;
        switch (answer) {
        case AnalyzerAnswer::Answered:
            return QStringLiteral("Answered");
        case AnalyzerAnswer::NoAnswer:
            return QStringLiteral("No answer");
        case AnalyzerAnswer::Unknown:
            return passThrough;
        }
    }
    // Of the three answers only NoAnswer tints. For unit 7 the Status cell then reads "No answer",
    // and both cells have the tooltip "Registered at MODBUS number 7: no answer".
    if (answer != AnalyzerAnswer::NoAnswer)
        return passThrough;
    return tintedRole(role, QStringLiteral("Registered at MODBUS number %1: no answer").arg(unit), passThrough);
}

AnalyzerNumbersModel::AnalyzerNumbersModel(const AnalyzerSearch& search, const AnalyzerView& analyzers, QObject* parent)
    : QIdentityProxyModel(parent)
    , m_search(search)
    , m_analyzers(analyzers)
{
    connect(&search, &AnalyzerSearch::converterDone, this, &AnalyzerNumbersModel::announceAll);
}

void AnalyzerNumbersModel::setSourceModel(QAbstractItemModel* source)
{
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    if (source)
        connectFindColumns(source, this, [this] { findColumns(); });
    QIdentityProxyModel::setSourceModel(source);
    findColumns();
}

void AnalyzerNumbersModel::findColumns()
{
    m_idColumn = sourceModel() ? headerColumn(*sourceModel(), ConverterColumn::ID) : -1;
    m_numbersColumn = sourceModel() ? headerColumn(*sourceModel(), ConverterColumn::MODBUSDisc) : -1;
}

void AnalyzerNumbersModel::announceAll()
{
    // Only the numbers column is announced, as no other cell of this model depends on the search.
    // The column test keeps an invalid index out of the signal.
    if (rowCount() > 0 && m_numbersColumn >= 0)
        emit dataChanged(index(0, m_numbersColumn), index(rowCount() - 1, m_numbersColumn));
}

// Expects a valid index and a known ID column, which data() checks before it calls.
QList<int> AnalyzerNumbersModel::unregisteredAt(const QModelIndex& index) const
{
    const qint64 converterId = QIdentityProxyModel::data(index.siblingAtColumn(m_idColumn)).toLongLong();
    const ProbeFinding* finding = m_search.findingFor(converterId);
    // With the analyzer view not open there is no register to compare with, so no number is called
    // unregistered.
    if (!finding || !m_analyzers.isOpen())
        return {};
    return unregisteredAnswers(*finding, m_analyzers.registeredNumbers(converterId));
}

QVariant AnalyzerNumbersModel::data(const QModelIndex& index, int role) const
{
    // DisplayRole is not a tint role, so the cell's own text is never replaced; only its colours,
    // tooltip and registered text are.
    if (!index.isValid() || index.column() != m_numbersColumn || m_idColumn < 0 || !isTintRole(role))
        return QIdentityProxyModel::data(index, role);
    const QList<int> unregistered = unregisteredAt(index);
    if (unregistered.isEmpty())
        return QIdentityProxyModel::data(index, role);
    return tintedRole(role, QStringLiteral("Not registered: %1").arg(unitListText(unregistered, QStringLiteral(", "))),
                      QIdentityProxyModel::data(index, role));
}

FindAnalyzersDialog::FindAnalyzersDialog(ToolState& toolState, QWidget* parent)
    : LaneProgressDialog(QStringLiteral("dlgFindAnalyzers"), QStringLiteral("Find Analyzers"), parent)
    , m_toolState(toolState)
    , m_found(new QLabel(this))
{
    m_found->setObjectName(QStringLiteral("lAnalyzersFound"));
    addLineUnderCount(m_found);
    const AnalyzerSearch& search = toolState.analyzerSearch();
    connect(&search, &AnalyzerSearch::progressed, this, &FindAnalyzersDialog::updateTexts);
    connect(&search, &AnalyzerSearch::finished, this, &FindAnalyzersDialog::onFinished);
}

void FindAnalyzersDialog::showForSearch()
{
    showWhile(m_toolState.analyzerSearch().isRunning());
}

LaneProgress FindAnalyzersDialog::progress() const
{
    const AnalyzerSearch& search = m_toolState.analyzerSearch();
    // Read from the search at each call; the dialog keeps no counts of its own that could fall
    // behind.
    return {search.done(), search.total(), search.millisecondsLeft()};
}

void FindAnalyzersDialog::requestStop()
{
    m_toolState.stopAnalyzerSearch();
}

void FindAnalyzersDialog::updateOwnTexts()
{
    m_found->setText(QStringLiteral("Analyzers found: %1").arg(m_toolState.analyzerSearch().analyzersFound()));
}

} // namespace ostrik
