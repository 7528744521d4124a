/*
 * Serves reads from a fixed table of given secrets and asks the fallback store for the rest.
 * Writes and removals skip the table, so a given secret keeps answering reads after either.
 */
#include "core/settings/given_credential_store.h"

namespace ravikhub {

GivenCredentialStore::GivenCredentialStore(QHash<QString, QString> given, std::shared_ptr<CredentialStore> fallback)
    : m_given(std::move(given)), m_fallback(std::move(fallback))
{
}

QCoro::Task<CredentialRead> GivenCredentialStore::read(QString key)
{
    // Presence decides, not content: an empty given text is found and hides the fallback's value.
    if (const auto given = m_given.constFind(key); given != m_given.cend())
        co_return CredentialRead::found(*given);
    // Keeps the fallback alive while it answers, even if this store goes first.
    const std::shared_ptr<CredentialStore> fallback = m_fallback;
    co_return co_await fallback->read(key);
}

QCoro::Task<bool> GivenCredentialStore::write(QString key, QString value)
{
    const std::shared_ptr<CredentialStore> fallback = m_fallback;
    co_return co_await fallback->write(key, value);
}

QCoro::Task<bool> GivenCredentialStore::remove(QString key)
{
    const std::shared_ptr<CredentialStore> fallback = m_fallback;
    co_return co_await fallback->remove(key);
}

} // namespace ravikhub
