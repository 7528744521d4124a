#pragma once

#include <QStyledItemDelegate>

namespace ravikhub {

/// Draws the first column of the miner table: the row's selection box, then the progress
/// ring of the miner's installation status. `spinAngle` is shared by every spinning ring.
class ProgressRingDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void setSpinAngle(int angle) { m_angle = angle; }
    int spinAngle() const { return m_angle; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int m_angle = 0;
};

} // namespace ravikhub
