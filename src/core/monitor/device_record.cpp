#include "monitor/device_record.h"

namespace ravikhub {

DeviceRecord::DeviceRecord(const QString &ip, QObject *parent)
    : QObject(parent)
    , ip(ip)
    , baseUrl(QStringLiteral("http://") + ip)
    , logs(Json{{"status", ""}, {"miner", ""}, {"autotune", ""}})
{
}

void DeviceRecord::stopActivities()
{
    m_stopped = true;
    for (QTimer **timer : {&unlockTimer, &summaryTimer, &infoTimer, &logsTimer}) {
        if (*timer) {
            (*timer)->stop();
            (*timer)->deleteLater();
            *timer = nullptr;
        }
    }
}

Json DeviceRecord::macAddressJson() const
{
    return macAddress ? Json(macAddress->toStdString()) : Json(nullptr);
}

QTimer *DeviceRecord::startPeriodic(std::chrono::milliseconds period, std::function<void()> onTimeout)
{
    auto *timer = new QTimer(this);
    timer->setTimerType(Qt::CoarseTimer);
    timer->setInterval(period);
    connect(timer, &QTimer::timeout, this, [this, onTimeout = std::move(onTimeout)] {
        if (!m_stopped)
            onTimeout();
    });
    timer->start();
    return timer;
}

} // namespace ravikhub
