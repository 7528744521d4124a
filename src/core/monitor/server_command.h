#pragma once

#include "core/json/json_text.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace ravikhub {

/// The commands the monitoring server sends on a miner's connection, each with what it
/// carries, checked.
namespace server_command {

/// A command the miner runs as it is: a POST of no body to `path` below its API root.
struct Simple {
    QString path;
};
struct ChangePreset {
    QString preset;
    std::optional<Json> presetSwitcher; ///< none: the default switcher goes
};
struct ChangePools {
    Json pools; ///< "pool1" to "pool3", each an object
};
struct UpdateFirmware {
    QString version;
    bool keepSettings = true;
};
struct ChangeDns {
    QStringList servers;
};
struct ChangePassword {
    QString current;
    QString next;
};
struct HeartbeatResponse {};
/// A command this agent does not know; it is ignored.
struct Unknown {
    QString name;
};

} // namespace server_command

using ServerCommand = std::variant<server_command::Simple, server_command::ChangePreset, server_command::ChangePools,
                                   server_command::UpdateFirmware, server_command::ChangeDns,
                                   server_command::ChangePassword, server_command::HeartbeatResponse,
                                   server_command::Unknown>;

/// Reads a decoded server message as a command. Throws a failure naming the member at fault
/// (never quoting its value) when the message is malformed.
ServerCommand parseServerCommand(const Json &message);

/// The settings a command writes to the miner: the body of its settings write.
namespace server_command {
/// The "preset_switcher" sent when the server gives none.
Json defaultPresetSwitcher();
Json settingsChange(const ChangePreset &command);
Json settingsChange(const ChangePools &command);
/// `network` is the miner's current "network" settings: what the change keeps of them.
Json settingsChange(const ChangeDns &command, const Json &network);
Json settingsChange(const ChangePassword &command);
} // namespace server_command

/// The message as it may be printed: the value of every member that holds a secret
/// (`isSecretMemberName`) replaced, at any depth. True when any was found.
bool redactSecrets(Json &message);

} // namespace ravikhub
