#pragma once

#include "core/net/http_connection.h"
#include "core/net/http_response.h"
#include "core/net/socket_multiplexer.h"

#include <QHostAddress>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ravikhub {

/// The scan's mode of the HTTP engine: one "GET /" over one `HttpConnection`, bounded as a
/// whole. A scan probes tens of thousands of addresses: a probe holds one socket while in
/// flight and nothing after it ends, where a general client keeps state per host.
class HttpProbe : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(HttpProbe &probe)>;

    /// `address` must be an IPv4 or IPv6 literal; `hostHeader` is what the Host header names.
    /// Without a multiplexer the probe watches its socket through one of its own.
    HttpProbe(const QHostAddress &address, quint16 port, const QString &hostHeader,
              std::chrono::milliseconds limit, Done done, QObject *parent = nullptr,
              SocketMultiplexer *multiplexer = nullptr);

    /// Sends the request; `done` runs once, later, from the event loop. A zero limit leaves
    /// the time to the owner (expire()). False when this machine had no room for the socket
    /// (localError()): the address was not asked, and `done` follows unless the probe goes first.
    bool start();
    /// Ends the exchange without a response, as if its limit had passed.
    void expire() { finish(std::nullopt); }

    /// In microseconds since the epoch.
    qint64 sentMicros() const { return m_sentMicros; }
    /// The system's error number when the socket could not be opened for lack of local
    /// resources (descriptors, memory, ports); 0 otherwise.
    int localError() const { return m_localError; }
    /// The system's error number when the connection failed (refused, no route, ...).
    int connectError() const { return m_connectError; }
    /// The response, when one arrived whole within the limit.
    const std::optional<HttpResponse> &response() const { return m_response; }

    /// Largest response kept; anything longer is not a miner's start page.
    static constexpr qsizetype kMaxResponseBytes = 4 * 1024 * 1024;

signals:
    /// Emitted once, after `done` has run.
    void finished();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void finish(std::optional<HttpResponse> response);

    QHostAddress m_address;
    quint16 m_port;
    QByteArray m_request;
    std::chrono::milliseconds m_limit;
    Done m_done;
    std::unique_ptr<SocketMultiplexer> m_ownMultiplexer; ///< before the connection, which uses it
    HttpConnection m_connection;
    int m_connectError = 0;
    int m_localError = 0;
    int m_timerId = 0;
    bool m_finished = false;
    qint64 m_sentMicros = 0;
    std::optional<HttpResponse> m_response;
};

} // namespace ravikhub
