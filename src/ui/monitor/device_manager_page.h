#pragma once

#include <QWidget>

class QLabel;
class QStackedWidget;
class QTableView;

namespace ravikhub {

struct PageContext;
class AppLocalizations;
class DeviceDetailsPane;
class MonitoredDeviceModel;

/// The read-only list of the miners under remote monitoring, with what the agent has
/// learned about each, and the details of the chosen one. Miners are added on the miner list.
class DeviceManagerPage : public QWidget {
    Q_OBJECT
public:
    explicit DeviceManagerPage(PageContext &context, QWidget *parent = nullptr);

    MonitoredDeviceModel *model() const { return m_model; }
    DeviceDetailsPane *details() const { return m_details; }
    QTableView *table() const { return m_table; }
    /// Makes `row` the chosen miner, whose details show below the table.
    void chooseRow(int row);

protected:
    void changeEvent(QEvent *event) override;

private:
    /// After a reset: the table or the empty label, and the shown miner chosen again.
    void rebuild();
    void showTableOrEmpty();
    void showDetailsOf(int row);
    /// The "IP & MAC" column as wide as its longest second line may be (the waiting text).
    void sizeAddressColumn();

    const AppLocalizations &m_l10n;
    MonitoredDeviceModel *m_model;
    QStackedWidget *m_stack;
    QLabel *m_empty;
    QTableView *m_table;
    DeviceDetailsPane *m_details;
};

} // namespace ravikhub
