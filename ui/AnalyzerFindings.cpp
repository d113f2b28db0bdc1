#include "AnalyzerFindings.h"

#include "AnalyzerSearch.h"
#include "AnalyzerView.h"
#include "Columns.h"
#include "RegisteredDifferences.h"
#include "ToolState.h"
#include "UnitList.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrik {

namespace {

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

bool isTintRole(int role)
{
    return role == Qt::BackgroundRole || role == Qt::ForegroundRole || role == Qt::ToolTipRole
           || role == RegisteredDifferenceModel::RegisteredTextRole;
}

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
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    if (source)
        connectFindColumns(source, this, [this] { findColumns(); });
    QIdentityProxyModel::setSourceModel(source);
    findColumns();
}

void AnalyzerStatusModel::findColumns()
{
    m_converterIdColumn = sourceModel() ? headerColumn(*sourceModel(), AnalyzerColumn::ConverterID) : -1;
    m_numberColumn = sourceModel() ? headerColumn(*sourceModel(), AnalyzerColumn::MODBUSNo) : -1;
}

void AnalyzerStatusModel::announceAll()
{
    if (rowCount() > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

QVariant AnalyzerStatusModel::data(const QModelIndex& index, int role) const
{
    const int statusColumn = columnCount() - 1;
    const bool statusCell = index.isValid() && index.column() == statusColumn;
    const bool numberCell = index.isValid() && index.column() == m_numberColumn;
    if ((!statusCell && !numberCell) || m_converterIdColumn < 0 || m_numberColumn < 0
        || (role != Qt::DisplayRole && !isTintRole(role)))
        return QIdentityProxyModel::data(index, role);
    const QVariant passThrough = QIdentityProxyModel::data(index, role);
    const ProbeFinding* finding
        = m_search.findingFor(QIdentityProxyModel::data(index.siblingAtColumn(m_converterIdColumn)).toLongLong());
    bool isNumber = false;
    const int unit = QIdentityProxyModel::data(index.siblingAtColumn(m_numberColumn)).toString().trimmed().toInt(&isNumber);
    const AnalyzerAnswer answer = finding && isNumber ? analyzerAnswer(*finding, unit) : AnalyzerAnswer::Unknown;
    if (role == Qt::DisplayRole) {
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
    if (rowCount() > 0 && m_numbersColumn >= 0)
        emit dataChanged(index(0, m_numbersColumn), index(rowCount() - 1, m_numbersColumn));
}

QList<int> AnalyzerNumbersModel::unregisteredAt(const QModelIndex& index) const
{
    const qint64 converterId = QIdentityProxyModel::data(index.siblingAtColumn(m_idColumn)).toLongLong();
    const ProbeFinding* finding = m_search.findingFor(converterId);
    if (!finding || !m_analyzers.isOpen())
        return {};
    return unregisteredAnswers(*finding, m_analyzers.registeredNumbers(converterId));
}

QVariant AnalyzerNumbersModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() != m_numbersColumn || m_idColumn < 0 || !isTintRole(role))
        return QIdentityProxyModel::data(index, role);
    const QList<int> unregistered = unregisteredAt(index);
    if (unregistered.isEmpty())
        return QIdentityProxyModel::data(index, role);
    return tintedRole(role, QStringLiteral("Not registered: %1").arg(unitListText(unregistered, QStringLiteral(", "))),
                      QIdentityProxyModel::data(index, role));
}

FindAnalyzersDialog::FindAnalyzersDialog(ToolState& toolState, QWidget* parent)
    : QDialog(parent)
    , m_toolState(toolState)
    , m_converters(new QLabel(this))
    , m_found(new QLabel(this))
    , m_timeLeft(new QLabel(this))
    , m_bar(new QProgressBar(this))
    , m_stop(new QPushButton(QStringLiteral("Stop"), this))
{
    setObjectName(QStringLiteral("dlgFindAnalyzers"));
    setWindowTitle(QStringLiteral("Find Analyzers"));
    setModal(false);
    m_converters->setObjectName(QStringLiteral("lConverters"));
    m_found->setObjectName(QStringLiteral("lAnalyzersFound"));
    m_timeLeft->setObjectName(QStringLiteral("lTimeLeft"));
    m_bar->setObjectName(QStringLiteral("pbConverters"));
    m_stop->setObjectName(QStringLiteral("bStop"));
    auto* layout = new QVBoxLayout(this);
    for (QWidget* widget : {static_cast<QWidget*>(m_converters), static_cast<QWidget*>(m_found),
                            static_cast<QWidget*>(m_timeLeft), static_cast<QWidget*>(m_bar)})
        layout->addWidget(widget);
    layout->addWidget(m_stop, 0, Qt::AlignRight);
    setFixedWidth(320);
    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, &FindAnalyzersDialog::updateTexts);
    connect(m_stop, &QPushButton::clicked, this, &FindAnalyzersDialog::onStop);
    const AnalyzerSearch& search = toolState.analyzerSearch();
    connect(&search, &AnalyzerSearch::progressed, this, &FindAnalyzersDialog::updateTexts);
    connect(&search, &AnalyzerSearch::finished, this, &FindAnalyzersDialog::onFinished);
}

void FindAnalyzersDialog::showForSearch()
{
    if (!m_toolState.analyzerSearch().isRunning())
        return;
    m_stop->setEnabled(true);
    m_stop->setText(QStringLiteral("Stop"));
    updateTexts();
    m_clock.start();
    show();
    raise();
}

void FindAnalyzersDialog::updateTexts()
{
    const AnalyzerSearch& search = m_toolState.analyzerSearch();
    m_converters->setText(QStringLiteral("Converters: %1 of %2").arg(search.done()).arg(search.total()));
    m_found->setText(QStringLiteral("Analyzers found: %1").arg(search.analyzersFound()));
    const qint64 left = search.millisecondsLeft();
    m_timeLeft->setText(left < 0 ? QStringLiteral("Time left: estimating")
                                 : QStringLiteral("Time left: about %1 s").arg((left + 999) / 1000));
    m_bar->setRange(0, std::max(1, search.total()));
    m_bar->setValue(search.done());
}

void FindAnalyzersDialog::onStop()
{
    m_toolState.stopAnalyzerSearch();
    m_stop->setEnabled(false);
    m_stop->setText(QStringLiteral("Stopping..."));
}

void FindAnalyzersDialog::onFinished()
{
    m_clock.stop();
    updateTexts();
    hide();
}

} // namespace ostrik
