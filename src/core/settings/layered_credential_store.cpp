/*
 * Asks the source's own() for a secret first and the fallback store only when it has none; writes
 * and removals pass straight to the fallback. A subclass supplies just own(), as the table lookup
 * at the end does.
 */
#include "core/settings/layered_credential_store.h"

namespace ravikhub {

QCoro::Task<CredentialRead> LayeredCredentialStore::read(QString key)
{
    if (const std::optional<QString> value = own(key))
        co_return CredentialRead::found(*value);
    // Keeps the fallback alive while it answers, even if this store goes first.
    const std::shared_ptr<CredentialStore> fallback = m_fallback;
    co_return co_await fallback->read(key);
}

QCoro::Task<bool> LayeredCredentialStore::write(QString key, QString value)
{
    // The local copy lives in the coroutine, so the fallback outlasts this object while the write
    // is pending.
    const std::shared_ptr<CredentialStore> fallback = m_fallback;
    co_return co_await fallback->write(key, value);
}

QCoro::Task<bool> LayeredCredentialStore::remove(QString key)
{
    const std::shared_ptr<CredentialStore> fallback = m_fallback;
    co_return co_await fallback->remove(key);
}

std::optional<QString> GivenCredentialStore::own(const QString &key) const
{
    const auto given = m_given.constFind(key);
    // An empty given text still counts as a value, so it hides the fallback's.
    return given == m_given.cend() ? std::nullopt : std::optional<QString>(*given);
}

} // namespace ravikhub
