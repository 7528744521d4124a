#pragma once

#include <QDateTime>

namespace ravikhub {

/// What the agent last saw of one monitored miner, kept for the screens: the state of its
/// connection to the monitoring server and when the server and the miner last answered.
/// The answers themselves stay in the record (`infoResponse`, `summaryResponse`).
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

} // namespace ravikhub
