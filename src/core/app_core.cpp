/*
 * Wires the application's services together in the constructor, picks the folders for runs and
 * miner locks, and tears the services down in a fixed order. Each service takes references to ones
 * built before it, so the member order in the class carries the dependencies. The monitoring agent
 * stands apart: it is made on first request and deleted by hand. Settings reach the miner manager
 * through followRefreshInterval, which applies the interval at once and then on change.
 */
#include "core/app_core.h"

#include "core/log/event_log.h"
#include "core/miner/miner_manager.h"
#include "core/monitor/device_monitor.h"
#include "core/net/http_clients.h"
#include "core/ravik/ravik_update_api.h"
#include "core/settings/preferences_store.h"
#include "core/settings/settings.h"

#include <QDir>

#include <unistd.h>

namespace ravikhub {

// The initialisers depend on the declaration order of the members: m_ownLog must exist before
// m_eventLog points into it, and m_minerServices keeps references to the five objects above it. A
// log given in the options is only borrowed, and m_ownLog then stays null.
AppCore::AppCore(CoreOptions options, QObject *parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_ownLog(m_options.eventLog ? nullptr : std::make_unique<EventLog>()),
      m_eventLog(m_options.eventLog ? m_options.eventLog : m_ownLog.get()),
      m_preferences(std::make_unique<PreferencesStore>(m_options.credentials)),
      m_settings(std::make_unique<Settings>(*m_preferences)),
      m_http(std::make_unique<HttpClients>()),
      m_updateApi(std::make_unique<RavikUpdateAPI>(*m_http, m_options.endpoints, m_options.timings.minerRequestLimit)),
      m_updateCache(std::make_unique<RavikUpdateCache>(m_options.updateCache.value_or(RavikUpdateCache::defaultConfig()))),
      m_minerServices(std::make_unique<MinerServices>(
          MinerServices{*m_eventLog, m_options.timings, *m_http, *m_updateApi, *m_updateCache, *m_settings})),
      m_minerManager(std::make_unique<MinerManager>(*m_minerServices))
{
    m_minerManager->setRunsDirectory(m_options.runsDirectory.value_or(CoreOptions::defaultRunsDirectory()));
    m_minerManager->setMinerLocksDirectory(m_options.minerLocksDirectory.value_or(CoreOptions::defaultMinerLocksDirectory()));
}

QString CoreOptions::defaultRunsDirectory()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG base directories: a relative path is to be ignored.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/ravikhub/runs");
}

QString CoreOptions::defaultMinerLocksDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The folder must already exist, unlike the state folder above. Otherwise the fallback puts
    // the user id in the name, for example ravikhub-1000/miners, so that users sharing the
    // temporary folder get separate paths.
    if (!runtime.isEmpty() && !QDir::isRelativePath(runtime) && QDir(runtime).exists())
        return runtime + QStringLiteral("/ravikhub/miners");
    return QDir::tempPath() + QStringLiteral("/ravikhub-") + QString::number(::getuid()) + QStringLiteral("/miners");
}

AppCore::~AppCore()
{
    // The agent first: its records stop before the clients they use go.
    if (m_deviceMonitor) {
        m_deviceMonitor->dispose();
        // Left to QObject's child clean-up, the agent would be deleted only after the members it
        // refers to were destroyed.
        delete m_deviceMonitor;
    }
    m_minerManager.reset();
}

QCoro::Task<void> AppCore::load()
{
    return m_preferences->load();
}

void AppCore::followRefreshInterval()
{
    const auto apply = [this] {
        m_minerManager->setRefreshDelay(std::chrono::duration_cast<std::chrono::milliseconds>(m_settings->selfRefreshInterval()));
    };
    apply();
    // Connected at most once, so a repeated call applies the interval again without adding a
    // second follower.
    if (!m_refreshFollower) {
        m_refreshFollower = m_settings->onChange(this, [apply](const QString &key) {
            if (key == Settings::Key::selfRefreshInterval)
                apply();
        });
    }
}

DeviceMonitor &AppCore::deviceMonitor()
{
    if (!m_deviceMonitor)
        m_deviceMonitor = new DeviceMonitor(
            AgentServices{*m_preferences, *m_http, m_options.endpoints, m_options.timings, *m_updateCache}, this);
    return *m_deviceMonitor;
}

} // namespace ravikhub
