#include "core/net/plain_http_client.h"

#include "core/async/failure.h"
#include "core/net/http_answer_parser.h"
#include "core/net/network.h"
#include "core/net/tcp_socket.h"
#include "core/platform/resource_limits.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace ravikhub {

namespace {

Failure::Cause causeOf(HttpAnswer::State state)
{
    return state == HttpAnswer::State::tooLarge ? Failure::Cause::TooLarge : Failure::Cause::Transport;
}

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

const QString kConnectionClosed = QStringLiteral("Connection closed");

} // namespace

// One TCP connection. While an exchange runs on it, readiness drives that exchange; while it
// is idle in the pool, any readiness means the peer closed it (or talks out of turn) and it
// is dropped.
class PlainHttpClient::Connection final : public QObject, public SocketWatcher {
public:
    struct Result {
        std::optional<HttpResponse> response;
        QString error;
        bool closedBeforeAnswer = false; ///< the peer ended the connection before a byte came back
        bool reusable = false;
        Failure::Cause cause = Failure::Cause::Transport;
    };
    using Done = std::function<void(const Result &)>;

    Connection(PlainHttpClient &client, QString key) : m_client(client), m_key(std::move(key))
    {
        m_client.m_connections.insert(this);
    }
    // Every connection goes before its client: the client deletes those still here.
    ~Connection() override
    {
        closeSocket();
        m_client.m_connections.erase(this);
    }

    const QString &key() const { return m_key; }
    bool isBusy() const { return bool(m_done); }
    qint64 idleSinceMs = 0;
    std::optional<std::list<Connection *>::iterator> idlePosition; // in the client's idle order

    // Starts a non-blocking connect; false (with the system's error number) when it fails at once.
    bool connectTo(const QHostAddress &address, quint16 port, int *error)
    {
        m_fd = startTcpConnect(address, port, error);
        if (m_fd < 0)
            return false;
        if (!m_client.m_multiplexer.add(m_fd, this, false, true)) {
            *error = errno;
            closeSocket();
            return false;
        }
        return true;
    }

    // Sends `request` and reads one answer; `done` runs once, from the event loop. The answer
    // to a HEAD has no body whatever its headers say.
    void exchange(QByteArray request, bool head, qsizetype maxBytes, Done done)
    {
        m_head = head;
        m_maxBytes = maxBytes;
        m_out = std::move(request);
        m_written = 0;
        m_in.clear();
        m_done = std::move(done);
        if (m_connected)
            writeSome(); // a kept-alive connection is writable: no need to wait for the loop
    }

    // The exchange's owner gives up on it: nothing more is reported and the socket closes.
    void abandon()
    {
        m_done = nullptr;
        closeSocket();
    }

    // Stops watching the socket and closes it; the object goes later.
    void closeSocket()
    {
        if (m_fd >= 0) {
            m_client.m_multiplexer.remove(m_fd);
            ::close(m_fd);
            m_fd = -1;
        }
    }

    // Waits for the next request: only a close (or stray bytes) can come in now.
    void park() { watchFor(kReadable); }

private:
    void onSocketWritable() override
    {
        if (m_fd < 0)
            return;
        if (!m_connected) {
            int error = 0;
            socklen_t len = sizeof(error);
            if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
                error = errno;
            if (error != 0) {
                finish({std::nullopt, systemErrorText(error)});
                return;
            }
            m_connected = true;
        }
        if (m_done)
            writeSome();
        else
            park();
    }

