#include "core/monitor/device_monitor.h"

#include "core/async/background.h"
#include "core/async/failure.h"
#include "core/monitor/agent_output.h"
#include "core/monitor/command_dispatch.h"
#include "core/monitor/device_command_client.h"
#include "core/monitor/remote_firmware_update.h"
#include "core/monitor/server_link.h"
#include "core/monitor/telemetry.h"
#include "core/settings/preferences_store.h"
#include "core/settings/settings.h"
#include "core/timings.h"

#include <QTimer>

namespace ravikhub {

DeviceMonitor::DeviceMonitor(const AgentServices &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_serverLink(std::make_unique<ServerLink>(*this))
    , m_commandClient(std::make_unique<DeviceCommandClient>(*this))
    , m_commandDispatch(std::make_unique<CommandDispatch>(*this))
    , m_telemetry(std::make_unique<Telemetry>(*this))
    , m_firmwareUpdate(std::make_unique<RemoteFirmwareUpdate>(*this))
{
    // The settings and the stored list are read after the constructor has returned.
    QTimer::singleShot(0, this, [this] { startBackground(start()); });
    m_serverLink->startHeartbeat();
}

DeviceMonitor::~DeviceMonitor()
{
    // Records first: their channels and timers go before the collaborators they call.
    const QList<DeviceRecord *> devices = std::exchange(m_devices, {});
    for (DeviceRecord *record : devices) {
        record->stopActivities();
        delete record;
    }
}

QCoro::Task<void> DeviceMonitor::start()
{
    QPointer<DeviceMonitor> self(this);
    struct StartedSignal {
        QPointer<DeviceMonitor> monitor;
        ~StartedSignal()
        {
            if (monitor) {
                monitor->m_started = true;
                emit monitor->started();
            }
        }
    } startedSignal{self};

    loadSettings();
    if (!self || m_disposed)
        co_return;
    co_await loadMonitoredMiners();
}

void DeviceMonitor::loadSettings()
{
    const Settings settings(m_services.preferences);
    m_minerPassword = settings.minerPassword();
    m_apiKey = settings.apiKey();
    m_monitoringServer = settings.monitoringServer();
    m_maxParallelUpdates = settings.maxParallelUpdates();
    m_firmwareUpdate->setMaxParallelUpdates(m_maxParallelUpdates);
    agentPrint(QStringLiteral("Loaded monitoring server: ") + m_monitoringServer);
    agentPrint(QStringLiteral("Loaded max parallel updates: %1").arg(m_firmwareUpdate->semaphore()->maxCount()));
}

QCoro::Task<void> DeviceMonitor::loadMonitoredMiners()
{
    const std::optional<QString> stored = m_services.preferences.getString(monitoredMinersKey);
    if (!stored)
        co_return;
    const Json list = parseJson(stored->toUtf8());
    if (!list.is_array())
        throw Failure::bare(QStringLiteral("The stored monitored miners are not a list"));
    QStringList addresses;
    for (const Json &element : list) {
        if (!element.is_string())
            throw Failure::bare(QStringLiteral("The stored monitored miners hold an element that is not a text"));
        addresses << toQString(element);
    }
    for (const QString &address : std::as_const(addresses))
        registerDevice(address);
    emit changed();
}

void DeviceMonitor::addDevice(const QString &ip)
{
    if (registerDevice(ip))
        emit changed();
}

bool DeviceMonitor::registerDevice(const QString &ip)
{
    if (m_disposed)
        return false;
    for (const DeviceRecord *record : std::as_const(m_devices))
        if (record->ip == ip)
            return false;
    auto *record = new DeviceRecord(ip, m_scheduler, m_services.http, MinerClient::Limits::from(m_services.timings), this);
    connect(record, &DeviceRecord::changed, this, [this, record] { emit deviceChanged(record); });
    m_devices.append(record);
    m_serverLink->connectToWebSocket(record);
    m_telemetry->startPeriodicSummaryFetch(record);
    m_telemetry->startPeriodicInfoFetch(record);
    m_telemetry->startPeriodicLogsFetch(record);
    m_commandClient->startUnlockTimer(record);
    return true;
}

QCoro::Task<void> DeviceMonitor::replaceMonitoredSet(QStringList addresses)
{
    QPointer<DeviceMonitor> self(this);
    Json list = Json::array();
    for (const QString &address : std::as_const(addresses))
        list.push_back(address.toStdString());
    co_await m_services.preferences.setString(monitoredMinersKey, QString::fromUtf8(toCompactJson(list)));
    if (!self || m_disposed)
        co_return;

    const QList<DeviceRecord *> old = std::exchange(m_devices, {});
    for (DeviceRecord *record : old) {
        stopRecord(record);
        record->deleteLater();
    }
    for (const QString &address : std::as_const(addresses))
        registerDevice(address);
    emit changed();
}

void DeviceMonitor::stopRecord(DeviceRecord *record)
{
    record->stopActivities();
    m_serverLink->disconnectRecord(record);
}

void DeviceMonitor::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_serverLink->stopHeartbeat();
    for (DeviceRecord *record : std::as_const(m_devices))
        stopRecord(record);
    m_serverLink->clear();
    disconnect(this, &DeviceMonitor::changed, nullptr, nullptr);
    disconnect(this, &DeviceMonitor::deviceChanged, nullptr, nullptr);
}

void DeviceMonitor::setReconnecting(bool reconnecting)
{
    m_isReconnecting = reconnecting;
    emit changed();
}

} // namespace ravikhub
