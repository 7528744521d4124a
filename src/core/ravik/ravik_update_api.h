#pragma once

#include "core/ravik/cloud_endpoints.h"
#include "core/ravik/ravik_update.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QUrl>

#include <chrono>
#include <memory>

namespace ravikhub {

class HttpClients;
class Semaphore;

/// Client of the maker's firmware catalogue. Nothing is cached between calls.
class RavikUpdateAPI {
public:
    static constexpr const char *kUserAgent = "RavikHUB-Qt/1.0";

    /// Catalogue queries in flight to one host at most. The general client opens six
    /// connections per host and queues the rest; a query queued there would spend its limit
    /// waiting, so a refresh pass over a large fleet would time out for want of a connection.
    /// The others wait here, before their limit starts; fewer than six leaves a connection to
    /// the other requests to that host.
    static constexpr int kMaxQueriesPerHost = 4;

    /// Queries go to `endpoints`' update service through `http`'s general client; each has
    /// `limit` for its whole exchange, from the moment it is sent: a query waiting for its
    /// turn (kMaxQueriesPerHost) has not started its limit yet.
    RavikUpdateAPI(HttpClients &http, const CloudEndpoints &endpoints, std::chrono::milliseconds limit);
    ~RavikUpdateAPI();

    /// The updates that fit a miner, in the service's order.
    QCoro::Task<QList<RavikUpdate>> getAvailableUpdates(QString minerName, QString platform,
                                                        QString installationType);
    /// Every firmware version the service knows, in its order.
    QCoro::Task<QStringList> getAvailableVersions();

    /// Form-encodes a query: a space becomes "+", a parameter with an empty value is
    /// written as its bare name.
    static QString formQuery(const QList<QPair<QString, QString>> &parameters);
    /// The catalogue URL with the given query, as sent.
    QUrl catalogueUrl(const QList<QPair<QString, QString>> &parameters) const;

private:
    QCoro::Task<Json> fetchCatalogue(QUrl url);

    HttpClients &m_http;
    CloudEndpoints m_endpoints;
    std::chrono::milliseconds m_limit;
    std::unique_ptr<Semaphore> m_turns;
};

} // namespace ravikhub
