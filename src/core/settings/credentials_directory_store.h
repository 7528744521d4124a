#pragma once

#include "core/settings/credential_store.h"
#include "core/settings/credentials_directory.h"

#include <memory>

namespace ravikhub {

/// The secrets of a headless service: a credential systemd handed over (LoadCredential=)
/// takes precedence over what `fallback` holds; everything else, and every write, goes to
/// `fallback`. Keys are the credential file names ("api_key", "miner_password").
class CredentialsDirectoryStore : public CredentialStore {
public:
    CredentialsDirectoryStore(CredentialsDirectory directory, std::shared_ptr<CredentialStore> fallback);

    QCoro::Task<CredentialRead> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<bool> remove(QString key) override;

private:
    CredentialsDirectory m_directory;
    std::shared_ptr<CredentialStore> m_fallback;
};

} // namespace ravikhub
