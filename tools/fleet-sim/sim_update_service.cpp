/*
 * Answers HTTP requests from tables held in memory, which the setters fill and each request reads
 * afresh. The server hands a request to respond(), which tries fixed routes, then registered
 * handlers, then the built-in updater path, and ends in a 404. updater() turns the query into a
 * JSON list and passes it through withFault(), so a configured fault can alter the reply.
 * versionOfImage() goes the other way, from image bytes back to a version, and needs both the
 * update lists and the matching GET routes to be set.
 */
#include "sim_update_service.h"

#include <QHashFunctions>
#include <QUrl>

namespace fleetsim {

using nlohmann::ordered_json;

namespace {

// '+' must become a space before the percent escapes are decoded: "a%2Bb+c" gives "a+b c", while
// the reverse order would lose the escaped plus.
QString formDecode(QStringView text)
{
    QByteArray bytes = text.toUtf8();
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

QString routeKey(const QByteArray& method, const QString& path) { return QString::fromLatin1(method) + u' ' + path; }

} // namespace

// Must hash no field that operator== ignores, or equal keys could miss each other in m_updates.
size_t qHash(const SimUpdateKey& key, size_t seed)
{
    return qHashMulti(seed, key.minerName, key.platform, key.installationType);
}

QList<QPair<QString, QString>> parseFormQuery(const QString& query)
{
    QList<QPair<QString, QString>> pairs;
    if (query.isEmpty())
        return pairs;
    for (QStringView part : QStringView(query).split(u'&')) {
        if (part.isEmpty())
            continue;
        // Only the first '=' separates, so "a=b=c" gives "a" and "b=c". Splitting comes before
        // decoding, which keeps an escaped %26 or %3D inside its value.
        const qsizetype eq = part.indexOf(u'=');
        if (eq < 0)
            pairs.append({formDecode(part), QString()});
        else
            pairs.append({formDecode(part.left(eq)), formDecode(part.mid(eq + 1))});
    }
    return pairs;
}

SimUpdateService::SimUpdateService(QObject* parent)
    : QObject(parent)
{
    m_server.setHandler([this](const RecordedRequest& r) { return respond(r); });
}

bool SimUpdateService::listen(const QHostAddress& address, quint16 port) { return m_server.listen(address, port); }

void SimUpdateService::setRoute(const QByteArray& method, const QString& path, const SimResponse& response)
{
    m_routes.insert(routeKey(method, path), response);
}

void SimUpdateService::clearRoute(const QByteArray& method, const QString& path) { m_routes.remove(routeKey(method, path)); }

void SimUpdateService::addEndpoint(const QByteArray& method, const QString& path, Handler handler)
{
    m_endpoints.insert(routeKey(method, path), std::move(handler));
}

SimResponse SimUpdateService::respond(const RecordedRequest& request) const
{
    if (auto route = m_routes.constFind(routeKey(request.method, request.path)); route != m_routes.cend())
        return *route;
    if (auto endpoint = m_endpoints.constFind(routeKey(request.method, request.path)); endpoint != m_endpoints.cend())
        return (*endpoint)(request);
    if (request.path == u"/updater/updater.php") {
        if (request.method != "GET")
            return SimResponse::json({{"error", "method not allowed"}}, 405);
        return updater(request);
    }
    return SimResponse::text("Not Found\n", 404);
}

SimResponse SimUpdateService::updater(const RecordedRequest& request) const
{
    const auto pairs = parseFormQuery(request.query);
    // The first of duplicate names wins. An absent name gives nullopt, but "platform=" gives an
    // empty string, which counts as present.
    auto find = [&](const QString& name) -> std::optional<QString> {
        for (const auto& [n, v] : pairs)
            if (n == name)
                return v;
        return std::nullopt;
    };

    // The mere presence of action selects this branch, so an empty one gets the 400 too, without
    // passing through withFault().
    if (const auto action = find(QStringLiteral("action"))) {
        if (*action != u"get_versions")
            return SimResponse::json({{"error", "unknown action"}}, 400);
        // Starting from an explicit array makes an empty list serialize as [] rather than null.
        ordered_json list = ordered_json::array();
        for (const QString& v : m_versions)
            list.push_back(v.toStdString());
        return withFault(Endpoint::versions, SimResponse::json(list));
    }

    const auto minerName = find(QStringLiteral("minerName"));
    const auto platform = find(QStringLiteral("platform"));
    const auto installationType = find(QStringLiteral("installationType"));
    if (!minerName || !platform || !installationType)
        return withFault(Endpoint::updates, SimResponse::json({{"error", "missing parameter"}}, 400));
    ordered_json list = ordered_json::array();
    // An unknown key yields an empty list, hence [] with no error.
    for (const SimUpdate& u : m_updates.value(SimUpdateKey{*minerName, *platform, *installationType}))
        list.push_back({{"version", u.version.toStdString()}, {"label", u.label.toStdString()}, {"url", u.url.toStdString()}});
    return withFault(Endpoint::updates, SimResponse::json(list));
}

std::optional<QString> SimUpdateService::versionOfImage(QByteArrayView image) const
{
    // Lists run from the oldest update to the newest; an image listed for several versions
    // installs the newest of them.
    for (const QList<SimUpdate>& updates : m_updates) {
        for (auto update = updates.crbegin(); update != updates.crend(); ++update) {
            // Only the path of the url counts: one ending in /fw/a.bin?x=1 after the host is
            // looked up as "GET /fw/a.bin". Images served by addEndpoint() handlers are not found.
            const auto route = m_routes.constFind(routeKey("GET", QUrl(update->url).path()));
            if (route != m_routes.cend() && route->body.size() == image.size() && QByteArrayView(route->body) == image)
                return update->version;
        }
    }
    return std::nullopt;
}

// Works on its own copy of the response. A fault stays in force until clearFault() removes it.
SimResponse SimUpdateService::withFault(Endpoint endpoint, SimResponse response) const
{
    if (auto fault = m_faults.constFind(int(endpoint)); fault != m_faults.cend())
        fault->applyTo(response);
    return response;
}

} // namespace fleetsim
