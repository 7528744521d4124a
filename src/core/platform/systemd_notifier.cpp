/*
 * Sends service state to systemd as datagrams on one socket that the constructor opens and the
 * destructor closes. The constructor also works out the watchdog interval but starts no timer: the
 * pings begin with notifyReady() and end with notifyStopping(). Every message, the timer's pings
 * included, goes through notify(), which a negative m_fd turns into a no-op.
 */
#include "core/platform/systemd_notifier.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ravikhub {

SystemdNotifier::SystemdNotifier(const QProcessEnvironment &environment, QObject *parent) : QObject(parent)
{
    m_watchdog.setTimerType(Qt::CoarseTimer);
    connect(&m_watchdog, &QTimer::timeout, this, [this] { notify(QByteArrayLiteral("WATCHDOG=1")); });

    const QByteArray name = environment.value(QStringLiteral("NOTIFY_SOCKET")).toLocal8Bit();
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // A path, or "@name" for the abstract namespace (a leading NUL byte on the wire); the
    // terminating NUL of a path must fit too. Other kinds (vsock) are not supported.
    const bool abstract = name.startsWith('@');
    if (name.size() < 2 || (!abstract && !name.startsWith('/')) || name.size() >= qsizetype(sizeof(address.sun_path)))
        return;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (abstract)
        address.sun_path[0] = '\0';
    // An abstract name is every byte the length covers, so a NUL counted at its end would name
    // another socket. With Linux's two-byte family, "/run/n" gives 2 + 6 + 1 = 9 and "@ab" gives 2
    // + 3 = 5.
    const size_t length = offsetof(sockaddr_un, sun_path) + size_t(name.size()) + (abstract ? 0 : 1);

    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
        return;
    m_address = QByteArray(reinterpret_cast<const char *>(&address), qsizetype(length));

    const QString pid = environment.value(QStringLiteral("WATCHDOG_PID"));
    // Returning here leaves the interval at zero, which keeps notifyReady() from starting the
    // timer; state messages still go out.
    if (!pid.isEmpty() && pid != QString::number(::getpid()))
        return;
    bool ok = false;
    const qulonglong usec = environment.value(QStringLiteral("WATCHDOG_USEC")).toULongLong(&ok);
    if (!ok || usec == 0)
        return;
    m_watchdogInterval = std::chrono::microseconds(qMin<qulonglong>(usec, qulonglong(std::numeric_limits<qint64>::max())));
    // Half the interval, as sd_watchdog_enabled(3) advises; at least a millisecond, at most
    // what a QTimer holds.
    const qulonglong halfMs = usec / 2000;
    // 30,000,000 µs gives 15,000 ms; 1,500 µs gives 0, raised to 1, since a QTimer at 0 would fire
    // on every turn of the event loop.
    m_watchdog.setInterval(int(qBound<qulonglong>(1, halfMs, qulonglong(std::numeric_limits<int>::max()))));
}

SystemdNotifier::~SystemdNotifier()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SystemdNotifier::notify(const QByteArray &state)
{
    if (m_fd < 0)
        return false;
    const auto *address = reinterpret_cast<const sockaddr *>(m_address.constData());
    ssize_t sent;
    do {
        // The socket does not block, so a full receive queue fails the send instead of stalling
        // the event loop; only an interrupted call is repeated.
        sent = ::sendto(m_fd, state.constData(), size_t(state.size()), MSG_NOSIGNAL, address, socklen_t(m_address.size()));
    } while (sent < 0 && errno == EINTR);
    return sent == ssize_t(state.size());
}

bool SystemdNotifier::notifyReady()
{
    const bool sent = notify(QByteArrayLiteral("READY=1"));
    if (isActive() && m_watchdogInterval.count() > 0)
        m_watchdog.start();
    return sent;
}

bool SystemdNotifier::notifyStopping()
{
    m_watchdog.stop();
    return notify(QByteArrayLiteral("STOPPING=1"));
}

} // namespace ravikhub
