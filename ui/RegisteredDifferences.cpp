/*
 * Marks converter cells whose actual value differs from the registered one, in two halves that
 * meet in RegisteredTextRole. The model looks up the column pairs by header text, compares the two
 * display values of a row whenever a view asks for a colour, a tooltip or that role, and stores no
 * results. The delegate asks for the role: a valid answer makes it paint the tint, frame and
 * corner mark itself, otherwise the standard painting runs. Since nothing is cached, a view must
 * be told to ask again when the registered side changes, which announcePartners() does.
 */
#include "RegisteredDifferences.h"

#include "Columns.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace ostrik {

namespace {

constexpr int kFrameWidth = 2;
constexpr int kMarkSize = 6;

QString registeredTooltip(const QString& registeredText)
{
    return QStringLiteral("Registered: %1").arg(registeredText);
}

QStringList columnNamesOf(const QAbstractItemModel& model)
{
    QStringList names;
    for (int column = 0; column < model.columnCount(); ++column)
        names.append(model.headerData(column, Qt::Horizontal).toString());
    return names;
}

} // namespace

RegisteredDifferenceModel::RegisteredDifferenceModel(QObject* parent)
    : QIdentityProxyModel(parent)
{
}

void RegisteredDifferenceModel::setSourceModel(QAbstractItemModel* source)
{
    // The connections to the former source are this class's own, so they are dropped here;
    // otherwise a model no longer shown would go on triggering findPairs() and announcePartners().
    for (const QMetaObject::Connection& connection : std::as_const(m_sourceConnections))
        disconnect(connection);
    m_sourceConnections.clear();
    // Connected before the base class forwards the source's signals, so that the
    // columns are known again before a view hears of the new ones.
    if (source) {
        const auto find = [this] { findPairs(); };
        m_sourceConnections = {
            connect(source, &QAbstractItemModel::modelReset, this, find),
            connect(source, &QAbstractItemModel::columnsInserted, this, find),
            connect(source, &QAbstractItemModel::columnsRemoved, this, find),
            connect(source, &QAbstractItemModel::columnsMoved, this, find),
            connect(source, &QAbstractItemModel::headerDataChanged, this, find),
            connect(source, &QAbstractItemModel::dataChanged, this, &RegisteredDifferenceModel::announcePartners),
        };
    }
    QIdentityProxyModel::setSourceModel(source);
    // Needed once by hand, since setting a source does not make that source emit any of the
    // signals above. It must follow the base call, because findPairs() reads sourceModel(). With a
    // null source it just leaves the list empty.
    findPairs();
}

void RegisteredDifferenceModel::findPairs()
{
    m_pairs.clear();
    if (!sourceModel())
        return;
    const QStringList names = columnNamesOf(*sourceModel());
    for (const RegisteredPair& pair : RegisteredPairs) {
        const int registered = columnIndexIn(names, pair.registeredColumn);
        const int actual = columnIndexIn(names, pair.actualColumn);
        // A pair counts when both of its columns are present; with one missing there is nothing to
        // compare, and the other column is shown as usual.
        if (registered >= 0 && actual >= 0)
            m_pairs.append({registered, actual, pair.form});
    }
}

const RegisteredDifferenceModel::ShownPair* RegisteredDifferenceModel::pairOfActual(int column) const
{
    for (const ShownPair& pair : m_pairs) {
        if (pair.actualColumn == column)
            return &pair;
    }
    return nullptr;
}

// Gives the registered text when the cell is in an actual column and the comparison says
// Different. An empty optional covers the rest: a column that is in no pair as the actual side,
// and any other outcome of the comparison.
std::optional<QString> RegisteredDifferenceModel::registeredTextIfDifferent(const QModelIndex& index) const
{
    const ShownPair* pair = pairOfActual(index.column());
    if (!pair)
        return std::nullopt;
    const QVariant actual = QIdentityProxyModel::data(index, Qt::DisplayRole);
    const QVariant registered
        = QIdentityProxyModel::data(index.siblingAtColumn(pair->registeredColumn), Qt::DisplayRole);
    if (compareRegistered(registered, actual, pair->form) != ValueComparison::Different)
        return std::nullopt;
    return shownText(registered);
}

