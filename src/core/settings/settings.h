#pragma once

#include "core/monitor/miner_fields.h"
#include "core/settings/preferences_store.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QString>

#include <chrono>

namespace ravikhub {

/// The typed front to the operator's ten settings.
///
/// A `Settings` is a small value over the application's loaded `PreferencesStore`: any
/// number may exist, and a value written through one is read at once through every other. The
/// getters answer at once from memory and never fail (an absent or unusable value gives
/// the default); each setter changes the value at once and completes with true once it
/// has been persisted, false when it could not be.
class Settings {
public:
    /// The preference keys of the settings. `miner_password` and `api_key` live in the
    /// credential store; the preferences store routes them there by key.
    struct Key {
        static inline const QString minerPassword = QStringLiteral("miner_password");
        static inline const QString scanIntervalFirst = QStringLiteral("scan_interval_first");
        static inline const QString scanIntervalLast = QStringLiteral("scan_interval_last");
        static inline const QString selfRefreshInterval = QStringLiteral("self_refresh_interval");
        static inline const QString softwareVersion = QStringLiteral("software_version");
        static inline const QString keepSettings = QStringLiteral("keep_settings");
        static inline const QString maxParallelUpdates = QStringLiteral("max_parallel_updates");
        static inline const QString apiKey = QStringLiteral("api_key");
        static inline const QString monitoringServer = QStringLiteral("monitoring_server");
        static inline const QString minerFields = QStringLiteral("miner_fields");
    };

    /// The values read when a key is absent; readers that go to the store by key use them too.
    struct Default {
        static inline const QString minerPassword = QStringLiteral("tegul");
        static inline const QString scanIntervalFirst = QStringLiteral("192.168.1.2");
        static inline const QString scanIntervalLast = QStringLiteral("192.168.1.254");
        static constexpr std::chrono::seconds selfRefreshInterval{30};
        static inline const QString softwareVersion;
        static constexpr bool keepSettings = true;
        static constexpr int maxParallelUpdates = 2;
        static inline const QString apiKey;
        static inline const QString monitoringServer = QStringLiteral("eu");
    };

    /// A `Settings` over `store`, which must outlive it.
    explicit Settings(PreferencesStore &store) : m_store(&store) {}

    QString minerPassword() const;
    QHostAddress scanIntervalFirst() const;
    QHostAddress scanIntervalLast() const;
    /// Zero means the automatic refresh is off.
    std::chrono::seconds selfRefreshInterval() const;
    QString softwareVersion() const;
    bool keepSettings() const;
    int maxParallelUpdates() const;
    QString apiKey() const;
    QString monitoringServer() const;
    /// The operator's HUB List columns (`minerFieldsText` in the store). None stored gives
    /// none; a stored value that is unusable gives none too, and why in `problem`.
    QList<MinerField> minerFields(QString *problem = nullptr) const;

    QCoro::Task<bool> setMinerPassword(const QString &password) const;
    /// Stores the address's numeric text. A null address is refused (completes with false).
    QCoro::Task<bool> setScanIntervalFirst(const QHostAddress &address) const;
    QCoro::Task<bool> setScanIntervalLast(const QHostAddress &address) const;
    /// Stores the whole seconds of `interval`, truncated (90.9 s is stored as 90).
    template <class Rep, class Period>
    QCoro::Task<bool> setSelfRefreshInterval(std::chrono::duration<Rep, Period> interval) const
    {
        return storeSelfRefreshInterval(std::chrono::duration_cast<std::chrono::seconds>(interval));
    }
    QCoro::Task<bool> setSoftwareVersion(const QString &version) const;
    QCoro::Task<bool> setKeepSettings(bool keep) const;
    QCoro::Task<bool> setMaxParallelUpdates(int count) const;
    QCoro::Task<bool> setApiKey(const QString &key) const;
    QCoro::Task<bool> setMonitoringServer(const QString &region) const;
    /// Refused (completes with false) when `minerFieldsProblem` finds one.
    QCoro::Task<bool> setMinerFields(const QList<MinerField> &fields) const;

    /// Calls `handler` with the key of every setting changed from now on, while `context`
    /// lives: the values read through any `Settings` have changed by then.
    QMetaObject::Connection onChange(const QObject *context, std::function<void(const QString &key)> handler) const;

private:
    QCoro::Task<bool> storeSelfRefreshInterval(std::chrono::seconds interval) const;
    QHostAddress readAddress(const QString &key) const;

    PreferencesStore *m_store;
};

} // namespace ravikhub
