#pragma once

#include "Failure.h"

#include <QObject>
#include <QPointer>
#include <functional>

class QModelIndex;
class QTableView;

namespace ostrik {

class ViewModel;

// How a grid reaches the current row of the view it shows.
struct GridCursor
{
    std::function<int()> currentRow;        // displayed row, -1 for none
    std::function<void(int)> setCurrentRow; // displayed row
};

// Keeps a grid's selected row and its view's current row together, both ways:
// moving in the grid moves the view, and the view's current row (after every
// currentRowChanged and every model reset) is the grid's selected row.
class GridCursorLink : public QObject
{
public:
    GridCursorLink(QTableView* grid, GridCursor cursor);
    void showViewRow();

private:
    void takeGridRow(const QModelIndex& current);
    int firstShownColumn() const;

    QPointer<QTableView> m_grid;
    GridCursor m_cursor;
    bool m_syncing = false;
};

// Links a grid to the displayed current row of the model it shows a view through; a
// failure to move the view's current row goes to report.
void linkGridToView(QTableView* grid, ViewModel& model, const FailureReporter& report);

} // namespace ostrik
