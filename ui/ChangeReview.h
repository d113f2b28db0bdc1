#pragma once

#include "RegistryChanges.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QHash>
#include <QList>

class QCheckBox;
class QLabel;
class QPushButton;
class QListWidget;
class QTableView;

namespace ostrik {

struct ImportError;

// The changes of a plan as the review lists them: one line a field that changes (a row
// added or removed with no values to show is one line). Worked out apart from the
// model, so that a large plan's lines can be made away from the event loop; a line's
// field is looked up only when it is shown, so that the lines stay one small record each.
struct ChangeLines
{
    struct Line
    {
        int row;
        int field; // of the row's shownFields(); -1: the row as a whole
    };
    ChangePlan plan;
    QList<Line> lines;
    QHash<QString, QString> addedConverterNames; // by MAC, for converters the plan adds
};
ChangeLines changeLinesOf(const ChangePlan& plan);

// The changes of a plan as lines: one a field that changes (a row added or removed
// with no values to show is one line), each with the row's converter MAC and name.
// Texts are shown as they are, never interpreted.
class ChangeListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Action, Mac, ConverterName, ModbusNo, Field, Before, After, ColumnCount };

    explicit ChangeListModel(QObject* parent = nullptr);

    // converterNames: the registered name of each converter by its ID.
    void setLines(ChangeLines lines, const QHash<qint64, QString>& converterNames);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString converterNameOf(const RowChange& row) const;
    const QList<FieldChange>& fieldsOf(int row) const;

    ChangeLines m_lines;
    QHash<qint64, QString> m_converterNames;
    // The fields of the row last shown: a view asks for a line's columns one by one.
    mutable int m_fieldsRow = -1;
    mutable QList<FieldChange> m_fields;
};

// The review before a plan is written: the counts, every change, and OK/Cancel. OK is
// offered only when the plan changes something and has no errors; with errors, they
// are listed (file, line, column) instead and nothing can be applied.
class ChangeReviewDialog : public QDialog
{
    Q_OBJECT

public:
    ChangeReviewDialog(const QString& title, const QString& applyText, QWidget* parent = nullptr);

    // An option that asks for another plan when toggled (optionToggled).
    void addOption(const QString& objectName, const QString& text);
    bool optionChecked() const;

    void showPlan(const ChangePlan& plan, const QList<RegistryTable>& tables,
                  const QHash<qint64, QString>& converterNames);
    void showLines(ChangeLines lines, const QList<RegistryTable>& tables, const QHash<qint64, QString>& converterNames);
    void showErrors(const QList<ImportError>& errors);

signals:
    void optionToggled(bool checked);

private:
    QLabel* m_counts;
    QTableView* m_changes;
    ChangeListModel* m_model;
    QLabel* m_errorsTitle;
    QListWidget* m_errors;
    QPushButton* m_apply;
    QCheckBox* m_option = nullptr;
};

// "2 to add, 1 to change, 5 unchanged" for the tables given, one line each.
QString changeCountsText(const ChangePlan& plan, const QList<RegistryTable>& tables);

} // namespace ostrik
