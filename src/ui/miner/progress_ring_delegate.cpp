#include "ui/miner/progress_ring_delegate.h"

#include "ui/miner/miner_table_model.h"
#include "ui/widgets/progress_ring.h"

#include <QApplication>
#include <QPainter>

namespace ravikhub {

void ProgressRingDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    // The ring follows the check box in the reading direction: to its left in a right-to-left
    // layout, where the box sits at the cell's right edge.
    const bool rightToLeft = opt.direction == Qt::RightToLeft;
    const int side = qMin(ProgressRing::kSize, opt.rect.height() - 4);
    int left = rightToLeft ? opt.rect.right() - 6 - side : opt.rect.left() + 6;
    if (opt.features & QStyleOptionViewItem::HasCheckIndicator) {
        QStyleOptionViewItem check = opt;
        check.rect = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, widget);
        check.state = check.state & ~QStyle::State_HasFocus;
        check.state |= opt.checkState == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
        style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, widget);
        left = rightToLeft ? check.rect.left() - 8 - side : check.rect.right() + 8;
    }
    MinerStatus status;
    status.phase = UpdatePhase(index.data(MinerTableModel::StatusPhaseRole).toInt());
    status.progress = index.data(MinerTableModel::StatusProgressRole).toDouble();
    const QRectF ring(left, opt.rect.center().y() - side / 2.0, side, side);
    ProgressRing::paint(*painter, ring, status, opt.palette.color(QPalette::Text), m_angle);
}

QSize ProgressRingDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The height exceeds the 4 pixels that `paint` holds back, so at this size the ring is drawn
    // in full.
    return {ProgressRing::kSize + 48, ProgressRing::kSize + 8};
}

} // namespace ravikhub
