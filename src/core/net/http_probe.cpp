#include "core/net/http_probe.h"

#include "core/log/event_log.h"

#include <QMetaObject>
#include <QTimerEvent>

namespace ravikhub {

HttpProbe::HttpProbe(const QHostAddress &address, quint16 port, const QString &hostHeader,
                     std::chrono::milliseconds limit, Done done, QObject *parent,
                     SocketMultiplexer *multiplexer)
    : QObject(parent), m_address(address), m_port(port),
      m_request("GET / HTTP/1.1\r\nHost: " + hostHeader.toLatin1() + "\r\nConnection: close\r\n\r\n"),
      m_limit(limit), m_done(std::move(done)),
      m_ownMultiplexer(multiplexer ? nullptr : std::make_unique<SocketMultiplexer>()),
      m_connection(multiplexer ? *multiplexer : *m_ownMultiplexer)
{
}

bool HttpProbe::start()
{
    m_sentMicros = EventLog::nowMicros();
    int error = 0;
    if (!m_connection.connectTo(m_address, m_port, &error)) {
        if (isLocalShortage(error))
            m_localError = error;
        else
            m_connectError = error;
        QMetaObject::invokeMethod(this, [this] { finish(std::nullopt); }, Qt::QueuedConnection);
        return m_localError == 0;
    }
    HttpConnection::Exchange exchange;
    exchange.request = std::exchange(m_request, {});
    exchange.maxBodyBytes = kMaxResponseBytes;
    exchange.maxAnswerBytes = kMaxResponseBytes;
    // A malformed or too large answer is no miner's: it ends the probe at once, without one.
    m_connection.start(std::move(exchange), [this](HttpConnection::End end) {
        m_connectError = end.connectError;
        finish(std::move(end.response));
    });
    if (m_limit.count() > 0)
        m_timerId = startTimer(m_limit, Qt::PreciseTimer);
    return true;
}

void HttpProbe::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timerId)
        finish(std::nullopt);
}

void HttpProbe::finish(std::optional<HttpResponse> response)
{
    if (m_finished)
        return;
    m_finished = true;
    m_response = std::move(response);
    m_connection.abandon();
    if (m_timerId) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
    if (m_done)
        m_done(*this);
    emit finished();
}

} // namespace ravikhub
