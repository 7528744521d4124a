#include "core/net/plain_http_client.h"

#include "core/async/failure.h"
#include "core/net/network.h"
#include "core/platform/resource_limits.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

namespace ravikhub {

// One request from start to answer: picks or opens a connection, sends a GET once more when
// a kept-alive connection turns out closed, and bounds the whole by its limit.
class PlainHttpClient::Exchange final : public QObject {
    Q_OBJECT
public:
    Exchange(PlainHttpClient &client, const QUrl &url, QByteArray text, HttpBodySource body, bool repeatable,
             bool head, std::chrono::milliseconds limit, qsizetype maxBytes)
        : m_client(&client), m_url(url), m_address(url.host()), m_port(quint16(url.port(80))),
          m_key(url.host() + u':' + QString::number(m_port)),
          m_sent{.request = std::move(text), .body = std::move(body), .head = head, .maxBodyBytes = maxBytes,
                 .maxAnswerBytes = maxBytes},
          m_repeatable(repeatable), m_limit(limit)
    {
        m_client->m_exchanges.insert(this);
    }
    ~Exchange() override
    {
        cancel();
        if (m_client)
            m_client->m_exchanges.erase(this);
    }

    void start()
    {
        if (m_limit.count() > 0) {
            m_deadline = m_client->m_deadlines.once(m_limit, [this] {
                m_deadline = 0;
                finish(std::nullopt, noAnswerWithin(m_url, m_limit), Failure::Cause::TimedOut);
            });
        }
        attempt(m_repeatable);
    }

    void cancel()
    {
        if (m_connection && m_client)
            m_client->forget(std::exchange(m_connection, nullptr), m_key);
        if (m_client && m_deadline)
            m_client->m_deadlines.cancel(m_deadline);
        m_deadline = 0;
    }

    // The client is being destroyed, with this exchange's connection. Nothing of the client
    // may be touched from now on, and nothing will answer: the waiting task stays suspended
    // until its owner lets it go, as it would with any request whose client went away.
    void orphan()
    {
        m_client = nullptr;
        m_connection = nullptr;
        m_deadline = 0; // the queue goes with the client
        m_finished = true;
    }

    bool isFinished() const { return m_finished; }
    const std::optional<HttpResponse> &response() const { return m_response; }
    const Failure &failure() const { return *m_failure; } // when there is no response

signals:
    void finished();

private:
    void attempt(bool mayReuse)
    {
        HttpConnection *connection = mayReuse ? m_client->takeIdle(m_key) : nullptr;
        const bool reused = connection != nullptr;
        if (!connection) {
            connection = new HttpConnection(m_client->m_multiplexer, m_client, &m_client->m_pump);
            int error = 0;
            bool connected = connection->connectTo(m_address, m_port, &error);
            // Out of descriptors: connections kept for later give way to one needed now.
            if (!connected && isLocalShortage(error) && m_client->closeIdleConnections() > 0)
                connected = connection->connectTo(m_address, m_port, &error);
            if (!connected) {
                connection->deleteLater();
                const QString text = systemErrorText(error);
                QMetaObject::invokeMethod(
                    this, [this, text] { finish(std::nullopt, text); }, Qt::QueuedConnection);
                return;
            }
        }
        m_connection = connection;
        connection->start(m_sent, [this, connection, reused](HttpConnection::End end) {
            m_connection = nullptr;
            if (end.response) {
                if (end.reusable)
                    m_client->keepIdle(connection, m_key);
                else
                    m_client->forget(connection, m_key);
                finish(std::move(end.response));
                return;
            }
            m_client->forget(connection, m_key);
            // The peer may close a kept-alive connection just as a request goes out on it;
            // a request that can safely be repeated goes once more on a new connection.
            if (reused && end.nothingCame && m_repeatable) {
                attempt(false);
                return;
            }
            finish(std::nullopt, end.cut ? QStringLiteral("Connection closed") : end.error, end.cause);
        });
    }

    // Ends the exchange once: with the answer, or without it for `error`.
    void finish(std::optional<HttpResponse> response, const QString &error = {},
                Failure::Cause cause = Failure::Cause::Transport)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_response = std::move(response);
        if (!m_response)
            m_failure = Failure::bare(error, cause);
        cancel();
        emit finished();
    }

    PlainHttpClient *m_client; // null once the client is gone
    QUrl m_url;
    QHostAddress m_address;
    quint16 m_port;
    QString m_key;
    HttpConnection::Exchange m_sent; // a copy goes out on each attempt
    bool m_repeatable;
    std::chrono::milliseconds m_limit;
    TimerQueue::Handle m_deadline = 0;
    HttpConnection *m_connection = nullptr;
    bool m_finished = false;
    std::optional<HttpResponse> m_response;
    std::optional<Failure> m_failure;
};

bool PlainHttpClient::canSend(const QUrl &url)
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread() && url.scheme() == QLatin1String("http")
        && !QHostAddress(url.host()).isNull();
}

PlainHttpClient::PlainHttpClient(QObject *parent)
    : QObject(parent), m_pump(std::clamp(QThread::idealThreadCount() - 1, 1, kFilePumpThreads))
{
}