    void writeSome()
    {
        while (m_written < m_out.size()) {
            const ssize_t n = ::send(m_fd, m_out.constData() + m_written, size_t(m_out.size() - m_written), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    watchFor(kReadable | kWritable);
                    return;
                }
                const bool closed = errno == EPIPE || errno == ECONNRESET;
                failLater(closed ? kConnectionClosed : systemErrorText(errno), closed);
                return;
            }
            m_written += n;
        }
        watchFor(kReadable);
    }

    // Asks the kernel only when what the socket is watched for changes: a kept-alive connection
    // goes from request to answer to idle while watched for reading alone.
    void watchFor(int what)
    {
        if (what == m_watching)
            return;
        if (m_client.m_multiplexer.watch(m_fd, this, what & kReadable, what & kWritable))
            m_watching = what;
    }

    void onSocketReadable() override
    {
        if (m_fd < 0)
            return;
        if (!m_done) { // idle: the peer closed it or sent something nobody asked for
            m_client.forget(this);
            return;
        }
        int error = 0;
        switch (readAvailable(m_fd, m_in, m_maxBytes, &error)) {
        case ReadEnd::wouldBlock:
            break;
        case ReadEnd::endOfStream:
            finishAtEnd(true);
            return;
        case ReadEnd::tooLarge:
            finish({std::nullopt, answerTooLargeText(m_maxBytes), false, false, Failure::Cause::TooLarge});
            return;
        case ReadEnd::failed:
            if (error == ECONNRESET) // only an answer framed by its length has come whole
                finishAtEnd(false);
            else
                finish({std::nullopt, systemErrorText(error)});
            return;
        }
        HttpAnswer answer = parseHttpAnswer(m_in, false, m_maxBytes, m_head);
        switch (answer.state) {
        case HttpAnswer::State::incomplete:
            return;
        case HttpAnswer::State::malformed:
        case HttpAnswer::State::tooLarge:
            finish({std::nullopt, answer.error, false, false, causeOf(answer.state)});
            return;
        case HttpAnswer::State::complete: {
            // Another request may follow only when this answer ended by its own framing and
            // nothing came after it.
            const bool reusable = answer.framed && answer.keepAlive && answer.size == m_in.size();
            finish({std::move(answer.response), {}, false, reusable});
            return;
        }
        }
    }

    // The peer ended the connection: an answer that is whole by then stands (one delimited by
    // the end only when the peer closed rather than reset it); anything else was cut.
    void finishAtEnd(bool closed)
    {
        HttpAnswer answer = parseHttpAnswer(m_in, closed, m_maxBytes, m_head);
        switch (answer.state) {
        case HttpAnswer::State::complete:
            finish({std::move(answer.response), {}, false, false});
            return;
        case HttpAnswer::State::malformed:
        case HttpAnswer::State::tooLarge:
            finish({std::nullopt, answer.error, false, false, causeOf(answer.state)});
            return;
        case HttpAnswer::State::incomplete:
            break;
        }
        finish({std::nullopt, kConnectionClosed, m_in.isEmpty()});
    }

    void failLater(const QString &error, bool closedBeforeAnswer)
    {
        m_client.m_multiplexer.remove(m_fd);
        m_watching = kNotWatched;
        QMetaObject::invokeMethod(
            this, [this, error, closedBeforeAnswer] { finish({std::nullopt, error, closedBeforeAnswer}); },
            Qt::QueuedConnection);
    }

    void finish(Result result)
    {
        if (!m_done)
            return;
        const Done done = std::exchange(m_done, nullptr);
        m_in.clear();
        m_out.clear();
        done(result);
    }

    PlainHttpClient &m_client;
    QString m_key;
    int m_fd = -1;
    bool m_connected = false;
    static constexpr int kNotWatched = -1, kReadable = 1, kWritable = 2;
    int m_watching = kWritable; // as registered by connectTo
    QByteArray m_out;
    qsizetype m_written = 0;
    QByteArray m_in;
    bool m_head = false;
    qsizetype m_maxBytes = kMaxResponseBytes;
    Done m_done;
};

// One request from start to answer: picks or opens a connection, sends a GET once more when
// a kept-alive connection turns out closed, and bounds the whole by its limit.
class PlainHttpClient::Exchange final : public QObject {
    Q_OBJECT
public:
    Exchange(PlainHttpClient &client, const QUrl &url, QByteArray text, bool repeatable, bool head,
             std::chrono::milliseconds limit, qsizetype maxBytes)
        : m_client(&client), m_url(url), m_address(url.host()), m_port(quint16(url.port(80))),
          m_key(url.host() + u':' + QString::number(m_port)), m_text(std::move(text)), m_repeatable(repeatable),
          m_head(head), m_limit(limit), m_maxBytes(maxBytes)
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
                fail(noAnswerWithin(m_url, m_limit), Failure::Cause::TimedOut);
            });
        }
        attempt(m_repeatable);
    }

    void cancel()
    {
        if (m_connection && m_client) {
            m_connection->abandon();
            m_client->forget(std::exchange(m_connection, nullptr));
        }
        stopDeadline();
    }

    void stopDeadline()
    {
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
    const QString &error() const { return m_error; }
    Failure::Cause cause() const { return m_cause; }

signals:
    void finished();

private:
    void attempt(bool mayReuse)
    {
        Connection *connection = mayReuse ? m_client->takeIdle(m_key) : nullptr;
        const bool reused = connection != nullptr;
        if (!connection) {
            connection = new Connection(*m_client, m_key);
            int error = 0;
            bool connected = connection->connectTo(m_address, m_port, &error);
            // Out of descriptors: connections kept for later give way to one needed now.
            if (!connected && isLocalShortage(error) && m_client->closeIdleConnections() > 0)
                connected = connection->connectTo(m_address, m_port, &error);
            if (!connected) {
                connection->deleteLater();
                const QString text = systemErrorText(error);
                QMetaObject::invokeMethod(this, [this, text] { fail(text); }, Qt::QueuedConnection);
                return;
            }
        }
        m_connection = connection;
        connection->exchange(m_text, m_head, m_maxBytes, [this, connection, reused](const Connection::Result &result) {
            m_connection = nullptr;
            if (result.response) {
                if (result.reusable)
                    m_client->keepIdle(connection);
                else
                    m_client->forget(connection);
                succeed(*result.response);
                return;
            }
            m_client->forget(connection);
            // The peer may close a kept-alive connection just as a request goes out on it;
            // a request that can safely be repeated goes once more on a new connection.
            if (reused && result.closedBeforeAnswer && m_repeatable) {
                attempt(false);
                return;
            }
            fail(result.error, result.cause);
        });
    }

    void succeed(HttpResponse response)
    {
        if (m_finished)
            return;
        m_response = std::move(response);
        end();
    }

    void fail(const QString &error, Failure::Cause cause = Failure::Cause::Transport)
    {
        if (m_finished)
            return;
        m_error = error;
        m_cause = cause;
        cancel();
        end();
    }

    void end()
    {
        m_finished = true;
        stopDeadline();
        emit finished();
    }

    PlainHttpClient *m_client; // null once the client is gone
    QUrl m_url;
    QHostAddress m_address;
    quint16 m_port;
    QString m_key;
    QByteArray m_text;
    bool m_repeatable;
    bool m_head;
    qsizetype m_maxBytes;
    std::chrono::milliseconds m_limit;
    TimerQueue::Handle m_deadline = 0;
    Connection *m_connection = nullptr;
    bool m_finished = false;
    std::optional<HttpResponse> m_response;
    QString m_error;
    Failure::Cause m_cause = Failure::Cause::Transport;
};

