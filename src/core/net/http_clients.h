#pragma once

#include "core/net/http_response.h"
#include "core/net/network.h"
#include "core/net/plain_http_client.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <chrono>

namespace ravikhub {

/// The application's two HTTP clients: Qt's general client for the maker's services and
/// firmware uploads, and the lean client for the many small exchanges with miners.
class HttpClients {
public:
    HttpClients();
    ~HttpClients();

    QNetworkAccessManager &accessManager() { return m_general; }
    PlainHttpClient &lean() { return m_lean; }

    /// Through the general client; see sendHttpRequest.
    QCoro::Task<HttpResponse> send(QNetworkRequest request, QByteArray method, QByteArray body = {},
                                   std::chrono::milliseconds limit = std::chrono::milliseconds::zero(),
                                   qint64 maxBytes = kDefaultMaxAnswerBytes);
    /// To a miner: through the lean client when it can carry the request, else through the
    /// general client. Same contract as `send`.
    QCoro::Task<HttpResponse> sendToMiner(QNetworkRequest request, QByteArray method, QByteArray body = {},
                                          std::chrono::milliseconds limit = std::chrono::milliseconds::zero(),
                                          qint64 maxBytes = kDefaultMaxAnswerBytes);

    /// Closes the general client's kept connections, and so ends its thread, unless one of its
    /// requests is under way; true when closed. The next request opens what it needs again.
    bool closeIdleGeneralConnections();

private:
    QNetworkAccessManager m_general;
    PlainHttpClient m_lean;
};

} // namespace ravikhub
