#include "core/net/socket_multiplexer.h"

#include <QSocketNotifier>

#ifdef Q_OS_LINUX
#include <sys/epoll.h>
#include <unistd.h>
#endif

namespace ravikhub {

bool SocketMultiplexer::isSupported()
{
#ifdef Q_OS_LINUX
    return true;
#else
    return false;
#endif
}

SocketMultiplexer::SocketMultiplexer(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_LINUX
    m_queue = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_queue >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(m_queue, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { drain(); });
    }
#endif
}

SocketMultiplexer::~SocketMultiplexer()
{
    m_notifier.reset();
#ifdef Q_OS_LINUX
    if (m_queue >= 0)
        ::close(m_queue);
#endif
}

bool SocketMultiplexer::watch(int fd, SocketWatcher *watcher, bool readable, bool writable)
{
    return change(Change::modify, fd, watcher, readable, writable) || change(Change::add, fd, watcher, readable, writable);
}

bool SocketMultiplexer::add(int fd, SocketWatcher *watcher, bool readable, bool writable)
{
    return change(Change::add, fd, watcher, readable, writable) || change(Change::modify, fd, watcher, readable, writable);
}

bool SocketMultiplexer::change(Change kind, int fd, SocketWatcher *watcher, bool readable, bool writable)
{
#ifdef Q_OS_LINUX
    epoll_event event{};
    event.events = (readable ? EPOLLIN | EPOLLRDHUP : 0u) | (writable ? EPOLLOUT : 0u);
    event.data.ptr = watcher;
    return ::epoll_ctl(m_queue, kind == Change::add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event) == 0;
#else
    Q_UNUSED(kind) Q_UNUSED(fd) Q_UNUSED(watcher) Q_UNUSED(readable) Q_UNUSED(writable)
    return false;
#endif
}

void SocketMultiplexer::remove(int fd)
{
#ifdef Q_OS_LINUX
    ::epoll_ctl(m_queue, EPOLL_CTL_DEL, fd, nullptr);
#else
    Q_UNUSED(fd)
#endif
}

void SocketMultiplexer::drain()
{
#ifdef Q_OS_LINUX
    // One batch per report of the queue: it is reported again while sockets are ready, and
    // in between the event loop runs its timers and deletes what ended (a scan's refused
    // probes would otherwise keep it here, and every probe of the range in memory, to the end).
    epoll_event events[256];
    const int n = ::epoll_wait(m_queue, events, 256, 0);
    for (int i = 0; i < n; ++i) {
        // A watcher stays alive until the event loop deletes it later, so an event
        // fetched in this batch for a socket that has since closed reaches a finished
        // watcher, which ignores it.
        auto *watcher = static_cast<SocketWatcher *>(events[i].data.ptr);
        const uint32_t flags = events[i].events;
        if (flags & (EPOLLOUT | EPOLLERR | EPOLLHUP))
            watcher->onSocketWritable();
        if (flags & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP))
            watcher->onSocketReadable();
    }
#endif
}

} // namespace ravikhub
