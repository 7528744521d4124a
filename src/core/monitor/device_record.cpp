#include "core/monitor/device_record.h"

#include "core/async/background.h"
#include "core/async/failure.h"
#include "core/monitor/agent_metrics.h"
#include "core/monitor/agent_output.h"
#include "core/monitor/device_command_client.h"
#include "core/monitor/server_channel.h"
#include "core/monitor/telemetry.h"
#include "core/ravik/cloud_endpoints.h"
#include "core/timings.h"

namespace ravikhub {

namespace {
constexpr int kFirstDelay = 2;

std::chrono::milliseconds delayDuration(const Timings &t, int seconds)
{
    return t.reconnectFirst * seconds / kFirstDelay;
}

int longestDelay(const Timings &t)
{
    return int(t.reconnectLast.count() * kFirstDelay / std::max<qint64>(1, t.reconnectFirst.count()));
}
} // namespace

void DeviceRecord::setServerConnection(DeviceObservations::ServerConnection state)
{
    observations.server = state;
    if (state != DeviceObservations::ServerConnection::reconnecting)
        observations.reconnectAt = {};
    notifyChanged();
}

DeviceRecord::DeviceRecord(const QString &address, const RecordContext &context, QObject *parent)
    : QObject(parent)
    , ip(address)
    , baseUrl(QStringLiteral("http://") + address)
    , logs(Json{{"status", ""}, {"miner", ""}, {"autotune", ""}})
    , m_context(context)
    , m_client(context.http, QUrl(baseUrl), MinerClient::Dialect::Agent, MinerClient::Limits::from(context.timings))
{
    m_client.setRequestTally(context.metrics.minerRequests);
}

void DeviceRecord::cancelTimers()
{
    for (TimerQueue::Handle *entry : {&unlockTimer, &summaryTimer, &infoTimer, &logsTimer, &m_reconnect})
        cancel(*entry);
}

void DeviceRecord::start()
{
    connectToWebSocket();
    QPointer<DeviceRecord> self(this);
    const Timings &timings = m_context.timings;
    summaryTimer = startPeriodic(timings.summary, [self] {
        startBackground(device_command_client::sendCommand(self, QStringLiteral("summary")));
    });
    infoTimer = startPeriodic(timings.info, [self] {
        startBackground(device_command_client::sendCommand(self, QStringLiteral("info")));
    });
    logsTimer = startPeriodic(timings.logs, [self] { startBackground(telemetry::fetchLogs(self)); });
    startBackground(telemetry::fetchLogs(self));
    unlockTimer = startPeriodic(timings.login, [self] { device_command_client::sendUnlockCommand(self); });
}

void DeviceRecord::stop()
{
    m_stopped = true;
    cancelTimers();
    closeConnection();
}

void DeviceRecord::closeConnection()
{
    if (webSocketChannel) {
        // A connection closed by the agent reports nothing more, so its close is no loss.
        webSocketChannel->close();
        webSocketChannel->deleteLater();
        webSocketChannel = nullptr;
    }
}

void DeviceRecord::connectToWebSocket()
{
    closeConnection();
    auto *channel = new ServerChannel(m_context.timers, m_context.timings.serverHandshake, this);
    webSocketChannel = channel;
    m_reconnectDelay = kFirstDelay;
    setServerConnection(DeviceObservations::ServerConnection::connecting);

    // Only the current connection reports: a replaced one is closed and reports nothing.
    connect(channel, &ServerChannel::opened, this, [this] {
        if (!m_stopped)
            setServerConnection(DeviceObservations::ServerConnection::connected);
    });
    connect(channel, &ServerChannel::messageReceived, this, [this](const QString &text) {
        if (!m_stopped)
            emit messageReceived(text);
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

void DeviceRecord::startReconnect()
{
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
    observations.reconnectAt = QDateTime::currentDateTimeUtc().addMSecs(wait.count());
    setServerConnection(DeviceObservations::ServerConnection::reconnecting);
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
    startReconnect();
}

bool DeviceRecord::send(const Json &message)
{
    if (m_stopped)
        throw Failure::bare(QStringLiteral("The device record has been stopped"));
    if (!webSocketChannel)
        throw Failure::bare(QStringLiteral("No connection to the monitoring server"));
    return webSocketChannel->send(toCompactJson(message));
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

Json DeviceRecord::macAddressJson() const
{
    return macAddress ? Json(macAddress->toStdString()) : Json(nullptr);
}

TimerQueue::Handle DeviceRecord::startPeriodic(std::chrono::milliseconds period, std::function<void()> onTimeout)
{
    QPointer<DeviceRecord> self(this);
    return m_context.timers.every(period, [self, onTimeout = std::move(onTimeout)] {
        if (isLive(self))
            onTimeout();
    });
}

void DeviceRecord::cancel(TimerQueue::Handle &activity)
{
    if (activity != 0)
        m_context.timers.cancel(std::exchange(activity, 0));
}

} // namespace ravikhub
