#pragma once

#include "LaneProgressDialog.h"

#include <QIdentityProxyModel>

class QLabel;

namespace ostrik {

class AnalyzerSearch;
class AnalyzerView;
class ToolState;

// The analyzer grid's cells with what the search found: the "Status" column (the
// source's last, an extra empty one) shows "Answered" or "No answer" for the analyzers
// whose number was asked; a registered analyzer that did not answer has its MODBUS#
// and Status cells tinted as a difference from the register is, with a tooltip that
// says so. Nothing is written.
class AnalyzerStatusModel : public QIdentityProxyModel
{
    Q_OBJECT

public:
    AnalyzerStatusModel(const AnalyzerSearch& search, QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* source) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void findColumns();
    void announceAll();

    const AnalyzerSearch& m_search;
    int m_converterIdColumn = -1;
    int m_numberColumn = -1;
};

// The converter grids' cells with what the search found: an "Analyzer #" (MODBUSDisc)
// cell of a converter where numbers answered that no analyzer row of that converter
// registers is tinted as a difference, with the tooltip "Not registered: 7, 9".
class AnalyzerNumbersModel : public QIdentityProxyModel
{
    Q_OBJECT

public:
    AnalyzerNumbersModel(const AnalyzerSearch& search, const AnalyzerView& analyzers, QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* source) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void findColumns();
    void announceAll();
    QList<int> unregisteredAt(const QModelIndex& index) const;

    const AnalyzerSearch& m_search;
    const AnalyzerView& m_analyzers;
    int m_idColumn = -1;
    int m_numbersColumn = -1;
};

// The search's progress where the operator sees it without the window changing:
// converters done of all, analyzers found, the time left, and Stop.
class FindAnalyzersDialog : public LaneProgressDialog
{
    Q_OBJECT

public:
    FindAnalyzersDialog(ToolState& toolState, QWidget* parent = nullptr);

    void showForSearch();

private:
    LaneProgress progress() const override;
    void requestStop() override;
    void updateOwnTexts() override;

    ToolState& m_toolState;
    QLabel* m_found;
};

} // namespace ostrik
