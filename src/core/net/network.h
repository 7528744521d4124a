#pragma once

#include "core/net/http_response.h"

#include <QCoroTask>
#include <QNetworkRequest>

#include <chrono>

class QNetworkAccessManager;

namespace ravikhub {

/// Sends one request through `client` and reads the whole answer. A response of any status is returned; a
/// transport failure, or no whole answer within `limit` (zero: no limit), throws a bare
/// failure with the client's error text.
QCoro::Task<HttpResponse> sendHttpRequest(QNetworkAccessManager &client, QNetworkRequest request, QByteArray method, QByteArray body = {},
                                          std::chrono::milliseconds limit = std::chrono::milliseconds::zero());

/// The failure text of an exchange with `url` that got no whole answer within `limit`.
QString noAnswerWithin(const QUrl &url, std::chrono::milliseconds limit);

/// The request headers a request carries, in the order they were set.
HttpHeaders requestHeaders(const QNetworkRequest &request);

} // namespace ravikhub
