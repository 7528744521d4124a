#include "core/settings/memory_credential_store.h"

#include <QCoroTimer>

namespace ravikhub {

namespace {
// One turn of the event loop, so that callers never see a credential operation
// complete synchronously.
QCoro::Task<void> nextTurn()
{
    return QCoro::sleepFor(std::chrono::milliseconds(0));
}
} // namespace

QCoro::Task<CredentialRead> MemoryCredentialStore::read(QString key)
{
    co_await nextTurn();
    if (!m_available)
        co_return CredentialRead::unavailable();
    co_return m_values.contains(key) ? CredentialRead::found(m_values.value(key)) : CredentialRead::notFound();
}

QCoro::Task<bool> MemoryCredentialStore::write(QString key, QString value)
{
    co_await nextTurn();
    if (!m_available)
        co_return false;
    m_values.insert(key, value);
    // Counts accepted writes only; a refused one has already returned.
    ++m_writeCount;
    co_return true;
}

QCoro::Task<bool> MemoryCredentialStore::remove(QString key)
{
    co_await nextTurn();
    if (!m_available)
        co_return false;
    // The result is ignored, so removing an absent key also succeeds.
    m_values.remove(key);
    co_return true;
}

} // namespace ravikhub
