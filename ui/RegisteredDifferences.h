#pragma once

#include "RegisteredValues.h"

#include <QColor>
#include <QIdentityProxyModel>
#include <QList>
#include <QStyledItemDelegate>

#include <optional>

namespace ostrik {

// The light amber behind an actual value that differs from the register: amber and
// the selection's blue stay apart for every kind of colour vision, black text on it
// has a contrast of 14:1, and it is 1.5 times darker than the white grid and 2.5
// times lighter than the selected row.
inline const QColor DifferenceTint{0xFF, 0xCC, 0x66};
// The corner mark on such a cell: a shape as well as a colour (4.6:1 on the tint).
inline const QColor DifferenceMark{0x8A, 0x4B, 0x00};
inline const QColor DifferenceText{Qt::black};

// A converter model's cells with what the grids need to show a difference from the
// register: an actual value (DeviceNameAct, IPAddressAct, MODBUSParAct, PortAct)
// that differs from its registered partner by the registry's comparison rules gets
// the tint as its background, black text and the tooltip "Registered: <value>".
// Everything else passes through unchanged; the model writes nothing.
//
// The columns are found by the source's horizontal header texts, the file's column
// names, whenever the source's columns change. A change of a registered value
// announces its actual partner as changed too.
class RegisteredDifferenceModel : public QIdentityProxyModel
{
    Q_OBJECT

public:
    // The registered value's text on a cell that differs; nothing on others.
    static constexpr int RegisteredTextRole = Qt::UserRole + 1;

    explicit RegisteredDifferenceModel(QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* source) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    struct ShownPair
    {
        int registeredColumn;
        int actualColumn;
        ValueForm form;
    };

    void findPairs();
    const ShownPair* pairOfActual(int column) const;
    std::optional<QString> registeredTextIfDifferent(const QModelIndex& index) const;
    void announcePartners(const QModelIndex& topLeft, const QModelIndex& bottomRight);

    QList<ShownPair> m_pairs;
    QList<QMetaObject::Connection> m_sourceConnections;
};

// Paints a cell that differs from the register in its tint whether or not its row is
// selected (a selected one gets a frame in the selection's colour instead), with a
// small mark in its top right corner; shows tooltips as plain text. Other cells are
// painted as the grid always paints them.
class RegisteredDifferenceDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit RegisteredDifferenceDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

} // namespace ostrik
