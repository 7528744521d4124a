#pragma once

#include <QCoroTask>
#include <QPointer>

#include <array>

namespace ravikhub {

class DeviceMonitor;
class DeviceRecord;

/// A record's periodic summary, info and log requests. The timers run from registration
/// until the record is stopped, whatever the state of the server connection.
class Telemetry {
public:
    static constexpr std::array<const char *, 3> logNames{"status", "miner", "autotune"};

    explicit Telemetry(DeviceMonitor &monitor);

    void startPeriodicSummaryFetch(DeviceRecord *record);
    void startPeriodicInfoFetch(DeviceRecord *record);
    /// Starts the periodic collection and collects once at once.
    void startPeriodicLogsFetch(DeviceRecord *record);

    /// Collects the three logs concurrently, stores them and forwards them as one message.
    QCoro::Task<void> fetchLogs(QPointer<DeviceRecord> record);

private:
    DeviceMonitor &m_monitor;
};

} // namespace ravikhub
