#pragma once

#include <QHeaderView>

class QCheckBox;

namespace ravikhub {

/// A horizontal header with a check box in its first section, for "all rows".
///
/// The box is a real check box laid over the section: it takes focus, follows the palette
/// and is offered to assistive tools with its name and state. Choosing it (by mouse, key or
/// an assistive tool's toggle) only announces `boxClicked`; the owner decides what that
/// does and sets the new state.
class CheckHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit CheckHeaderView(QWidget *parent = nullptr);

    void setCheckState(Qt::CheckState state);
    Qt::CheckState checkState() const { return m_state; }
    /// Whether the box is offered at all.
    void setBoxVisible(bool visible);
    bool isBoxVisible() const { return m_visible; }
    /// Where the box is, in the header's coordinates.
    QRect boxRect() const;
    /// The box itself, for its accessible name.
    QCheckBox *box() const { return m_box; }
    /// Lays the box in `host` (an ancestor of the header) instead of the header's viewport:
    /// assistive tools see an item view's children as cells only, so a box inside the header
    /// would be hidden from them.
    void setBoxHost(QWidget *host);

signals:
    /// The box was chosen; the owner decides what that does and sets the new state.
    void boxClicked();

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QRect boxRectIn(const QRect &section) const;
    void placeBox();
    void showState();

    QCheckBox *m_box = nullptr;
    Qt::CheckState m_state = Qt::Unchecked;
    bool m_visible = true;
    bool m_showing = false; ///< set while the box is given its state, which is nobody's choice
};

} // namespace ravikhub
