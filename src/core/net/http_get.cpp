/*
 * Runs a single GET on its own connection and reports its end once, either as a whole response
 * (probe) or through handlers as data arrives (download). The constructor picks the mode, start()
 * connects and hands the exchange to HttpConnection, and the outcome, a failed connect or a passed
 * limit comes together in finish(). The m_finished flag, shared by the handlers, abort() and
 * finish(), keeps late events from being reported.
 */
#include "core/net/http_get.h"

#include "core/log/event_log.h"
#include "core/net/plain_http_client.h"

#include <QMetaObject>
#include <QTimerEvent>

namespace ravikhub {

namespace {

// Largest answer a probe keeps; anything longer is not a miner's start page.
constexpr qsizetype kMaxProbeBytes = 4 * 1024 * 1024;

} // namespace

HttpGet::HttpGet(const QHostAddress &address, quint16 port, const QString &hostHeader,
                 std::chrono::milliseconds limit, Done done, QObject *parent, SocketMultiplexer *multiplexer)
    : QObject(parent), m_address(address), m_port(port),
      m_request("GET / HTTP/1.1\r\nHost: " + hostHeader.toLatin1() + "\r\nConnection: close\r\n\r\n"),
      m_maxBodyBytes(kMaxProbeBytes), m_limit(limit), m_download(false), m_done(std::move(done)),
      m_ownMultiplexer(multiplexer ? nullptr : std::make_unique<SocketMultiplexer>()),
      m_connection(multiplexer ? *multiplexer : *m_ownMultiplexer)
{
}

// The host is parsed as an address and never looked up, and a URL without a port gets 80. m_done
// stays empty here, so the end goes to the handler set as onEnd.
HttpGet::HttpGet(const QNetworkRequest &request, qint64 maxBodyBytes, std::chrono::milliseconds inactivity,
                 QObject *parent)
    : QObject(parent), m_address(request.url().host()), m_port(quint16(request.url().port(80))),
      m_request(PlainHttpClient::requestText(request, "GET", {})), m_maxBodyBytes(maxBodyBytes),
      m_limit(inactivity), m_download(true), m_ownMultiplexer(std::make_unique<SocketMultiplexer>()),
      m_connection(*m_ownMultiplexer)
{
}

void HttpGet::setHandlers(HttpBodyDecoder::HeadHandler onHead, HttpBodyDecoder::DataHandler onData,
                          HttpBodyDecoder::EndHandler onEnd)
{
    m_onHead = std::move(onHead);
    m_onData = std::move(onData);
    m_onEnd = std::move(onEnd);
}

bool HttpGet::start()
{
    m_sentMicros = EventLog::nowMicros();
    int error = 0;
    if (!m_connection.connectTo(m_address, m_port, &error)) {
        if (isLocalShortage(error))
            m_localError = error;
        else
            m_connectError = error;
        const QString text = systemErrorText(error);
        // Queued, so the caller sees start() return before any end is reported. With this object
        // as the context, deleting it first drops the call.
        QMetaObject::invokeMethod(this, [this, text] { finish(std::nullopt, text); }, Qt::QueuedConnection);
        return m_localError == 0;
    }
    HttpConnection::Exchange exchange{.request = std::exchange(m_request, {}), .maxBodyBytes = m_maxBodyBytes};
    if (m_download) {
        exchange.collect = false;
        // A handler that says stop, or calls abort(), ends the exchange without an end report.
        // Whatever comes restarts the download's time.
        exchange.onHead = [this](const Head &head) {
            restartTimer();
            // Tested on both sides of the handler: the first test skips it after an abort(), the
            // second stops the exchange when the handler itself called abort() and still returned
            // true.
            return !m_finished && (!m_onHead || m_onHead(head)) && !m_finished;
        };
        exchange.onData = [this](const char *data, qsizetype size) {
            restartTimer();
            return !m_finished && (!m_onData || m_onData(data, size)) && !m_finished;
        };
    } else {
        // A malformed or too large answer is no miner's: it ends the probe at once, without one.
        exchange.maxAnswerBytes = kMaxProbeBytes;
    }
    m_connection.start(std::move(exchange), [this](HttpConnection::End end) {
        // Stored before finish(), so that the callbacks run from there can already read
        // connectError().
        m_connectError = end.connectError;
        finish(std::move(end.response), end.error);
    });
    // The socket is still connecting, so the exchange above was only stored and cannot have ended
    // before its timer is set.
    restartTimer();
    return true;
}

void HttpGet::restartTimer()
{
    if (m_timerId)
        killTimer(m_timerId);
    // A probe gets here only once, so its limit bounds the whole exchange; a download comes back
    // with each head or block. With a limit of 30 s, a block at 29 s moves the end to 59 s.
    m_timerId = m_limit.count() > 0 ? startTimer(m_limit, Qt::PreciseTimer) : 0;
}

void HttpGet::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timerId)
        expire();
}

void HttpGet::expire()
{
    // Dividing by 1000.0 keeps fractions: 1500 ms reads as 1.5 s.
    const QString seconds = QString::number(m_limit.count() / 1000.0);
    finish(std::nullopt, QStringLiteral("No data came for %1 s").arg(seconds));
}

void HttpGet::abort()
{
    // The handlers stay: one of them may be running now. The flag keeps them from being called.
    m_finished = true;
    if (m_timerId)
        killTimer(std::exchange(m_timerId, 0));
    m_connection.abandon();
}

void HttpGet::finish(std::optional<HttpResponse> response, const QString &error)
{
    if (m_finished)
        return;
    // Sets the flag, stops the timer and closes the socket before any callback runs, so a callback
    // that calls expire() or abort() causes no second report.
    abort();
    m_response = std::move(response);
    // Members are still used after this call, so the callback must not delete the object at once.
    if (m_done)
        m_done(*this);
    // Moved out to a local first, so the handler outlives its own call and cannot run twice.
    if (const HttpBodyDecoder::EndHandler onEnd = std::exchange(m_onEnd, nullptr))
        onEnd(error);
    emit finished();
}

} // namespace ravikhub
