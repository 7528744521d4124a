#include "core/monitor/server_command.h"

#include "core/async/failure.h"
#include "core/log/secret_mask.h"
#include "core/log/visible_text.h"
#include "core/monitor/agent_metrics.h"
#include "core/monitor/device_record.h"
#include "core/monitor/remote_firmware_update.h"

#include <QScopeGuard>

namespace ravikhub {

namespace {

using namespace server_command;

Failure wrongMember(const char *member, const char *kind)
{
    return Failure::bare(QStringLiteral("Invalid command message: \"%1\" must be %2")
                             .arg(QString::fromLatin1(member), QString::fromLatin1(kind)));
}

// The result refers into `message`, which must outlive it. A missing member, a null and a value of
// another type all give the same failure.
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
    // An explicit null counts as absent, so the command keeps no switcher and settingsChange puts
    // in the default one.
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
    // Absent or null leaves keepSettings at its default of true.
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

template <typename... Handlers> struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <typename... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;

QCoro::Task<bool> refused()
{
    co_return false;
}

/// Sends a settings change and prints the outcome: `done` on success, else "Failed to " +
/// `what` with the miner's answer. True when the miner took it.
QCoro::Task<bool> writeSettings(QPointer<DeviceRecord> record, Json changes, QString what, QString done)
{
    if (!isLive(record))
        co_return false;
    // The answer may quote the request back, the secrets it carried with it.
    const QStringList secrets = secretValuesIn(changes);
    QCoro::Task<MinerResult<QByteArray>> request = record->client().writeSettings(std::move(changes));
    const MinerResult<QByteArray> answer = co_await std::move(request);
    if (!isLive(record))
        co_return false;
    if (answer) {
        agentPrint(done);
        co_return true;
    }
    const auto *status = answer.failed<MinerFailure::HttpStatus>();
    if (!status)
        answer.failure().raise();
    agentPrint(QStringLiteral("Failed to %1: %2, response: %3")
                   .arg(what, QString::number(status->code), maskedAnswerExcerpt(status->body, secrets)));
    co_return false;
}

/// The DNS change is made on the miner's current network settings, read first.
QCoro::Task<bool> changeDnsOn(QPointer<DeviceRecord> record, QStringList servers)
{
    if (!isLive(record))
        co_return false;
    QCoro::Task<MinerResult<Json>> request = record->client().readSettings();
    const MinerResult<Json> answer = co_await std::move(request);
    if (!isLive(record))
        co_return false;
    if (const auto *status = answer.failed<MinerFailure::HttpStatus>()) {
        agentPrint(QStringLiteral("Failed to get current settings: ") + QString::number(status->code));
    } else if (!answer) {
        answer.failure().raise();
    }
    const Json *network = answer ? evaluateJsonPointer(answer.value(), "/network") : nullptr;
    if (!network || network->is_null()) {
        agentPrint(QStringLiteral("Cannot proceed with DNS change due to missing network info."));
        co_return false;
    }
    const Json body = settingsChange(ChangeDns{servers}, *network);
    const QString done = QStringLiteral("DNS changed to ") + servers.join(QStringLiteral(", ")) + QStringLiteral(" for ") + record->ip;
    QCoro::Task<bool> change = writeSettings(record, body, QStringLiteral("change DNS"), done);
    co_return co_await std::move(change);
}

/// The requests of `command` on the record's miner; true when the miner took it.
QCoro::Task<bool> requestsOf(QPointer<DeviceRecord> record, const ServerCommand &command)
{
    const QString ip = record->ip;
    return std::visit(
        Overloaded{
            [&](const Simple &simple) { return record->sendCommand(MinerCommand::of(simple.kind)); },
            [&](const ChangePreset &change) {
                const QString done = QStringLiteral("Preset changed to ") + change.preset + QStringLiteral(" for ") + ip
                    + QStringLiteral(" with preset_switcher: ")
                    + (change.presetSwitcher ? toObjectText(*change.presetSwitcher) : QStringLiteral("default"));
                return writeSettings(record, settingsChange(change), QStringLiteral("change preset"), done);
            },
            [&](const ChangePools &change) {
                return writeSettings(record, settingsChange(change), QStringLiteral("change pools"), QStringLiteral("Pools changed for ") + ip);
            },
            [&](const ChangePassword &change) {
                return writeSettings(record, settingsChange(change), QStringLiteral("change password"),
                                     QStringLiteral("Password changed for ") + ip);
            },
            [&](const ChangeDns &change) { return changeDnsOn(record, change.servers); },
            [&](const UpdateFirmware &update) {
                RemoteFirmwareUpdate *updates = record->context().firmwareUpdate;
                return updates ? updates->updateFirmware(record, update.version, update.keepSettings) : refused();
            },
            // The record answers these itself.
            [](const HeartbeatResponse &) { return refused(); },
            [](const Unknown &) { return refused(); },
        },
        command);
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
        return Unknown{};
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
    return Unknown{};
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

QCoro::Task<void> server_command::run(QPointer<DeviceRecord> record, ServerCommand command)
{
    // Counted while the record is there to count it (the agent, which holds the counts,
    // outlives its records).
    using Outcome = AgentMetrics::CommandOutcome;
    const std::size_t kind = AgentMetrics::commandKind(command);
    bool done = false; // also when the requests throw
    const auto count = qScopeGuard([&] {
        if (record)
            record->context().metrics.countCommand(kind, done ? Outcome::succeeded : Outcome::failed);
    });
    QCoro::Task<bool> requests = requestsOf(record, command);
    done = co_await std::move(requests);
}

} // namespace ravikhub
