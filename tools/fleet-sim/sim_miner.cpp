/*
 * Answers HTTP requests as one simulated miner. The constructor makes respond() the server's
 * handler and registers the built-in endpoints in the same table that addEndpoint() fills, where
 * respond() looks them up by method and path. Page and info answers are built at request time from
 * stored state, so a setter takes effect on the next request. unlock() adds to the token list that
 * hasValidBearer() checks.
 */
#include "sim_miner.h"

#include "sim_firmware.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>

namespace fleetsim {

using nlohmann::ordered_json;

namespace {

// An absent value leaves the member out rather than writing null; a present but empty string is
// still written.
void putText(ordered_json& object, const char* name, const std::optional<QString>& value)
{
    if (value)
        object[name] = value->toStdString();
}

// Six 32-bit words are 24 random bytes, which become 48 hex digits.
QString randomToken()
{
    std::array<quint32, 6> words;
    QRandomGenerator::global()->fillRange(words.data(), words.size());
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words.data()), sizeof words).toHex());
}

} // namespace

SimMiner::SimMiner(MinerIdentity identity, QObject* parent)
    : QObject(parent)
    , m_identity(std::move(identity))
    , m_pageBody(recognisablePage())
{
    m_server.setHandler([this](const RecordedRequest& r) { return respond(r); });
    addEndpoint("GET", QStringLiteral("/"), [this](const RecordedRequest& r) { return page(r); });
    addEndpoint("GET", QStringLiteral("/api/v1/info"), [this](const RecordedRequest& r) { return info(r); });
    addEndpoint("POST", QStringLiteral("/api/v1/unlock"), [this](const RecordedRequest& r) { return unlock(r); });
    SimFirmwareUpdate::of(*this); // POST /api/v1/firmware/update
}

bool SimMiner::listen(const QHostAddress& address, quint16 port) { return m_server.listen(address, port); }

QByteArray SimMiner::recognisablePage()
{
    return QByteArrayLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>")
        + pageMarker + QByteArrayLiteral("</title></head><body><div id=\"app\">") + pageMarker
        + QByteArrayLiteral(" is loading</div></body></html>\n");
}

// Shares its two fields with setPageBody(), so whichever of the two is called last decides the
// page.
void SimMiner::setPage(int status, bool recognisable)
{
    m_pageStatus = status;
    m_pageBody = recognisable
        ? recognisablePage()
        : QByteArrayLiteral("<!DOCTYPE html>\n<html><head><title>Welcome</title></head><body>It works.</body></html>\n");
}

void SimMiner::setPageBody(const QByteArray& html, int status)
{
    m_pageStatus = status;
    m_pageBody = html;
}

ordered_json SimMiner::infoJson() const
{
    // A whole body hides the overrides without dropping them; they stay recorded until resetInfo()
    // clears both.
    if (m_infoBody)
        return *m_infoBody;
    ordered_json info = ordered_json::object();
    putText(info, "model", m_identity.model);
    putText(info, "platform", m_identity.platform);
    putText(info, "install_type", m_identity.installType);
    putText(info, "build_name", m_identity.buildName);
    putText(info, "fw_version", m_identity.fwVersion);
    ordered_json network = ordered_json::object();
    putText(network, "hostname", m_identity.hostname);
    putText(network, "mac", m_identity.mac);
    info["system"] = {{"network_status", network}};
    for (const auto& [name, value] : m_infoOverrides) {
        // The discarded state marks a removal because null is a value a caller may want to send.
        // Order matters: setting "model" and then removing it leaves it out, while removing and
        // then setting it puts it back at the end of the object.
        if (value.is_discarded())
            info.erase(name);
        else
            info[name] = value;
    }
    return info;
}

void SimMiner::setInfoMember(const std::string& name, const ordered_json& value)
{
    m_infoOverrides.append({name, value});
}

void SimMiner::removeInfoMember(const std::string& name)
{
    m_infoOverrides.append({name, ordered_json(ordered_json::value_t::discarded)});
}

void SimMiner::setInfoBody(const ordered_json& body) { m_infoBody = body; }

void SimMiner::resetInfo()
{
    m_infoBody.reset();
    m_infoOverrides.clear();
}

// The scheme is matched case-sensitively, and its 7 characters, space included, are cut off before
// the lookup. Tokens are never withdrawn, so one stays valid even after setIdentity() changes the
// password.
bool SimMiner::hasValidBearer(const RecordedRequest& request) const
{
    const QByteArray auth = request.header("Authorization");
    if (!auth.startsWith("Bearer "))
        return false;
    return m_tokens.contains(QString::fromLatin1(auth.mid(7)));
}

void SimMiner::setRoute(const QByteArray& method, const QString& path, const SimResponse& response)
{
    m_routes.insert(routeKey(method, path), response);
}

void SimMiner::clearRoute(const QByteArray& method, const QString& path) { m_routes.remove(routeKey(method, path)); }

void SimMiner::clearFaultsAndRoutes()
{
    m_routes.clear();
    m_faults.clear();
}

void SimMiner::addEndpoint(const QByteArray& method, const QString& path, Endpoint endpoint)
{
    m_endpoints.insert(routeKey(method, path), std::move(endpoint));
}

SimResponse SimMiner::respond(const RecordedRequest& request)
{
    if (!m_answering) {
        SimResponse silent;
        silent.fault = SimFault::closeWithoutResponse;
        return silent;
    }
    const QString key = routeKey(request.method, request.path);
    SimResponse response;
    if (auto route = m_routes.constFind(key); route != m_routes.cend()) {
        response = *route;
    } else if (auto endpoint = m_endpoints.constFind(key); endpoint != m_endpoints.cend()) {
        response = (*endpoint)(request);
    } else {
        // The leading space makes the suffix cover the whole path: " /info" does not match "GET
        // /api/v1/info" and gives 404, while a POST to /api/v1/info does match it and gives 405.
        const QString suffix = u' ' + request.path;
        const bool knownPath = std::any_of(m_endpoints.keyBegin(), m_endpoints.keyEnd(), [&](const QString& k) { return k.endsWith(suffix); })
            || std::any_of(m_routes.keyBegin(), m_routes.keyEnd(), [&](const QString& k) { return k.endsWith(suffix); });
        response = knownPath ? SimResponse::json({{"error", "method not allowed"}}, 405)
                             : SimResponse::json({{"error", "not found"}}, 404);
    }
    // Faults are keyed by path alone, so they hit every method and even 404 answers. The endpoint
    // has already run by now: a faulted unlock still leaves its token in the list.
    if (auto fault = m_faults.constFind(request.path); fault != m_faults.cend())
        fault->applyTo(response);
    return response;
}

SimResponse SimMiner::page(const RecordedRequest&) const { return SimResponse::html(m_pageBody, m_pageStatus); }

SimResponse SimMiner::info(const RecordedRequest&) const { return SimResponse::json(infoJson()); }

SimResponse SimMiner::unlock(const RecordedRequest& request)
{
    // With exceptions off, malformed JSON yields a discarded value, which fails is_object() below.
    // contains() must come before the lookup, since [] on a const object requires the key to
    // exist.
    const ordered_json body = ordered_json::parse(request.body.toStdString(), nullptr, false);
    if (!body.is_object() || !body.contains("pw") || !body["pw"].is_string())
        return SimResponse::json({{"error", "bad request"}}, 400);
    if (QString::fromStdString(body["pw"].get<std::string>()) != m_identity.password)
        return SimResponse::json({{"error", "wrong password"}}, 403);
    const QString token = randomToken();
    m_tokens.append(token);
    return SimResponse::json({{"token", token.toStdString()}});
}

} // namespace fleetsim
