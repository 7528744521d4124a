#pragma once

#include "core/json/json_text.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace ravikhub {

class DeviceMonitor;
class DeviceRecord;

/// The records' connections to the monitoring server: opening and re-opening them, the
/// reconnect cycle per address, the agent-wide heartbeat and the sending of messages.
///
/// Reconnect delays run 2, 4, ... 512 seconds, then 2 again; there is no reset on success,
/// only a new registration of the address starts the cycle at 2. Delays are counted in
/// the product's seconds and scaled by `Timings::reconnectFirst` / 2, so tests can shrink them.
class ServerLink : public QObject {
    Q_OBJECT
public:
    explicit ServerLink(DeviceMonitor &monitor);
    ~ServerLink() override;

    /// Opens (or re-opens) the record's connection and sends its identification first.
    void connectToWebSocket(DeviceRecord *record);
    /// Schedules a reconnect of the record after the current delay of its address.
    void startReconnect(DeviceRecord *record);
    /// Connection loss: `isReconnecting` true, listeners notified, a reconnect scheduled.
    void handleConnectionLoss(DeviceRecord *record);

    void startHeartbeat();
    void stopHeartbeat();

    /// Hands a message to the record's current connection; throws when that fails.
    void send(DeviceRecord *record, const Json &message);

    /// Closes the record's connection and cancels its pending reconnect; the close is not a loss.
    void disconnectRecord(DeviceRecord *record);
    /// Forgets every pending reconnect and delay.
    void clear();

    /// The delay of the next reconnect of `ip`, in seconds (2 when none is stored).
    int reconnectDelay(const QString &ip) const { return m_reconnectDelays.value(ip, 2); }
    bool hasPendingReconnect(const QString &ip) const { return m_reconnectTimers.contains(ip); }

private:
    void sendHeartbeats();

    DeviceMonitor &m_monitor;
    QTimer *m_heartbeatTimer = nullptr;
    QHash<QString, QTimer *> m_reconnectTimers;
    QHash<QString, int> m_reconnectDelays;
};

} // namespace ravikhub
