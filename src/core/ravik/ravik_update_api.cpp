#include "core/ravik/ravik_update_api.h"

#include "core/async/failure.h"
#include "core/net/http_clients.h"

#include <QNetworkRequest>

namespace ravikhub {

namespace {

QString formEncode(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    for (const char c : text.toUtf8()) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.'
            || b == '_' || b == '~') {
            out += QLatin1Char(char(b));
        } else if (b == ' ') {
            out += QLatin1Char('+');
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0xF]);
        }
    }
    return out;
}

} // namespace

RavikUpdateAPI::RavikUpdateAPI(HttpClients &http, const CloudEndpoints &endpoints, std::chrono::milliseconds limit)
    : m_http(http), m_endpoints(endpoints), m_limit(limit)
{
}

QCoro::Task<Json> RavikUpdateAPI::fetchCatalogue(QUrl url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("User-Agent", RavikUpdateAPI::kUserAgent);
    const HttpResponse response =
        co_await m_http.send(request, "GET", {}, m_limit);
    if (response.statusCode != 200)
        throw Failure::exception(QStringLiteral("[%1] server returned %2")
                                     .arg(url.toString(QUrl::FullyEncoded), QString::number(response.statusCode)));
    Json body = parseJson(response.body);
    if (!body.is_array())
        throw Failure::bare(QStringLiteral("Invalid catalogue answer from %1: expected a list, got %2")
                                .arg(url.toString(QUrl::FullyEncoded), toObjectText(body)));
    co_return body;
}

QString RavikUpdateAPI::formQuery(const QList<QPair<QString, QString>> &parameters)
{
    QStringList parts;
    for (const auto &[name, value] : parameters)
        parts << (value.isEmpty() ? formEncode(name) : formEncode(name) + QLatin1Char('=') + formEncode(value));
    return parts.join(QLatin1Char('&'));
}

QUrl RavikUpdateAPI::catalogueUrl(const QList<QPair<QString, QString>> &parameters) const
{
    const QUrl base = m_endpoints.updateServiceUrl(QStringLiteral("/updater/updater.php"));
    return QUrl::fromEncoded((base.toString(QUrl::FullyEncoded) + QLatin1Char('?') + formQuery(parameters)).toUtf8(),
                             QUrl::StrictMode);
}

QCoro::Task<QList<RavikUpdate>> RavikUpdateAPI::getAvailableUpdates(QString minerName, QString platform,
                                                                     QString installationType)
{
    const QUrl url = catalogueUrl({{QStringLiteral("minerName"), minerName},
                                   {QStringLiteral("platform"), platform},
                                   {QStringLiteral("installationType"), installationType}});
    const Json list = co_await fetchCatalogue(url);
    QList<RavikUpdate> updates;
    updates.reserve(qsizetype(list.size()));
    for (const Json &element : list)
        updates.append(RavikUpdate::parse(element));
    co_return updates;
}

QCoro::Task<QStringList> RavikUpdateAPI::getAvailableVersions()
{
    const QUrl url = catalogueUrl({{QStringLiteral("action"), QStringLiteral("get_versions")}});
    const Json list = co_await fetchCatalogue(url);
    QStringList versions;
    for (const Json &element : list) {
        if (!element.is_string())
            throw Failure::bare(QStringLiteral("Invalid firmware version %1: expected a text").arg(toObjectText(element)));
        versions << toQString(element);
    }
    co_return versions;
}

} // namespace ravikhub
