#include "core/monitor/device_record.h"

#include "core/async/background.h"
#include "core/async/failure.h"
#include "core/log/secret_mask.h"
#include "core/log/visible_text.h"
#include "core/monitor/agent_metrics.h"
#include "core/monitor/server_channel.h"
#include "core/ravik/cloud_endpoints.h"
#include "core/timings.h"

namespace ravikhub {

namespace {
// Reconnect delays are counted in units in which 2 stands for the configured first delay, so
// shortened timings keep the same doubling steps.
constexpr int kFirstDelay = 2;

// With a first delay of 2000 ms, a count of 8 gives 2000 * 8 / 2 = 8000 ms; with 100 ms it gives
// 400 ms.
std::chrono::milliseconds delayDuration(const Timings &t, int seconds)
{
    return t.reconnectFirst * seconds / kFirstDelay;
}

int longestDelay(const Timings &t)
{
    return int(t.reconnectLast.count() * kFirstDelay / std::max<qint64>(1, t.reconnectFirst.count()));
}

constexpr qsizetype kInfoLineChars = 8192;
constexpr std::array<const char *, 3> kLogNames{"status", "miner", "autotune"};

/// The value at `pointer`: a text as it is, any other value as its JSON; none for null or nothing.
std::optional<QString> textAt(const Json &value, std::string_view pointer)
{
    const Json *node = evaluateJsonPointer(value, pointer);
    if (!node || node->is_null())
        return std::nullopt;
    return node->is_string() ? toQString(*node) : QString::fromStdString(node->dump());
}

/// The log's text; an empty one when the miner refused it.
QCoro::Task<QString> fetchOneLog(MinerClient &client, QString name)
{
    QCoro::Task<MinerResult<QString>> request = client.readLog(name);
    const MinerResult<QString> answer = co_await std::move(request);
    const auto *status = answer.failed<MinerFailure::HttpStatus>();
    if (!answer && !status)
        answer.failure().raise();
    const int code = answer ? 200 : status->code;
    agentPrint(QStringLiteral("Response status for %1: %2").arg(name, QString::number(code)));
    if (answer)
        co_return answer.value();
    agentPrint(QStringLiteral("Failed to fetch %1 logs: %2, response: %3")
                   .arg(name, QString::number(status->code), answerExcerpt(status->body)));
    co_return QString();
}

/// The line printed when a miner answers a request with a status other than 200: an excerpt
/// of the answer, with the `secrets` the request carried masked.
void printStatusFailure(const QString &command, const MinerFailure::HttpStatus &status,
                        const QStringList &secrets = {})
{
    agentPrint(QStringLiteral("Failed to execute command: %1, status: %2, response: %3")
                   .arg(command, QString::number(status.code), maskedAnswerExcerpt(status.body, secrets)));
}
} // namespace

void DeviceRecord::setServerConnection(DeviceObservations::ServerConnection state)
{
    m_observations.server = state;
    if (state != DeviceObservations::ServerConnection::reconnecting)
        m_observations.reconnectAt = {};
    emit changed(Change::server);
}

DeviceRecord::DeviceRecord(const QString &address, const RecordContext &context, QObject *parent)
    : QObject(parent)
    , ip(address)
    , m_context(context)
    , m_client(context.http, QUrl(QStringLiteral("http://") + address), MinerClient::Dialect::Agent,
               MinerClient::Limits::from(context.timings))
    , m_logs(Json{{"status", ""}, {"miner", ""}, {"autotune", ""}})
{
    m_client.setRequestTally(context.metrics.minerRequests);
}

const ServerChannel *DeviceRecord::channel() const
{
    return m_channel;
}

void DeviceRecord::cancelTimers()
{
    for (TimerQueue::Handle &entry : m_activities)
        cancel(entry);
    cancel(m_reconnect);
}

void DeviceRecord::start()
{
    connectToWebSocket();
    QPointer<DeviceRecord> self(this);
    const Timings &timings = m_context.timings;
    // An activity runs only while the record is live.
    const auto every = [&](Activity activity, std::chrono::milliseconds period, std::function<void()> run) {
        m_activities[std::size_t(activity)] = m_context.timers.every(period, [self, run = std::move(run)] {
            if (isLive(self))
                run();
        });
    };
    every(Activity::summary, timings.summary, [self] { startBackground(self->request(QStringLiteral("summary"), "GET", Answer::summary)); });
    every(Activity::info, timings.info, [self] { startBackground(self->request(QStringLiteral("info"), "GET", Answer::info)); });
    every(Activity::logs, timings.logs, [self] { startBackground(self->collectLogs()); });
    startBackground(collectLogs());
    every(Activity::login, timings.login, [self] {
        agentPrint(QStringLiteral("Logging in to miner ") + self->ip);
        startBackground(self->logIn());
    });
}

void DeviceRecord::stop()
{
    m_stopped = true;
    cancelTimers();
    closeConnection();
}

void DeviceRecord::closeConnection()
{
    if (m_channel) {
        // A connection closed by the agent reports nothing more, so its close is no loss.
        m_channel->close();
        m_channel->deleteLater();
        m_channel = nullptr;
    }
}

void DeviceRecord::connectToWebSocket()
{
    closeConnection();
    auto *channel = new ServerChannel(m_context.timers, m_context.timings.serverHandshake, this);
    m_channel = channel;
    m_reconnectDelay = kFirstDelay;
    setServerConnection(DeviceObservations::ServerConnection::connecting);

    // Only the current connection reports: a replaced one is closed and reports nothing.
    connect(channel, &ServerChannel::opened, this, [this] {
        if (!m_stopped)
            setServerConnection(DeviceObservations::ServerConnection::connected);
    });
    connect(channel, &ServerChannel::messageReceived, this, [this](const QString &text) {
        if (!m_stopped)
            handleMessage(text);
    });
    connect(channel, &ServerChannel::errorOccurred, this, [this](const QString &error) {
        if (m_stopped)
            return;
        agentPrint(QStringLiteral("WebSocket error for ") + ip + QStringLiteral(": ") + error);
        handleConnectionLoss();
    });
    connect(channel, &ServerChannel::notice, this, [this](const QString &line) {
        agentPrint(QStringLiteral("WebSocket for ") + ip + QStringLiteral(": ") + line);
    });
    connect(channel, &ServerChannel::ended, this, [this] {
        if (m_stopped)
            return;
        agentPrint(QStringLiteral("WebSocket connection closed for ") + ip);
        handleConnectionLoss();
    });
    channel->open(m_context.endpoints.monitoringSocketUrl(), m_context.endpoints.monitoringAuthorities);

    send(Json{{"api_key", m_context.settings.apiKey.toStdString()}, {"mac_address", macAddressJson()}});
}

void DeviceRecord::handleConnectionLoss()
{
    if (m_stopped)
        return;
    QPointer<DeviceRecord> self(this);
    emit connectionLost();
    // A listener may have stopped the agent.
    if (!isLive(self))
        return;
    agentPrint(QStringLiteral("Attempting to reconnect to WebSocket for %1 in %2 seconds").arg(ip, QString::number(m_reconnectDelay)));
    // At most one reconnect is pending; it never runs before its delay.
    const std::chrono::milliseconds wait = delayDuration(m_context.timings, m_reconnectDelay);
    cancel(m_reconnect);
    m_reconnect = m_context.timers.once(wait, [this] {
        m_reconnect = 0;
        if (m_stopped)
            return;
        const int delay = m_reconnectDelay;
        agentPrint(QStringLiteral("Reconnecting WebSocket for ") + ip);
        ++m_context.metrics.reconnects;
        connectToWebSocket();
        m_reconnectDelay = delay >= longestDelay(m_context.timings) ? kFirstDelay : delay * 2;
    });
    m_observations.reconnectAt = QDateTime::currentDateTimeUtc().addMSecs(wait.count());
    setServerConnection(DeviceObservations::ServerConnection::reconnecting);
}

bool DeviceRecord::send(const Json &message)
{
    if (m_stopped)
        throw Failure::bare(QStringLiteral("The device record has been stopped"));
    if (!m_channel)
        throw Failure::bare(QStringLiteral("No connection to the monitoring server"));
    return m_channel->send(toCompactJson(message));
}

void DeviceRecord::sendHeartbeat()
{
    static const Json heartbeat{{"command", "heartbeat"}};
    if (m_stopped)
        return;
    try {
        // A connection still opening keeps the beat for later and one the peer ended drops
        // it; neither is a failure, and neither has sent anything yet.
        if (send(heartbeat)) {
            ++m_context.metrics.heartbeatsSent;
            agentPrint(QStringLiteral("Heartbeat sent to server for ") + ip);
        }
    } catch (...) {
        agentPrint(QStringLiteral("Failed to send heartbeat for ") + ip + QStringLiteral(": ")
                   + failureText(std::current_exception()));
        handleConnectionLoss();
    }
}

// Adds `payload` under the key `member` beside the record's identification. True means that
// nothing was thrown, which includes a message the channel has only kept for later.
bool DeviceRecord::forward(const char *member, const Json &payload, const QString &failurePrefix)
{
    try {
        send(Json{{"api_key", m_context.settings.apiKey.toStdString()}, {"mac_address", macAddressJson()}, {member, payload}});
        return true;
    } catch (...) {
        agentPrint(failurePrefix + failureText(std::current_exception()));
        handleConnectionLoss();
        return false;
    }
}

void DeviceRecord::cancel(TimerQueue::Handle &activity)
{
    if (activity != 0)
        m_context.timers.cancel(std::exchange(activity, 0));
}

// ---- The miner's answers ---------------------------------------------------------------------

QCoro::Task<bool> DeviceRecord::request(QString path, QByteArray method, std::optional<Answer> keeps)
{
    QPointer<DeviceRecord> self(this);
    if (!isLive(self))
        co_return false;
    QCoro::Task<MinerResult<Json>> exchange = m_client.command(path, method);
    MinerResult<Json> result = co_await std::move(exchange);
    if (!isLive(self))
        co_return false;
    Changes answering;
    if (keeps && m_observations.minerAnswering != bool(result)) {
        answering = Change::answering;
        m_observations.minerAnswering = bool(result);
        if (!result)
            emit changed(answering);
    }
    if (const auto *status = result.failed<MinerFailure::HttpStatus>()) {
        printStatusFailure(path, *status);
        co_return false;
    }
    if (!result)
        result.failure().raise();
    if (keeps)
        keep(*keeps, std::move(result.value()), answering);
    forwardData(keeps == Answer::info ? m_info : m_summary);
    co_return true;
}

void DeviceRecord::keep(Answer answer, Json decoded, Changes answering)
{
    if (answer == Answer::summary) {
        m_summary = std::move(decoded);
        m_observations.lastSummaryAnswer = QDateTime::currentDateTimeUtc();
        emit changed(Change::summary | answering);
        return;
    }
    // An info answer is a few KB; a larger one is a clue, not a record.
    agentPrint(QStringLiteral("Info response: ") + textExcerpt(toObjectText(decoded), kInfoLineChars));
    m_info = std::move(decoded);
    const QString unset = QStringLiteral("N/A");
    m_macAddress = textAt(m_info, "/system/network_status/mac").value_or(unset);
    m_hostname = textAt(m_info, "/system/network_status/hostname").value_or(unset);
    m_model = textAt(m_info, "/model").value_or(unset);
    m_buildName = textAt(m_info, "/build_name").value_or(unset);
    m_observations.lastInfoAnswer = QDateTime::currentDateTimeUtc();
    emit changed(Change::info | answering);
}

QCoro::Task<void> DeviceRecord::logIn()
{
    QPointer<DeviceRecord> self(this);
    if (!isLive(self))
        co_return;
    const QString password = m_context.settings.minerPassword;
    QCoro::Task<MinerResult<QString>> login = m_client.login(password);
    const MinerResult<QString> answer = co_await std::move(login);
    if (!isLive(self))
        co_return;
    // The login carried the password: an answer may quote it back.
    if (const auto *refused = answer.failed<MinerFailure::WrongPassword>()) {
        printStatusFailure(QStringLiteral("unlock"), {403, refused->body}, {password});
        co_return;
    }
    if (const auto *status = answer.failed<MinerFailure::HttpStatus>()) {
        printStatusFailure(QStringLiteral("unlock"), *status, {password});
        co_return;
    }
    // An answer without a token leaves the record without one; the requests go on bare.
    if (answer.failed<MinerFailure::NoToken>())
        m_client.setToken(std::nullopt);
    else if (!answer)
        answer.failure().raise();
    agentPrint(QStringLiteral("Token received for ") + ip);
    startBackground(request(QStringLiteral("info"), "GET", Answer::info));
    forwardData(m_summary);
}

QCoro::Task<void> DeviceRecord::collectLogs()
{
    QPointer<DeviceRecord> self(this);
    if (!isLive(self))
        co_return;
    // All three start at once; the wait below takes them in order.
    std::vector<QCoro::Task<QString>> requests;
    for (const char *name : kLogNames) {
        const QString path = QStringLiteral("/api/v1/logs/") + QLatin1String(name);
        agentPrint(QStringLiteral("Fetching %1 logs from %2").arg(QLatin1String(name), QStringLiteral("http://") + ip + path));
        requests.push_back(fetchOneLog(m_client, QString::fromLatin1(name)));
    }

    Json merged = Json::object();
    std::exception_ptr firstError;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        try {
            const QString text = co_await std::move(requests[i]);
            merged[kLogNames[i]] = text.toStdString();
        } catch (...) {
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    if (!isLive(self))
        co_return;
    if (firstError) {
        agentPrint(QStringLiteral("Error fetching logs: ") + failureText(firstError));
        co_return;
    }
    m_logs = std::move(merged);
    if (forward("logs", m_logs, QStringLiteral("Failed to send logs to WebSocket: ")))
        agentPrint(QStringLiteral("Fetched all logs for ") + ip);
}

// ---- The server's messages ------------------------------------------------------------------

void DeviceRecord::handleMessage(const QString &text)
{
    std::optional<Json> message;
    std::exception_ptr unreadable;
    try {
        message = parseJson(text.toUtf8());
    } catch (...) {
        unreadable = std::current_exception();
    }
    agentPrint(QStringLiteral("Received WebSocket message: ") + redactedServerMessage(message, text));
    AgentMetrics &metrics = m_context.metrics;
    std::optional<ServerCommand> command;
    try {
        if (unreadable)
            std::rethrow_exception(unreadable);
        command = parseServerCommand(*message);
    } catch (...) {
        // Counted under the kind its "command" text names, when it has one.
        const Json *name = message ? evaluateJsonPointer(*message, "/command") : nullptr;
        const std::size_t kind = name && name->is_string()
            ? AgentMetrics::commandKind(name->get_ref<const std::string &>())
            : AgentMetrics::kUnknownKind;
        metrics.countCommand(kind, AgentMetrics::CommandOutcome::refused);
        reportUnhandledError(failureText(std::current_exception()));
        return;
    }
    if (std::holds_alternative<server_command::HeartbeatResponse>(*command)) {
        agentPrint(QStringLiteral("Heartbeat response received from server"));
        ++metrics.heartbeatsAnswered;
        QPointer<DeviceRecord> self(this);
        emit heartbeatAnswered();
        if (!self)
            return;
        m_observations.lastHeartbeatAnswer = QDateTime::currentDateTimeUtc();
        emit changed(Change::heartbeatAnswer);
        return;
    }
    if (std::holds_alternative<server_command::Unknown>(*command)) {
        metrics.countCommand(AgentMetrics::kUnknownKind, AgentMetrics::CommandOutcome::ignored);
        return;
    }
    startBackground(server_command::run(this, std::move(*command)));
}

} // namespace ravikhub
