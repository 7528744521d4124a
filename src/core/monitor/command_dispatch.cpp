#include "core/monitor/command_dispatch.h"

#include "core/async/background.h"
#include "core/async/failure.h"
#include "core/log/secret_mask.h"
#include "core/monitor/agent_metrics.h"
#include "core/monitor/agent_output.h"
#include "core/monitor/device_command_client.h"
#include "core/monitor/device_record.h"
#include "core/monitor/remote_firmware_update.h"
#include "core/monitor/server_command.h"

namespace ravikhub {

namespace {

template <typename... Handlers> struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <typename... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;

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

/// Runs a command's requests and counts how it ended, while the record is there to count it
/// (the agent, which holds the counts, outlives its records).
QCoro::Task<void> counted(QPointer<DeviceRecord> record, std::size_t kind, QCoro::Task<bool> command)
{
    using Outcome = AgentMetrics::CommandOutcome;
    bool done = false;
    try {
        done = co_await std::move(command);
    } catch (...) {
        if (record)
            record->context().metrics.countCommand(kind, Outcome::failed);
        throw;
    }
    if (record)
        record->context().metrics.countCommand(kind, done ? Outcome::succeeded : Outcome::failed);
}

/// The kind of a message's command as counted: its "command" text when it has one.
std::size_t kindOf(const std::optional<Json> &message)
{
    if (!message || !message->is_object())
        return AgentMetrics::commandKind({});
    const auto name = message->find("command");
    return name != message->end() && name->is_string() ? AgentMetrics::commandKind(name->get_ref<const std::string &>())
                                                        : AgentMetrics::commandKind({});
}

} // namespace

CommandDispatch::CommandDispatch(RemoteFirmwareUpdate &firmwareUpdate, std::function<void()> onHeartbeatResponse)
    : m_firmwareUpdate(firmwareUpdate)
    , m_onHeartbeatResponse(std::move(onHeartbeatResponse))
{
}

QString CommandDispatch::redactedMessage(const QString &text)
{
    std::optional<Json> message = tryParseJson(text.toUtf8());
    // Secrets are found in the decoded message only: in the raw text a key can be spelled
    // with escapes. A message that cannot be decoded is not shown at all.
    if (!message)
        return QStringLiteral("(a message of %1 bytes that could not be read)").arg(text.toUtf8().size());
    if (!maskSecretMembers(*message, kMessageSecretMask))
        return text;
    return QString::fromUtf8(toCompactJson(*message));
}

void CommandDispatch::handleMessage(DeviceRecord *record, const QString &text)
{
    agentPrint(QStringLiteral("Received WebSocket message: ") + redactedMessage(text));
    const std::optional<Json> message = tryParseJson(text.toUtf8());
    AgentMetrics &metrics = record->context().metrics;
    std::optional<ServerCommand> command;
    try {
        command = parseServerCommand(message ? *message : parseJson(text.toUtf8()));
    } catch (...) {
        metrics.countCommand(kindOf(message), AgentMetrics::CommandOutcome::refused);
        reportUnhandledError(failureText(std::current_exception()));
        return;
    }
    if (std::holds_alternative<server_command::Unknown>(*command))
        metrics.countCommand(kindOf(message), AgentMetrics::CommandOutcome::ignored);
    try {
        dispatch(record, kindOf(message), *command);
    } catch (...) {
        reportUnhandledError(failureText(std::current_exception()));
    }
}

void CommandDispatch::dispatch(DeviceRecord *record, std::size_t kind, const ServerCommand &command)
{
    using namespace server_command;
    const auto start = [record, kind](QCoro::Task<bool> &&task) { startBackground(counted(record, kind, std::move(task))); };
    std::visit(Overloaded{
                   [&](const Simple &simple) {
                       const MinerCommand &request = MinerCommand::of(simple.kind);
                       start(device_command_client::sendCommand(record, QLatin1String(request.path), std::nullopt, request.method));
                   },
                   [&](const ChangePreset &change) {
                       const QString done = QStringLiteral("Preset changed to ") + change.preset + QStringLiteral(" for ") + record->ip
                           + QStringLiteral(" with preset_switcher: ")
                           + (change.presetSwitcher ? toObjectText(*change.presetSwitcher) : QStringLiteral("default"));
                       start(writeSettings(record, settingsChange(change), QStringLiteral("change preset"), done));
                   },
                   [&](const ChangePools &change) {
                       start(writeSettings(record, settingsChange(change), QStringLiteral("change pools"),
                                           QStringLiteral("Pools changed for ") + record->ip));
                   },
                   [&](const UpdateFirmware &update) {
                       start(m_firmwareUpdate.updateFirmware(record, update.version, update.keepSettings));
                   },
                   [&](const ChangeDns &change) { start(sendChangeDNSCommand(record, change.servers)); },
                   [&](const ChangePassword &change) {
                       start(writeSettings(record, settingsChange(change), QStringLiteral("change password"),
                                           QStringLiteral("Password changed for ") + record->ip));
                   },
                   [&](const HeartbeatResponse &) {
                       agentPrint(QStringLiteral("Heartbeat response received from server"));
                       ++record->context().metrics.heartbeatsAnswered;
                       m_onHeartbeatResponse();
                       record->observations.lastHeartbeatAnswer = QDateTime::currentDateTimeUtc();
                       record->notifyChanged();
                   },
                   [](const Unknown &) {},
               },
               command);
}

QCoro::Task<std::optional<Json>> CommandDispatch::getCurrentNetworkSettings(QPointer<DeviceRecord> record)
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

QCoro::Task<bool> CommandDispatch::sendChangeDNSCommand(QPointer<DeviceRecord> record, QStringList servers)
{
    QCoro::Task<std::optional<Json>> read = getCurrentNetworkSettings(record);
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

} // namespace ravikhub
