#pragma once

#include <QHeaderView>

namespace ravikhub {

/// A horizontal header with a check box in its first section, for "all rows".
class CheckHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit CheckHeaderView(QWidget *parent = nullptr);

    void setCheckState(Qt::CheckState state);
    Qt::CheckState checkState() const { return m_state; }
    /// Whether the box is offered at all.
    void setBoxVisible(bool visible);
    bool isBoxVisible() const { return m_visible; }
    /// Where the box is drawn, in the header's coordinates.
    QRect boxRect() const;

signals:
    /// The box was chosen; the owner decides what that does and sets the new state.
    void boxClicked();

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QRect boxRectIn(const QRect &section) const;

    Qt::CheckState m_state = Qt::Unchecked;
    bool m_visible = true;
};

} // namespace ravikhub
