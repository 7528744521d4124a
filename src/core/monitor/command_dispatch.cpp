#include "core/monitor/command_dispatch.h"

#include "core/async/background.h"
#include "core/async/failure.h"
#include "core/monitor/agent_output.h"
#include "core/monitor/device_command_client.h"
#include "core/monitor/device_monitor.h"
#include "core/monitor/device_record.h"
#include "core/monitor/remote_firmware_update.h"
#include "core/net/http_clients.h"

#include <QRegularExpression>

#include <array>

namespace ravikhub {

namespace {

const QString kHidden = QStringLiteral("***");
const std::array<const char *, 3> kPoolNames{"pool1", "pool2", "pool3"};
const std::array<const char *, 3> kPoolMembers{"url", "user", "pass"};

bool isSecretMember(const std::string &name)
{
    return name == "current_password" || name == "new_password" || name == "pass";
}

// Replaces the secret members' values throughout; true when any was found.
bool redact(Json &value)
{
    bool found = false;
    if (value.is_object()) {
        for (auto &[name, member] : value.items()) {
            if (isSecretMember(name)) {
                member = kHidden.toStdString();
                found = true;
            } else {
                found = redact(member) || found;
            }
        }
    } else if (value.is_array()) {
        for (Json &element : value)
            found = redact(element) || found;
    }
    return found;
}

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

QString textForm(const Json &value)
{
    return value.is_string() ? toQString(value) : QString::fromStdString(value.dump());
}

QCoro::Task<HttpResponse> postSettings(HttpClients &http, const DeviceRecord &record, const Json &body)
{
    const QNetworkRequest request = DeviceCommandClient::minerRequest(record, QStringLiteral("/api/v1/settings"));
    return http.sendToMiner(request, "POST", toCompactJson(body));
}

} // namespace

CommandDispatch::CommandDispatch(DeviceMonitor &monitor)
    : m_monitor(monitor)
{
}

namespace {
QString redactedText(const QString &text, const std::optional<Json> &message)
{
    if (message) {
        Json copy = *message;
        if (!redact(copy))
            return text;
        return QString::fromUtf8(toCompactJson(copy));
    }
    // Not JSON: blank whatever follows a secret member's name, as far as it can be told.
    static const QRegularExpression secret(
        QStringLiteral(R"re(("(?:current_password|new_password|pass)"\s*:\s*)("(?:[^"\\]|\\.)*"?|[^,}\]]*))re"));
    QString out = text;
    out.replace(secret, QStringLiteral("\\1\"") + kHidden + QLatin1Char('"'));
    return out;
}

std::optional<Json> tryParse(const QString &text)
{
    return tryParseJson(text.toUtf8());
}
} // namespace

QString CommandDispatch::redactedMessage(const QString &text)
{
    return redactedText(text, tryParse(text));
}

Json CommandDispatch::defaultPresetSwitcher()
{
    return Json{{"enabled", false},        {"top_preset", nullptr},
                {"decrease_temp", 75},     {"rise_temp", 55},
                {"check_time", 300},       {"autochange_top_preset", false},
                {"ignore_fan_speed", false}, {"min_preset", nullptr}};
}

void CommandDispatch::handleMessage(DeviceRecord *record, const QString &text)
{
    const std::optional<Json> message = tryParse(text);
    agentPrint(QStringLiteral("Received WebSocket message: ") + redactedText(text, message));
    try {
        dispatch(record, message ? *message : parseJson(text.toUtf8()));
    } catch (...) {
        reportUnhandledError(failureText(std::current_exception()));
    }
}

void CommandDispatch::dispatch(DeviceRecord *record, const Json &message)
{
    if (!message.is_object())
        throw Failure::bare(QStringLiteral("Invalid command message: not an object"));
    const QString command = toQString(requireMember(message, "command", Json::value_t::string, "a text"));

    static const QList<QPair<QString, QString>> simple{
        {QStringLiteral("restart"), QStringLiteral("mining/restart")},
        {QStringLiteral("pause"), QStringLiteral("mining/pause")},
        {QStringLiteral("reboot"), QStringLiteral("system/reboot")},
        {QStringLiteral("start"), QStringLiteral("mining/start")},
        {QStringLiteral("resume"), QStringLiteral("mining/resume")},
        {QStringLiteral("find-miner"), QStringLiteral("find-miner")},
    };
    for (const auto &[name, path] : simple) {
        if (command == name) {
            startBackground(m_monitor.commandClient().sendCommand(record, path, std::nullopt, "POST"));
            return;
        }
    }

    if (command == QLatin1String("change_preset")) {
        const QString preset = toQString(requireMember(message, "preset", Json::value_t::string, "a text"));
        std::optional<Json> switcher;
        if (const auto it = message.find("preset_switcher"); it != message.end() && !it->is_null()) {
            if (!it->is_object())
                throw wrongMember("preset_switcher", "an object");
            switcher = *it;
        }
        startBackground(sendChangePresetCommand(record, preset, switcher));
    } else if (command == QLatin1String("change_pools")) {
        const Json &pools = requireMember(message, "pools", Json::value_t::object, "an object");
        for (const char *pool : kPoolNames)
            requireMember(pools, pool, Json::value_t::object, "an object");
        startBackground(sendChangePoolsCommand(record, pools));
    } else if (command == QLatin1String("update_firmware")) {
        const QString version = toQString(requireMember(message, "firmware_version", Json::value_t::string, "a text"));
        bool keepSettings = true;
        if (const auto it = message.find("keep_settings"); it != message.end() && !it->is_null()) {
            if (!it->is_boolean())
                throw wrongMember("keep_settings", "a boolean");
            keepSettings = it->get<bool>();
        }
        startBackground(m_monitor.firmwareUpdate().updateFirmware(record, version, keepSettings));
    } else if (command == QLatin1String("change_dns")) {
        const Json &dns = requireMember(message, "dns", Json::value_t::array, "an array");
        QStringList servers;
        for (const Json &server : dns)
            servers << textForm(server);
        startBackground(sendChangeDNSCommand(record, servers));
    } else if (command == QLatin1String("change_password")) {
        const QString current = toQString(requireMember(message, "current_password", Json::value_t::string, "a text"));
        const QString next = toQString(requireMember(message, "new_password", Json::value_t::string, "a text"));
        startBackground(sendChangePasswordCommand(record, current, next));
    } else if (command == QLatin1String("heartbeat_response")) {
        agentPrint(QStringLiteral("Heartbeat response received from server"));
        m_monitor.setReconnecting(false);
    }
}

QCoro::Task<void> CommandDispatch::sendChangePresetCommand(QPointer<DeviceRecord> record, QString preset,
                                                           std::optional<Json> presetSwitcher)
{
    if (!isLive(record))
        co_return;
    const Json body{{"miner", {{"overclock", {{"preset", preset.toStdString()},
                                              {"preset_switcher", presetSwitcher.value_or(defaultPresetSwitcher())}}}}}};
    const HttpResponse response = co_await postSettings(m_monitor.services().http, *record, body);
    if (!isLive(record))
        co_return;
    if (response.statusCode == 200)
        agentPrint(QStringLiteral("Preset changed to ") + preset + QStringLiteral(" for ") + record->ip
                   + QStringLiteral(" with preset_switcher: ")
                   + (presetSwitcher ? toObjectText(*presetSwitcher) : QStringLiteral("default")));
    else
        agentPrint(QStringLiteral("Failed to change preset: %1, response: %2").arg(QString::number(response.statusCode), bodyText(response)));
}

QCoro::Task<void> CommandDispatch::sendChangePoolsCommand(QPointer<DeviceRecord> record, Json pools)
{
    if (!isLive(record))
        co_return;
    Json list = Json::array();
    for (const char *name : kPoolNames) {
        const Json &pool = pools.at(name);
        Json entry = Json::object();
        for (const char *member : kPoolMembers) {
            const auto it = pool.find(member);
            entry[member] = it == pool.end() ? Json(nullptr) : *it;
        }
        list.push_back(std::move(entry));
    }
    Json body = Json::object();
    body["miner"]["pools"] = std::move(list);
    const HttpResponse response = co_await postSettings(m_monitor.services().http, *record, body);
    if (!isLive(record))
        co_return;
    if (response.statusCode == 200)
        agentPrint(QStringLiteral("Pools changed for ") + record->ip);
    else
        agentPrint(QStringLiteral("Failed to change pools: %1, response: %2").arg(QString::number(response.statusCode), bodyText(response)));
}

QCoro::Task<std::optional<Json>> CommandDispatch::getCurrentNetworkSettings(QPointer<DeviceRecord> record)
{
    if (!isLive(record))
        co_return std::nullopt;
    const QNetworkRequest request =
        DeviceCommandClient::minerRequest(*record, QStringLiteral("/api/v1/settings"), "application/json", false);
    const HttpResponse response = co_await m_monitor.services().http.sendToMiner(request, "GET");
    if (!isLive(record))
        co_return std::nullopt;
    if (response.statusCode != 200) {
        agentPrint(QStringLiteral("Failed to get current settings: %1").arg(response.statusCode));
        co_return std::nullopt;
    }
    const Json settings = parseJson(response.body);
    if (!settings.is_object())
        co_return std::nullopt;
    const auto network = settings.find("network");
    if (network == settings.end() || network->is_null())
        co_return std::nullopt;
    co_return *network;
}

QCoro::Task<void> CommandDispatch::sendChangeDNSCommand(QPointer<DeviceRecord> record, QStringList servers)
{
    const std::optional<Json> network = co_await getCurrentNetworkSettings(record);
    if (!isLive(record))
        co_return;
    if (!network) {
        agentPrint(QStringLiteral("Cannot proceed with DNS change due to missing network info."));
        co_return;
    }
    const auto current = [&](const char *member) {
        if (!network->is_object())
            return Json(nullptr);
        const auto it = network->find(member);
        return it == network->end() ? Json(nullptr) : *it;
    };
    Json dnsServers = Json::array();
    for (const QString &server : servers)
        dnsServers.push_back(server.toStdString());
    const Json body{{"network", {{"dhcp", false},
                                 {"ipaddress", current("ipaddress")},
                                 {"netmask", current("netmask")},
                                 {"gateway", current("gateway")},
                                 {"hostname", current("hostname")},
                                 {"dnsservers", dnsServers}}}};
    const HttpResponse response = co_await postSettings(m_monitor.services().http, *record, body);
    if (!isLive(record))
        co_return;
    if (response.statusCode == 200)
        agentPrint(QStringLiteral("DNS changed to ") + servers.join(QStringLiteral(", ")) + QStringLiteral(" for ") + record->ip);
    else
        agentPrint(QStringLiteral("Failed to change DNS: %1, response: %2").arg(QString::number(response.statusCode), bodyText(response)));
}

QCoro::Task<void> CommandDispatch::sendChangePasswordCommand(QPointer<DeviceRecord> record, QString currentPassword,
                                                             QString newPassword)
{
    if (!isLive(record))
        co_return;
    const Json body{{"password", {{"current", currentPassword.toStdString()}, {"pw", newPassword.toStdString()}}}};
    const HttpResponse response = co_await postSettings(m_monitor.services().http, *record, body);
    if (!isLive(record))
        co_return;
    if (response.statusCode == 200)
        agentPrint(QStringLiteral("Password changed for ") + record->ip);
    else
        agentPrint(QStringLiteral("Failed to change password: %1, response: %2").arg(QString::number(response.statusCode), bodyText(response)));
}

} // namespace ravikhub
