#pragma once

#include "core/monitor/agent_metrics.h"
#include "core/monitor/device_record.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <memory>

namespace ravikhub {

struct CloudEndpoints;
class ConnectionBudget;
class HttpClients;
class PreferencesStore;
class RavikUpdateCache;
class RemoteFirmwareUpdate;
struct Timings;

/// What the agent uses of the application's services; the core owns them all.
struct AgentServices {
    PreferencesStore &preferences;
    HttpClients &http;
    const CloudEndpoints &endpoints;
    const Timings &timings;
    /// The firmware images of the server's update commands.
    RavikUpdateCache &updateCache;
};

/// The remote-monitoring agent: one per application.
///
/// Construction returns at once; in the background the agent reads its five settings, then
/// registers the miners stored under `monitored_miners` (started at a paced rate, within the
/// open-file limit: `ConnectionBudget`). The agent-wide heartbeat starts
/// at construction. Every monitored miner gets a `DeviceRecord`, which holds its own
/// connection to the monitoring server with its reconnect cycle, and its own periodic
/// logins, info, summary and log requests. The agent keeps the set of records, the
/// heartbeat, the firmware updates' shared bound and the `isReconnecting` flag.
///
/// `changed` is emitted once after each change of the set of records or of `isReconnecting`,
/// after the signal that says how the set changed (`devicesAdded`, `deviceRemoved`,
/// `devicesReplaced`); a record says itself what changed of it (`DeviceRecord::changed`).
/// All diagnostics are single lines written through `agentPrint`.
class DeviceMonitor : public QObject {
    Q_OBJECT
public:
    static inline const QString monitoredMinersKey = QStringLiteral("monitored_miners");

    explicit DeviceMonitor(const AgentServices &services, QObject *parent = nullptr);
    ~DeviceMonitor() override;

    /// Registers the miner at `ip` (a host, or host:port) unless it is monitored already.
    void addDevice(const QString &ip);
    /// Stores `addresses` under `monitored_miners`, then stops every record and registers the
    /// addresses afresh, in order.
    QCoro::Task<void> replaceMonitoredSet(QStringList addresses);
    /// Adds to the stored list (read again under its lock: another process may have changed
    /// it) each of `addresses` whose miner it does not name, stores it, and registers the
    /// newly listed miners; every monitored miner keeps its record. Notifies once, when the
    /// set grew.
    QCoro::Task<void> extendMonitoredSet(QStringList addresses);
    /// Reads the stored list again (another process may have changed it) and applies it: miners
    /// no longer listed are stopped, newly listed ones registered; the others keep their records
    /// untouched. A stored text that is not a list changes nothing. Notifies once, when the set
    /// changed. A call before `started` takes effect once the start has loaded the list.
    void reload();
    /// Ends the agent: heartbeat cancelled, every record stopped, nothing sent afterwards.
    void dispose();

    const QList<DeviceRecord *> &devices() const { return m_devices; }
    bool isReconnecting() const { return m_isReconnecting; }
    /// True once the settings have been read and the stored list loaded (or found unusable).
    bool isStarted() const { return m_started; }

    const AgentSettings &settings() const { return m_settings; }
    const AgentServices &services() const { return m_services; }
    const AgentMetrics &metrics() const { return m_metrics; }
    /// The metrics text (Prometheus exposition format) of the agent as it is now.
    QByteArray renderMetrics() const;
    RemoteFirmwareUpdate &firmwareUpdate() { return *m_firmwareUpdate; }

    void setReconnecting(bool reconnecting);

signals:
    void changed();
    /// `count` records were appended to `devices()`, from `first` on.
    void devicesAdded(qsizetype first, qsizetype count);
    /// The record at `index` of `devices()` has left it (stopped, deleted later).
    void deviceRemoved(qsizetype index);
    /// Every record was replaced: `devices()` is to be read afresh.
    void devicesReplaced();
    void started();

private:
    QCoro::Task<void> start();
    void loadSettings();
    void applyStoredList();
    /// Registration without notification.
    bool registerDevice(const QString &ip);
    /// Registers each address and announces the records added; how many were.
    int registerDevices(const QStringList &addresses);
    /// The usable entries of a stored list; the others are named and skipped.
    static QStringList usableEntries(const QStringList &entries);
    void sendHeartbeats();

    AgentServices m_services;
    AgentSettings m_settings;
    AgentMetrics m_metrics;
    QList<DeviceRecord *> m_devices;
    QSet<QString> m_minerKeys; ///< `monitoredMinerKey` of each record's address

    bool m_isReconnecting = false;
    bool m_disposed = false;
    bool m_started = false;
    bool m_reloadPending = false;

    TimerQueue m_timers;
    TimerQueue::Handle m_heartbeat = 0;
    // A reload finding the list locked tries again from here, never waiting on the loop.
    static constexpr std::chrono::milliseconds kReloadRetry{100};
    TimerQueue::Handle m_reloadRetry = 0;
    QDeadlineTimer m_reloadGiveUp{QDeadlineTimer::Forever};
    std::unique_ptr<RemoteFirmwareUpdate> m_firmwareUpdate;
    // Shares the open-file limit and paces the records' start; after m_timers, so it goes first.
    std::unique_ptr<ConnectionBudget> m_connections;
};

} // namespace ravikhub
