/*
 * Shows what a change plan would do before it is written. changeLinesOf flattens the plan into
 * pairs of row and field index, ChangeListModel turns a pair into text when a view asks for a
 * cell, and ChangeReviewDialog sets the table beneath the counts. Import errors take the place of
 * the table and disable the apply button. The dialog writes nothing itself: it reports acceptance,
 * and a toggled option is only signalled so that another plan can be shown.
 */
#include "ChangeReview.h"

#include "RegistryExport.h"
#include "RegistryImport.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace ostrik {

namespace {

// The converters an incomplete search is named for, the others counted.
constexpr int IncompleteSearchesNamed = 10;

QString actionText(RowAction action)
{
    switch (action) {
    case RowAction::Add:
        return QStringLiteral("Add");
    case RowAction::Change:
        return QStringLiteral("Change");
    case RowAction::Remove:
        return QStringLiteral("Remove");
    case RowAction::Unchanged:
        break;
    }
    return QStringLiteral("Unchanged");
}

QString tableCountsText(const ChangeCounts& counts, RegistryTable table, bool withRemoved)
{
    QString text
        = QStringLiteral("%1: %2 to add, %3 to change, %4 unchanged")
              .arg(table == RegistryTable::Converter ? QStringLiteral("Converters") : QStringLiteral("Analyzers"))
              .arg(counts.added)
              .arg(counts.changed)
              .arg(counts.unchanged);
    if (withRemoved)
        text += QStringLiteral(", %1 to remove").arg(counts.removed);
    return text;
}

} // namespace

// Removals are mentioned for analyzers alone, and only if there are some: "Analyzers: 2 to add, 1
// to change, 5 unchanged, 3 to remove". The lines come in the order of tables.
QString changeCountsText(const ChangePlan& plan, const QList<RegistryTable>& tables)
{
    QStringList lines;
    for (const RegistryTable table : tables) {
        const ChangeCounts counts = plan.counts(table);
        lines.append(tableCountsText(counts, table, table == RegistryTable::Analyzer && counts.removed > 0));
    }
    return lines.join(u'\n');
}

ChangeLines changeLinesOf(const ChangePlan& plan)
{
    ChangeLines made;
    // The lines hold indexes into plan.rows, so the plan travels with them and its rows must keep
    // their order.
    made.plan = plan;
    // For example, an unchanged row 0, a row 1 with two changed fields and a removed row 2 with
    // nothing to show give the lines (1, 0), (1, 1) and (2, -1).
    for (int index = 0; index < plan.rows.size(); ++index) {
        const RowChange& row = plan.rows[index];
        if (row.action == RowAction::Unchanged)
            continue;
        // A converter still to be added has no ID to look its name up by, so the name it will be
        // given is kept by MAC address. The analyzers added along with it find it the same way.
        if (row.table == RegistryTable::Converter && row.action == RowAction::Add) {
            for (const auto& [column, value] : row.writes) {
                if (column == QLatin1String("DeviceNameReg"))
                    made.addedConverterNames.insert(row.mac, value.toString());
            }
        }
        // Only the count is taken here, to avoid building the texts of every field. It has to
        // agree with the size of shownFields(), which data() indexes with these numbers.
        const qsizetype fields = row.shownFieldCount();
        if (fields == 0)
            made.lines.append({index, -1});
        for (int field = 0; field < fields; ++field)
            made.lines.append({index, field});
    }
    return made;
}

ChangeListModel::ChangeListModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void ChangeListModel::setLines(ChangeLines lines, const QHash<qint64, QString>& converterNames)
{
    beginResetModel();
    m_lines = std::move(lines);
    m_converterNames = converterNames;
    // The cached fields belong to a row of the former plan. Without this, a line of the new plan
    // with the same row number would show the old values.
    m_fieldsRow = -1;
    m_fields.clear();
    endResetModel();
}

int ChangeListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_lines.lines.size());
}

int ChangeListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// An ID of 0 marks a converter that is not yet registered, and its name is then sought by MAC
// address. A converter found in neither table gives an empty name.
QString ChangeListModel::converterNameOf(const RowChange& row) const
{
    const qint64 converterId = row.table == RegistryTable::Converter ? row.rowId : row.converterId;
    if (converterId != 0)
        return m_converterNames.value(converterId);
    return m_lines.addedConverterNames.value(row.mac);
}

// The row is an index into the plan, not a line of the view, so all lines of one row share the
// cached list. The returned reference holds only until another row is asked for or setLines is
// called.
const QList<FieldChange>& ChangeListModel::fieldsOf(int row) const
{
    if (row != m_fieldsRow) {
        m_fields = m_lines.plan.rows[row].shownFields();
        m_fieldsRow = row;
    }
    return m_fields;
}

QVariant ChangeListModel::data(const QModelIndex& index, int role) const
{
    // The tooltip repeats the cell's text in full, which helps where a fixed column width cuts it
    // off.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const ChangeLines::Line& line = m_lines.lines[index.row()];
    const RowChange& row = m_lines.plan.rows[line.row];
    // Null for a line that stands for a whole row; its field, old and new cells then stay empty.
    const FieldChange* field = line.field >= 0 ? &fieldsOf(line.row)[line.field] : nullptr;
    switch (index.column()) {
    case Action:
        return actionText(row.action);
    case Mac:
        return row.mac;
    case ConverterName:
        return converterNameOf(row);
    case ModbusNo:
        return row.table == RegistryTable::Analyzer ? QVariant(row.modbusNo) : QVariant();
    case Field:
        return field ? field->key : QString();
    case Before:
        return field ? field->before : QString();
    case After:
        return field ? field->after : QString();
    default:
        return {};
    }
}

