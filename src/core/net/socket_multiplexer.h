#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace ravikhub {

/// Receives readiness of one socket from a SocketMultiplexer.
class SocketWatcher {
public:
    virtual ~SocketWatcher() = default;
    virtual void onSocketReadable() = 0;
    virtual void onSocketWritable() = 0;
};

/// Watches many sockets through one kernel event queue (epoll) and one notifier, so the
/// cost of a turn of the event loop follows the sockets that are ready, not the sockets
/// open. A scan keeps hundreds of probes in flight; with a notifier each, every turn of
/// the loop would walk all of them.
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
    /// `operation`: EPOLL_CTL_ADD or EPOLL_CTL_MOD.
    bool change(int operation, int fd, SocketWatcher *watcher, bool readable, bool writable);
    void drain();

    int m_queue = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace ravikhub
