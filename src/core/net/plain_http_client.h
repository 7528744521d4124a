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

/// HTTP/1.1 over plain TCP for the many small exchanges with miners on the LAN, and the
/// firmware upload: the kept-alive mode of the HTTP engine (`HttpConnection`).
///
/// The monitoring agent asks each of a thousand miners something every few seconds. The
/// process's general client runs on a thread of its own, reads the head of every answer one
/// byte per system call and polls every kept-alive connection on each turn of its loop. This
/// client stays on the main thread, reads in blocks, keeps at most one idle connection per
/// miner and watches all its sockets through one kernel event queue.
///
/// It speaks plain http to an IP literal only; `HttpClients::sendToMiner` refuses anything else.
class PlainHttpClient : public QObject {
    Q_OBJECT
public:
    /// Largest answer accepted unless a request says less; anything longer fails the exchange.
    static constexpr qsizetype kMaxResponseBytes = 64 * 1024 * 1024;
    /// Threads that send uploads' file parts at most (one per core but the loop's, at least
    /// one), started with the first upload. bench_upload, ten uploads at once to cheap peers
    /// on 13 cores: 1.05x curl's time with 4 threads, 0.79-0.81x with 8 or 10.
    static constexpr int kFilePumpThreads = 8;

    /// Whether this client can carry a request to `url` from the calling thread.
    static bool canSend(const QUrl &url);

    explicit PlainHttpClient(QObject *parent = nullptr);
    ~PlainHttpClient() override;

    /// As sendHttpRequest: any status is returned; a transport failure, no whole answer
    /// within `limit` (zero: no limit) or one longer than `maxBytes`, throws a bare failure. A GET that finds its kept-alive
    /// connection closed by the peer before any answer is sent once more on a new connection;
    /// other methods always start on a new connection, so they are never sent twice.
    QCoro::Task<HttpResponse> send(QNetworkRequest request, QByteArray method, QByteArray body = {},
                                   std::chrono::milliseconds limit = std::chrono::milliseconds::zero(),
                                   qsizetype maxBytes = kMaxResponseBytes);
    /// As above, with a body produced as it is sent (never sent twice).
    QCoro::Task<HttpResponse> send(QNetworkRequest request, QByteArray method, HttpBodySource body,
                                   std::chrono::milliseconds limit, qsizetype maxBytes);

    int idleConnectionCount() const { return int(m_idle.size()); }
    /// Most idle connections kept at once; beyond it the longest idle is closed. By default
    /// (0) an eighth of the open-file limit in force (a scan takes up to half), so that connections kept for later never
    /// take the descriptors a scan needs now: a scan lists thousands of miners within a
    /// minute, and each first refresh would otherwise leave a socket open for the timeout.
    void setMaxIdleConnections(int count) { m_maxIdle = count; }
    int maxIdleConnections() const;
    /// Closes every idle connection at once, for a caller that ran out of descriptors.
    /// Returns how many were closed.
    int closeIdleConnections();

    /// The bytes sent for a request: request line, Host, the request's headers in their order,
    /// Content-Length when there is a body (`body` and `streamed` bytes sent after it) or the
    /// method usually has one, then `body`.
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
    // An upload's file part goes out from its threads; every connection is deleted in the
    // destructor's body, before it.
    FilePump m_pump;
    // The time limits of every exchange and the sweep of idle connections.
    TimerQueue m_deadlines;
    std::list<Idle> m_idleOrder;                      // idle connections, longest idle first
    QHash<QString, std::list<Idle>::iterator> m_idle; // host:port -> its idle connection
    TimerQueue::Handle m_sweep = 0;
    /// Idle connections are closed after this long.
    static constexpr std::chrono::milliseconds kIdleTimeout{60000};
    int m_maxIdle = 0;
    std::unordered_set<Exchange *> m_exchanges;     // every exchange not yet deleted
};

} // namespace ravikhub
