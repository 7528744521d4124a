#pragma once

#include "core/settings/credential_store.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace ravikhub {

/// The key-value store of the user's preferences; the application core owns one.
///
/// Values are text, integers or booleans under text keys, persisted through QSettings
/// (organisation "Ravik", application "RavikHUB", native format; on Linux
/// `$XDG_CONFIG_HOME/Ravik/RavikHUB.conf`). The store is loaded once (`load`), before
/// anything reads it; reads are then answered from memory at once. A write changes the value in memory at once and its task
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
    /// A store over `credentials` for the secrets (null: the OS keychain). Nothing is read
    /// until `load`.
    explicit PreferencesStore(std::shared_ptr<CredentialStore> credentials, QObject *parent = nullptr);

    /// Whether `key` is one of the keys kept in the credential store.
    static bool isSecretKey(const QString &key);

    bool contains(const QString &key) const;
    /// Whether the secret under `key` could not be read at load (the credential store did not
    /// answer) and nothing has been written to it since. Its getter then gives none and
    /// readers use the default, but the stored secret may well exist: a front that writes
    /// back what it shows must leave such a secret alone unless the user gave a new one.
    bool isSecretUnknown(const QString &key) const { return m_unknownSecrets.contains(key); }

    /// The value under `key` as text; integers and booleans are given in their text form.
    std::optional<QString> getString(const QString &key) const;
    /// The value under `key` as an integer; none when absent or not an integer.
    std::optional<int> getInt(const QString &key) const;
    /// The value under `key` as a boolean; none when absent or not a boolean.
    std::optional<bool> getBool(const QString &key) const;

    /// Reads `key` (not a secret) from the preferences file again, for a value that another
    /// process may have written since `load`, and keeps it in memory. None when the file holds
    /// no such key (the key is then gone from memory too). Works before `load` as well.
    std::optional<QString> reread(const QString &key);

    QString fileName() const;

    QCoro::Task<bool> setString(const QString &key, const QString &value);
    /// Secret keys hold text only: an integer or boolean for one completes with false and
    /// changes nothing.
    QCoro::Task<bool> setInt(const QString &key, int value) { return writePlain(key, value); }
    QCoro::Task<bool> setBool(const QString &key, bool value) { return writePlain(key, value); }
    QCoro::Task<bool> remove(const QString &key);

    /// Reads the preferences file and the secrets; completes once every value is in memory.
    /// A second call waits for the first load.
    QCoro::Task<void> load();
    bool isLoaded() const { return m_loaded; }

Q_SIGNALS:
    /// Emitted once, when loading has ended.
    void loaded();
    /// The value under `key` was set or removed (in memory; persisting may still be under way).
    void changed(const QString &key);

private:
    QCoro::Task<void> loadSecret(QString key);
    /// The value under `key` when it is not a secret and is there.
    const QVariant *plainValue(const QString &key) const;
    /// Applies `change` to the preferences file and writes it out. True when it was written.
    bool persist(const std::function<void(QSettings &)> &change);
    /// Removes a clear-text copy of `key` from the preferences file, if there is one.
    bool removeClearCopy(const QString &key);

    QCoro::Task<bool> writePlain(QString key, QVariant value);
    /// Writes the secret under `key`, or removes it when `value` is none.
    QCoro::Task<bool> writeSecret(QString key, std::optional<QString> value);

    std::shared_ptr<CredentialStore> m_credentials;
    QHash<QString, QVariant> m_values;  // everything but the secrets
    QHash<QString, QString> m_secrets;  // the secrets, as last read or written
    QSet<QString> m_unknownSecrets;     // secrets the credential store could not be asked for
    QHash<QString, QString> m_clearCopies; // secrets still in the preferences file, as their text
    bool m_loaded = false;
    bool m_loading = false;
};

} // namespace ravikhub
