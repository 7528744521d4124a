#pragma once

#include "core/miner/miner.h"
#include "core/ravik/cloud_endpoints.h"
#include "core/ravik/ravik_update_cache.h"
#include "core/timings.h"

#include <QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

namespace ravikhub {

class CredentialStore;
class DeviceMonitor;
class EventLog;
class HttpClients;
class MinerManager;
class PreferencesStore;
class RavikUpdateAPI;
class Settings;

/// How an application core is put together. The defaults are the product's; tests and the
/// demo put loopback endpoints, shorter periods, an in-memory credential store and a
/// cache folder of their own here.
struct CoreOptions {
    Timings timings;
    CloudEndpoints endpoints = CloudEndpoints::fromBuild();
    /// Where the secrets live; none: the OS credential store.
    std::shared_ptr<CredentialStore> credentials;
    /// The firmware download cache; none: under the user's cache folder.
    std::optional<RavikUpdateCache::Config> updateCache;
    /// A log that outlives the core, to write to instead of one of its own (a test that
    /// reads the records of several runs).
    EventLog *eventLog = nullptr;
    /// Where the runs over chosen miners keep their journals; none: `defaultRunsDirectory()`.
    std::optional<QString> runsDirectory;
    /// Where the miners' locks across processes live; none: `defaultMinerLocksDirectory()`.
    std::optional<QString> minerLocksDirectory;

    /// `$XDG_STATE_HOME/ravikhub/runs` (`~/.local/state/ravikhub/runs` when it is not set).
    static QString defaultRunsDirectory();
    /// `$XDG_RUNTIME_DIR/ravikhub/miners`, or a folder of the user's in the temporary folder.
    static QString defaultMinerLocksDirectory();
};

/// The one object that owns the application's services: the preferences and the settings
/// over them, the event log, the HTTP clients, the firmware catalogue and download cache,
/// the miner list and the monitoring agent. `main` builds it, waits for `load`, and hands
/// it down; nothing below reaches a service any other way.
class AppCore : public QObject {
    Q_OBJECT
public:
    explicit AppCore(CoreOptions options = {}, QObject *parent = nullptr);
    ~AppCore() override;

    /// Reads the preferences and the secrets. Every service that reads a setting may be used
    /// once this has completed.
    QCoro::Task<void> load();

    /// Keeps the miner list's periodic refresh at the stored interval, now and after every
    /// saved change. The window wants it; a one-shot command does not.
    void followRefreshInterval();

    const Timings &timings() const { return m_options.timings; }
    const CloudEndpoints &endpoints() const { return m_options.endpoints; }
    EventLog &eventLog() { return *m_eventLog; }
    PreferencesStore &preferences() { return *m_preferences; }
    const Settings &settings() const { return *m_settings; }
    HttpClients &http() { return *m_http; }
    RavikUpdateAPI &updateApi() { return *m_updateApi; }
    RavikUpdateCache &updateCache() { return *m_updateCache; }
    const MinerServices &minerServices() const { return *m_minerServices; }
    MinerManager &minerManager() { return *m_minerManager; }

    /// The monitoring agent, started the first time it is asked for: a front that never
    /// monitors (a scan, an update) never connects to the monitoring server.
    DeviceMonitor &deviceMonitor();
    bool hasDeviceMonitor() const { return m_deviceMonitor != nullptr; }

private:
    CoreOptions m_options;
    std::unique_ptr<EventLog> m_ownLog;
    EventLog *m_eventLog;
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<HttpClients> m_http;
    std::unique_ptr<RavikUpdateAPI> m_updateApi;
    std::unique_ptr<RavikUpdateCache> m_updateCache;
    std::unique_ptr<MinerServices> m_minerServices;
    std::unique_ptr<MinerManager> m_minerManager;
    DeviceMonitor *m_deviceMonitor = nullptr; // a child; disposed before the rest goes
    QMetaObject::Connection m_refreshFollower;
};

} // namespace ravikhub
