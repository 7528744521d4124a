#include "core/net/http_body_stream.h"

#include "core/net/plain_http_client.h"

#include <QHostAddress>
#include <QMetaObject>

namespace ravikhub {

HttpBodyStream::HttpBodyStream(QNetworkRequest request, qint64 maxBodyBytes, std::chrono::milliseconds inactivity,
                               QObject *parent)
    : QObject(parent), m_request(std::move(request)), m_maxBodyBytes(maxBodyBytes), m_inactivity(inactivity),
      m_connection(m_multiplexer)
{
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        finish(QStringLiteral("No data came for %1 s").arg(QString::number(m_inactivity.count() / 1000.0)));
    });
}

void HttpBodyStream::setHandlers(HttpBodyDecoder::HeadHandler onHead, HttpBodyDecoder::DataHandler onData,
                                 HttpBodyDecoder::EndHandler onEnd)
{
    m_onHead = std::move(onHead);
    m_onData = std::move(onData);
    m_onEnd = std::move(onEnd);
}

void HttpBodyStream::start()
{
    const QUrl url = m_request.url();
    int error = 0;
    if (!m_connection.connectTo(QHostAddress(url.host()), quint16(url.port(80)), &error)) {
        const QString text = systemErrorText(error);
        QMetaObject::invokeMethod(this, [this, text] { finish(text); }, Qt::QueuedConnection);
        return;
    }
    HttpConnection::Exchange exchange;
    exchange.request = PlainHttpClient::requestText(m_request, "GET", {});
    exchange.maxBodyBytes = m_maxBodyBytes;
    exchange.collect = false;
    // A handler that says stop, or calls abort(), ends the exchange without an end report.
    exchange.onHead = [this](const Head &head) {
        heard();
        return !m_done && (!m_onHead || m_onHead(head)) && !m_done;
    };
    exchange.onData = [this](const char *data, qsizetype size) {
        heard();
        return !m_done && (!m_onData || m_onData(data, size)) && !m_done;
    };
    m_connection.start(std::move(exchange), [this](HttpConnection::End end) { finish(end.error); });
    heard();
}

void HttpBodyStream::heard()
{
    if (m_inactivity.count() > 0)
        m_idle.start(m_inactivity);
}

void HttpBodyStream::abort()
{
    // The handlers stay: one of them may be running now. The flag keeps them from being called.
    m_done = true;
    m_idle.stop();
    m_connection.abandon();
}

void HttpBodyStream::finish(const QString &error)
{
    if (m_done)
        return;
    abort();
    const HttpBodyDecoder::EndHandler onEnd = std::exchange(m_onEnd, nullptr);
    if (onEnd)
        onEnd(error);
}

} // namespace ravikhub
