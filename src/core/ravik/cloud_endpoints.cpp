/*
 * Derives the services' addresses by appending a path to the base URLs.
 */
#include "core/ravik/cloud_endpoints.h"

namespace ravikhub {

namespace {
QUrl withPath(QUrl base, const QString &path)
{
    QString basePath = base.path();
    // The appended paths begin with a slash, so one at the end of the base goes: "/api/" and
    // "/ws/" give "/api/ws/".
    if (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    base.setPath(basePath + path);
    return base;
}
} // namespace

CloudEndpoints CloudEndpoints::fromBuild()
{
    // monitoringAuthorities gets no value here and so starts empty.
    return {QUrl(QStringLiteral(RAVIKHUB_UPDATE_SERVICE_URL)), QUrl(QStringLiteral(RAVIKHUB_MONITORING_URL)),
            QUrl(QStringLiteral(RAVIKHUB_DOWNLOAD_URL))};
}

QUrl CloudEndpoints::updateServiceUrl(const QString &path) const
{
    return withPath(updateService, path);
}

QUrl CloudEndpoints::monitoringSocketUrl() const
{
    QUrl url = withPath(monitoring, QStringLiteral("/ws/"));
    // Each scheme other than plain http gets the encrypted form.
    url.setScheme(monitoring.scheme() == QLatin1String("http") ? QStringLiteral("ws") : QStringLiteral("wss"));
    return url;
}

QUrl CloudEndpoints::connectPageUrl() const
{
    return withPath(monitoring, QStringLiteral("/connect"));
}

QUrl CloudEndpoints::releaseArchiveUrl() const
{
    return withPath(download, QStringLiteral("/files/tools/hub_mac.zip"));
}

} // namespace ravikhub
