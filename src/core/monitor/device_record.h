#pragma once

#include "core/json/json_text.h"
#include "core/miner/miner_client.h"
#include "core/monitor/device_observations.h"
#include "core/monitor/periodic_scheduler.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace ravikhub {

class ServerChannel;

/// One monitored miner: its connection to the monitoring server, the latest login token and
/// answers, and the timers of its periodic activities.
///
/// Once stopped, a record sends nothing more: every activity checks `isStopped` (or finds
/// the record gone) after each wait and ends quietly.
class DeviceRecord : public QObject {
    Q_OBJECT
public:
    /// `scheduler` runs the record's periodic activities and must outlive the record;
    /// `http` carries its requests to the miner.
    DeviceRecord(const QString &ip, PeriodicScheduler &scheduler, HttpClients &http, const MinerClient::Limits &limits,
                 QObject *parent = nullptr);

    const QString ip;
    const QString baseUrl; ///< "http://" + ip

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
    PeriodicScheduler::Handle unlockTimer = 0;
    PeriodicScheduler::Handle summaryTimer = 0;
    PeriodicScheduler::Handle infoTimer = 0;
    PeriodicScheduler::Handle logsTimer = 0;

    bool isStopped() const { return m_stopped; }
    /// Cancels the record's timers and marks it stopped. Its connection and pending
    /// reconnect are the server link's to end.
    void stopActivities();

    /// The "mac_address" member of the messages: the MAC text, or null while unknown.
    Json macAddressJson() const;

    /// Announces a change of what screens show of the record (its answers, its connection).
    void notifyChanged() { emit changed(); }

    /// A new periodic activity of the record; the first run comes one period from now.
    PeriodicScheduler::Handle startPeriodic(std::chrono::milliseconds period, std::function<void()> onTimeout);
    /// Ends one periodic activity and clears its handle.
    void cancel(PeriodicScheduler::Handle &activity);

signals:
    void changed();

private:
    PeriodicScheduler &m_scheduler;
    MinerClient m_client;
    bool m_stopped = false;
};

/// True while `record` is alive and not stopped: the test every activity makes after a wait.
inline bool isLive(const QPointer<DeviceRecord> &record)
{
    return record && !record->isStopped();
}

} // namespace ravikhub
