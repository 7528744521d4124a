#include "core/monitor/device_record.h"

namespace ravikhub {

DeviceRecord::DeviceRecord(const QString &ip, PeriodicScheduler &scheduler, HttpClients &http,
                           const MinerClient::Limits &limits, QObject *parent)
    : QObject(parent)
    , ip(ip)
    , baseUrl(QStringLiteral("http://") + ip)
    , logs(Json{{"status", ""}, {"miner", ""}, {"autotune", ""}})
    , m_scheduler(scheduler)
    , m_client(http, QUrl(baseUrl), MinerClient::Dialect::Agent, limits)
{
}

void DeviceRecord::stopActivities()
{
    m_stopped = true;
    for (PeriodicScheduler::Handle *activity : {&unlockTimer, &summaryTimer, &infoTimer, &logsTimer})
        cancel(*activity);
}

Json DeviceRecord::macAddressJson() const
{
    return macAddress ? Json(macAddress->toStdString()) : Json(nullptr);
}

PeriodicScheduler::Handle DeviceRecord::startPeriodic(std::chrono::milliseconds period, std::function<void()> onTimeout)
{
    QPointer<DeviceRecord> self(this);
    return m_scheduler.add(period, [self, onTimeout = std::move(onTimeout)] {
        if (isLive(self))
            onTimeout();
    });
}

void DeviceRecord::cancel(PeriodicScheduler::Handle &activity)
{
    if (activity)
        m_scheduler.cancel(activity);
    activity = 0;
}

} // namespace ravikhub
