#pragma once

#include "core/settings/credentials_directory.h"
#include "core/settings/layered_credential_store.h"

#include <memory>

namespace ravikhub {

/// The secrets of a headless service: a credential systemd handed over (LoadCredential=)
/// takes precedence over what `fallback` holds; everything else, and every write, goes to
/// `fallback`. Keys are the credential file names ("api_key", "miner_password").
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
