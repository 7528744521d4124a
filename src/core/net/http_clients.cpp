/*
 * Routes HTTP requests between two clients, by who is asked and by whether
 * PlainHttpClient::canSend accepts the URL. A miner's request goes through the lean client or
 * fails. A service's request takes the lean client when it can, under a shared count of slots, and
 * otherwise falls back to the general client, whose kept connections can be dropped between
 * requests.
 */
#include "core/net/http_clients.h"

#include "core/async/failure.h"
#include "core/async/semaphore.h"
#include "core/net/network.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QScopeGuard>

#include <algorithm>

namespace ravikhub {

namespace {

// Called inside the sendToMiner coroutines, so its throw is held in their task and reaches whoever
// awaits it, before the lean client has seen the request.
void checkMinerAddress(const QUrl &url)
{
    if (!PlainHttpClient::canSend(url))
        throw Failure::bare(QStringLiteral("A miner is reached over plain http at its IP address only"),
                            Failure::Cause::Transport);
}

} // namespace

HttpClients::HttpClients() : m_serviceSlots(std::make_shared<Semaphore>(kServiceRequestsInFlight))
{
    // Miners are on the LAN and the stand-ins on loopback: never route them through a proxy.
    m_general.setProxy(QNetworkProxy::NoProxy);
}

QCoro::Task<HttpResponse> HttpClients::send(QNetworkRequest request, QByteArray method, QByteArray body,
                                            std::chrono::milliseconds limit, qint64 maxBytes)
{
    return sendHttpRequest(m_general, std::move(request), std::move(method), std::move(body), limit, maxBytes);
}

QCoro::Task<HttpResponse> HttpClients::sendToService(QNetworkRequest request, QByteArray method, QByteArray body,
                                                     std::chrono::milliseconds limit, qint64 maxBytes)
{
    // The URL is read before the request is moved on. This path takes no slot: only lean requests
    // count against the limit.
    if (!PlainHttpClient::canSend(request.url())) {
        QCoro::Task<HttpResponse> task = send(std::move(request), std::move(method), std::move(body), limit, maxBytes);
        co_return co_await std::move(task);
    }
    // The coroutine's own reference keeps the semaphore alive for the release, even if the
    // HttpClients object goes first.
    const std::shared_ptr<Semaphore> gate = m_serviceSlots;
    PlainHttpClient &lean = m_lean;
    QCoro::Task<void> admission = gate->acquire();
    co_await std::move(admission);
    // Set only once a slot is held, and run on return or exception alike. With six requests under
    // way, a seventh waits above until one of them ends.
    const auto release = qScopeGuard([gate] { gate->release(); });
    QCoro::Task<HttpResponse> task = lean.send(std::move(request), std::move(method), std::move(body), limit, maxBytes);
    co_return co_await std::move(task);
}

QCoro::Task<HttpResponse> HttpClients::sendToMiner(QNetworkRequest request, QByteArray method, QByteArray body,
                                                   std::chrono::milliseconds limit, qint64 maxBytes)
{
    checkMinerAddress(request.url());
    QCoro::Task<HttpResponse> task = m_lean.send(std::move(request), std::move(method), std::move(body), limit, maxBytes);
    co_return co_await std::move(task);
}

QCoro::Task<HttpResponse> HttpClients::sendToMiner(QNetworkRequest request, QByteArray method, HttpBodySource body,
                                                   std::chrono::milliseconds limit, qint64 maxBytes)
{
    checkMinerAddress(request.url());
    QCoro::Task<HttpResponse> task = m_lean.send(std::move(request), std::move(method), std::move(body), limit, maxBytes);
    co_return co_await std::move(task);
}

bool HttpClients::closeIdleGeneralConnections()
{
    // Every reply is a child of the client that made it, until it is deleted.
    const QList<QNetworkReply *> replies = m_general.findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
    // Finished replies still waiting for deletion do not count; with no replies at all the cache
    // is cleared.
    if (std::any_of(replies.cbegin(), replies.cend(), [](const QNetworkReply *reply) { return !reply->isFinished(); }))
        return false;
    m_general.clearConnectionCache();
    return true;
}

} // namespace ravikhub
