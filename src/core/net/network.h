#pragma once

#include "core/net/http_response.h"

#include <QCoroTask>
#include <QNetworkRequest>

#include <chrono>

class QNetworkAccessManager;

namespace ravikhub {

/// Largest answer body read by default: the same bound as the lean miner client's.
constexpr qint64 kDefaultMaxAnswerBytes = 64 * 1024 * 1024;

/// Sends one request through `client` and reads the whole answer. A response of any status
/// is returned; a transport failure, no whole answer within `limit` (zero: no limit), or a
/// body longer than `maxBytes` (the reply is aborted as soon as it says or shows so) throws a
/// bare failure with the client's error text.
QCoro::Task<HttpResponse> sendHttpRequest(QNetworkAccessManager &client, QNetworkRequest request, QByteArray method,
                                          QByteArray body = {},
                                          std::chrono::milliseconds limit = std::chrono::milliseconds::zero(),
                                          qint64 maxBytes = kDefaultMaxAnswerBytes);

/// The failure text of an exchange with `url` that got no whole answer within `limit`.
QString noAnswerWithin(const QUrl &url, std::chrono::milliseconds limit);

/// The request headers a request carries, in the order they were set.
HttpHeaders requestHeaders(const QNetworkRequest &request);

/// Enters a request and its response into the event log's network view, both under the id
/// derived from the time the request was sent.
void logExchange(EventLog &log, qint64 sentMicros, const QString &url, const QString &method,
                 const HttpHeaders &requestHeaders, const HttpResponse &response);

QDateTime fromMicros(qint64 micros);

} // namespace ravikhub
