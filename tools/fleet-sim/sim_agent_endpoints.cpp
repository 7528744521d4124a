/*
 * Gives a simulated miner the HTTP endpoints a monitoring client uses, backed by one object per
 * install call whose state the handlers share. Accepted mining actions set m_minerState and posted
 * settings are merged into m_settings; the summary is put together from m_summary and both of
 * these on each request, so a change shows in the next answer. The action, settings and log
 * handlers check refused() first, the summary does not. A separate function lets the update
 * service answer queries for one firmware version from its own update list.
 */
#include "sim_agent_endpoints.h"

namespace fleetsim {

using nlohmann::ordered_json;

namespace {
SimResponse unauthorized()
{
    return SimResponse::json({{"error", "unauthorized"}}, 401);
}

// Objects are merged member by member; any other value replaces what was there.
void mergeInto(ordered_json& target, const ordered_json& change)
{
    // Arrays are replaced whole, so a posted pool list drops the old pools. A null is stored as a
    // value and does not remove the member.
    if (!target.is_object() || !change.is_object()) {
        target = change;
        return;
    }
    // operator[] adds a missing member as null, which the recursive call then replaces. Merging
    // {"dhcp": false} into {"dhcp": true, "hostname": "a"} keeps the host name.
    for (const auto& [name, value] : change.items())
        mergeInto(target[name], value);
}
} // namespace

SimAgentEndpoints* SimAgentEndpoints::install(SimMiner& miner)
{
    // The miner is the QObject parent and deletes the object, so a caller may ignore the pointer.
    // The handlers capture this and rely on that shared lifetime.
    return new SimAgentEndpoints(miner);
}

SimAgentEndpoints::SimAgentEndpoints(SimMiner& miner)
    : QObject(&miner)
    , m_miner(miner)
{
    const MinerIdentity& id = miner.identity();
    const std::string host = miner.address().toString().toStdString();
    // currentSummary() looks for the objects miner and miner_status by these names. There is no
    // pool list here; one appears after pools have been posted.
    m_summary = {{"miner", {{"miner_status", {{"miner_state", "mining"}}},
                            {"average_hashrate", 104.5},
                            {"hw_errors", 0},
                            {"chains", ordered_json::array({{{"id", 1}, {"hashrate_ideal", 35.2}}})}}}};
    m_settings = {{"miner", {{"overclock", {{"preset", "default"}}},
                             {"pools", ordered_json::array({{{"url", "stratum+tcp://127.0.0.1:3333"}, {"user", "worker"}, {"pass", "x"}}})}}},
                  {"network", {{"dhcp", true},
                               {"ipaddress", host},
                               {"netmask", "255.255.255.0"},
                               {"gateway", "127.0.0.1"},
                               {"hostname", id.hostname.value_or(QStringLiteral("miner")).toStdString()},
                               {"dnsservers", ordered_json::array({"127.0.0.53"})}}}};
    m_logs.insert(QStringLiteral("status"), "status: mining\n");
    m_logs.insert(QStringLiteral("miner"), "miner: chain 1 started\nminer: chain 2 started\n");
    m_logs.insert(QStringLiteral("autotune"), "autotune: preset default\n");

    miner.addEndpoint("GET", QStringLiteral("/api/v1/summary"), [this](const RecordedRequest&) { return SimResponse::json(currentSummary()); });

    for (const char* action : {"mining/restart", "mining/pause", "mining/start", "mining/resume", "system/reboot", "find-miner"}) {
        const QString name = QString::fromLatin1(action);
        miner.addEndpoint("POST", QStringLiteral("/api/v1/") + name, [this, name](const RecordedRequest& request) {
            if (refused(request))
                return unauthorized();
            // Recorded after the refusal check, so a refused request leaves no entry. Below, pause
            // sets paused and the other mining/ actions set mining, while system/reboot and
            // find-miner leave the state as it was.
            m_actions.append(name);
            if (name == u"mining/pause")
                m_minerState = "paused";
            else if (name.startsWith(u"mining/"))
                m_minerState = "mining";
            return SimResponse::json({{"status", "ok"}});
        });
    }

    miner.addEndpoint("GET", QStringLiteral("/api/v1/settings"), [this](const RecordedRequest& request) {
        return refused(request) ? unauthorized() : SimResponse::json(m_settings);
    });
    miner.addEndpoint("POST", QStringLiteral("/api/v1/settings"), [this](const RecordedRequest& request) {
        return refused(request) ? unauthorized() : changeSettings(request);
    });

    for (const char* log : {"status", "miner", "autotune"}) {
        const QString name = QString::fromLatin1(log);
        miner.addEndpoint("GET", QStringLiteral("/api/v1/logs/") + name, [this, name](const RecordedRequest& request) {
            return refused(request) ? unauthorized() : SimResponse::text(m_logs.value(name));
        });
    }
}

ordered_json SimAgentEndpoints::currentSummary() const
{
    ordered_json summary = m_summary;
    // A summary given without a "miner" member stays as given (operator[] would add one).
    if (!summary.is_object() || !summary.contains("miner") || !summary["miner"].is_object())
        return summary;
    ordered_json& miner = summary["miner"];
    if (m_minerState && miner.contains("miner_status") && miner["miner_status"].is_object())
        miner["miner_status"]["miner_state"] = *m_minerState;
    // The contains tests must precede operator[], because m_settings is const here and reading a
    // missing member of a const object is undefined in nlohmann.
    if (m_poolsChanged && m_settings.contains("miner") && m_settings["miner"].is_object() && m_settings["miner"].contains("pools")
        && m_settings["miner"]["pools"].is_array()) {
        ordered_json shown = ordered_json::array();
        for (const ordered_json& pool : m_settings["miner"]["pools"]) {
            ordered_json entry = ordered_json::object();
            // Just url and user are shown, so the pool password stays out of the summary. {"url":
            // "a", "pass": "x"} becomes {"url": "a", "user": null}, and a pool that is not an
            // object becomes {}.
            if (pool.is_object())
                for (const char* member : {"url", "user"})
                    entry[member] = pool.contains(member) ? pool[member] : ordered_json(nullptr);
            shown.push_back(entry);
        }
        miner["pools"] = shown;
    }
    return summary;
}

SimResponse SimAgentEndpoints::changeSettings(const RecordedRequest& request)
{
    // The last argument turns exceptions off: malformed text gives a discarded value, which is not
    // an object and so gets the 400 below, as an array or number does.
    const ordered_json change = ordered_json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
    if (!change.is_object())
        return SimResponse::json({{"error", "bad settings"}}, 400);
    // The password is handled before the settings are merged, so a wrong current password leaves
    // the settings untouched.
    if (const auto password = change.find("password"); password != change.end()) {
        // The miner's password is its identity's, not a setting shown back.
        if (!password->is_object() || !(*password)["current"].is_string() || !(*password)["pw"].is_string())
            return SimResponse::json({{"error", "bad password change"}}, 400);
        MinerIdentity identity = m_miner.identity();
        if (QString::fromStdString((*password)["current"].get<std::string>()) != identity.password)
            return SimResponse::json({{"error", "wrong current password"}}, 403);
        identity.password = QString::fromStdString((*password)["pw"].get<std::string>());
        m_miner.setIdentity(identity);
    }
    for (const auto& [name, value] : change.items()) {
        if (name != "password")
            mergeInto(m_settings[name], value);
    }
    if (change.contains("miner") && change["miner"].is_object() && change["miner"].contains("pools"))
        m_poolsChanged = true;
    return SimResponse::json({{"restart_required", false}});
}

void installFirmwareAddressEndpoint(SimUpdateService& service)
{
    service.addEndpoint("GET", QStringLiteral("/updater/hub.php"), [&service](const RecordedRequest& request) {
        QHash<QString, QString> query;
        for (const auto& [name, value] : parseFormQuery(request.query))
            query.insert(name, value);
        const SimUpdateKey key{query.value(QStringLiteral("minerName")), query.value(QStringLiteral("platform")),
                               query.value(QStringLiteral("installationType"))};
        // Made an array from the start so that no match answers [] rather than null.
        ordered_json list = ordered_json::array();
        for (const SimUpdate& update : service.updates(key)) {
            if (update.version == query.value(QStringLiteral("version")))
                list.push_back({{"version", update.version.toStdString()}, {"label", update.label.toStdString()}, {"url", update.url.toStdString()}});
        }
        return SimResponse::json(list);
    });
}

} // namespace fleetsim
