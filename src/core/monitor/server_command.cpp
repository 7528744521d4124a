#include "core/monitor/server_command.h"

#include "core/async/failure.h"
#include "core/log/secret_mask.h"

namespace ravikhub {

namespace {

using namespace server_command;

Failure wrongMember(const char *member, const char *kind)
{
    return Failure::bare(QStringLiteral("Invalid command message: \"%1\" must be %2")
                             .arg(QString::fromLatin1(member), QString::fromLatin1(kind)));
}

const Json &requireMember(const Json &message, const char *member, Json::value_t type, const char *kind)
{
    const auto it = message.find(member);
    if (it == message.end() || it->type() != type)
        throw wrongMember(member, kind);
    return *it;
}

QString requireText(const Json &message, const char *member)
{
    return toQString(requireMember(message, member, Json::value_t::string, "a text"));
}

ServerCommand changePreset(const Json &message)
{
    ChangePreset command{requireText(message, "preset"), std::nullopt};
    if (const auto it = message.find("preset_switcher"); it != message.end() && !it->is_null()) {
        if (!it->is_object())
            throw wrongMember("preset_switcher", "an object");
        command.presetSwitcher = *it;
    }
    return command;
}

ServerCommand changePools(const Json &message)
{
    const Json &pools = requireMember(message, "pools", Json::value_t::object, "an object");
    for (const char *pool : miner_settings::kPoolNames)
        requireMember(pools, pool, Json::value_t::object, "an object");
    return ChangePools{pools};
}

ServerCommand updateFirmware(const Json &message)
{
    UpdateFirmware command{requireText(message, "firmware_version")};
    if (const auto it = message.find("keep_settings"); it != message.end() && !it->is_null()) {
        if (!it->is_boolean())
            throw wrongMember("keep_settings", "a boolean");
        command.keepSettings = it->get<bool>();
    }
    return command;
}

ServerCommand changeDns(const Json &message)
{
    ChangeDns command;
    for (const Json &server : requireMember(message, "dns", Json::value_t::array, "an array"))
        command.servers << (server.is_string() ? toQString(server) : QString::fromStdString(server.dump()));
    return command;
}

} // namespace

ServerCommand parseServerCommand(const Json &message)
{
    if (!message.is_object())
        throw Failure::bare(QStringLiteral("Invalid command message: not an object"));
    const std::string &name = requireMember(message, "command", Json::value_t::string, "a text").get_ref<const std::string &>();
    if (name == "update_firmware")
        return updateFirmware(message);
    if (name == "heartbeat_response")
        return HeartbeatResponse{};
    const MinerCommand *command = MinerCommand::ofServerWord(name);
    if (!command)
        return Unknown{QString::fromStdString(name)};
    switch (command->kind) {
    case MinerActionKind::Restart:
    case MinerActionKind::Pause:
    case MinerActionKind::Resume:
    case MinerActionKind::Start:
    case MinerActionKind::Reboot:
    case MinerActionKind::Locate:
        return Simple{command->kind};
    case MinerActionKind::ChangePreset:
        return changePreset(message);
    case MinerActionKind::ChangePools:
        return changePools(message);
    case MinerActionKind::ChangeDns:
        return changeDns(message);
    case MinerActionKind::ChangePassword:
        return ChangePassword{requireText(message, "current_password"), requireText(message, "new_password")};
    }
    return Unknown{QString::fromStdString(name)};
}

QString redactedServerMessage(const std::optional<Json> &decoded, const QString &text)
{
    if (!decoded)
        return QStringLiteral("(a message of %1 bytes that could not be read)").arg(text.toUtf8().size());
    Json message = *decoded;
    if (!maskSecretMembers(message, kMessageSecretMask))
        return text;
    return QString::fromUtf8(toCompactJson(message));
}

QString redactedServerMessage(const QString &text)
{
    return redactedServerMessage(tryParseJson(text.toUtf8()), text);
}

} // namespace ravikhub
