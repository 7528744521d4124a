#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

namespace ravikhub {

/// Starts a non-blocking TCP connect; the descriptor turns writable once it is made or has
/// failed. -1 with the system's error number in `*error` when it fails at once.
int startTcpConnect(const QHostAddress &address, quint16 port, int *error);

/// Whether this machine ran short (of descriptors, memory or local ports) rather than the peer
/// or the network refusing: an address that met such a failure was never asked anything.
bool isLocalShortage(int error);

/// The system's text for the error number `error`.
QString systemErrorText(int error);

/// Receives readiness of one socket from a SocketMultiplexer.
class SocketWatcher {
public:
    virtual ~SocketWatcher() = default;
    virtual void onSocketReadable() = 0;
    virtual void onSocketWritable() = 0;
};

/// Watches many sockets through one epoll queue and one notifier, so that a turn of the event
/// loop costs what is ready, not what is open (a scan keeps hundreds of probes in flight).
class SocketMultiplexer : public QObject {
    Q_OBJECT
public:
    explicit SocketMultiplexer(QObject *parent = nullptr);
    ~SocketMultiplexer() override;

    bool isValid() const { return m_queue >= 0; }

    /// Starts or changes watching `fd`. The watcher must outlive the watch: call remove()
    /// (or close the socket) before the watcher goes away.
    bool watch(int fd, SocketWatcher *watcher, bool readable, bool writable);
    /// As watch, for a socket not watched yet (one call to the kernel rather than two).
    bool add(int fd, SocketWatcher *watcher, bool readable, bool writable);
    void remove(int fd);

private:
    bool change(int operation, int fd, SocketWatcher *watcher, bool readable, bool writable);
    void drain();

    int m_queue = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace ravikhub
