#pragma once

#include <QTableView>

namespace ravikhub {

/// The miner table. A row is toggled through the view's selection, so the mouse, the Space
/// key and assistive tools (a cell's "Toggle" action, a row's selection) all take one path:
/// the view selects the row, the page toggles the miner and clears the view's selection
/// again. The address text is a link: a click on it opens the miner's page instead of
/// toggling the row; a click elsewhere in the address cell toggles it.
class MinerTableView : public QTableView {
    Q_OBJECT
public:
    explicit MinerTableView(QWidget *parent = nullptr);

    /// While false (a bulk update runs) nothing toggles a row.
    void setRowsToggleable(bool toggleable) { m_toggleable = toggleable; }
    bool rowsToggleable() const { return m_toggleable; }

    /// Where the link text of the address cell at `index` is drawn, in viewport coordinates;
    /// empty for any other cell.
    QRect linkRect(const QModelIndex &index) const;
    /// True when `position` (viewport coordinates) lies on the address link text.
    bool isOnLink(const QPoint &position) const;

    /// Ctrl+A: the page decides (it selects every shown row).
    void selectAll() override;

signals:
    void selectAllRequested();
    /// The address link of `index` was clicked (pressed and released on its text).
    void linkClicked(const QModelIndex &index);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index, const QEvent *event) const override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    bool m_toggleable = true;
    QPersistentModelIndex m_pressedLink;
};

} // namespace ravikhub
