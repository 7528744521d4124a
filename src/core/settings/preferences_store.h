#pragma once

#include "core/settings/credential_store.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace ravikhub {

/// The process-wide key-value store of the user's preferences.
///
/// Values are text, integers or booleans under text keys, persisted through QSettings
/// (organisation "Ravik", application "RavikHUB", native format; on Linux
/// `$XDG_CONFIG_HOME/Ravik/RavikHUB.conf`). The store is loaded once; reads are then
/// answered from memory at once. A write changes the value in memory at once and its task
/// completes with true when the value has been persisted.
///
/// The secret keys (`miner_password`, `api_key`) never go to QSettings: reads and writes
/// of them by key are routed to the credential store, whose values are loaded together
/// with the preferences. A secret found in QSettings (an earlier version kept it there in
/// clear) is moved to the credential store at load; it is removed from QSettings only once
/// the credential store has confirmed the write, and until then it stays where it is and
/// is served from there.
///
/// Everything runs on the event loop of the main thread.
class PreferencesStore : public QObject {
    Q_OBJECT
public:
    /// The one store of the process, once it has been loaded. The first call creates it
    /// and starts loading; every call waits until loading has ended.
    static QCoro::Task<PreferencesStore *> instance();

    /// For tests: forgets the current store (deleting it) so that the next `instance()`
    /// loads afresh, with `credentials` as its credential store (null: the keychain).
    /// Must not be called while an `instance()` call is still waiting for a load.
    static void resetForTesting(std::shared_ptr<CredentialStore> credentials);

    /// Whether `key` is one of the keys kept in the credential store.
    static bool isSecretKey(const QString &key);

    ~PreferencesStore() override;

    bool contains(const QString &key) const;
    /// The value under `key` as text; integers and booleans are given in their text form.
    std::optional<QString> getString(const QString &key) const;
    /// The value under `key` as an integer; none when absent or not an integer.
    std::optional<int> getInt(const QString &key) const;
    /// The value under `key` as a boolean; none when absent or not a boolean.
    std::optional<bool> getBool(const QString &key) const;

    QCoro::Task<bool> setString(const QString &key, const QString &value);
    /// Secret keys hold text only: an integer or boolean for one completes with false and
    /// changes nothing.
    QCoro::Task<bool> setInt(const QString &key, int value);
    QCoro::Task<bool> setBool(const QString &key, bool value);
    QCoro::Task<bool> remove(const QString &key);

Q_SIGNALS:
    /// Emitted once, when loading has ended.
    void loaded();

private:
    explicit PreferencesStore(std::shared_ptr<CredentialStore> credentials);

    QCoro::Task<void> load();
    QCoro::Task<void> loadSecret(QString key);
    bool isLoaded() const { return m_loaded; }

    QCoro::Task<bool> writePlain(QString key, QVariant value);
    QCoro::Task<bool> writeSecret(QString key, QString value);
    QCoro::Task<bool> removeSecret(QString key);

    std::shared_ptr<CredentialStore> m_credentials;
    QHash<QString, QVariant> m_values;  // everything but the secrets
    QHash<QString, QString> m_secrets;  // the secrets, as last read or written
    bool m_loaded = false;
};

} // namespace ravikhub
