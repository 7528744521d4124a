/*
 * Carries one HTTP answer by value: status, headers and body together.
 */
#pragma once

#include "core/log/event_log.h"

#include <QByteArray>

namespace ravikhub {

struct HttpResponse {
    int statusCode = 0;
    HttpHeaders headers;
    QByteArray body;
};

} // namespace ravikhub
