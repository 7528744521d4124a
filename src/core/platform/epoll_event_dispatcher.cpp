#include "core/platform/epoll_event_dispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <glib.h>

#include <cerrno>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ravikhub {

namespace {
constexpr int kMaxReadyPerTurn = 1024;
} // namespace

/// One turn of GLib's default context, taken apart so that its descriptors are waited on
/// together with the epoll set: prepare and query, then the wait, then check and dispatch.
struct EpollEventDispatcher::GlibTurn {
    GMainContext *context = g_main_context_default();
    std::vector<GPollFD> fds = std::vector<GPollFD>(8); // GLib's descriptors, then the epoll set's
    int count = 0;                                     // how many of fds are GLib's
    gint priority = 0;
    bool owner = false;

    /// GLib's own wait: 0 when a source is ready, -1 for none.
    int prepare()
    {
        count = 0;
        // Another thread may own the default context (it runs its own GLib loop): then this
        // loop leaves GLib alone.
        owner = g_main_context_acquire(context);
        if (!owner)
            return -1;
        const bool ready = g_main_context_prepare(context, &priority);
        gint timeout = -1;
        for (;;) {
            // One place is kept free for the epoll set's descriptor.
            const int room = int(fds.size()) - 1;
            count = g_main_context_query(context, priority, &timeout, fds.data(), room);
            if (count <= room)
                break;
            fds.resize(size_t(count) + 1);
        }
        return ready ? 0 : timeout;
    }

    /// Waits for GLib's descriptors and `epoll` together; true when the epoll set is ready.
    bool poll(int epoll, int timeoutMs)
    {
        GPollFD &epollSet = fds[size_t(count)];
        epollSet.fd = epoll;
        epollSet.events = G_IO_IN;
        epollSet.revents = 0;
        // A signal (EINTR) ends the wait with nothing ready; the caller turns the loop again.
        if (g_poll(fds.data(), guint(count + 1), timeoutMs) <= 0)
            return false;
        return (epollSet.revents & G_IO_IN) != 0;
    }

    /// True when a source was dispatched.
    bool dispatch()
    {
        if (!std::exchange(owner, false))
            return false;
        const bool ready = g_main_context_check(context, priority, fds.data(), count);
        if (ready)
            g_main_context_dispatch(context);
        g_main_context_release(context);
        return ready;
    }
};

EpollEventDispatcher::EpollEventDispatcher(QObject *parent)
    : QAbstractEventDispatcher(parent), m_ready(kMaxReadyPerTurn), m_glib(std::make_unique<GlibTurn>())
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_epoll >= 0 && m_wakeFd >= 0) {
        epoll_event event{.events = EPOLLIN, .data = {.fd = m_wakeFd}};
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &event) != 0) {
            ::close(m_wakeFd);
            m_wakeFd = -1;
        }
    }
}

EpollEventDispatcher::~EpollEventDispatcher()
{
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

// ---- socket notifiers ---------------------------------------------------------------------

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = int(notifier->socket());
    const auto found = m_sockets.find(fd);
    Socket &socket = found != m_sockets.end() ? *found : *m_sockets.insert(fd, Socket{});
    if (found == m_sockets.end()) {
        struct stat status {};
        socket.isSocket = ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
    }
    switch (notifier->type()) {
    case QSocketNotifier::Read:
        socket.read = notifier;
        break;
    case QSocketNotifier::Write:
        socket.write = notifier;
        socket.writeWaits = false;
        if (socket.isSocket) {
            m_tryWrite.insert(notifier);
            return;
        }
        break;
    case QSocketNotifier::Exception:
        socket.exception = notifier;
        break;
    }
    updateSocket(fd);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    m_pending.erase(notifier);
    m_tryWrite.erase(notifier);
    const int fd = int(notifier->socket());
    const auto it = m_sockets.find(fd);
    if (it == m_sockets.end())
        return;
    for (QSocketNotifier **slot : {&it->read, &it->write, &it->exception})
        if (*slot == notifier)
            *slot = nullptr;
    if (!it->write)
        it->writeWaits = false;
    updateSocket(fd);
}

void EpollEventDispatcher::updateSocket(int fd)
{
    const auto it = m_sockets.find(fd);
    if (it == m_sockets.end())
        return;
    quint32 wanted = 0;
    if (it->read)
        wanted |= EPOLLIN;
    if (it->write && (it->writeWaits || !it->isSocket))
        wanted |= EPOLLOUT;
    if (it->exception)
        wanted |= EPOLLPRI;
    const bool watched = it->read || it->write || it->exception;
    if (wanted == it->events && watched)
        return;
    epoll_event event{.events = wanted, .data = {.fd = fd}};
    if (wanted == 0) {
        // The socket may be closed already, which took it out of the epoll set.
        if (it->events != 0)
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, &event);
        if (watched)
            it->events = 0; // a write notifier still waits for its first try
        else
            m_sockets.erase(it);
        return;
    }
    const int operation = it->events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (::epoll_ctl(m_epoll, operation, fd, &event) != 0) {
        // A descriptor closed and reused behind Qt's back: registered anew.
        if (errno == ENOENT && operation == EPOLL_CTL_MOD)
            ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
        else if (errno == EEXIST && operation == EPOLL_CTL_ADD)
            ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event);
    }
    it->events = wanted;
}

