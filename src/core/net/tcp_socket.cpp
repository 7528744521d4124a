/*
 * Turns an address and port into a TCP connect under way, and classifies and words system error
 * numbers, keeping no state between calls.
 */
#include "core/net/tcp_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ravikhub {

// The caller owns the returned descriptor; on -1 none is left open, and only then is `*error`
// written.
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
    // EINPROGRESS means the connect is under way, not failed. errno is saved before close, which
    // may overwrite it.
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
    // ECONNREFUSED, for one, ends here: the peer answered.
    default:
        return false;
    }
}

QString systemErrorText(int error)
{
    // The QString holds its own copy, so a later strerror call cannot change it.
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace ravikhub
