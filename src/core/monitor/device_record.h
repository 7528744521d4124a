#pragma once

#include "core/json/json_text.h"
#include "core/miner/miner_action.h"
#include "core/miner/miner_client.h"
#include "core/monitor/miner_fields.h"
#include "core/monitor/server_command.h"
#include "core/async/timer_queue.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <optional>

namespace ravikhub {

struct AgentMetrics;
struct CloudEndpoints;
class RemoteFirmwareUpdate;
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
    /// The agent's firmware updates, with their shared bound; without it an update command fails.
    RemoteFirmwareUpdate *firmwareUpdate = nullptr;
};

/// What the agent last saw of one monitored miner, kept for the screens: the state of its
/// connection to the monitoring server and when the server and the miner last answered.
struct DeviceObservations {
    enum class ServerConnection { connecting, connected, reconnecting };

    ServerConnection server = ServerConnection::connecting;
    /// While reconnecting: when the next attempt starts (UTC).
    QDateTime reconnectAt;
    /// When the server last answered a heartbeat; invalid while it has not (UTC).
    QDateTime lastHeartbeatAnswer;
    /// When the miner last answered an info or a summary read; invalid while it has not (UTC).
    QDateTime lastInfoAnswer;
    QDateTime lastSummaryAnswer;
    /// The last info or summary read was answered (false until one is, and after one failed).
    bool minerAnswering = false;
};

/// One monitored miner as the agent drives it: its connection to the monitoring server with
/// its reconnect cycle, the timers of its periodic activities, the latest login token (in
/// its `MinerClient`) and the latest answers. It alone changes what it keeps: the answers
/// come from its own reads, the server's messages to its own handler, which decodes each
/// once and runs the command it names (`server_command::run` for the miner's part).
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
    /// What changed of what the screens show of a record, as `changed` says it.
    enum class Change {
        info = 0x01,            ///< the info answer, and the MAC, host name, model and build read from it
        summary = 0x02,         ///< the summary answer
        answering = 0x04,       ///< `DeviceObservations::minerAnswering`
        server = 0x08,          ///< the server connection (and the time of the next attempt)
        heartbeatAnswer = 0x10, ///< `DeviceObservations::lastHeartbeatAnswer`
    };
    Q_DECLARE_FLAGS(Changes, Change)
    Q_FLAG(Changes)
    /// The periodic activities, each started by `start`.
    enum class Activity { login, summary, info, logs };

    DeviceRecord(const QString &ip, const RecordContext &context, QObject *parent = nullptr);
    ~DeviceRecord() override { cancelTimers(); }

    const QString ip;

    const RecordContext &context() const { return m_context; }
    /// The miner's HTTP interface; it keeps the latest login token.
    MinerClient &client() { return m_client; }
    const std::optional<QString> &token() const { return m_client.token(); }
    /// The current connection to the monitoring server; none before the start and once stopped.
    const ServerChannel *channel() const;

    // What the miner last answered; the texts are "N/A" for a member its info lacked and
    // none before its first info answer.
    const Json &info() const { return m_info; }
    const Json &summary() const { return m_summary; }
    const Json &logs() const { return m_logs; } ///< "status", "miner", "autotune" → text
    const std::optional<QString> &macAddress() const { return m_macAddress; }
    const std::optional<QString> &hostname() const { return m_hostname; }
    const std::optional<QString> &model() const { return m_model; }
    const std::optional<QString> &buildName() const { return m_buildName; }
    const DeviceObservations &observations() const { return m_observations; }

    /// Opens the connection (identification first) and starts the periodic summary, info and
    /// log reads and the repeating login; the logs are collected once at once.
    void start();
    bool isStopped() const { return m_stopped; }
    /// Cancels the timers and the pending reconnect and closes the connection; that close is
    /// no connection loss.
    void stop();
    /// Ends one periodic activity; the others go on.
    void cancel(Activity activity) { cancel(m_activities[std::size_t(activity)]); }

    // ---- The connection to the monitoring server -----------------------------------------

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
    /// A command of the vocabulary that carries nothing: its request, then the latest summary
    /// forwarded. True when the miner answered.
    QCoro::Task<bool> sendCommand(const MinerCommand &command)
    {
        return request(QLatin1String(command.path), command.method, std::nullopt);
    }
    /// Forwards a data message; on failure prints its line and handles a connection loss.
    void forwardData(const Json &data) { forward("data", data, QStringLiteral("Failed to send data to WebSocket: ")); }

    /// The delay of the next reconnect, in the product's seconds.
    int reconnectDelay() const { return m_reconnectDelay; }
    bool hasPendingReconnect() const { return m_context.timers.isActive(m_reconnect); }

signals:
    void changed(DeviceRecord::Changes what);
    /// The connection failed, ended or refused a message; a reconnect follows.
    void connectionLost();
    void heartbeatAnswered();

private:
    /// The answers a periodic read keeps.
    enum class Answer { info, summary };

    void connectToWebSocket();
    void setServerConnection(DeviceObservations::ServerConnection state);
    void cancelTimers();
    void closeConnection();
    void cancel(TimerQueue::Handle &activity);
    /// The "mac_address" member of the messages: the MAC text, or null while unknown.
    Json macAddressJson() const { return m_macAddress ? Json(m_macAddress->toStdString()) : Json(nullptr); }

    /// `method` to `path` below the miner's "api/v1/": the answer kept as `keeps`, then that
    /// answer (the summary for a command) forwarded as a data message. True when the miner
    /// answered, whether the message then went out or not.
    QCoro::Task<bool> request(QString path, QByteArray method, std::optional<Answer> keeps);
    /// Logs in (a token kept in the client), then reads the info and forwards the summary.
    QCoro::Task<void> logIn();
    /// Collects the three logs concurrently, keeps them and forwards them as one message.
    QCoro::Task<void> collectLogs();
    /// `answering`: the change of `minerAnswering` the read made, announced with it.
    void keep(Answer answer, Json decoded, Changes answering);
    /// A message of the server: printed, decoded once, its command run and counted.
    void handleMessage(const QString &text);

    RecordContext m_context;
    MinerClient m_client;
    QPointer<ServerChannel> m_channel;
    Json m_info = Json::object();
    Json m_summary = Json::object();
    Json m_logs;
    std::optional<QString> m_macAddress, m_hostname, m_model, m_buildName;
    DeviceObservations m_observations;
    std::array<TimerQueue::Handle, 4> m_activities{}; ///< by `Activity`; 0: not running
    TimerQueue::Handle m_reconnect = 0;
    int m_reconnectDelay = 2;
    bool m_stopped = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(DeviceRecord::Changes)

/// True while `record` is alive and not stopped: the test every activity makes after a wait.
inline bool isLive(const QPointer<DeviceRecord> &record)
{
    return record && !record->isStopped();
}

} // namespace ravikhub
