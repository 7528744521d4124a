/*
 * Logs an HTTP exchange as two entries, dating the request by its send time and the response by
 * the moment of the call.
 */
#include "core/net/exchange_record.h"

namespace ravikhub {

QDateTime fromMicros(qint64 micros)
{
    // Fractions of a millisecond are dropped: 1999 becomes 1 ms.
    return QDateTime::fromMSecsSinceEpoch(micros / 1000);
}

void logExchange(EventLog &log, qint64 sentMicros, const QString &url, const QString &method,
                 const HttpHeaders &requestHeaders, const HttpResponse &response)
{
    const QString id = EventLog::exchangeId(sentMicros);
    log.request(id, url, method, requestHeaders, fromMicros(sentMicros));
    log.response(id, url, response.statusCode, response.headers, QString::fromUtf8(response.body),
                 QDateTime::currentDateTime());
}

} // namespace ravikhub
