#pragma once

#include "core/async/timer_queue.h"
#include "core/net/file_pump.h"
#include "core/net/http_connection.h"
#include "core/net/http_response.h"
#include "core/net/socket_multiplexer.h"

#include <QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QNetworkRequest>
#include <QObject>

#include <chrono>
#include <list>
#include <unordered_set>

namespace ravikhub {

/// The kept-alive mode of the HTTP engine (`HttpConnection`), plain http to an IP literal
/// only: the many small exchanges with miners, and the firmware upload. The agent asks each
/// of a thousand miners something every few seconds; Qt's client, on a thread of its own,
/// reads each answer's head a byte per system call and polls every kept connection each
/// turn. This one stays on the main thread, reads in blocks, keeps one idle connection per
/// miner and watches all its sockets through one kernel event queue.
class PlainHttpClient : public QObject {
    Q_OBJECT
public:
    /// Largest answer accepted unless a request says less; anything longer fails the exchange.
    static constexpr qsizetype kMaxResponseBytes = 64 * 1024 * 1024;
    /// Threads that send uploads' file parts at most (one per core but the loop's, at least
    /// one), started with the first upload; idle, they sleep. bench_upload, ten uploads at once
    /// to cheap peers: 1.05x curl's time with 4 threads, 0.81x with 8, 0.78x with 14.
    static constexpr int kFilePumpThreads = 16;

    /// Whether this client can carry a request to `url` from the calling thread.
    static bool canSend(const QUrl &url);

    explicit PlainHttpClient(QObject *parent = nullptr);
    ~PlainHttpClient() override;

    /// As sendHttpRequest. A GET whose kept-alive connection the peer closed before any
    /// answer goes once more on a new one; other methods always start on a new connection,
    /// so they are never sent twice.
    QCoro::Task<HttpResponse> send(QNetworkRequest request, QByteArray method, QByteArray body = {},
                                   std::chrono::milliseconds limit = std::chrono::milliseconds::zero(),
                                   qsizetype maxBytes = kMaxResponseBytes);
    /// As above, with a body produced as it is sent (never sent twice).
    QCoro::Task<HttpResponse> send(QNetworkRequest request, QByteArray method, HttpBodySource body,
                                   std::chrono::milliseconds limit, qsizetype maxBytes);

    int idleConnectionCount() const { return int(m_idle.size()); }
    /// Most idle connections kept at once; beyond it the longest idle is closed. By default
    /// (0) an eighth of the open-file limit (a scan takes up to half), so that connections
    /// kept for later never take the descriptors a scan of thousands of miners needs now.
    void setMaxIdleConnections(int count) { m_maxIdle = count; }
    int maxIdleConnections() const;
    /// For a caller that ran out of descriptors; returns how many were closed.
    int closeIdleConnections();

    /// The bytes sent for a request; Content-Length counts `body` and `streamed` bytes after it.
    static QByteArray requestText(const QNetworkRequest &request, const QByteArray &method, const QByteArray &body,
                                  qint64 streamed = 0);

private:
    class Exchange;
    friend class Exchange;
    struct Idle {
        HttpConnection *connection;
        QString key;
        qint64 sinceMs;
    };

    QCoro::Task<HttpResponse> run(QNetworkRequest request, QByteArray method, QByteArray text, HttpBodySource body,
                                  std::chrono::milliseconds limit, qsizetype maxBytes);
    HttpConnection *takeIdle(const QString &key);
    void keepIdle(HttpConnection *connection, const QString &key);
    void forget(HttpConnection *connection, QString key);
    void closeExpired();

    SocketMultiplexer m_multiplexer;
    FilePump m_pump; // outlives the connections: they are deleted in the destructor's body
    TimerQueue m_deadlines; // every exchange's limit and the sweep of idle connections
    std::list<Idle> m_idleOrder;                      // idle connections, longest idle first
    QHash<QString, std::list<Idle>::iterator> m_idle; // host:port -> its idle connection
    TimerQueue::Handle m_sweep = 0;
    /// Idle connections are closed after this long.
    static constexpr std::chrono::milliseconds kIdleTimeout{60000};
    int m_maxIdle = 0;
    std::unordered_set<Exchange *> m_exchanges;     // every exchange not yet deleted
};

} // namespace ravikhub
