#include "core/monitor/command_dispatch.h"

#include "core/async/background.h"
#include "core/async/failure.h"
#include "core/log/secret_mask.h"
#include "core/monitor/agent_metrics.h"
#include "core/monitor/agent_output.h"
#include "core/monitor/device_record.h"
#include "core/monitor/remote_firmware_update.h"
#include "core/monitor/server_command.h"

namespace ravikhub {

namespace {

// Merges several lambdas into one visitor for `std::visit`. A variant alternative that none of
// them accepts is a compile error, so a new command cannot be forgotten silently.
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

QCoro::Task<std::optional<Json>> currentNetworkSettings(QPointer<DeviceRecord> record)
{
    if (!isLive(record))
        co_return std::nullopt;
    QCoro::Task<MinerResult<Json>> request = record->client().readSettings();
    const MinerResult<Json> answer = co_await std::move(request);
    if (!isLive(record))
        co_return std::nullopt;
    if (const auto *status = answer.failed<MinerFailure::HttpStatus>()) {
        agentPrint(QStringLiteral("Failed to get current settings: ") + QString::number(status->code));
        co_return std::nullopt;
    }
    if (!answer)
        answer.failure().raise();
    const Json &settings = answer.value();
    if (!settings.is_object())
        co_return std::nullopt;
    const auto network = settings.find("network");
    if (network == settings.end() || network->is_null())
        co_return std::nullopt;
    co_return *network;
}

QCoro::Task<bool> changeDns(QPointer<DeviceRecord> record, QStringList servers)
{
    QCoro::Task<std::optional<Json>> read = currentNetworkSettings(record);
    const std::optional<Json> network = co_await std::move(read);
    if (!isLive(record))
        co_return false;
    if (!network) {
        agentPrint(QStringLiteral("Cannot proceed with DNS change due to missing network info."));
        co_return false;
    }
    const Json body = settingsChange(server_command::ChangeDns{servers}, *network);
    const QString done = QStringLiteral("DNS changed to ") + servers.join(QStringLiteral(", ")) + QStringLiteral(" for ") + record->ip;
    QCoro::Task<bool> change = writeSettings(record, body, QStringLiteral("change DNS"), done);
    co_return co_await std::move(change);
}

/// The requests of `command` on the record's miner; true when the miner took it.
QCoro::Task<bool> requestsOf(QPointer<DeviceRecord> record, const ServerCommand &command)
{
    using namespace server_command;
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
            [&](const ChangeDns &change) { return changeDns(record, change.servers); },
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

void command_dispatch::printStatusFailure(const QString &command, const MinerFailure::HttpStatus &status, const QStringList &secrets)
{
    agentPrint(QStringLiteral("Failed to execute command: %1, status: %2, response: %3")
                   .arg(command, QString::number(status.code), maskedAnswerExcerpt(status.body, secrets)));
}

QCoro::Task<void> command_dispatch::run(QPointer<DeviceRecord> record, ServerCommand command)
{
    // Counted while the record is there to count it (the agent, which holds the counts,
    // outlives its records).
    using Outcome = AgentMetrics::CommandOutcome;
    const std::size_t kind = AgentMetrics::commandKind(command);
    bool done = false;
    try {
        QCoro::Task<bool> requests = requestsOf(record, command);
        done = co_await std::move(requests);
    } catch (...) {
        if (record)
            record->context().metrics.countCommand(kind, Outcome::failed);
        throw;
    }
    if (record)
        record->context().metrics.countCommand(kind, done ? Outcome::succeeded : Outcome::failed);
}

} // namespace ravikhub
