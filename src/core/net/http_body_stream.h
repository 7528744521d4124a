#pragma once

#include "core/net/http_body_decoder.h"
#include "core/net/http_connection.h"
#include "core/net/socket_multiplexer.h"

#include <QNetworkRequest>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace ravikhub {

/// The download's mode of the HTTP engine: one GET over one `HttpConnection` whose body is
/// handed over as it arrives (firmware images), to an IP literal over plain http only. Unlike
/// Qt's client it tells a body its framing confirms from a cut one (`HttpBodyDecoder`).
class HttpBodyStream : public QObject {
    Q_OBJECT
public:
    using Head = HttpBodyDecoder::Head;

    /// `inactivity` abandons an exchange that receives nothing for that long.
    HttpBodyStream(QNetworkRequest request, qint64 maxBodyBytes, std::chrono::milliseconds inactivity,
                   QObject *parent = nullptr);

    /// As the decoder's: false from `onHead` or `onData` stops the exchange, with no end reported.
    void setHandlers(HttpBodyDecoder::HeadHandler onHead, HttpBodyDecoder::DataHandler onData,
                     HttpBodyDecoder::EndHandler onEnd);
    /// Starts connecting; every outcome is reported from the event loop, never from here.
    void start();
    /// Gives up: the socket closes and nothing more is reported. Handlers may call it; they
    /// must not delete the stream at once (deleteLater), as it may be inside its own call.
    void abort();

private:
    /// Ends the exchange once: an empty `error` when the body is whole by its framing.
    void finish(const QString &error);
    void heard();

    QNetworkRequest m_request;
    qint64 m_maxBodyBytes;
    std::chrono::milliseconds m_inactivity;
    HttpBodyDecoder::HeadHandler m_onHead;
    HttpBodyDecoder::DataHandler m_onData;
    HttpBodyDecoder::EndHandler m_onEnd;
    SocketMultiplexer m_multiplexer; ///< before the connection, which uses it
    HttpConnection m_connection;
    QTimer m_idle;
    bool m_done = false;
};

} // namespace ravikhub
