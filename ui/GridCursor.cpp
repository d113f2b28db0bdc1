/*
 * Keeps the current row of a table view and the displayed row of a view model in step. A move in
 * the grid goes through takeGridRow() to the cursor's setter; changes and resets of the model go
 * through showViewRow() to the selection model. Both set m_syncing while they run, so a change
 * made by one does not come back through the other.
 */
#include "GridCursor.h"

#include "ViewModel.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>

namespace ostrik {

GridCursorLink::GridCursorLink(QTableView* grid, GridCursor cursor)
    : QObject(grid)
    , m_grid(grid)
    , m_cursor(std::move(cursor))
{
    // The grid must have its model by now: these connections stay with the present model and
    // selection model, even after a later setModel().
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { takeGridRow(current); });
    connect(grid->model(), &QAbstractItemModel::modelReset, this, [this] { showViewRow(); });
}

void GridCursorLink::showViewRow()
{
    if (m_syncing || !m_grid)
        return;
    m_syncing = true;
    const int row = m_cursor.currentRow();
    QAbstractItemModel* model = m_grid->model();
    if (row >= 0 && row < model->rowCount()) {
        const QModelIndex index = model->index(row, firstShownColumn());
        m_grid->selectionModel()->setCurrentIndex(index,
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_grid->scrollTo(index);
    } else {
        // Drops the current index as well as the selection.
        m_grid->selectionModel()->clear();
    }
    m_syncing = false;
}

void GridCursorLink::takeGridRow(const QModelIndex& current)
{
    if (m_syncing || !current.isValid())
        return;
    m_syncing = true;
    m_cursor.setCurrentRow(current.row());
    m_syncing = false;
}

void linkGridToView(QTableView* grid, ViewModel& model, const FailureReporter& report)
{
    // Copies report but refers to model, which must outlive the link.
    const auto moveView = [&model, report](int row) { runHandler([&] { model.setDisplayedCurrentRow(row); }, report); };
    auto* link = new GridCursorLink(grid, GridCursor{[&model] { return model.displayedCurrentRow(); }, moveView});
    QObject::connect(&model, &ViewModel::currentRowChanged, link, [link] { link->showViewRow(); });
    // The signals bring later changes only.
    link->showViewRow();
}

int GridCursorLink::firstShownColumn() const
{
    const QHeaderView* header = m_grid->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical))
            return logical;
    }
    return 0;
}

} // namespace ostrik
