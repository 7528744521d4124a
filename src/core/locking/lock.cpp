#include "core/locking/lock.h"

#include <QCoroTimer>
#include <QTimer>

namespace ravikhub {

namespace {
template<typename L>
QCoro::Task<void> pollUntilAcquired(L &lock)
{
    // The caller keeps the lock alive while any of its tasks waits on it. A precise timer:
    // a coarse one may fire several milliseconds late, and a freed place must be taken
    // within one retry period.
    while (!lock.tryAcquire()) {
        QTimer retry;
        retry.setSingleShot(true);
        retry.setTimerType(Qt::PreciseTimer);
        retry.start(lock.retryPeriod());
        co_await retry;
    }
}
} // namespace

bool Lock::tryAcquire()
{
    if (m_locked)
        return false;
    m_locked = true;
    return true;
}

QCoro::Task<void> Lock::acquire()
{
    return pollUntilAcquired(*this);
}

bool LockReentrantWithLimit::tryAcquire()
{
    if (m_count >= m_limit)
        return false;
    ++m_count;
    return true;
}

QCoro::Task<void> LockReentrantWithLimit::acquire()
{
    return pollUntilAcquired(*this);
}

} // namespace ravikhub
