#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

namespace ravikhub {

/// Opens a non-blocking TCP socket and starts connecting it to `address`:`port`. Returns the
/// descriptor, whose connection completes (or fails) when it turns writable; or -1 with
/// `*error` set to the system's error number (EAFNOSUPPORT for an address that is neither
/// IPv4 nor IPv6).
int startTcpConnect(const QHostAddress &address, quint16 port, int *error);

/// Whether a failure to open or register a socket says that this machine ran short (of
/// descriptors, memory or local ports) rather than that the peer or the network refused. An
/// address that met such a failure was never asked anything.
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
    bool change(int operation, int fd, SocketWatcher *watcher, bool readable, bool writable);
    void drain();

    int m_queue = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace ravikhub