QVariant RegisteredDifferenceModel::data(const QModelIndex& index, int role) const
{
    // Views ask for data very often, so roles that a difference cannot change leave here before
    // any comparison is made.
    switch (role) {
    case Qt::BackgroundRole:
    case Qt::ForegroundRole:
    case Qt::ToolTipRole:
    case RegisteredTextRole:
        break;
    default:
        return QIdentityProxyModel::data(index, role);
    }
    const std::optional<QString> registered = index.isValid() ? registeredTextIfDifferent(index) : std::nullopt;
    if (!registered)
        return QIdentityProxyModel::data(index, role);
    switch (role) {
    case Qt::BackgroundRole:
        return DifferenceTint;
    case Qt::ForegroundRole:
        return DifferenceText;
    case Qt::ToolTipRole:
        return registeredTooltip(*registered);
    // RegisteredTextRole is the one role left at this point, as the first switch has let just four
    // through.
    default:
        return *registered;
    }
}

// Emits an extra dataChanged for the actual column when a change covers its registered partner
// alone. With the registered value in column 2 and the actual one in column 5, a change of column
// 2 announces column 5 for the same rows; a change of columns 2 to 5 adds nothing, because the
// base class forwards that range itself. The source's row and column numbers can be used directly,
// since an identity proxy keeps them.
void RegisteredDifferenceModel::announcePartners(const QModelIndex& topLeft, const QModelIndex& bottomRight)
{
    if (!topLeft.isValid() || !bottomRight.isValid())
        return;
    const int first = topLeft.column();
    const int last = bottomRight.column();
    for (const ShownPair& pair : std::as_const(m_pairs)) {
        const bool registeredChanged = pair.registeredColumn >= first && pair.registeredColumn <= last;
        const bool actualAnnounced = pair.actualColumn >= first && pair.actualColumn <= last;
        if (registeredChanged && !actualAnnounced) {
            emit dataChanged(index(topLeft.row(), pair.actualColumn), index(bottomRight.row(), pair.actualColumn),
                             {Qt::BackgroundRole, Qt::ForegroundRole, Qt::ToolTipRole, RegisteredTextRole});
        }
    }
}

RegisteredDifferenceDelegate::RegisteredDifferenceDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

void RegisteredDifferenceDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const
{
    // The model gives a valid value for this role on differing cells, so the role doubles as the
    // test for them.
    if (!index.data(RegisteredDifferenceModel::RegisteredTextRole).isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const bool selected = cell.state.testFlag(QStyle::State_Selected);
    // The style paints a selected cell in the selection's colour only; the tint must stay.
    cell.state.setFlag(QStyle::State_Selected, false);
    const QWidget* widget = option.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);

    painter->save();
    const QRect area = option.rect;
    if (selected) {
        const QColor frame = option.palette.color(QPalette::Active, QPalette::Highlight);
        // Four filled strips lie wholly inside the cell. QRect's bottom() and right() name the
        // last pixel, hence the + 1: in a cell 20 high starting at 0, bottom() is 19 and the lower
        // strip starts at 18, covering rows 18 and 19.
        painter->fillRect(area.left(), area.top(), area.width(), kFrameWidth, frame);
        painter->fillRect(area.left(), area.bottom() - kFrameWidth + 1, area.width(), kFrameWidth, frame);
        painter->fillRect(area.left(), area.top(), kFrameWidth, area.height(), frame);
        painter->fillRect(area.right() - kFrameWidth + 1, area.top(), kFrameWidth, area.height(), frame);
    }
    const int inset = selected ? kFrameWidth : 0;
    // The mark moves inwards by the frame's width so that the two do not overlap. In a cell 100
    // wide at the origin the corner is at (100, 0), or at (98, 2) when selected, and the triangle
    // reaches 6 to the left and 6 down from there.
    const QPointF corner(area.right() + 1 - inset, area.top() + inset);
    QPainterPath mark;
    mark.moveTo(corner);
    mark.lineTo(corner.x() - kMarkSize, corner.y());
    mark.lineTo(corner.x(), corner.y() + kMarkSize);
    mark.closeSubpath();
    painter->fillPath(mark, DifferenceMark);
    painter->restore();
}

// A value may hold anything, markup too: the tooltip shows it as written.
bool RegisteredDifferenceDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                             const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event && view && event->type() == QEvent::ToolTip) {
        const QString text = index.data(Qt::ToolTipRole).toString();
        // An empty text also takes away a tooltip still standing from a neighbouring cell.
        if (text.isEmpty()) {
            QToolTip::hideText();
        } else {
            // The wrapping paragraph makes Qt treat the text as rich text, so the value must be
            // escaped first; white-space:pre keeps its spaces and line breaks. The cell's
            // rectangle makes the tooltip go once the mouse leaves the cell.
            QToolTip::showText(event->globalPos(),
                               QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped()), view,
                               view->visualRect(index));
        }
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace ostrik
