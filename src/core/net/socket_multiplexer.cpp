#include "core/net/socket_multiplexer.h"

#include <QSocketNotifier>

#include <sys/epoll.h>
#include <unistd.h>

namespace ravikhub {

SocketMultiplexer::SocketMultiplexer(QObject *parent) : QObject(parent)
{
    m_queue = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_queue >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(m_queue, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { drain(); });
    }
}

SocketMultiplexer::~SocketMultiplexer()
{
    m_notifier.reset();
    if (m_queue >= 0)
        ::close(m_queue);
}

bool SocketMultiplexer::watch(int fd, SocketWatcher *watcher, bool readable, bool writable)
{
    return change(EPOLL_CTL_MOD, fd, watcher, readable, writable) || change(EPOLL_CTL_ADD, fd, watcher, readable, writable);
}

bool SocketMultiplexer::add(int fd, SocketWatcher *watcher, bool readable, bool writable)
{
    return change(EPOLL_CTL_ADD, fd, watcher, readable, writable) || change(EPOLL_CTL_MOD, fd, watcher, readable, writable);
}

bool SocketMultiplexer::change(int operation, int fd, SocketWatcher *watcher, bool readable, bool writable)
{
    epoll_event event{};
    event.events = (readable ? EPOLLIN | EPOLLRDHUP : 0u) | (writable ? EPOLLOUT : 0u);
    event.data.ptr = watcher;
    return ::epoll_ctl(m_queue, operation, fd, &event) == 0;
}

void SocketMultiplexer::remove(int fd)
{
    ::epoll_ctl(m_queue, EPOLL_CTL_DEL, fd, nullptr);
}

void SocketMultiplexer::drain()
{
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
}

} // namespace ravikhub
