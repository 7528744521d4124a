#pragma once

#include <QWidget>

class QLabel;
class QStackedWidget;
class QTableView;

namespace ravikhub {

struct PageContext;
class MonitoredDeviceModel;

/// The read-only list of the miners under remote monitoring, with what the agent has
/// learned about each. Miners are added on the miner list.
class DeviceManagerPage : public QWidget {
    Q_OBJECT
public:
    explicit DeviceManagerPage(PageContext &context, QWidget *parent = nullptr);

    MonitoredDeviceModel *model() const { return m_model; }

private:
    void rebuild();

    MonitoredDeviceModel *m_model;
    QStackedWidget *m_stack;
    QLabel *m_empty;
    QTableView *m_table;
};

} // namespace ravikhub
