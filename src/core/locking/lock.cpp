#include "core/locking/lock.h"

#include <QCoroTimer>
#include <QScopeGuard>
#include <QTimer>

namespace ravikhub {

QCoro::Task<void> LockWaiters::waitTurn(std::shared_ptr<LockWaiters> waiters, std::chrono::milliseconds retry)
{
    // A precise timer: a coarse one may fire several milliseconds late, and a place freed
    // while no release reached this waiter must still be taken within one retry period.
    QTimer turn;
    turn.setSingleShot(true);
    turn.setTimerType(Qt::PreciseTimer);
    turn.start(retry);
    const auto entry = waiters->m_timers.insert(waiters->m_timers.end(), &turn);
    // Leaves the list however this frame ends, also when it is destroyed while suspended.
    const auto leave = qScopeGuard([&timers = waiters->m_timers, entry] { timers.erase(entry); });
    co_await turn;
}

void LockWaiters::wakeOne()
{
    for (QTimer *&timer : m_timers) {
        if (timer) {
            timer->start(0);
            timer = nullptr;
            return;
        }
    }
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
    // The caller keeps the lock alive while any of its tasks waits on it.
    while (!tryAcquire()) {
        QCoro::Task<void> turn = waitForRelease();
        co_await turn;
    }
}

void LockReentrantWithLimit::release()
{
    --m_count;
    m_waiters->wakeOne();
}

} // namespace ravikhub
