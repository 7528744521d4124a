#include "core/monitor/device_command_client.h"

#include "core/async/background.h"
#include "core/async/failure.h"
#include "core/log/secret_mask.h"
#include "core/monitor/agent_output.h"
#include "core/monitor/device_record.h"

namespace ravikhub::device_command_client {

namespace {

constexpr qsizetype kInfoLineChars = 8192;

// Follows the member names down from `value`. A missing member, a step through something that is
// not an object, or a null at the end gives nothing, which the caller shows as "N/A". A value that
// is not a string comes back as its JSON text, so the number 5 gives "5".
std::optional<QString> textAt(const Json &value, std::initializer_list<const char *> path)
{
    const Json *node = &value;
    for (const char *member : path) {
        if (!node->is_object())
            return std::nullopt;
        const auto it = node->find(member);
        if (it == node->end())
            return std::nullopt;
        node = &*it;
    }
    if (node->is_string())
        return toQString(*node);
    if (node->is_null())
        return std::nullopt;
    return QString::fromStdString(node->dump());
}

QCoro::Task<void> logIn(QPointer<DeviceRecord> record);

} // namespace

void printStatusFailure(const QString &command, const MinerFailure::HttpStatus &status, const QStringList &secrets)
{
    agentPrint(QStringLiteral("Failed to execute command: %1, status: %2, response: %3")
                   .arg(command, QString::number(status.code), maskedAnswerExcerpt(status.body, secrets)));
}

QCoro::Task<bool> sendCommand(QPointer<DeviceRecord> record, QString command, std::optional<Json> body, QByteArray method)
{
    if (!isLive(record))
        co_return false;
    QCoro::Task<MinerResult<Json>> request = record->client().command(command, method, std::move(body));
    const MinerResult<Json> answer = co_await std::move(request);
    if (!isLive(record))
        co_return false;
    const bool periodicRead = command == QLatin1String("info") || command == QLatin1String("summary");
    if (periodicRead && record->observations.minerAnswering != bool(answer)) {
        record->observations.minerAnswering = bool(answer);
        if (!answer)
            record->notifyChanged();
    }
    if (const auto *status = answer.failed<MinerFailure::HttpStatus>()) {
        printStatusFailure(command, *status);
        co_return false;
    }
    if (!answer)
        answer.failure().raise();
    const Json &decoded = answer.value();

    if (command == QLatin1String("info")) {
        // An info answer is a few KB; a larger one is a clue, not a record.
        agentPrint(QStringLiteral("Info response: ") + textExcerpt(toObjectText(decoded), kInfoLineChars));
        record->infoResponse = decoded;
        record->macAddress = textAt(decoded, {"system", "network_status", "mac"}).value_or(QStringLiteral("N/A"));
        record->hostname = textAt(decoded, {"system", "network_status", "hostname"}).value_or(QStringLiteral("N/A"));
        record->model = textAt(decoded, {"model"}).value_or(QStringLiteral("N/A"));
        record->build_name = textAt(decoded, {"build_name"}).value_or(QStringLiteral("N/A"));
        record->observations.lastInfoAnswer = QDateTime::currentDateTimeUtc();
        record->notifyChanged();
    } else if (command == QLatin1String("summary")) {
        record->summaryResponse = decoded;
        record->observations.lastSummaryAnswer = QDateTime::currentDateTimeUtc();
        record->notifyChanged();
    }

    forwardData(record, command == QLatin1String("info") ? record->infoResponse : record->summaryResponse);
    co_return true;
}

namespace {

QCoro::Task<void> logIn(QPointer<DeviceRecord> record)
{
    if (!isLive(record))
        co_return;
    // Copied before the wait, as it is needed afterwards to mask the answer.
    const QString password = record->context().settings.minerPassword;
    QCoro::Task<MinerResult<QString>> request = record->client().login(password);
    const MinerResult<QString> answer = co_await std::move(request);
    if (!isLive(record))
        co_return;
    // The login carried the password: an answer may quote it back.
    if (const auto *refused = answer.failed<MinerFailure::WrongPassword>()) {
        // This failure brings a body but no code of its own, so 403 is filled in to print it like
        // the others.
        printStatusFailure(QStringLiteral("unlock"), {403, refused->body}, {password});
        co_return;
    }
    if (const auto *status = answer.failed<MinerFailure::HttpStatus>()) {
        printStatusFailure(QStringLiteral("unlock"), *status, {password});
        co_return;
    }
    // An answer without a token leaves the record without one; the requests go on bare.
    if (answer.failed<MinerFailure::NoToken>())
        record->client().setToken(std::nullopt);
    else if (!answer)
        answer.failure().raise();
    agentPrint(QStringLiteral("Token received for ") + record->ip);
    startBackground(sendCommand(record, QStringLiteral("info")));
    // Does not wait for the "info" answer, which is forwarded by its own command when it arrives.
    forwardData(record, record->summaryResponse);
}

} // namespace

void forwardData(DeviceRecord *record, const Json &data)
{
    record->forward("data", data, QStringLiteral("Failed to send data to WebSocket: "));
}

// Returns at once; the login runs in the background and tests the record again itself.
void sendUnlockCommand(DeviceRecord *record)
{
    if (record->isStopped())
        return;
    agentPrint(QStringLiteral("Logging in to miner ") + record->ip);
    startBackground(logIn(record));
}

} // namespace ravikhub::device_command_client
