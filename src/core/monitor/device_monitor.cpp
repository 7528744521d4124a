#include "core/monitor/device_monitor.h"

#include "core/app_version.h"
#include "core/async/background.h"
#include "core/async/failure.h"
#include "core/log/visible_text.h"
#include "core/monitor/connection_budget.h"
#include "core/monitor/monitored_list.h"
#include "core/monitor/remote_firmware_update.h"
#include "core/net/http_clients.h"
#include "core/settings/preferences_store.h"
#include "core/settings/settings.h"
#include "core/timings.h"

#include <QScopeGuard>
#include <QTimer>

namespace ravikhub {

DeviceMonitor::DeviceMonitor(const AgentServices &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_firmwareUpdate(std::make_unique<RemoteFirmwareUpdate>(services.http, services.endpoints, services.updateCache, services.timings))
    , m_connections(std::make_unique<ConnectionBudget>(m_timers, services.http.lean(), services.timings))
{
    // The settings and the stored list are read after the constructor has returned.
    QTimer::singleShot(0, this, [this] { startBackground(start()); });
    m_heartbeat = m_timers.every(m_services.timings.heartbeat, [this] { sendHeartbeats(); });
}

DeviceMonitor::~DeviceMonitor()
{
    // Records first: their channels and timers go before the collaborators they call. That
    // includes those no longer monitored whose deferred deletion has not run yet.
    m_devices.clear();
    const QList<DeviceRecord *> records = findChildren<DeviceRecord *>(Qt::FindDirectChildrenOnly);
    for (DeviceRecord *record : records) {
        record->stop();
        delete record;
    }
}

QCoro::Task<void> DeviceMonitor::start()
{
    QPointer<DeviceMonitor> self(this);
    const auto startedSignal = qScopeGuard([self] {
        if (self) {
            self->m_started = true;
            emit self->started();
        }
    });
    loadSettings();
    if (!self || m_disposed)
        co_return;
    if (const std::optional<QString> stored = m_services.preferences.getString(monitoredMinersKey)) {
        QString error;
        const std::optional<QStringList> entries = parseMonitoredList(stored->toUtf8(), &error);
        if (!entries)
            throw Failure::bare(error);
        registerDevices(usableEntries(*entries));
        emit changed();
    }
    if (self && std::exchange(m_reloadPending, false))
        applyStoredList();
}

void DeviceMonitor::loadSettings()
{
    const Settings settings(m_services.preferences);
    m_settings.minerPassword = settings.minerPassword();
    m_settings.apiKey = settings.apiKey();
    m_settings.monitoringServer = settings.monitoringServer();
    m_settings.maxParallelUpdates = settings.maxParallelUpdates();
    QString fieldsProblem;
    m_settings.minerFields = settings.minerFields(&fieldsProblem);
    if (!fieldsProblem.isEmpty())
        agentPrint(QStringLiteral("Ignored the stored miner fields (") + fieldsProblem + QStringLiteral("): none are exported"));
    m_firmwareUpdate->setMaxParallelUpdates(m_settings.maxParallelUpdates);
    agentPrint(QStringLiteral("Loaded monitoring server: ") + m_settings.monitoringServer);
    agentPrint(QStringLiteral("Loaded max parallel updates: %1").arg(m_firmwareUpdate->semaphore()->maxCount()));
}

QStringList DeviceMonitor::usableEntries(const QStringList &entries)
{
    // An entry edited by hand may name two hosts, or one that a lookup would resolve: only
    // the addresses the scan would find are monitored, each miner once.
    CheckedMonitoredList checked = checkMonitoredList(entries);
    for (const QString &entry : std::as_const(checked.refused))
        agentPrint(QStringLiteral("Monitored miners: skipped the entry \"") + quotedEntry(entry)
                   + QStringLiteral("\": not a miner address (A.B.C.D or A.B.C.D:PORT)"));
    for (const QString &entry : std::as_const(checked.repeated))
        agentPrint(QStringLiteral("Monitored miners: skipped the entry \"") + quotedEntry(entry)
                   + QStringLiteral("\": an earlier entry names the same miner"));
    return std::move(checked.addresses);
}

void DeviceMonitor::reload()
{
    // Before the start has read its list, that read may come from the list loaded with the
    // preferences: the file is read again once the start is through.
    if (!m_started) {
        m_reloadPending = true;
        return;
    }
    applyStoredList();
}

void DeviceMonitor::applyStoredList()
{
    if (m_disposed)
        return;
    std::optional<QString> stored;
    {
        // Another process may be half-way through a change of the list. Its change takes a
        // moment: the lock is tried again from a timer, so that heartbeats and commands go
        // on meanwhile, for as long as a process would wait for it.
        const MonitoredListLock lock(m_services.preferences.fileName(), std::chrono::milliseconds(0));
        if (!lock.isLocked()) {
            if (!m_timers.isActive(m_reloadRetry) && m_reloadGiveUp.isForever())
                m_reloadGiveUp.setRemainingTime(MonitoredListLock::kWait);
            if (m_reloadGiveUp.hasExpired()) {
                m_reloadGiveUp = QDeadlineTimer(QDeadlineTimer::Forever);
                agentPrint(QStringLiteral("Monitored miners not reloaded: the list is locked by another process"));
                return;
            }
            m_timers.cancel(m_reloadRetry);
            m_reloadRetry = m_timers.once(kReloadRetry, [this] {
                m_reloadRetry = 0;
                applyStoredList();
            });
            return;
        }
        m_timers.cancel(std::exchange(m_reloadRetry, 0));
        m_reloadGiveUp = QDeadlineTimer(QDeadlineTimer::Forever);
        stored = m_services.preferences.reread(monitoredMinersKey);
    }
    QStringList addresses;
    if (stored) {
        QString error;
        std::optional<QStringList> list = parseMonitoredList(stored->toUtf8(), &error);
        if (!list) {
            agentPrint(error + QStringLiteral("; the monitored miners are kept as they are"));
            return;
        }
        addresses = usableEntries(*list);
    }

    // Miners in both sets keep their records, connections and tokens.
    QSet<QString> keys;
    for (const QString &address : std::as_const(addresses))
        keys.insert(monitoredMinerKey(address));
    int removed = 0;
    for (qsizetype i = m_devices.size() - 1; i >= 0; --i) {
        DeviceRecord *record = m_devices[i];
        if (keys.contains(monitoredMinerKey(record->ip)))
            continue;
        m_devices.removeAt(i);
        m_minerKeys.remove(monitoredMinerKey(record->ip));
        record->stop();
        record->deleteLater();
        emit deviceRemoved(i);
        ++removed;
    }
    const int added = registerDevices(addresses);
    agentPrint(QStringLiteral("Reloaded the monitored miners: %1 added, %2 removed, %3 monitored")
                   .arg(QString::number(added), QString::number(removed), QString::number(m_devices.size())));
    if (added || removed)
        emit changed();
}

void DeviceMonitor::addDevice(const QString &ip)
{
    if (registerDevices({ip}))
        emit changed();
}

int DeviceMonitor::registerDevices(const QStringList &addresses)
{
    const qsizetype first = m_devices.size();
    for (const QString &address : addresses)
        registerDevice(address);
    const int added = int(m_devices.size() - first);
    if (added)
        emit devicesAdded(first, added);
    return added;
}

bool DeviceMonitor::registerDevice(const QString &ip)
{
    if (m_disposed)
        return false;
    // One record a miner: a second would log in and hold a server connection of its own.
    const QString key = monitoredMinerKey(ip);
    if (key.isEmpty()) {
        agentPrint(QStringLiteral("Monitored miners: \"") + quotedEntry(ip) + QStringLiteral("\" is not a miner address; not monitored"));
        return false;
    }
    if (m_minerKeys.contains(key))
        return false;
    const RecordContext context{m_timers, m_services.http, m_services.endpoints, m_services.timings, m_settings, m_metrics,
                                m_firmwareUpdate.get()};
    auto *record = new DeviceRecord(ip, context, this);
    // A connection loss sets the flag and a heartbeat answer clears it; either, while the flag
    // is as it would make it, changes nothing.
    connect(record, &DeviceRecord::connectionLost, this, [this] {
        if (!m_isReconnecting)
            setReconnecting(true);
    });
    connect(record, &DeviceRecord::heartbeatAnswered, this, [this] {
        if (m_isReconnecting)
            setReconnecting(false);
    });
    m_devices.append(record);
    m_minerKeys.insert(key);
    m_connections->monitor(long(m_devices.size()));
    m_connections->start(record);
    return true;
}

QCoro::Task<void> DeviceMonitor::replaceMonitoredSet(QStringList addresses)
{
    QPointer<DeviceMonitor> self(this);
    {
        // Ordered with `ravikhub-cli devices` in another process: its change is either
        // complete before this write or made on top of it. The operator's choice is stored
        // even when the lock cannot be had.
        const MonitoredListLock lock(m_services.preferences.fileName());
        if (!lock.isLocked())
            agentPrint(QStringLiteral("The monitored miners are stored without their lock: another process holds it"));
        QCoro::Task<bool> store = m_services.preferences.setString(monitoredMinersKey, monitoredListText(addresses));
        co_await std::move(store);
    }
    if (!self || m_disposed)
        co_return;

    const QList<DeviceRecord *> old = std::exchange(m_devices, {});
    m_minerKeys.clear();
    for (DeviceRecord *record : old) {
        record->stop();
        record->deleteLater();
    }
    for (const QString &address : std::as_const(addresses))
        registerDevice(address);
    emit devicesReplaced();
    emit changed();
}

QCoro::Task<void> DeviceMonitor::extendMonitoredSet(QStringList addresses)
{
    QPointer<DeviceMonitor> self(this);
    QStringList list;
    {
        const MonitoredListLock lock(m_services.preferences.fileName());
        if (!lock.isLocked())
            agentPrint(QStringLiteral("The monitored miners are stored without their lock: another process holds it"));
        const std::optional<QString> stored = m_services.preferences.reread(monitoredMinersKey);
        std::optional<QStringList> parsed = stored ? parseMonitoredList(stored->toUtf8()) : std::optional<QStringList>(QStringList());
        if (parsed) {
            list = std::move(*parsed);
        } else {
            // A stored text that is not a list: the miners monitored now stand for it.
            for (const DeviceRecord *record : std::as_const(m_devices))
                list << record->ip;
        }
        for (const QString &address : std::as_const(addresses))
            if (const QString key = monitoredMinerKey(address); !key.isEmpty() && !listsMiner(list, key))
                list << address;
        QCoro::Task<bool> store = m_services.preferences.setString(monitoredMinersKey, monitoredListText(list));
        co_await std::move(store);
    }
    if (!self || m_disposed)
        co_return;
    if (registerDevices(usableEntries(list)))
        emit changed();
}

void DeviceMonitor::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_timers.cancel(std::exchange(m_heartbeat, 0));
    m_timers.cancel(std::exchange(m_reloadRetry, 0));
    m_connections->clear();
    for (DeviceRecord *record : std::as_const(m_devices))
        record->stop();
    disconnect(this, &DeviceMonitor::changed, nullptr, nullptr);
}

void DeviceMonitor::sendHeartbeats()
{
    // A connection loss notifies listeners, which may change the set; records leave it
    // stopped and are deleted later, so each is still there to say it is stopped.
    const QList<DeviceRecord *> devices = m_devices;
    for (DeviceRecord *record : devices)
        if (record->channel()) // none while it waits for its start: its first beat follows the start
            record->sendHeartbeat();
}

QByteArray DeviceMonitor::renderMetrics() const
{
    return renderAgentMetrics(m_metrics, m_devices, kAppVersion, QDateTime::currentMSecsSinceEpoch(), m_settings.minerFields);
}

void DeviceMonitor::setReconnecting(bool reconnecting)
{
    m_isReconnecting = reconnecting;
    emit changed();
}

} // namespace ravikhub
