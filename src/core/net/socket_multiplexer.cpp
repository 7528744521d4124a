#include "core/net/socket_multiplexer.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ravikhub {

int startTcpConnect(const QHostAddress &address, quint16 port, int *error)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *in = reinterpret_cast<sockaddr_in *>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, v6.c, 16);
        length = sizeof(sockaddr_in6);
    } else {
        *error = EAFNOSUPPORT;
        return -1;
    }

    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 && errno != EINPROGRESS) {
        *error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

bool isLocalShortage(int error)
{
    switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ENOSPC:        // epoll: the user's watch limit
    case EADDRNOTAVAIL: // no local port left
        return true;
    default:
        return false;
    }
}

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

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
    return change(EPOLL_CTL_MOD, fd, watcher, readable, writable)
        || change(EPOLL_CTL_ADD, fd, watcher, readable, writable);
}

bool SocketMultiplexer::add(int fd, SocketWatcher *watcher, bool readable, bool writable)
{
    return change(EPOLL_CTL_ADD, fd, watcher, readable, writable)
        || change(EPOLL_CTL_MOD, fd, watcher, readable, writable);
}

bool SocketMultiplexer::change(int operation, int fd, SocketWatcher *watcher, bool readable, bool writable)
{
    epoll_event event{.events = (readable ? EPOLLIN | EPOLLRDHUP : 0u) | (writable ? EPOLLOUT : 0u),
                      .data = {.ptr = watcher}};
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
