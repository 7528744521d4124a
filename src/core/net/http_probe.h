#pragma once

#include "core/net/http_response.h"
#include "core/net/socket_multiplexer.h"

#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ravikhub {

/// One "GET /" exchange over a plain non-blocking socket, bounded as a whole.
///
/// A network scan probes every address of a range, tens of thousands of them. A general
/// HTTP client keeps per-host state that costs far more than the exchange; this probe holds
/// one socket, two notifiers and a timer while in flight and nothing after it ends.
class HttpProbe : public QObject, private SocketWatcher {
    Q_OBJECT
public:
    using Done = std::function<void(HttpProbe &probe)>;

    /// `address` must be an IPv4 or IPv6 literal; `hostHeader` is what the Host header names.
    /// With a multiplexer the socket is watched through it, else through its own notifiers.
    HttpProbe(const QHostAddress &address, quint16 port, const QString &hostHeader,
              std::chrono::milliseconds limit, Done done, QObject *parent = nullptr,
              SocketMultiplexer *multiplexer = nullptr);
    ~HttpProbe() override;

    /// Sends the request. `done` runs exactly once, later, from the event loop. A zero limit
    /// leaves the time limit to the owner, who calls expire(). Returns false when this machine
    /// had no room for the socket (see localError()): the address was not asked at all, and
    /// `done` follows as for a failed exchange unless the owner deletes the probe first.
    bool start();
    /// Ends the exchange without a response, as if its limit had passed.
    void expire() { finish(false); }

    /// Time the request was sent, in microseconds since the epoch.
    qint64 sentMicros() const { return m_sentMicros; }
    /// The system's error number when the probe could not even open its socket for lack of
    /// local resources (descriptors, memory, ports); 0 otherwise.
    int localError() const { return m_localError; }
    /// The system's error number when the connection failed (refused, no route, ...); 0 when
    /// it was made or the probe ended before it knew.
    int connectError() const { return m_connectError; }
    /// The response, when one arrived whole within the limit.
    const std::optional<HttpResponse> &response() const { return m_response; }
    /// The request's method, path and the headers it carried.
    static QByteArray requestText(const QString &hostHeader);

    /// Largest response kept; anything longer is not a miner's start page.
    static constexpr qsizetype kMaxResponseBytes = 4 * 1024 * 1024;

signals:
    /// Emitted once, after `done` has run.
    void finished();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void onSocketWritable() override;
    void onSocketReadable() override;
    bool watchSocket(bool readable, bool writable);
    void finish(bool ok);
    enum class Parse { incomplete, complete, failed };
    Parse tryParse(bool atEof);
    void closeSocket();

    QHostAddress m_address;
    quint16 m_port;
    int m_connectError = 0;
    QByteArray m_request;
    std::chrono::milliseconds m_limit;
    Done m_done;
    SocketMultiplexer *m_multiplexer;
    bool m_connected = false;
    int m_fd = -1;
    int m_localError = 0;
    int m_timerId = 0;
    bool m_finished = false;
    qsizetype m_written = 0;
    qint64 m_sentMicros = 0;
    QByteArray m_buffer;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    std::optional<HttpResponse> m_response;
};

} // namespace ravikhub
