#include "ui/miner/miner_table_view.h"

#include "ui/miner/miner_table_model.h"

#include <QAbstractItemDelegate>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionViewItem>

namespace ravikhub {

MinerTableView::MinerTableView(QWidget *parent) : QTableView(parent)
{
    setSelectionMode(QAbstractItemView::MultiSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setMouseTracking(true);
}

QRect MinerTableView::linkRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.column() != MinerTableModel::AddressColumn)
        return {};
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.index = index;
    // The text, font, icon and alignment of this cell, as the delegate draws them.
    option.text = index.data(Qt::DisplayRole).toString();
    option.features |= QStyleOptionViewItem::HasDisplay;
    if (const QVariant font = index.data(Qt::FontRole); font.isValid()) {
        option.font = qvariant_cast<QFont>(font).resolve(option.font);
        option.fontMetrics = QFontMetrics(option.font);
    }
    if (const QVariant mark = index.data(Qt::DecorationRole); mark.canConvert<QIcon>()) {
        // As the delegate sizes it: the icon's own size within the view's icon size.
        option.features |= QStyleOptionViewItem::HasDecoration;
        option.icon = qvariant_cast<QIcon>(mark);
        option.decorationSize = option.icon.actualSize(option.decorationSize);
    }
    const QRect textArea = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    const QRect inner = textArea.adjusted(margin, 0, -margin, 0);
    const QSize text(qMin(option.fontMetrics.horizontalAdvance(option.text), inner.width()), option.fontMetrics.height());
    return QStyle::alignedRect(layoutDirection(), option.displayAlignment, text, inner);
}

bool MinerTableView::isOnLink(const QPoint &position) const
{
    return linkRect(indexAt(position)).contains(position);
}

void MinerTableView::selectAll()
{
    emit selectAllRequested();
}

QItemSelectionModel::SelectionFlags MinerTableView::selectionCommand(const QModelIndex &index, const QEvent *event) const
{
    // Without an event (the current row set by code, or moved by the view itself) nothing
    // toggles: the view's own rule would toggle the row there.
    if (!m_toggleable || !index.isValid() || !event)
        return QItemSelectionModel::NoUpdate;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<const QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || isOnLink(mouse->position().toPoint()))
            return QItemSelectionModel::NoUpdate;
        return QItemSelectionModel::Toggle | QItemSelectionModel::Rows;
    }
    case QEvent::KeyPress: {
        const auto key = static_cast<const QKeyEvent *>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Select)
            return QItemSelectionModel::Toggle | QItemSelectionModel::Rows;
        return QItemSelectionModel::NoUpdate;
    }
    default:
        // Moves, releases and focus changes select nothing: a drag does not sweep rows.
        return QItemSelectionModel::NoUpdate;
    }
}

void MinerTableView::mousePressEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    m_pressedLink = event->button() == Qt::LeftButton && isOnLink(at) ? QPersistentModelIndex(indexAt(at)) : QPersistentModelIndex();
    QTableView::mousePressEvent(event);
}

void MinerTableView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    const QPersistentModelIndex pressed = std::exchange(m_pressedLink, QPersistentModelIndex());
    QTableView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && pressed.isValid() && pressed == indexAt(at) && isOnLink(at))
        emit linkClicked(pressed);
}

void MinerTableView::mouseMoveEvent(QMouseEvent *event)
{
    // The pointing hand over the link text only.
    if (event->buttons() == Qt::NoButton)
        viewport()->setCursor(isOnLink(event->position().toPoint()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QTableView::mouseMoveEvent(event);
}

} // namespace ravikhub
