#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QVariant>

#include <optional>

namespace ostrik {

class RegistryView;

// A registry view as the grids show it. It announces each change of the view's rows
// as exactly that change (an insert, a removal, a move, a new order, new values), so
// that a grid does the least work. While the view is frozen it keeps showing the rows
// as they were at freeze() and catches up once, with a reset, at unfreeze().
//
// The grids' current row is the displayed one: the view's current row, or while the
// view is frozen the row picked in the picture the grid shows.
class ViewModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit ViewModel(RegistryView& view, QObject* parent = nullptr);
    ~ViewModel() override;

    RegistryView& view() const { return m_view; }

    int displayedCurrentRow() const; // -1 for none
    // The key (ID) of the row the grid highlights, live or in the frozen picture; an
    // invalid QVariant when none is highlighted. Commands that act on "the current
    // row" take it from here, never from a row the operator cannot see.
    QVariant displayedCurrentKey() const;
    // While the view is frozen, the view's row with the same key becomes current too;
    // the view announces it when it is unfrozen. Throws while the view is closed.
    void setDisplayedCurrentRow(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    // The displayed current row moved; not while the view is frozen, once at unfreeze().
    void currentRowChanged();

private:
    // The rows shown while the view is frozen.
    struct Snapshot
    {
        QList<QList<QVariant>> rows;
        int currentRow = -1;
    };

    bool showsLiveRows() const { return !m_snapshot.has_value(); }
    void takeSnapshot();
    void beginReorder();
    void endReorder(const QList<int>& newPositions);

    RegistryView& m_view;
    std::optional<Snapshot> m_snapshot;
    QModelIndexList m_reordering; // persistent indexes while the rows are re-sorted
};

} // namespace ostrik
