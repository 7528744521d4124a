#pragma once

#include "core/json/json_text.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QStackedWidget;
class QTreeView;

namespace ravikhub {

class AppLocalizations;
class DeviceMonitor;
class DeviceRecord;
class JsonTreeModel;

/// What the agent last saw of one monitored miner: its server connection (with the
/// countdown to the next attempt while it reconnects), when the server last answered a
/// heartbeat and the miner its info and summary reads, and those two answers as a tree.
/// It follows the record's changes while shown.
class DeviceDetailsPane : public QWidget {
    Q_OBJECT
public:
    DeviceDetailsPane(DeviceMonitor &monitor, const AppLocalizations &l10n, QWidget *parent = nullptr);

    /// The miner at `ip` (as listed by the agent); an empty address shows the hint.
    void showDevice(const QString &ip);
    const QString &device() const { return m_ip; }
    JsonTreeModel *answers() const { return m_answers; }
    void retranslate();

private:
    DeviceRecord *record() const;
    /// Follows the changes of the record shown, and of no other.
    void watch(DeviceRecord *shownRecord);
    void refresh();
    void refreshFacts(const DeviceRecord &record);
    QString timeText(const QDateTime &at) const;

    DeviceMonitor &m_monitor;
    const AppLocalizations &m_l10n;
    QString m_ip;
    QStackedWidget *m_stack;
    QLabel *m_hint;
    QLabel *m_titles[4];
    QLabel *m_values[4];
    QTreeView *m_tree;
    JsonTreeModel *m_answers;
    QTimer m_tick;
    QPointer<DeviceRecord> m_watched;
    Json m_shownInfo;
    Json m_shownSummary;
};

} // namespace ravikhub
