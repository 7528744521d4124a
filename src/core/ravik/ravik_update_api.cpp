/*
 * Asks the firmware catalogue over HTTP. Both public queries build their URL with catalogueUrl(),
 * run it through fetchCatalogue() and convert the JSON list it returns. fetchCatalogue() takes a
 * turn from the semaphore shared by this client's queries before it sends, and gives it back when
 * it ends. A failure in sending, checking or converting reaches whoever awaits the query as an
 * exception.
 */
#include "core/ravik/ravik_update_api.h"

#include "core/async/failure.h"
#include "core/async/semaphore.h"
#include "core/net/http_clients.h"

#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>

namespace ravikhub {

namespace {

// Form encoding: the unreserved characters stay, a space is "+", every other byte is %XX.
QString formEncode(const QString &text)
{
    // Only an encoded space can read "%20" here, because a "%" in the text has already become
    // "%25": "a b+c%20" gives "a+b%2Bc%2520".
    return QString::fromLatin1(QUrl::toPercentEncoding(text).replace("%20", "+"));
}

} // namespace

RavikUpdateAPI::RavikUpdateAPI(HttpClients &http, const CloudEndpoints &endpoints, std::chrono::milliseconds limit)
    : m_http(http), m_endpoints(endpoints), m_limit(limit), m_turns(std::make_unique<Semaphore>(kMaxQueriesPerHost))
{
}

// Defined here because the header only declares Semaphore, and unique_ptr needs the full type to
// delete it.
RavikUpdateAPI::~RavikUpdateAPI() = default;

// The URL is taken by value because the failure texts still need it after the waits, when the
// caller's own may be gone.
QCoro::Task<Json> RavikUpdateAPI::fetchCatalogue(QUrl url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("User-Agent", RavikUpdateAPI::kUserAgent);
    // The place is held until this frame goes, failure or not. A query still waiting for its
    // turn when this client goes is never resumed: the turns go with it.
    const QPointer<Semaphore> turns = m_turns.get();
    QCoro::Task<void> entered = turns->acquire();
    co_await std::move(entered);
    // Set up only once the turn is taken, so a failed wait gives back nothing. The pointer is
    // checked because this frame can outlast the client and its semaphore.
    const auto leave = qScopeGuard([turns] {
        if (turns)
            turns->release();
    });
    QCoro::Task<HttpResponse> sent = m_http.sendToService(request, "GET", {}, m_limit);
    const HttpResponse response = co_await sent;
    if (response.statusCode != 200)
        throw Failure::exception(QStringLiteral("[%1] server returned %2")
                                     .arg(url.toString(QUrl::FullyEncoded), QString::number(response.statusCode)));
    co_return catalogueList(response.body, url);
}

QString RavikUpdateAPI::formQuery(const QList<QPair<QString, QString>> &parameters)
{
    QStringList parts;
    // The pairs a="1" and b="" give "a=1&b".
    for (const auto &[name, value] : parameters)
        parts << (value.isEmpty() ? formEncode(name) : formEncode(name) + QLatin1Char('=') + formEncode(value));
    return parts.join(QLatin1Char('&'));
}

QUrl RavikUpdateAPI::catalogueUrl(const QList<QPair<QString, QString>> &parameters) const
{
    const QUrl base = m_endpoints.updateServiceUrl(QStringLiteral("/updater/updater.php"));
    // Parsed as text that is already encoded, so a "%2B" from formQuery() stays as it is and does
    // not become "%252B".
    return QUrl::fromEncoded((base.toString(QUrl::FullyEncoded) + QLatin1Char('?') + formQuery(parameters)).toUtf8(),
                             QUrl::StrictMode);
}

QCoro::Task<QList<RavikUpdate>> RavikUpdateAPI::getAvailableUpdates(QString minerName, QString platform,
                                                                     QString installationType)
{
    const QUrl url = catalogueUrl({{QStringLiteral("minerName"), minerName},
                                   {QStringLiteral("platform"), platform},
                                   {QStringLiteral("installationType"), installationType}});
    QCoro::Task<Json> fetch = fetchCatalogue(url);
    const Json list = co_await std::move(fetch);
    co_return catalogueUpdates(list);
}

QCoro::Task<QStringList> RavikUpdateAPI::getAvailableVersions()
{
    // The query part becomes "action=get_versions".
    const QUrl url = catalogueUrl({{QStringLiteral("action"), QStringLiteral("get_versions")}});
    QCoro::Task<Json> fetch = fetchCatalogue(url);
    const Json list = co_await std::move(fetch);
    co_return catalogueVersions(list);
}

} // namespace ravikhub
