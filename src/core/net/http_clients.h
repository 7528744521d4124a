#pragma once

#include "core/net/http_response.h"
#include "core/net/network.h"
#include "core/net/plain_http_client.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <chrono>
#include <memory>

namespace ravikhub {

class Semaphore;

/// The application's two HTTP clients: the lean client (`PlainHttpClient`, the one HTTP/1.1
/// engine) for every exchange with miners, and Qt's general client for the maker's services
/// where they need TLS or a host name.
class HttpClients {
public:
    /// Requests to the services through the lean client at once, as Qt's client holds to a
    /// host: a scan's thousand first refreshes each ask the catalogue, and its answers would
    /// otherwise all be in memory together.
    static constexpr int kServiceRequestsInFlight = 6;

    HttpClients();

    PlainHttpClient &lean() { return m_lean; }

    /// Through the general client; see sendHttpRequest.
    QCoro::Task<HttpResponse> send(QNetworkRequest request, QByteArray method, QByteArray body = {},
                                   std::chrono::milliseconds limit = std::chrono::milliseconds::zero(),
                                   qint64 maxBytes = kDefaultMaxAnswerBytes);
    /// To a service: plain http to an IP literal through the lean client, at most
    /// `kServiceRequestsInFlight` at once; https or a host name through the general one.
    QCoro::Task<HttpResponse> sendToService(QNetworkRequest request, QByteArray method, QByteArray body = {},
                                            std::chrono::milliseconds limit = std::chrono::milliseconds::zero(),
                                            qint64 maxBytes = kDefaultMaxAnswerBytes);
    /// Through the lean client only: any address but an IP literal over plain http fails as a
    /// transport failure without a request.
    QCoro::Task<HttpResponse> sendToMiner(QNetworkRequest request, QByteArray method, QByteArray body = {},
                                          std::chrono::milliseconds limit = std::chrono::milliseconds::zero(),
                                          qint64 maxBytes = kDefaultMaxAnswerBytes);
    /// As above, with a body produced as it is sent (a firmware image read from its file).
    QCoro::Task<HttpResponse> sendToMiner(QNetworkRequest request, QByteArray method, HttpBodySource body,
                                          std::chrono::milliseconds limit, qint64 maxBytes);

    /// Closes the general client's kept connections, and so ends its thread, unless one of its
    /// requests is under way; true when closed. The next request opens what it needs again.
    bool closeIdleGeneralConnections();

private:
    QNetworkAccessManager m_general;
    PlainHttpClient m_lean;
    std::shared_ptr<Semaphore> m_serviceSlots; ///< outlives the client while a request holds it
};

} // namespace ravikhub
