#include "core/settings/preferences_store.h"

#include "core/settings/ini_text.h"
#include "core/settings/keychain_credential_store.h"
#include "core/settings/settings.h"

#include <QCoroSignal>
#include <QDebug>
#include <QPointer>
#include <QFile>
#include <QSettings>

#include <algorithm>
#include <array>

namespace ravikhub {

namespace {

const std::array<QString, 2> &secretKeys()
{
    static const std::array<QString, 2> keys{Settings::Key::minerPassword, Settings::Key::apiKey};
    return keys;
}

// A fresh QSettings object per operation: QSettings shares the parsed file between
// objects of one process, and a fresh object reports the status of this operation only.
std::unique_ptr<QSettings> openSettings()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Ravik"), QStringLiteral("RavikHUB"));
}

// The text of a value read back from the preferences file. A hand-edited INI value with
// unquoted commas comes back as a list; it is given as the text it was written as.
QString textOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

// The value of `key` in the [General] part of the INI file at `path`, decoded as text; none
// when the file or the key is not there.
std::optional<QString> rawIniText(const QString &path, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Preferences are a few hundred bytes; a file far larger is not one this program wrote.
    constexpr qint64 kMaxFile = 1024 * 1024;
    if (file.size() > kMaxFile)
        return std::nullopt;
    return iniGeneralText(file.readAll(), key);
}

} // namespace

bool PreferencesStore::persist(const std::function<void(QSettings &)> &change)
{
    auto settings = openSettings();
    change(*settings);
    // QSettings writes back every value as it parsed it: a clear copy of a secret that
    // holds a comma would come back as a list ("a, b"). Written as the text it was read as,
    // it is quoted and stays what it was.
    for (auto it = m_clearCopies.cbegin(); it != m_clearCopies.cend(); ++it)
        if (settings->contains(it.key()))
            settings->setValue(it.key(), it.value());
    settings->sync();
    return settings->status() == QSettings::NoError;
}

bool PreferencesStore::removeClearCopy(const QString &key)
{
    m_clearCopies.remove(key);
    if (!openSettings()->contains(key))
        return true;
    return persist([&](QSettings &s) { s.remove(key); });
}

PreferencesStore::PreferencesStore(std::shared_ptr<CredentialStore> credentials, QObject *parent)
    : QObject(parent),
      m_credentials(credentials ? std::move(credentials) : std::make_shared<KeychainCredentialStore>())
{
}

bool PreferencesStore::isSecretKey(const QString &key)
{
    return std::ranges::find(secretKeys(), key) != secretKeys().end();
}

QCoro::Task<void> PreferencesStore::load()
{
    QPointer<PreferencesStore> self(this);
    if (m_loading || m_loaded) {
        while (self && !m_loaded)
            co_await qCoro(this, &PreferencesStore::loaded);
        co_return;
    }
    m_loading = true;
    {
        const auto settings = openSettings();
        const QStringList keys = settings->allKeys();
        for (const QString &key : keys) {
            if (!isSecretKey(key))
                m_values.insert(key, settings->value(key));
        }
        // Every clear copy is read before anything is written: a write of the file through
        // QSettings would turn a comma in another one into a list.
        for (const QString &key : secretKeys()) {
            if (!settings->contains(key))
                continue;
            // Read as the text the line holds: QSettings would split a hand-written comma.
            m_clearCopies.insert(key, rawIniText(settings->fileName(), key).value_or(textOf(settings->value(key))));
        }
    }
    for (const QString &key : secretKeys()) {
        QCoro::Task<void> loading = loadSecret(key);
        co_await std::move(loading);
        if (!self)
            co_return;
    }
    m_loaded = true;
    Q_EMIT loaded();
}

