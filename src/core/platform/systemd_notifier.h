#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QTimer>

#include <chrono>

namespace ravikhub {

/// Tells systemd how a `Type=notify` service is doing: datagrams such as "READY=1" on the
/// AF_UNIX socket named by NOTIFY_SOCKET (a path, or "@name" in the abstract namespace), the
/// protocol of sd_notify(3) without libsystemd. Without NOTIFY_SOCKET, or with one it cannot
/// use, it is inactive and every call does nothing.
///
/// The watchdog pings ("WATCHDOG=1") come from a timer on the event loop of this object's
/// thread at half of WATCHDOG_USEC: a loop that hangs stops them, and systemd restarts the
/// service. A WATCHDOG_PID naming another process leaves the watchdog off.
class SystemdNotifier : public QObject {
    Q_OBJECT
public:
    explicit SystemdNotifier(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                             QObject *parent = nullptr);
    ~SystemdNotifier() override;

    bool isActive() const { return m_fd >= 0; }
    /// The interval systemd expects pings within; zero when it expects none.
    std::chrono::microseconds watchdogInterval() const { return m_watchdogInterval; }
    bool isWatchdogRunning() const { return m_watchdog.isActive(); }

    /// Sends one datagram of state lines; false when inactive or the send failed.
    bool notify(const QByteArray &state);
    /// "READY=1", and starts the watchdog pings when systemd asked for them.
    bool notifyReady();
    /// "STOPPING=1", and stops the pings.
    bool notifyStopping();

private:
    int m_fd = -1;
    QByteArray m_address; ///< a sockaddr_un, filled up to its used length
    std::chrono::microseconds m_watchdogInterval{0};
    QTimer m_watchdog;
};

} // namespace ravikhub
