#pragma once

#include <QIdentityProxyModel>
#include <QList>
#include <QString>

class QTableView;

namespace ostrik {

// One shown column of a grid: the model column it shows (found by the model's
// horizontal header text, which is the file's column name), its title and width.
// An empty column name stands for the column appended by ExtraEmptyColumnProxy.
struct GridColumn
{
    QString column;
    QString title;
    int width;
};

inline constexpr int kDefaultColumnWidth = 64;

// The columns of the main window's grids.
const QList<GridColumn>& dbGrid3Columns(); // converters, page "Converters"
const QList<GridColumn>& dbGrid4Columns(); // converters, page "Analyzers"
const QList<GridColumn>& dbGrid2Columns(); // analyzers; ends with the empty "Status"

// Makes a table view behave as the tool's grids do. Call it after setModel().
// Shows only the listed columns, in the listed order, with their titles and widths
// (re-applied whenever the model's column count changes, e.g. when the view is
// opened after the window was built); a narrow row indicator marking the current
// row; whole-row single selection that stays visible without focus; columns the
// operator may resize and move (display only); titles that highlight but do not
// sort; no in-place editing; Tab leaves the grid.
// The view's model and selection model are left as they are; the view gets
// header widgets of its own (keeping the old headers' fonts).
void setUpGrid(QTableView* grid, const QList<GridColumn>& columns);

// The title a grid set up by setUpGrid() shows over a model column (the model's own
// header text for a column its table does not list, or for another grid).
QString gridColumnTitle(const QTableView* grid, int logicalColumn);

// The source's columns plus one more at the end that is read-only and always
// empty, with an empty header text. Rows are the source's rows, one to one.
class ExtraEmptyColumnProxy : public QIdentityProxyModel
{
    Q_OBJECT

public:
    explicit ExtraEmptyColumnProxy(QObject* parent = nullptr);

    int columnCount(const QModelIndex& parent = {}) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex sibling(int row, int column, const QModelIndex& index) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    bool isExtraColumn(int column) const;
};

} // namespace ostrik