bool EpollEventDispatcher::activateSockets(int count)
{
    // Collected first: a notifier activated below may delete or disable another that was
    // ready in the same turn, which then must not be activated.
    for (int i = 0; i < count; ++i) {
        const epoll_event &event = m_ready[size_t(i)];
        if (event.data.fd == m_wakeFd)
            continue;
        const auto it = m_sockets.constFind(event.data.fd);
        if (it == m_sockets.cend())
            continue;
        const quint32 happened = event.events;
        if (it->read && (happened & (EPOLLIN | EPOLLHUP | EPOLLERR)))
            m_pending.insert(it->read);
        if (it->write && (happened & (EPOLLOUT | EPOLLHUP | EPOLLERR)))
            m_pending.insert(it->write);
        if (it->exception && (happened & EPOLLPRI))
            m_pending.insert(it->exception);
    }
    // Write notifiers enabled since the last turn are tried now, without asking epoll.
    std::vector<std::pair<int, QSocketNotifier *>> tried; // each with its descriptor: it may be deleted
    tried.reserve(m_tryWrite.size());
    for (QSocketNotifier *notifier : std::exchange(m_tryWrite, {})) {
        tried.push_back({int(notifier->socket()), notifier});
        m_pending.insert(notifier);
    }
    const bool activated = !m_pending.empty();
    while (!m_pending.empty()) {
        QSocketNotifier *notifier = *m_pending.begin();
        m_pending.erase(m_pending.begin());
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(notifier, &event);
    }
    // A notifier still enabled after its try found the socket full (or still connecting): from
    // now on epoll tells when there is room. One disabled meanwhile is gone from its slot; one
    // disabled and enabled again is tried once more on the next turn.
    for (const auto &[fd, notifier] : tried) {
        const auto it = m_sockets.find(fd);
        if (it == m_sockets.end() || it->write != notifier || it->writeWaits || m_tryWrite.count(notifier))
            continue;
        it->writeWaits = true;
        updateSocket(fd);
    }
    return activated;
}

// ---- timers -------------------------------------------------------------------------------

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object)
{
    unregisterTimer(timerId);
    const std::chrono::milliseconds period(std::max<qint64>(0, interval));
    const TimerSchedule::Handle entry = m_schedule.add(Clock::now() + period, period, [object, timerId] {
        QTimerEvent event(timerId);
        QCoreApplication::sendEvent(object, &event);
    });
    m_timers.emplace(timerId, Timer{period.count(), timerType, object, entry});
}

bool EpollEventDispatcher::unregisterTimer(int timerId)
{
    const auto it = m_timers.find(timerId);
    if (it == m_timers.end())
        return false;
    m_schedule.cancel(it->second.entry);
    m_timers.erase(it);
    return true;
}

bool EpollEventDispatcher::unregisterTimers(QObject *object)
{
    return std::erase_if(m_timers, [&](const auto &item) {
        if (item.second.object != object)
            return false;
        m_schedule.cancel(item.second.entry);
        return true;
    }) > 0;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollEventDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> out;
    for (const auto &[id, timer] : m_timers)
        if (timer.object == object)
            out.append(TimerInfo(id, int(timer.interval), timer.type));
    return out;
}

int EpollEventDispatcher::remainingTime(int timerId)
{
    const auto it = m_timers.find(timerId);
    if (it == m_timers.end())
        return -1;
    return TimerSchedule::msUntil(*m_schedule.dueOf(it->second.entry), Clock::now());
}

// ---- the loop -----------------------------------------------------------------------------

void EpollEventDispatcher::wakeUp()
{
    if (m_wakeUpPending.exchange(true))
        return;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void EpollEventDispatcher::interrupt()
{
    m_interrupted = true;
    wakeUp();
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    m_interrupted = false;
    emit awake();
    // Cleared before the posted events are sent: one posted from another thread while they
    // are sent writes the eventfd again, so the wait below returns at once.
    m_wakeUpPending = false;
    quint64 wakeUps = 0;
    while (::read(m_wakeFd, &wakeUps, sizeof wakeUps) > 0) {
    }
    QCoreApplication::sendPostedEvents();

    const int glibTimeout = m_glib->prepare();
    const bool canWait = flags.testFlag(QEventLoop::WaitForMoreEvents) && !m_interrupted;
    int timeout = 0;
    // Write notifiers waiting for their try turn the loop again at once.
    const bool writesToTry = !m_tryWrite.empty() && !flags.testFlag(QEventLoop::ExcludeSocketNotifiers);
    if (canWait && !writesToTry) {
        // The nearer of the next timer and GLib's own wait; -1 waits for ever.
        const std::optional<Clock::time_point> due = m_schedule.nextDue();
        timeout = due ? TimerSchedule::msUntil(*due, Clock::now()) : glibTimeout;
        if (due && glibTimeout >= 0)
            timeout = std::min(timeout, glibTimeout);
        if (timeout != 0)
            emit aboutToBlock();
    }
    const bool socketsReady = m_glib->poll(m_epoll, timeout);
    if (canWait && timeout != 0)
        emit awake();
    // GLib's turn ends before any Qt handler runs, so a loop nested in a handler starts a turn
    // of its own rather than inside this one.
    bool handled = m_glib->dispatch();
    const int count = socketsReady ? ::epoll_wait(m_epoll, m_ready.data(), int(m_ready.size()), 0) : 0;

    if (!flags.testFlag(QEventLoop::ExcludeSocketNotifiers))
        handled = activateSockets(std::max(count, 0)) || handled; // -1: interrupted, nothing ready
    if (!flags.testFlag(QEventLoop::X11ExcludeTimers))
        handled = m_schedule.runDue(Clock::now()) || handled;
    return handled;
}

bool installAgentEventLoop()
{
    if (qEnvironmentVariableIsSet("RAVIKHUB_QT_EVENT_LOOP"))
        return false;
    auto dispatcher = std::make_unique<EpollEventDispatcher>();
    if (!dispatcher->isValid())
        return false;
    QCoreApplication::setEventDispatcher(dispatcher.release());
    return true;
}

} // namespace ravikhub