bool PlainHttpClient::canSend(const QUrl &url)
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread() && SocketMultiplexer::isSupported()
        && url.scheme() == QLatin1String("http") && !QHostAddress(url.host()).isNull();
}

PlainHttpClient::PlainHttpClient(QObject *parent) : QObject(parent) {}

PlainHttpClient::~PlainHttpClient()
{
    // Exchanges still waiting belong to tasks that may outlive the client: cut them loose
    // before their connections go, so no timer of theirs reaches back here.
    for (Exchange *exchange : std::exchange(m_exchanges, {}))
        exchange->orphan();
    // Idle, in-flight and forgotten-but-not-yet-deleted connections alike close their sockets
    // while the multiplexer still exists.
    while (!m_connections.empty())
        delete *m_connections.begin();
}

int PlainHttpClient::idleConnectionCount() const
{
    return int(m_idle.size());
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
    const QList<Connection *> idle = m_idle.values();
    for (Connection *connection : idle)
        forget(connection);
    return int(idle.size());
}

QByteArray PlainHttpClient::requestText(const QNetworkRequest &request, const QByteArray &method, const QByteArray &body)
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
    if (!body.isEmpty() || method == "POST" || method == "PUT" || method == "PATCH")
        text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    text += "\r\n";
    text += body;
    return text;
}

QCoro::Task<HttpResponse> PlainHttpClient::send(QNetworkRequest request, QByteArray method, QByteArray body,
                                                std::chrono::milliseconds limit, qsizetype maxBytes)
{
    const bool repeatable = method == "GET" || method == "HEAD";
    // Deleted later: the exchange may be inside its own signal when this coroutine resumes.
    std::unique_ptr<Exchange, void (*)(Exchange *)> exchange(
        new Exchange(*this, request.url(), requestText(request, method, body), repeatable, method == "HEAD", limit, maxBytes),
        [](Exchange *e) {
            e->cancel();
            e->deleteLater();
        });
    auto finished = qCoro(exchange.get(), &Exchange::finished); // connected before anything can finish
    exchange->start();
    if (!exchange->isFinished())
        co_await finished;
    if (!exchange->response())
        throw Failure::bare(exchange->error(), exchange->cause());
    co_return *exchange->response();
}

PlainHttpClient::Connection *PlainHttpClient::takeIdle(const QString &key)
{
    Connection *connection = m_idle.take(key);
    if (connection && connection->idlePosition) {
        m_idleOrder.erase(*connection->idlePosition);
        connection->idlePosition.reset();
    }
    if (m_idle.isEmpty())
        m_deadlines.cancel(std::exchange(m_sweep, 0));
    return connection;
}

void PlainHttpClient::keepIdle(Connection *connection)
{
    connection->idleSinceMs = QDeadlineTimer::current().deadline();
    Connection *previous = m_idle.value(connection->key());
    if (previous && previous != connection)
        forget(previous); // one idle connection per peer is enough
    m_idle.insert(connection->key(), connection);
    connection->idlePosition = m_idleOrder.insert(m_idleOrder.end(), connection);
    connection->park();
    const int budget = maxIdleConnections();
    while (int(m_idleOrder.size()) > budget)
        forget(m_idleOrder.front());
    if (!m_idle.isEmpty() && !m_deadlines.isActive(m_sweep))
        m_sweep = m_deadlines.every(std::chrono::seconds(10), [this] { closeExpired(); });
}

void PlainHttpClient::forget(Connection *connection)
{
    const auto it = m_idle.constFind(connection->key());
    if (it != m_idle.cend() && *it == connection)
        m_idle.erase(it);
    if (connection->idlePosition) {
        m_idleOrder.erase(*connection->idlePosition);
        connection->idlePosition.reset();
    }
    if (m_idle.isEmpty())
        m_deadlines.cancel(std::exchange(m_sweep, 0));
    connection->abandon();
    connection->deleteLater();
}

void PlainHttpClient::closeExpired()
{
    const qint64 now = QDeadlineTimer::current().deadline();
    while (!m_idleOrder.empty() && now - m_idleOrder.front()->idleSinceMs >= m_idleTimeout.count())
        forget(m_idleOrder.front());
}

} // namespace ravikhub

#include "plain_http_client.moc"
