#pragma once

#include "core/app_version.h"
#include "core/net/http_response.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace ravikhub {

class EventLog;
class HttpClients;
struct CloudEndpoints;

/// What the application's update check makes of the update service's answer.
class UpdateCheck {
public:
    /// The version of this build, shown in the drawer and compared with the service's.
    static inline const QString installedVersion = QString::fromLatin1(kAppVersion);

    /// The body as text: the charset named by the Content-Type (UTF-8, ISO-8859-1 or
    /// US-ASCII); a JSON type without a charset means UTF-8, anything else ISO-8859-1.
    /// Strict: bytes the charset does not allow throw a failure.
    static QString bodyText(const HttpResponse &response);

    /// The `version` member of the JSON object in `body`; throws a failure when the body is
    /// not JSON, not an object, or has no text `version`.
    static QString reportedVersion(const QString &body);

    /// Asks the update service for the current version, logging the answer's status and body.
    /// The version when the service answered 200; none for any other status. Fails when
    /// there is no answer within `limit` or a 200 answer carries no version.
    static QCoro::Task<std::optional<QString>> latestVersion(HttpClients &http, const CloudEndpoints &endpoints,
                                                             EventLog &log, std::chrono::milliseconds limit);
};

} // namespace ravikhub
