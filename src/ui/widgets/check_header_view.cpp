#include "ui/widgets/check_header_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

namespace ravikhub {

CheckHeaderView::CheckHeaderView(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
}

void CheckHeaderView::setCheckState(Qt::CheckState state)
{
    if (m_state == state)
        return;
    m_state = state;
    viewport()->update();
}

void CheckHeaderView::setBoxVisible(bool visible)
{
    if (m_visible == visible)
        return;
    m_visible = visible;
    viewport()->update();
}

QRect CheckHeaderView::boxRectIn(const QRect &section) const
{
    QStyleOptionButton option;
    const QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    QRect box(QPoint(0, 0), indicator.size());
    // At the start of the section in the reading direction, like the rows' boxes.
    const int x = isRightToLeft() ? section.right() - 6 - box.width() / 2 : section.left() + 6 + box.width() / 2;
    box.moveCenter(QPoint(x, section.center().y()));
    return box;
}

QRect CheckHeaderView::boxRect() const
{
    const int logical = logicalIndex(0) >= 0 ? 0 : -1;
    if (logical < 0 || count() == 0)
        return {};
    return boxRectIn(QRect(sectionViewportPosition(0), 0, sectionSize(0), height()));
}

void CheckHeaderView::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    if (logicalIndex != 0 || !m_visible) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    // The section's title moves past the box.
    const int boxSpace = boxRectIn(rect).width() + 8;
    painter->save();
    QHeaderView::paintSection(painter, isRightToLeft() ? rect.adjusted(0, 0, -boxSpace, 0) : rect.adjusted(boxSpace, 0, 0, 0),
                              logicalIndex);
    painter->restore();
    QStyleOptionButton option;
    // The header's palette, so that the box is drawn in the look in force.
    option.initFrom(this);
    option.rect = boxRectIn(rect);
    option.state = QStyle::State_Enabled;
    option.state |= m_state == Qt::Checked ? QStyle::State_On
                    : m_state == Qt::PartiallyChecked ? QStyle::State_NoChange
                                                      : QStyle::State_Off;
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, painter, this);
}

void CheckHeaderView::mousePressEvent(QMouseEvent *event)
{
    if (m_visible && logicalIndexAt(event->position().toPoint()) == 0 &&
        boxRect().adjusted(-4, -4, 4, 4).contains(event->position().toPoint())) {
        emit boxClicked();
        event->accept();
        return;
    }
    QHeaderView::mousePressEvent(event);
}

} // namespace ravikhub
