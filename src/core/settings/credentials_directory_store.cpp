/*
 * Answers reads from a credentials directory first and from the fallback store second, while
 * writes and removals go to the fallback alone. A value written for a name the directory also
 * holds is therefore not what the next read returns.
 */
#include "core/settings/credentials_directory_store.h"

namespace ravikhub {

CredentialsDirectoryStore::CredentialsDirectoryStore(CredentialsDirectory directory,
                                                     std::shared_ptr<CredentialStore> fallback)
    : m_directory(std::move(directory)), m_fallback(std::move(fallback))
{
}

QCoro::Task<CredentialRead> CredentialsDirectoryStore::read(QString key)
{
    // No error string is passed, so a credential that exists but cannot be read falls through to
    // the fallback just like an absent one.
    if (const std::optional<QString> value = m_directory.read(key))
        co_return CredentialRead::found(*value);
    // Keeps the fallback alive while it answers, even if this store goes first.
    const std::shared_ptr<CredentialStore> fallback = m_fallback;
    co_return co_await fallback->read(key);
}

QCoro::Task<bool> CredentialsDirectoryStore::write(QString key, QString value)
{
    const std::shared_ptr<CredentialStore> fallback = m_fallback;
    co_return co_await fallback->write(key, value);
}

QCoro::Task<bool> CredentialsDirectoryStore::remove(QString key)
{
    const std::shared_ptr<CredentialStore> fallback = m_fallback;
    co_return co_await fallback->remove(key);
}

} // namespace ravikhub