QCoro::Task<void> PreferencesStore::loadSecret(QString key)
{
    QPointer<PreferencesStore> self(this);
    const std::shared_ptr<CredentialStore> credentials = m_credentials;

    std::optional<QString> clearCopy;
    if (const auto it = m_clearCopies.constFind(key); it != m_clearCopies.cend())
        clearCopy = *it;

    if (clearCopy) {
        // Written by an earlier version, so it is newer than anything the credential
        // store itself may hold. It is served from memory unless the store answers with a
        // value that ranks above it (a credential systemd handed over).
        m_secrets.insert(key, *clearCopy);
        const bool moved = co_await credentials->write(key, *clearCopy);
        if (!self)
            co_return;
        if (!moved)
            qWarning().noquote() << "Preferences:" << key
                                 << "stays in the preferences file until the credential store can take it";
        else if (!removeClearCopy(key))
            qWarning().noquote() << "Preferences: could not remove the old copy of" << key;
    }

    const CredentialRead read = co_await credentials->read(key);
    if (!self)
        co_return;
    if (read.status == CredentialRead::Status::Found)
        m_secrets.insert(key, read.value);
    // Unavailable: the store has said why; the secret is left unknown (not overwritten by a save).
    else if (read.status == CredentialRead::Status::Unavailable && !clearCopy)
        m_unknownSecrets.insert(key);
}

bool PreferencesStore::contains(const QString &key) const
{
    return isSecretKey(key) ? m_secrets.contains(key) : m_values.contains(key);
}

std::optional<QString> PreferencesStore::getString(const QString &key) const
{
    if (isSecretKey(key))
        return m_secrets.contains(key) ? std::optional<QString>(m_secrets.value(key)) : std::nullopt;
    const QVariant *value = plainValue(key);
    if (!value)
        return std::nullopt;
    if (value->typeId() == QMetaType::Bool)
        return value->toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return textOf(*value);
}

const QVariant *PreferencesStore::plainValue(const QString &key) const
{
    if (isSecretKey(key))
        return nullptr;
    const auto it = m_values.constFind(key);
    return it == m_values.cend() ? nullptr : &*it;
}

std::optional<int> PreferencesStore::getInt(const QString &key) const
{
    const QVariant *stored = plainValue(key);
    if (!stored)
        return std::nullopt;
    bool ok = false;
    int value = 0;
    switch (stored->typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        value = stored->toInt(&ok);
        break;
    case QMetaType::QString:
        value = stored->toString().trimmed().toInt(&ok);
        break;
    default:
        break;
    }
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<bool> PreferencesStore::getBool(const QString &key) const
{
    const QVariant *stored = plainValue(key);
    if (!stored)
        return std::nullopt;
    if (stored->typeId() == QMetaType::Bool)
        return stored->toBool();
    if (stored->typeId() == QMetaType::QString) {
        const QString text = stored->toString().trimmed();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

std::optional<QString> PreferencesStore::reread(const QString &key)
{
    if (isSecretKey(key))
        return std::nullopt;
    const auto settings = openSettings();
    if (!settings->contains(key)) {
        m_values.remove(key);
        return std::nullopt;
    }
    m_values.insert(key, settings->value(key));
    return getString(key);
}

QString PreferencesStore::fileName() const
{
    return openSettings()->fileName();
}

QCoro::Task<bool> PreferencesStore::setString(const QString &key, const QString &value)
{
    if (isSecretKey(key))
        return writeSecret(key, value);
    return writePlain(key, value);
}

QCoro::Task<bool> PreferencesStore::remove(const QString &key)
{
    if (isSecretKey(key))
        return writeSecret(key, std::nullopt);
    m_values.remove(key);
    emit changed(key);
    return writePlain(key, QVariant());
}

QCoro::Task<bool> PreferencesStore::writePlain(QString key, QVariant value)
{
    if (isSecretKey(key)) {
        qWarning().noquote() << "Preferences:" << key << "holds text only";
        co_return false;
    }
    // An invalid value stands for removal.
    if (value.isValid()) {
        m_values.insert(key, value);
        emit changed(key);
    }
    co_return persist([&](QSettings &s) {
        if (value.isValid())
            s.setValue(key, value);
        else
            s.remove(key);
    });
}

QCoro::Task<bool> PreferencesStore::writeSecret(QString key, std::optional<QString> value)
{
    // From now on memory holds the value to use, whether or not the store takes it.
    if (value)
        m_secrets.insert(key, *value);
    else
        m_secrets.remove(key);
    m_unknownSecrets.remove(key);
    emit changed(key);
    const std::shared_ptr<CredentialStore> credentials = m_credentials;
    QCoro::Task<bool> change = value ? credentials->write(key, *value) : credentials->remove(key);
    if (!co_await std::move(change))
        co_return false;
    // A copy left in the preferences file by a migration that could not finish is now
    // stale; it would otherwise win over this value at the next start.
    co_return removeClearCopy(key);
}

} // namespace ravikhub
