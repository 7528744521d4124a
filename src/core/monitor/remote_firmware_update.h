#pragma once

#include "core/async/semaphore.h"
#include "core/miner/firmware_install.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <algorithm>
#include <memory>

namespace ravikhub {

struct CloudEndpoints;
class DeviceRecord;
class HttpClients;
class RavikUpdateCache;
struct Timings;

/// Firmware updates ordered by the monitoring server: the image's address from the update
/// service, the image through the firmware cache (downloaded once, whole, its SHA-256 checked,
/// shared with the application and the CLI), uploaded from the cached file as it is read, and
/// the update done only once the miner answers with the version. A FIFO `Semaphore` bounds
/// how many run at once; an update holds no image in memory.
class RemoteFirmwareUpdate {
public:
    /// `http` and `endpoints` reach the update service; `cache` holds the images.
    RemoteFirmwareUpdate(HttpClients &http, const CloudEndpoints &endpoints, RavikUpdateCache &cache, const Timings &timings)
        : m_http(http), m_endpoints(endpoints), m_cache(cache), m_timings(timings)
    {
    }

    /// Creates the semaphore; a bound below 1 gives one permit, so updates can never wait for ever.
    void setMaxParallelUpdates(int count)
    {
        m_updateSemaphore = std::make_unique<Semaphore>(std::max(1, count));
    }
    Semaphore *semaphore() const { return m_updateSemaphore.get(); }

    /// One update command to its end; true once the miner answers with `version`.
    QCoro::Task<bool> updateFirmware(QPointer<DeviceRecord> record, QString version, bool keepSettings);

    /// The image's address from the update service, or an empty text; bounded by the time
    /// limit of a request.
    QCoro::Task<QString> getFirmwareUrl(QString model, QString platform, QString installType, QString version);
private:
    QCoro::Task<bool> updateSteps(QPointer<DeviceRecord> record, QString ip, QString version, bool keepSettings);
    /// `firmware::install` of the image at `url` on the record's miner, with the agent's lines
    /// on the way.
    QCoro::Task<firmware::RestartCheck> installOn(QPointer<DeviceRecord> record, QString url, QString version, bool keepSettings,
                                                  QString fileName);

    HttpClients &m_http;
    const CloudEndpoints &m_endpoints;
    RavikUpdateCache &m_cache;
    const Timings &m_timings;
    std::unique_ptr<Semaphore> m_updateSemaphore;
};

} // namespace ravikhub