PlainHttpClient::~PlainHttpClient()
{
    // Exchanges still waiting belong to tasks that may outlive the client: cut them loose
    // before their connections go, so no timer of theirs reaches back here.
    for (Exchange *exchange : std::exchange(m_exchanges, {}))
        exchange->orphan();
    // Idle, in-flight and forgotten-but-not-yet-deleted connections alike close their sockets
    // while the multiplexer still exists.
    qDeleteAll(findChildren<HttpConnection *>(Qt::FindDirectChildrenOnly));
}

int PlainHttpClient::maxIdleConnections() const
{
    if (m_maxIdle > 0)
        return m_maxIdle;
    const long limit = openFileLimit();
    if (limit < 0 || limit / 8 >= long(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return qMax(1, int(limit / 8));
}

int PlainHttpClient::closeIdleConnections()
{
    const int count = int(m_idleOrder.size());
    while (!m_idleOrder.empty())
        forget(m_idleOrder.front().connection, m_idleOrder.front().key);
    return count;
}

QByteArray PlainHttpClient::requestText(const QNetworkRequest &request, const QByteArray &method, const QByteArray &body,
                                        qint64 streamed)
{
    const QUrl url = request.url();
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = QHostAddress(url.host()).protocol() == QAbstractSocket::IPv6Protocol
        ? '[' + url.host().toLatin1() + ']'
        : url.host().toLatin1();
    if (url.port(80) != 80)
        host += ':' + QByteArray::number(url.port());

    QByteArray text = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const QByteArray &name : request.rawHeaderList()) {
        if (name.compare("host", Qt::CaseInsensitive) == 0 || name.compare("content-length", Qt::CaseInsensitive) == 0)
            continue;
        text += name + ": " + request.rawHeader(name) + "\r\n";
    }
    if (!body.isEmpty() || streamed > 0 || method == "POST" || method == "PUT" || method == "PATCH")
        text += "Content-Length: " + QByteArray::number(body.size() + streamed) + "\r\n";
    text += "\r\n";
    text += body;
    return text;
}

QCoro::Task<HttpResponse> PlainHttpClient::send(QNetworkRequest request, QByteArray method, QByteArray body,
                                                std::chrono::milliseconds limit, qsizetype maxBytes)
{
    QByteArray text = requestText(request, method, body);
    return run(std::move(request), std::move(method), std::move(text), {}, limit, maxBytes);
}

QCoro::Task<HttpResponse> PlainHttpClient::send(QNetworkRequest request, QByteArray method, HttpBodySource body,
                                                std::chrono::milliseconds limit, qsizetype maxBytes)
{
    QByteArray text = requestText(request, method, {}, std::max<qint64>(0, body.size));
    return run(std::move(request), std::move(method), std::move(text), std::move(body), limit, maxBytes);
}

QCoro::Task<HttpResponse> PlainHttpClient::run(QNetworkRequest request, QByteArray method, QByteArray text,
                                               HttpBodySource body, std::chrono::milliseconds limit, qsizetype maxBytes)
{
    const bool repeatable = (method == "GET" || method == "HEAD") && body.size <= 0;
    // Deleted later: the exchange may be inside its own signal when this coroutine resumes.
    std::unique_ptr<Exchange, void (*)(Exchange *)> exchange(
        new Exchange(*this, request.url(), std::move(text), std::move(body), repeatable, method == "HEAD", limit, maxBytes),
        [](Exchange *e) {
            e->cancel();
            e->deleteLater();
        });
    auto finished = qCoro(exchange.get(), &Exchange::finished); // connected before anything can finish
    exchange->start();
    if (!exchange->isFinished())
        co_await finished;
    if (!exchange->response())
        throw exchange->failure();
    co_return *exchange->response();
}

HttpConnection *PlainHttpClient::takeIdle(const QString &key)
{
    const auto it = m_idle.constFind(key);
    if (it == m_idle.cend())
        return nullptr;
    HttpConnection *connection = (*it)->connection;
    m_idleOrder.erase(*it);
    m_idle.erase(it);
    if (m_idle.isEmpty())
        m_deadlines.cancel(std::exchange(m_sweep, 0));
    return connection;
}

void PlainHttpClient::keepIdle(HttpConnection *connection, const QString &key)
{
    if (HttpConnection *previous = takeIdle(key))
        forget(previous, key); // one idle connection per peer is enough
    m_idle.insert(key, m_idleOrder.insert(m_idleOrder.end(), {connection, key, QDeadlineTimer::current().deadline()}));
    connection->park([this, connection, key] { forget(connection, key); });
    const int budget = maxIdleConnections();
    while (int(m_idleOrder.size()) > budget)
        forget(m_idleOrder.front().connection, m_idleOrder.front().key);
    if (!m_idle.isEmpty() && !m_deadlines.isActive(m_sweep))
        m_sweep = m_deadlines.every(std::chrono::seconds(10), [this] { closeExpired(); });
}

void PlainHttpClient::forget(HttpConnection *connection, QString key)
{
    if (const auto it = m_idle.constFind(key); it != m_idle.cend() && (*it)->connection == connection)
        takeIdle(key);
    connection->abandon();
    connection->deleteLater();
}

void PlainHttpClient::closeExpired()
{
    const qint64 now = QDeadlineTimer::current().deadline();
    while (!m_idleOrder.empty() && now - m_idleOrder.front().sinceMs >= kIdleTimeout.count())
        forget(m_idleOrder.front().connection, m_idleOrder.front().key);
}

} // namespace ravikhub

#include "plain_http_client.moc"
