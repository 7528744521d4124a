#pragma once

#include <QStyledItemDelegate>

namespace ravikhub {

/// Draws the text cells of the miner table in the colours of the look in force: the address
/// as a link (the palette's link colour), the status words of a failure in the look's error
/// colour and of a miner that does not answer in its warning colour, every other text in the
/// palette's text colour; a selected row in the highlighted text colour.
class MinerCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

} // namespace ravikhub
