#include "locking/lock.h"

#include "timings.h"

#include <QCoroTimer>

namespace ravikhub {

namespace {
template<typename L>
QCoro::Task<void> pollUntilAcquired(L &lock)
{
    // The caller keeps the lock alive while any of its tasks waits on it.
    while (!lock.tryAcquire())
        co_await QCoro::sleepFor(Timings::current().lockRetry);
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
