#pragma once

#include "sim_miner.h"
#include "sim_update_service.h"

#include <QHash>

#include <optional>
#include <string>

namespace fleetsim {

// The miner endpoints the monitoring agent uses besides info and unlock, installed on a
// SimMiner (and owned by it):
//   GET  /api/v1/summary                                   -> the summary object
//   POST /api/v1/mining/{restart,pause,start,resume}, /api/v1/system/reboot, /api/v1/find-miner
//   GET  /api/v1/settings, POST /api/v1/settings          -> the settings; a POST merges its members
//                                                             into them, objects member by member
//   GET  /api/v1/logs/{status,miner,autotune}              -> the log as text
// The actions and settings keep state as a miner would: pause shows "paused" as the summary's
// miner_state and start, resume or restart "mining" again; changed pools show in the settings and
// (without their passwords) in the summary (`currentSummary`, what GET answers); a POST of {"password": {"current", "pw"}} with the
// right current password makes "pw" the one the next login needs, a wrong one is answered 403.
// With requireToken set, actions, settings and logs answer 401 without a valid bearer.
class SimAgentEndpoints : public QObject {
    Q_OBJECT
public:
    static SimAgentEndpoints* install(SimMiner& miner);

    void setRequireToken(bool require) { m_requireToken = require; }
    void setLog(const QString& name, const QByteArray& text) { m_logs.insert(name, text); }
    // The summary as set; GET /api/v1/summary answers it with the miner's state applied.
    void setSummary(const nlohmann::ordered_json& summary) { m_summary = summary; }
    const nlohmann::ordered_json& summary() const { return m_summary; }
    nlohmann::ordered_json currentSummary() const;
    const nlohmann::ordered_json& settings() const { return m_settings; }
    void setSettings(const nlohmann::ordered_json& settings) { m_settings = settings; }
    // Actions performed, e.g. "mining/restart", oldest first.
    const QStringList& actions() const { return m_actions; }

private:
    explicit SimAgentEndpoints(SimMiner& miner);
    bool refused(const RecordedRequest& request) const { return m_requireToken && !m_miner.hasValidBearer(request); }
    SimResponse changeSettings(const RecordedRequest& request);

    SimMiner& m_miner;
    bool m_requireToken = false;
    QHash<QString, QByteArray> m_logs;
    nlohmann::ordered_json m_summary;
    nlohmann::ordered_json m_settings;
    QStringList m_actions;
    std::optional<std::string> m_minerState; // none: as the summary was set
    bool m_poolsChanged = false;
};

// GET /updater/hub.php?minerName=&platform=&installationType=&version= on the update service:
// [{"version","label","url"}] for the update of that version in the service's table, [] when none.
void installFirmwareAddressEndpoint(SimUpdateService& service);

} // namespace fleetsim
