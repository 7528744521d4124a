#pragma once

#include "core/settings/credential_store.h"
#include "core/settings/credentials_directory.h"

#include <QHash>

#include <memory>
#include <optional>

namespace ravikhub {

/// A source of some secrets in front of a store that holds the rest and takes every write:
/// a secret the source has is read from it, any other from `fallback`.
class LayeredCredentialStore : public CredentialStore {
public:
    explicit LayeredCredentialStore(std::shared_ptr<CredentialStore> fallback) : m_fallback(std::move(fallback)) {}

    QCoro::Task<CredentialRead> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<bool> remove(QString key) override;

protected:
    /// The source's value for `key`, if it has one.
    virtual std::optional<QString> own(const QString &key) const = 0;

private:
    std::shared_ptr<CredentialStore> m_fallback;
};

/// Secrets given for one run of a program (a file named on its command line).
class GivenCredentialStore : public LayeredCredentialStore {
public:
    GivenCredentialStore(QHash<QString, QString> given, std::shared_ptr<CredentialStore> fallback)
        : LayeredCredentialStore(std::move(fallback)), m_given(std::move(given))
    {
    }

protected:
    std::optional<QString> own(const QString &key) const override
    {
        return m_given.contains(key) ? std::optional<QString>(m_given.value(key)) : std::nullopt;
    }

private:
    QHash<QString, QString> m_given;
};

/// The secrets of a headless service: a credential systemd handed over (LoadCredential=)
/// takes precedence over what `fallback` holds. Keys are the credential file names
/// ("api_key", "miner_password").
class CredentialsDirectoryStore : public LayeredCredentialStore {
public:
    CredentialsDirectoryStore(CredentialsDirectory directory, std::shared_ptr<CredentialStore> fallback)
        : LayeredCredentialStore(std::move(fallback)), m_directory(std::move(directory))
    {
    }

protected:
    std::optional<QString> own(const QString &key) const override { return m_directory.read(key); }

private:
    CredentialsDirectory m_directory;
};

} // namespace ravikhub
