#pragma once

#include "core/json/json_text.h"
#include "core/miner/miner_client.h"
#include "core/monitor/device_observations.h"
#include "core/monitor/miner_fields.h"
#include "core/async/timer_queue.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace ravikhub {

struct AgentMetrics;
struct CloudEndpoints;
class ServerChannel;
struct Timings;

/// The agent's five settings, read once at its start.
struct AgentSettings {
    QString minerPassword;
    QString apiKey;
    QString monitoringServer = QStringLiteral("eu");
    int maxParallelUpdates = 2;
    /// The operator's fields; the numeric ones are exported as metrics.
    QList<MinerField> minerFields;
};

/// What a record uses of the agent. Everything here outlives the records.
struct RecordContext {
    TimerQueue &timers; ///< runs the periodic activities, reconnects and handshake limits of every record
    HttpClients &http;            ///< carries the requests to the miner
    const CloudEndpoints &endpoints;
    const Timings &timings;
    const AgentSettings &settings;
    AgentMetrics &metrics; ///< what the agent counts of its work
};

/// One monitored miner as the agent drives it: its connection to the monitoring server with
/// its reconnect cycle, the timers of its periodic activities, the latest login token (in
/// its `MinerClient`) and the latest answers.
///
/// Reconnect delays run 2, 4, ... 512 seconds, then 2 again; there is no reset on success,
/// only a new record starts the cycle at 2. Delays are counted in the product's seconds and
/// scaled by `Timings::reconnectFirst` / 2, so tests can shrink them.
///
/// Once stopped, a record sends nothing more: every activity checks `isStopped` (or finds
/// the record gone) after each wait and ends quietly.
class DeviceRecord : public QObject {
    Q_OBJECT
public:
    DeviceRecord(const QString &ip, const RecordContext &context, QObject *parent = nullptr);
    ~DeviceRecord() override { cancelTimers(); }

    const QString ip;
    const QString baseUrl; ///< "http://" + ip

    const RecordContext &context() const { return m_context; }
    /// The miner's HTTP interface; it keeps the latest login token.
    MinerClient &client() { return m_client; }
    const std::optional<QString> &token() const { return m_client.token(); }

    QPointer<ServerChannel> webSocketChannel;
    std::optional<QString> macAddress;
    Json infoResponse = Json::object();
    Json summaryResponse = Json::object();
    Json logs; ///< "status", "miner", "autotune" → text
    std::optional<QString> hostname;
    std::optional<QString> model;
    std::optional<QString> build_name;
    /// Connection state and answer times for the screens; a change is announced by `changed`.
    DeviceObservations observations;

    // The periodic activities (0: none).
    TimerQueue::Handle unlockTimer = 0;
    TimerQueue::Handle summaryTimer = 0;
    TimerQueue::Handle infoTimer = 0;
    TimerQueue::Handle logsTimer = 0;

    /// Opens the connection (identification first) and starts the periodic summary, info and
    /// log reads and the repeating login; the logs are collected once at once.
    void start();
    bool isStopped() const { return m_stopped; }
    /// Cancels the timers and the pending reconnect and closes the connection; that close is
    /// no connection loss.
    void stop();

    // ---- The connection to the monitoring server -----------------------------------------

    /// Opens (or re-opens) the connection and sends the identification first.
    void connectToWebSocket();
    /// Connection loss: `connectionLost` emitted, a reconnect scheduled.
    void handleConnectionLoss();
    /// Hands a message to the current connection: true when it went on the wire now, false
    /// when it waits for the connection to open or the peer has ended it. Throws when that
    /// fails (no connection, or one the agent closed).
    bool send(const Json &message);
    /// Sends the heartbeat and prints what became of it; a failure is a connection loss.
    void sendHeartbeat();
    /// Sends {"api_key", "mac_address", `member`: `payload`}. On failure prints
    /// `failurePrefix` + the error and handles a connection loss; false then.
    bool forward(const char *member, const Json &payload, const QString &failurePrefix);

    /// The delay of the next reconnect, in the product's seconds.
    int reconnectDelay() const { return m_reconnectDelay; }
    bool hasPendingReconnect() const { return m_context.timers.isActive(m_reconnect); }

    /// The "mac_address" member of the messages: the MAC text, or null while unknown.
    Json macAddressJson() const;

    /// Announces a change of what screens show of the record (its answers, its connection).
    void notifyChanged() { emit changed(); }

    /// A new periodic activity of the record; the first run comes one period from now.
    TimerQueue::Handle startPeriodic(std::chrono::milliseconds period, std::function<void()> onTimeout);
    /// Ends one periodic activity (or the pending reconnect) and clears its handle.
    void cancel(TimerQueue::Handle &activity);

signals:
    void changed();
    /// The connection failed, ended or refused a message; a reconnect follows.
    void connectionLost();
    /// A text message from the monitoring server for this miner.
    void messageReceived(const QString &text);

private:
    void setServerConnection(DeviceObservations::ServerConnection state);
    void startReconnect();
    void cancelTimers();
    void closeConnection();

    RecordContext m_context;
    MinerClient m_client;
    TimerQueue::Handle m_reconnect = 0;
    int m_reconnectDelay = 2;
    bool m_stopped = false;
};

/// True while `record` is alive and not stopped: the test every activity makes after a wait.
inline bool isLive(const QPointer<DeviceRecord> &record)
{
    return record && !record->isStopped();
}

} // namespace ravikhub
