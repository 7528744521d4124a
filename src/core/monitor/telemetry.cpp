/*
 * Collects a miner's logs into one JSON object keyed by log name, keeps it in the record and
 * forwards it to the server. fetchLogs starts a fetchOneLog for each name, waits for all of them
 * and then checks again that the record is live. An HTTP error status costs only that log its
 * text, while any other failure drops the whole collection.
 */
#include "core/monitor/telemetry.h"

#include "core/async/background.h"
#include "core/async/failure.h"
#include "core/log/secret_mask.h"
#include "core/monitor/agent_output.h"
#include "core/monitor/device_record.h"

#include <array>

namespace ravikhub::telemetry {

namespace {

struct LogResult {
    QString name;
    QString text;
};

// `name` is taken by value so that the coroutine owns it across the wait. `client` is only
// referenced and must live until the request ends.
QCoro::Task<LogResult> fetchOneLog(MinerClient &client, QString name)
{
    QCoro::Task<MinerResult<QString>> request = client.readLog(name);
    const MinerResult<QString> answer = co_await std::move(request);
    if (answer) {
        agentPrint(QStringLiteral("Response status for %1: 200").arg(name));
        co_return LogResult{name, answer.value()};
    }
    // An HTTP error status ends in an empty text; other failures are raised to the awaiting
    // fetchLogs.
    const auto *status = answer.failed<MinerFailure::HttpStatus>();
    if (!status)
        answer.failure().raise();
    agentPrint(QStringLiteral("Response status for %1: %2").arg(name, QString::number(status->code)));
    agentPrint(QStringLiteral("Failed to fetch %1 logs: %2, response: %3")
                   .arg(name, QString::number(status->code), answerExcerpt(status->body)));
    co_return LogResult{name, QString()};
}

} // namespace

QCoro::Task<void> fetchLogs(QPointer<DeviceRecord> record)
{
    if (!isLive(record))
        co_return;
    const QString ip = record->ip;

    // All three start at once; the wait below takes them in order.
    std::vector<QCoro::Task<LogResult>> requests;
    for (const char *name : logNames) {
        const QString path = QStringLiteral("/api/v1/logs/") + QLatin1String(name);
        agentPrint(QStringLiteral("Fetching %1 logs from %2").arg(QLatin1String(name), record->baseUrl + path));
        requests.push_back(fetchOneLog(record->client(), QString::fromLatin1(name)));
    }

    Json merged = Json::object();
    std::exception_ptr firstError;
    // Waits for every request even after a failure and keeps the first error in the order of
    // logNames.
    for (auto &request : requests) {
        try {
            const LogResult result = co_await std::move(request);
            merged[result.name.toStdString()] = result.text.toStdString();
        } catch (...) {
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    // The record may have been stopped or deleted during the waits.
    if (!isLive(record))
        co_return;
    if (firstError) {
        agentPrint(QStringLiteral("Error fetching logs: ") + failureText(firstError));
        co_return;
    }

    // Stored before forwarding, so the record has the new logs even if sending fails.
    record->logs = merged;
    if (record->forward("logs", merged, QStringLiteral("Failed to send logs to WebSocket: ")))
        agentPrint(QStringLiteral("Fetched all logs for ") + ip);
}

} // namespace ravikhub::telemetry
