#pragma once

#include "core/net/http_body_decoder.h"
#include "core/net/http_connection.h"
#include "core/net/http_response.h"
#include "core/net/socket_multiplexer.h"

#include <QHostAddress>
#include <QNetworkRequest>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ravikhub {

/// One GET over one `HttpConnection` of its own, with nothing kept after it ends. Two modes:
/// - the scan's probe: "GET /", bounded as a whole. A scan probes tens of thousands of
///   addresses: a probe holds one socket while in flight, where a general client keeps
///   state per host.
/// - the download: the body handed over as it arrives (firmware images), to an IP literal
///   over plain http only. Unlike Qt's client it tells a body its framing confirms from a
///   cut one (`HttpBodyDecoder`).
class HttpGet : public QObject {
    Q_OBJECT
public:
    using Head = HttpBodyDecoder::Head;
    using Done = std::function<void(HttpGet &get)>;

    /// A probe: `address` is an IPv4 or IPv6 literal, `hostHeader` what the Host header names.
    /// Without a multiplexer it watches its socket through one of its own.
    HttpGet(const QHostAddress &address, quint16 port, const QString &hostHeader,
            std::chrono::milliseconds limit, Done done, QObject *parent = nullptr,
            SocketMultiplexer *multiplexer = nullptr);
    /// A download: `inactivity` abandons an exchange that receives nothing for that long.
    HttpGet(const QNetworkRequest &request, qint64 maxBodyBytes, std::chrono::milliseconds inactivity,
            QObject *parent = nullptr);

    /// A download's, as the decoder's: false from `onHead` or `onData` stops the exchange, with
    /// no end reported.
    void setHandlers(HttpBodyDecoder::HeadHandler onHead, HttpBodyDecoder::DataHandler onData,
                     HttpBodyDecoder::EndHandler onEnd);

    /// Sends the request; the end is reported once, later, from the event loop (`done` or
    /// `onEnd`, then finished()). A probe's zero limit leaves the time to the owner (expire()).
    /// False when this machine had no room for the socket (localError()): the address was not
    /// asked, and the end follows unless the owner deletes this first.
    bool start();
    /// Ends the exchange without a response, as if its limit had passed.
    void expire();
    /// Gives up: the socket closes and nothing more is reported. Handlers may call it; they
    /// must not delete this at once (deleteLater), as it may be inside its own call.
    void abort();

    /// In microseconds since the epoch.
    qint64 sentMicros() const { return m_sentMicros; }
    /// The system's error number when the socket could not be opened for lack of local
    /// resources (descriptors, memory, ports); 0 otherwise.
    int localError() const { return m_localError; }
    /// The system's error number when the connection failed (refused, no route, ...).
    int connectError() const { return m_connectError; }
    /// A probe's response, when one arrived whole within the limit.
    const std::optional<HttpResponse> &response() const { return m_response; }

signals:
    /// Emitted once, after `done` or `onEnd` has run.
    void finished();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    /// Ends the exchange once: with the response, or without it for `error`.
    void finish(std::optional<HttpResponse> response, const QString &error);
    void restartTimer();

    QHostAddress m_address;
    quint16 m_port;
    QByteArray m_request;
    qint64 m_maxBodyBytes;
    std::chrono::milliseconds m_limit;
    bool m_download;
    Done m_done;
    HttpBodyDecoder::HeadHandler m_onHead;
    HttpBodyDecoder::DataHandler m_onData;
    HttpBodyDecoder::EndHandler m_onEnd;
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
