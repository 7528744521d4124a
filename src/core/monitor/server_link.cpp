/*
 * Holds each device record's channel to the monitoring server and opens it again after a loss,
 * with growing delays. connectToWebSocket creates the channel and wires its signals; an error, an
 * end or a failed heartbeat leads to handleConnectionLoss and startReconnect, whose timer calls
 * connectToWebSocket again. The channel is kept in the record, while pending timers and delays are
 * kept here by IP address. The callbacks hold a guarded pointer to the record, because it may be
 * gone by the time they run.
 */
#include "core/monitor/server_link.h"

#include "core/async/failure.h"
#include "core/monitor/agent_output.h"
#include "core/monitor/command_dispatch.h"
#include "core/monitor/device_monitor.h"
#include "core/monitor/device_record.h"
#include "core/monitor/server_channel.h"
#include "core/ravik/cloud_endpoints.h"
#include "core/timings.h"

namespace ravikhub {

namespace {
// The start of the doubling, in counted seconds, and also the divisor that scales them:
// `reconnectFirst` is the real length of this many.
constexpr int kFirstDelay = 2;

// With `reconnectFirst` at 2000 ms, a delay of 8 gives 2000 * 8 / 2 = 8000 ms; at 20 ms it gives
// 80 ms.
std::chrono::milliseconds delayDuration(const Timings &t, int seconds)
{
    return t.reconnectFirst * seconds / kFirstDelay;
}

// The reverse of delayDuration: a last delay of 512000 ms with a first of 2000 ms gives 512. The
// lower bound of 1 prevents a division by zero.
int longestDelay(const Timings &t)
{
    return int(t.reconnectLast.count() * kFirstDelay / std::max<qint64>(1, t.reconnectFirst.count()));
}

// Notifies at once, so the other observations must be set before the call. A planned reconnect
// time survives only in the reconnecting state.
void setServerConnection(DeviceRecord *record, DeviceObservations::ServerConnection state)
{
    record->observations.server = state;
    if (state != DeviceObservations::ServerConnection::reconnecting)
        record->observations.reconnectAt = {};
    record->notifyChanged();
}
} // namespace

ServerLink::ServerLink(DeviceMonitor &monitor)
    : m_monitor(monitor)
{
}

ServerLink::~ServerLink() = default;

void ServerLink::connectToWebSocket(DeviceRecord *record)
{
    if (record->webSocketChannel) {
        // The replaced connection's close is no loss: it reports nothing once closed by us.
        record->webSocketChannel->close();
        record->webSocketChannel->deleteLater();
    }
    auto *channel = new ServerChannel(record);
    record->webSocketChannel = channel;
    // Puts the address back to the first delay on every call. The reconnect timer stores its next
    // delay after this returns, which is what keeps the cycle growing.
    m_reconnectDelays.insert(record->ip, kFirstDelay);
    setServerConnection(record, DeviceObservations::ServerConnection::connecting);

    QPointer<DeviceRecord> guard(record);
    connect(channel, &ServerChannel::opened, this, [guard] {
        if (isLive(guard))
            setServerConnection(guard, DeviceObservations::ServerConnection::connected);
    });
    connect(channel, &ServerChannel::messageReceived, this, [this, guard](const QString &text) {
        if (isLive(guard))
            m_monitor.commandDispatch().handleMessage(guard, text);
    });
    connect(channel, &ServerChannel::errorOccurred, this, [this, guard](const QString &error) {
        if (!isLive(guard))
            return;
        agentPrint(QStringLiteral("WebSocket error for ") + guard->ip + QStringLiteral(": ") + error);
        handleConnectionLoss(guard);
    });
    connect(channel, &ServerChannel::notice, this, [guard](const QString &line) {
        if (guard)
            agentPrint(QStringLiteral("WebSocket for ") + guard->ip + QStringLiteral(": ") + line);
    });
    connect(channel, &ServerChannel::ended, this, [this, guard] {
        if (!isLive(guard))
            return;
        agentPrint(QStringLiteral("WebSocket connection closed for ") + guard->ip);
        handleConnectionLoss(guard);
    });
    const CloudEndpoints &endpoints = m_monitor.services().endpoints;
    channel->open(endpoints.monitoringSocketUrl(), endpoints.monitoringAuthorities);

    // Handed over right after open(), without waiting for `opened`, so that it is the first
    // message given to the new channel.
    send(record, Json{{"api_key", m_monitor.apiKey().toStdString()}, {"mac_address", record->macAddressJson()}});
}

void ServerLink::startReconnect(DeviceRecord *record)
{
    const QString ip = record->ip;
    // Several losses in a row, such as an error followed by the end of the same channel, leave one
    // pending reconnect. The delay does not grow with them, since it changes only when a timer
    // fires.
    if (QTimer *pending = m_reconnectTimers.take(ip)) {
        pending->stop();
        pending->deleteLater();
    }
    const int delay = m_reconnectDelays.value(ip, kFirstDelay);
    agentPrint(QStringLiteral("Attempting to reconnect to WebSocket for %1 in %2 seconds").arg(ip, QString::number(delay)));

    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early; a reconnect never comes before its delay.
    timer->setTimerType(Qt::PreciseTimer);
    QPointer<DeviceRecord> guard(record);
    connect(timer, &QTimer::timeout, this, [this, timer, guard, ip, delay] {
        // Removes the entry only if it is still this timer, so a newer one stored for the same
        // address is kept.
        if (m_reconnectTimers.value(ip) == timer)
            m_reconnectTimers.remove(ip);
        timer->deleteLater();
        if (!isLive(guard))
            return;
        agentPrint(QStringLiteral("Reconnecting WebSocket for ") + ip);
        connectToWebSocket(guard);
        // Must follow connectToWebSocket, which resets the delay to 2. With a longest delay of
        // 512, 2 is followed by 4 and 512 by 2.
        m_reconnectDelays.insert(ip, delay >= longestDelay(m_monitor.services().timings) ? kFirstDelay : delay * 2);
    });
    m_reconnectTimers.insert(ip, timer);
    const std::chrono::milliseconds wait = delayDuration(m_monitor.services().timings, delay);
    timer->start(wait);
    // Set before the state, because setServerConnection notifies the listeners.
    record->observations.reconnectAt = QDateTime::currentDateTimeUtc().addMSecs(wait.count());
    setServerConnection(record, DeviceObservations::ServerConnection::reconnecting);
}

void ServerLink::handleConnectionLoss(DeviceRecord *record)
{
    // A stopped record is not reconnected.
    if (record->isStopped())
        return;
    m_monitor.setReconnecting(true);
    startReconnect(record);
}

void ServerLink::startHeartbeat()
{
    // Drops an earlier timer, so that starting twice does not send heartbeats twice.
    stopHeartbeat();
    m_heartbeatTimer = new QTimer(this);
    m_heartbeatTimer->setTimerType(Qt::PreciseTimer);
    connect(m_heartbeatTimer, &QTimer::timeout, this, &ServerLink::sendHeartbeats);
    m_heartbeatTimer->start(m_monitor.services().timings.heartbeat);
}

void ServerLink::stopHeartbeat()
{
    if (m_heartbeatTimer) {
        m_heartbeatTimer->stop();
        m_heartbeatTimer->deleteLater();
        m_heartbeatTimer = nullptr;
    }
}

void ServerLink::sendHeartbeats()
{
    static const Json heartbeat{{"command", "heartbeat"}};
    // A local list keeps the loop valid if the monitor's own list changes during it.
    const QList<DeviceRecord *> devices = m_monitor.devices();
    for (DeviceRecord *record : devices) {
        if (record->isStopped())
            continue;
        try {
            send(record, heartbeat);
            agentPrint(QStringLiteral("Heartbeat sent to server for ") + record->ip);
        } catch (...) {
            // A failure is handled per record, so the remaining devices still get their heartbeat.
            agentPrint(QStringLiteral("Failed to send heartbeat for ") + record->ip + QStringLiteral(": ")
                       + failureText(std::current_exception()));
            handleConnectionLoss(record);
        }
    }
}

void ServerLink::send(DeviceRecord *record, const Json &message)
{
    if (record->isStopped())
        throw Failure::bare(QStringLiteral("The device record has been stopped"));
    if (!record->webSocketChannel)
        throw Failure::bare(QStringLiteral("No connection to the monitoring server"));
    record->webSocketChannel->send(toCompactJson(message));
}

void ServerLink::disconnectRecord(DeviceRecord *record)
{
    if (record->webSocketChannel) {
        record->webSocketChannel->close();
        // Deferred deletion keeps the channel valid if this call comes from one of its own
        // signals.
        record->webSocketChannel->deleteLater();
        record->webSocketChannel = nullptr;
    }
    if (QTimer *pending = m_reconnectTimers.take(record->ip)) {
        pending->stop();
        pending->deleteLater();
    }
}

// Touches neither open channels nor the heartbeat timer. The timers are stopped first so that none
// fires before its deferred deletion.
void ServerLink::clear()
{
    for (QTimer *timer : std::as_const(m_reconnectTimers)) {
        timer->stop();
        timer->deleteLater();
    }
    m_reconnectTimers.clear();
    m_reconnectDelays.clear();
}

} // namespace ravikhub
