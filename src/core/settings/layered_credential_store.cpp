#include "core/settings/layered_credential_store.h"

namespace ravikhub {

QCoro::Task<CredentialRead> LayeredCredentialStore::read(QString key)
{
    if (const std::optional<QString> value = own(key))
        co_return CredentialRead::found(*value);
    // Keeps the fallback alive while it answers, even if this store goes first.
    const std::shared_ptr<CredentialStore> fallback = m_fallback;
    QCoro::Task<CredentialRead> reading = fallback->read(key);
    co_return co_await std::move(reading);
}

QCoro::Task<bool> LayeredCredentialStore::write(QString key, QString value)
{
    const std::shared_ptr<CredentialStore> fallback = m_fallback;
    QCoro::Task<bool> writing = fallback->write(key, value);
    co_return co_await std::move(writing);
}

QCoro::Task<bool> LayeredCredentialStore::remove(QString key)
{
    const std::shared_ptr<CredentialStore> fallback = m_fallback;
    QCoro::Task<bool> removing = fallback->remove(key);
    co_return co_await std::move(removing);
}

} // namespace ravikhub
