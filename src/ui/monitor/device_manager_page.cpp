#include "ui/monitor/device_manager_page.h"

#include "ui/l10n/fleet_action_texts.h"
#include "ui/monitor/device_details_pane.h"
#include "ui/monitor/monitored_device_model.h"
#include "ui/pages/page_context.h"
#include "ui/style/hub_style.h"

#include <QHeaderView>
#include <QLabel>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace ravikhub {

namespace {
// The "IP & MAC" cell: the address, and below it the MAC in smaller italic secondary text.
class AddressMacDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static QFont macFont(const QFont &cell)
    {
        QFont small = cell;
        small.setItalic(true);
        small.setPointSizeF(cell.pointSizeF() * 0.8);
        return small;
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text.clear();
        opt.widget->style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        const QRect area = opt.rect.adjusted(6, 4, -6, -4);
        // At the start edge of the reading direction, though an address reads left to right.
        const Qt::Alignment start = QStyle::visualAlignment(opt.direction, Qt::AlignLeft);
        // A chosen row is drawn in the highlighted text colour, the MAC too; elsewhere the MAC
        // is the look's secondary text, which reads on both row colours.
        const bool chosen = opt.state & QStyle::State_Selected;
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(chosen ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(area.adjusted(0, 0, 0, -area.height() / 2), start | Qt::AlignBottom,
                          index.data(MonitoredDeviceModel::IpRole).toString());
        painter->setFont(macFont(opt.font));
        painter->setPen(opt.palette.color(chosen ? QPalette::HighlightedText : QPalette::PlaceholderText));
        painter->drawText(area.adjusted(0, area.height() / 2, 0, 0), start | Qt::AlignTop,
                          index.data(MonitoredDeviceModel::MacRole).toString());
        painter->restore();
    }
};
} // namespace

DeviceManagerPage::DeviceManagerPage(PageContext &context, QWidget *parent)
    : QWidget(parent), m_l10n(context.l10n), m_model(new MonitoredDeviceModel(context.deviceMonitor, context.l10n, this))
{
    setObjectName(QStringLiteral("deviceManagerPage"));
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("Device Monitoring"), this);
    title->setObjectName(QStringLiteral("pageTitle"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSize(18);
    title->setFont(titleFont);
    layout->addWidget(title);

    auto *split = new QSplitter(Qt::Vertical, this);
    split->setObjectName(QStringLiteral("deviceSplit"));
    split->setChildrenCollapsible(false);
    layout->addWidget(split, 1);
    m_stack = new QStackedWidget(split);
    split->addWidget(m_stack);
    m_empty = new QLabel(QStringLiteral("No miners added yet"), m_stack);
    m_empty->setObjectName(QStringLiteral("emptyLabel"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(m_empty);

    m_table = new QTableView(m_stack);
    m_table->setObjectName(QStringLiteral("deviceTable"));
    // A chosen row that leaves takes the choice and the details with it. Connected before the
    // view's own handling, which would otherwise choose a neighbour first.
    connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex &, int first, int last) {
        const int current = m_table->currentIndex().row();
        if (current < first || current > last)
            return;
        m_table->selectionModel()->clear();
        m_details->showDevice({});
    });
    m_table->setModel(m_model);
    m_table->setItemDelegateForColumn(MonitoredDeviceModel::AddressColumn, new AddressMacDelegate(m_table));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One row at a time: the details below show the chosen miner.
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(70);
    m_table->horizontalHeader()->setFixedHeight(60);
    m_table->horizontalHeader()->setDefaultSectionSize(180);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setProperty(HubStyle::kRoundedFrameProperty, true);
    m_stack->addWidget(m_table);

    m_details = new DeviceDetailsPane(context.deviceMonitor, context.l10n, split);
    split->addWidget(m_details);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { showDetailsOf(current.row()); });

    connect(m_model, &MonitoredDeviceModel::rebuilt, this, &DeviceManagerPage::rebuild);
    // Rows in and out keep the choice (the selection model moves it with its row). The table
    // or the empty label once the agent's change is through: a reload takes rows out before
    // it adds others, and a table shown again would take the focus and choose its first row.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &DeviceManagerPage::showTableOrEmpty, Qt::QueuedConnection);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &DeviceManagerPage::showTableOrEmpty, Qt::QueuedConnection);
    rebuild();
    sizeAddressColumn();
}

void DeviceManagerPage::sizeAddressColumn()
{
    QFont cell;
    cell.setPointSize(MonitoredDeviceModel::kCellPointSize);
    const int waiting = QFontMetrics(AddressMacDelegate::macFont(cell)).horizontalAdvance(FleetActionTexts(m_l10n).text("waitingFirstAnswer"));
    m_table->setColumnWidth(MonitoredDeviceModel::AddressColumn, std::max(m_table->horizontalHeader()->defaultSectionSize(), waiting + 20));
}

void DeviceManagerPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        m_model->retranslate();
        m_details->retranslate();
        sizeAddressColumn();
    }
}

void DeviceManagerPage::chooseRow(int row)
{
    // Not QTableView::selectRow: right to left, it looks for the row's first column one pixel
    // past the viewport's edge, finds none and chooses nothing.
    m_table->selectionModel()->setCurrentIndex(m_model->index(row, 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void DeviceManagerPage::showDetailsOf(int row)
{
    // A table being rebuilt loses its current row for a moment: the details stay until the
    // rebuilt table says whether their miner is still listed.
    if (row < 0)
        return;
    m_details->showDevice(m_model->index(row, 0).data(MonitoredDeviceModel::IpRole).toString());
}

void DeviceManagerPage::showTableOrEmpty()
{
    const bool empty = m_model->rowCount() == 0;
    m_stack->setCurrentWidget(empty ? static_cast<QWidget *>(m_empty) : m_table);
    m_details->setVisible(!empty);
}

void DeviceManagerPage::rebuild()
{
    showTableOrEmpty();
    // A rebuilt table keeps the miner whose details are shown chosen, when it is still listed.
    const QString shown = m_details->device();
    int row = -1;
    for (int r = 0; r < m_model->rowCount() && !shown.isEmpty(); ++r)
        if (m_model->index(r, 0).data(MonitoredDeviceModel::IpRole).toString() == shown)
            row = r;
    if (row >= 0)
        chooseRow(row);
    else
        m_details->showDevice({});
}

} // namespace ravikhub