QVariant ChangeListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The order must follow the Column enum, since the section number is used as the index. A
    // section beyond the list gives an empty title.
    static const QStringList titles{
        QStringLiteral("Action"), QStringLiteral("Mac Address"), QStringLiteral("Converter"), QStringLiteral("MODBUS#"),
        QStringLiteral("Field"),  QStringLiteral("Old"),         QStringLiteral("New")};
    return titles.value(section);
}

ChangeReviewDialog::ChangeReviewDialog(const QString& title, const QString& applyText, QWidget* parent)
    : QDialog(parent)
    , m_counts(new QLabel(this))
    , m_changes(new QTableView(this))
    , m_model(new ChangeListModel(this))
    , m_errorsTitle(new QLabel(this))
    , m_errors(new QListWidget(this))
{
    setObjectName(QStringLiteral("fChangeReview"));
    setWindowTitle(title);
    setModal(true);
    resize(760, 460);
    m_counts->setObjectName(QStringLiteral("lCounts"));
    // The label can name converters with incomplete searches; plain text keeps such names from
    // being read as markup.
    m_counts->setTextFormat(Qt::PlainText);
    m_counts->setWordWrap(true); // a note on incomplete searches may be long
    m_changes->setObjectName(QStringLiteral("gChanges"));
    m_changes->setModel(m_model);
    m_changes->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_changes->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_changes->verticalHeader()->hide();
    // The last column takes the width that is left, which is why After has no entry in the list of
    // widths below.
    m_changes->horizontalHeader()->setStretchLastSection(true);
    // Fixed widths: measuring the contents of a large plan's lines would hold up the window.
    for (const auto& [column, width] : {std::pair{ChangeListModel::Action, 60},
                                        {ChangeListModel::Mac, 130},
                                        {ChangeListModel::ConverterName, 150},
                                        {ChangeListModel::ModbusNo, 72},
                                        {ChangeListModel::Field, 80},
                                        {ChangeListModel::Before, 120}})
        m_changes->setColumnWidth(column, width);
    m_changes->verticalHeader()->setDefaultSectionSize(m_changes->fontMetrics().height() + 6);
    m_errorsTitle->setObjectName(QStringLiteral("lErrors"));
    m_errorsTitle->setTextFormat(Qt::PlainText);
    m_errors->setObjectName(QStringLiteral("lbErrors"));
    m_errorsTitle->hide();
    m_errors->hide();

    auto* buttons = new QDialogButtonBox(this);
    m_apply = buttons->addButton(applyText, QDialogButtonBox::AcceptRole);
    m_apply->setObjectName(QStringLiteral("bApply"));
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("bCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_counts);
    // The table and the error list have the same stretch, but showErrors leaves only one of them
    // visible, and that one gets all the spare height.
    layout->addWidget(m_changes, 1);
    layout->addWidget(m_errorsTitle);
    layout->addWidget(m_errors, 1);
    layout->addWidget(buttons);
}

void ChangeReviewDialog::addOption(const QString& objectName, const QString& text)
{
    m_option = new QCheckBox(text, this);
    m_option->setObjectName(objectName);
    // Index 0 puts the option above the counts. The cast relies on the constructor having
    // installed a QVBoxLayout.
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, m_option);
    connect(m_option, &QCheckBox::toggled, this, &ChangeReviewDialog::optionToggled);
}

bool ChangeReviewDialog::optionChecked() const
{
    return m_option && m_option->isChecked();
}

// Makes the lines on the calling thread. For a large plan, changeLinesOf can be run elsewhere
// beforehand and its result given to showLines.
void ChangeReviewDialog::showPlan(const ChangePlan& plan, const QList<RegistryTable>& tables,
                                  const QHash<qint64, QString>& converterNames)
{
    showLines(changeLinesOf(plan), tables, converterNames);
}

void ChangeReviewDialog::showLines(ChangeLines lines, const QList<RegistryTable>& tables,
                                   const QHash<qint64, QString>& converterNames)
{
    // Copied before the move below, because the counts and notes still need the plan after the
    // model has taken over the lines.
    const ChangePlan plan = lines.plan;
    m_model->setLines(std::move(lines), converterNames);
    QString counts = changeCountsText(plan, tables);
    if (!plan.changesAnything())
        counts += QStringLiteral("\nNothing would change.");
    if (!plan.incompleteSearches.isEmpty())
        counts += u'\n' + incompleteSearchesText(plan.incompleteSearches, IncompleteSearchesNamed);
    m_counts->setText(counts);
    // The errors last listed still count: after a failed import, showErrors has to be called with
    // an empty list before a new plan can enable the button.
    m_apply->setEnabled(plan.changesAnything() && m_errors->count() == 0);
}

// An empty list clears the errors and brings the table back, but leaves the counts and the apply
// button as they were; showLines sets both, so it belongs after this call.
void ChangeReviewDialog::showErrors(const QList<ImportError>& errors)
{
    m_errors->clear();
    for (const ImportError& error : errors)
        m_errors->addItem(error.message());
    const bool any = !errors.isEmpty();
    // With no errors this makes "0 errors", which is never seen because the title is hidden right
    // after.
    m_errorsTitle->setText(errors.size() == 1
                               ? QStringLiteral("1 error; nothing can be imported:")
                               : QStringLiteral("%1 errors; nothing can be imported:").arg(errors.size()));
    m_errorsTitle->setVisible(any);
    m_errors->setVisible(any);
    m_changes->setVisible(!any);
    if (any) {
        // Replaces the counts of any plan shown earlier, so that they are not read as belonging to
        // the failed import.
        m_counts->setText(QStringLiteral("Import impossible."));
        m_apply->setEnabled(false);
    }
}

} // namespace ostrik
