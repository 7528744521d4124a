#include "core/monitor/device_command_client.h"

#include "core/async/background.h"
#include "core/async/failure.h"
#include "core/monitor/agent_output.h"
#include "core/monitor/device_monitor.h"
#include "core/monitor/device_record.h"
#include "core/monitor/server_link.h"
#include "core/net/http_clients.h"
#include "core/timings.h"

namespace ravikhub {

namespace {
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
} // namespace

QString bodyText(const HttpResponse &response)
{
    return QString::fromUtf8(response.body);
}

DeviceCommandClient::DeviceCommandClient(DeviceMonitor &monitor)
    : m_monitor(monitor)
{
}

QNetworkRequest DeviceCommandClient::minerRequest(const DeviceRecord &record, const QString &path,
                                                  const QByteArray &accept, bool withContentType)
{
    QNetworkRequest request(QUrl(record.baseUrl + path));
    request.setRawHeader("accept", accept);
    if (withContentType)
        request.setRawHeader("Content-Type", "application/json");
    if (record.token)
        request.setRawHeader("Authorization", "Bearer " + record.token->toUtf8());
    // Miners close idle connections at will; a request is never sent again on its own.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return request;
}

QCoro::Task<void> DeviceCommandClient::sendCommand(QPointer<DeviceRecord> record, QString command,
                                                   std::optional<Json> body, QByteArray method)
{
    if (!isLive(record))
        co_return;
    const QNetworkRequest request = minerRequest(*record, QStringLiteral("/api/v1/") + command);
    const QByteArray payload = method == "GET" ? QByteArray() : toCompactJson(body.value_or(Json(nullptr)));
    const HttpResponse response = co_await m_monitor.services().http.sendToMiner(request, method, payload);
    if (!isLive(record))
        co_return;

    if (response.statusCode != 200) {
        agentPrint(QStringLiteral("Failed to execute command: %1, status: %2, response: %3")
                       .arg(command, QString::number(response.statusCode), bodyText(response)));
        co_return;
    }
    const Json decoded = parseJson(response.body);

    if (command == QLatin1String("unlock")) {
        const auto token = decoded.is_object() ? decoded.find("token") : decoded.end();
        if (decoded.is_object() && token != decoded.end() && token->is_string())
            record->token = toQString(*token);
        else
            record->token.reset();
        agentPrint(QStringLiteral("Token received for ") + record->ip);
        startBackground(sendCommand(record, QStringLiteral("info")));
    } else if (command == QLatin1String("info")) {
        agentPrint(QStringLiteral("Info response: ") + toObjectText(decoded));
        record->infoResponse = decoded;
        record->macAddress = textAt(decoded, {"system", "network_status", "mac"}).value_or(QStringLiteral("N/A"));
        record->hostname = textAt(decoded, {"system", "network_status", "hostname"}).value_or(QStringLiteral("N/A"));
        record->model = textAt(decoded, {"model"}).value_or(QStringLiteral("N/A"));
        record->build_name = textAt(decoded, {"build_name"}).value_or(QStringLiteral("N/A"));
        m_monitor.notifyListeners();
    } else if (command == QLatin1String("summary")) {
        record->summaryResponse = decoded;
        m_monitor.notifyListeners();
    }

    forwardData(record, command == QLatin1String("info") ? record->infoResponse : record->summaryResponse);
}

void DeviceCommandClient::forwardData(DeviceRecord *record, const Json &data)
{
    try {
        m_monitor.serverLink().send(record, Json{{"api_key", m_monitor.apiKey().toStdString()},
                                                 {"mac_address", record->macAddressJson()},
                                                 {"data", data}});
    } catch (...) {
        agentPrint(QStringLiteral("Failed to send data to WebSocket: ") + failureText(std::current_exception()));
        m_monitor.serverLink().handleConnectionLoss(record);
    }
}

void DeviceCommandClient::sendUnlockCommand(DeviceRecord *record)
{
    if (record->isStopped())
        return;
    agentPrint(QStringLiteral("Logging in to miner ") + record->ip);
    startBackground(sendCommand(record, QStringLiteral("unlock"), Json{{"pw", m_monitor.minerPassword().toStdString()}},
                                "POST"));
}

void DeviceCommandClient::startUnlockTimer(DeviceRecord *record)
{
    record->cancel(record->unlockTimer);
    QPointer<DeviceRecord> guard(record);
    record->unlockTimer = record->startPeriodic(m_monitor.services().timings.login, [this, guard] {
        if (isLive(guard))
            sendUnlockCommand(guard);
    });
}

} // namespace ravikhub
