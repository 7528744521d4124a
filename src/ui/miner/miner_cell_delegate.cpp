#include "ui/miner/miner_cell_delegate.h"

#include "ui/miner/miner_table_model.h"
#include "ui/style/theme.h"

namespace ravikhub {

void MinerCellDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // A selected row is drawn in the highlighted text colour, whatever the cell.
    QPalette &palette = option->palette;
    const bool dark = Theme::isDark(palette);
    switch (index.column()) {
    case MinerTableModel::AddressColumn:
        palette.setColor(QPalette::Text, palette.color(QPalette::Link));
        break;
    case MinerTableModel::StatusColumn:
        switch (MinerTableModel::Health(index.data(MinerTableModel::HealthRole).toInt())) {
        case MinerTableModel::Health::Failed: palette.setColor(QPalette::Text, Theme::errorTextColor(dark)); break;
        case MinerTableModel::Health::NotAnswering: palette.setColor(QPalette::Text, Theme::warningTextColor(dark)); break;
        case MinerTableModel::Health::Answering:
        case MinerTableModel::Health::Running: break;
        }
        break;
    default: break;
    }
}

} // namespace ravikhub
