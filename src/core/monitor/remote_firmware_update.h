#pragma once

#include "core/async/semaphore.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>

#include <memory>

namespace ravikhub {

struct CloudEndpoints;
class DeviceRecord;
class HttpClients;

/// Firmware updates ordered by the monitoring server: the image's address from the update
/// service, the image downloaded once and kept in memory for the life of the agent, and the
/// upload to the miner. A FIFO `Semaphore` bounds how many run at once.
class RemoteFirmwareUpdate {
public:
    /// `http` and `endpoints` reach the update service and the image's host.
    RemoteFirmwareUpdate(HttpClients &http, const CloudEndpoints &endpoints);
    ~RemoteFirmwareUpdate();

    /// Creates the semaphore; a bound below 1 gives one permit, so updates can never wait for ever.
    void setMaxParallelUpdates(int count);
    Semaphore *semaphore() const { return m_updateSemaphore.get(); }
    const QHash<QString, QByteArray> &firmwareCache() const { return m_firmwareCache; }

    QCoro::Task<void> updateFirmware(QPointer<DeviceRecord> record, QString version, bool keepSettings);

    QCoro::Task<QString> getFirmwareUrl(QString model, QString platform, QString installType, QString version);
    QCoro::Task<QByteArray> downloadFirmware(QString url);
    QCoro::Task<void> sendFirmwareToDevice(QPointer<DeviceRecord> record, QByteArray image, bool keepSettings,
                                                  QString fileName);

private:
    QCoro::Task<void> updateSteps(QPointer<DeviceRecord> record, QString ip, QString version, bool keepSettings);

    HttpClients &m_http;
    const CloudEndpoints &m_endpoints;
    std::unique_ptr<Semaphore> m_updateSemaphore;
    QHash<QString, QByteArray> m_firmwareCache;
};

} // namespace ravikhub
