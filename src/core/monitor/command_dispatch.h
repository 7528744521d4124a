#pragma once

#include "core/json/json_text.h"
#include "core/monitor/server_command.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

namespace ravikhub {

class DeviceRecord;
class RemoteFirmwareUpdate;

/// The commands the monitoring server sends on a record's connection, and the miner
/// requests they start. The handler waits for none of them.
class CommandDispatch {
public:
    /// Firmware updates go to `firmwareUpdate` (the agent's, with its shared bound); a
    /// heartbeat response calls `onHeartbeatResponse`.
    CommandDispatch(RemoteFirmwareUpdate &firmwareUpdate, std::function<void()> onHeartbeatResponse);

    /// Prints the message (secrets left out), decodes it and starts the matching command.
    /// A malformed message is dropped and reported as an unhandled error.
    void handleMessage(DeviceRecord *record, const QString &text);

    /// True once the miner took the change.
    QCoro::Task<bool> sendChangeDNSCommand(QPointer<DeviceRecord> record, QStringList servers);
    QCoro::Task<std::optional<Json>> getCurrentNetworkSettings(QPointer<DeviceRecord> record);

    /// The message text as printed: the values of "current_password", "new_password" and
    /// every "pass" replaced, the rest as received; a message that is not JSON only by its size.
    static QString redactedMessage(const QString &text);

private:
    /// `kind`: the command as counted (`AgentMetrics::commandKind`).
    void dispatch(DeviceRecord *record, std::size_t kind, const ServerCommand &command);

    RemoteFirmwareUpdate &m_firmwareUpdate;
    std::function<void()> m_onHeartbeatResponse;
};

} // namespace ravikhub
