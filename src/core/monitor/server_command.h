#pragma once

#include "core/json/json_text.h"
#include "core/miner/miner_action.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <optional>
#include <variant>

namespace ravikhub {

class DeviceRecord;

/// The commands the monitoring server sends on a miner's connection, each with what it
/// carries, checked: the miner's commands of the vocabulary (`MinerCommand`), the firmware
/// update and the heartbeat's answer.
namespace server_command {

/// A command the miner runs as it is: its request, of no body (`MinerCommand::of`).
struct Simple {
    MinerActionKind kind;
};
using miner_settings::ChangeDns;
using miner_settings::ChangePassword;
using miner_settings::ChangePools;
using miner_settings::ChangePreset;
struct UpdateFirmware {
    QString version;
    bool keepSettings = true;
};
struct HeartbeatResponse {};
/// A command this agent does not know; it is ignored.
struct Unknown {};

} // namespace server_command

using ServerCommand = std::variant<server_command::Simple, server_command::ChangePreset, server_command::ChangePools,
                                   server_command::UpdateFirmware, server_command::ChangeDns,
                                   server_command::ChangePassword, server_command::HeartbeatResponse,
                                   server_command::Unknown>;

/// Reads a decoded server message as a command. Throws a failure naming the member at fault
/// (never quoting its value) when the message is malformed.
ServerCommand parseServerCommand(const Json &message);

namespace server_command {
/// The miner's part of a command (one of the miner's or a firmware update): runs its requests
/// on the record's miner to their end and counts how it ended under its kind, while the
/// record is there to count it. The record answers the heartbeat's answer itself.
QCoro::Task<void> run(QPointer<DeviceRecord> record, ServerCommand command);
} // namespace server_command

/// A server message as printed: the values of "current_password", "new_password" and every
/// "pass" replaced, the rest as received; `text` that is not JSON (`decoded` none) only by
/// its size. Secrets are found in the decoded message only: in the raw text a key can be
/// spelled with escapes.
QString redactedServerMessage(const std::optional<Json> &decoded, const QString &text);
/// The same for a text not decoded yet.
QString redactedServerMessage(const QString &text);

} // namespace ravikhub
