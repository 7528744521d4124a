#pragma once

#include "core/log/event_log.h"
#include "core/net/http_response.h"

namespace ravikhub {

/// Enters a request and its response into the event log's network view, both under the id
/// derived from the time the request was sent.
void logExchange(EventLog &log, qint64 sentMicros, const QString &url, const QString &method,
                 const HttpHeaders &requestHeaders, const HttpResponse &response);

QDateTime fromMicros(qint64 micros);

} // namespace ravikhub
