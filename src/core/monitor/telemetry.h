#pragma once

#include <QCoroTask>
#include <QPointer>

#include <array>

namespace ravikhub {

class DeviceRecord;

/// A record's log collection. The record runs it, with its periodic summary and info reads,
/// from its start until it is stopped, whatever the state of the server connection.
namespace telemetry {

inline constexpr std::array<const char *, 3> logNames{"status", "miner", "autotune"};

/// Collects the three logs concurrently, stores them and forwards them as one message.
QCoro::Task<void> fetchLogs(QPointer<DeviceRecord> record);

} // namespace telemetry

} // namespace ravikhub
