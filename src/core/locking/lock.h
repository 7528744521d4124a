#pragma once

#include <QCoroTask>

#include <chrono>
#include <list>
#include <memory>

class QTimer;

namespace ravikhub {

/// The tasks waiting for a place in one lock. A release wakes the waiter that has waited
/// longest in its current period at once, so a freed place is taken without waiting out the
/// retry period; every waiter still tries again each period, which notices a raised limit.
class LockWaiters {
public:
    /// Completes after `retry`, or earlier when `wakeOne` picks this waiter. Holds `waiters`
    /// itself, so a lock destroyed meanwhile leaves nothing dangling.
    static QCoro::Task<void> waitTurn(std::shared_ptr<LockWaiters> waiters, std::chrono::milliseconds retry);
    void wakeOne();

private:
    // One entry per waiting task; a woken one is cleared so the next release wakes another.
    std::list<QTimer *> m_timers;
};

/// Lets at most `limit` tasks proceed at once. It counts holders and does not recognise a
/// holder that acquires again. A changed limit takes effect at each waiter's next attempt.
class LockReentrantWithLimit {
public:
    LockReentrantWithLimit(int limit, std::chrono::milliseconds retry) : m_limit(limit), m_retry(retry) {}
    int limit() const { return m_limit; }
    void setLimit(int limit) { m_limit = limit; }
    int count() const { return m_count; }

    bool tryAcquire();
    /// Completes once a place is taken for the caller; the first attempt happens within the call.
    QCoro::Task<void> acquire();
    void release();
    /// Completes on the next release or after one retry period, whichever comes first. The
    /// task does not touch the lock: a caller whose owner may go away while it waits can
    /// wait on this and check its owner before trying again.
    QCoro::Task<void> waitForRelease() const { return LockWaiters::waitTurn(m_waiters, m_retry); }

private:
    int m_limit;
    std::chrono::milliseconds m_retry;
    int m_count = 0;
    std::shared_ptr<LockWaiters> m_waiters = std::make_shared<LockWaiters>();
};

/// Lets one task at a time proceed. There is no queue and no fairness: a waiter woken by a
/// release may find the place taken again and waits on.
class Lock : private LockReentrantWithLimit {
public:
    explicit Lock(std::chrono::milliseconds retry) : LockReentrantWithLimit(1, retry) {}

    bool isLocked() const { return count() > 0; }
    using LockReentrantWithLimit::acquire;
    using LockReentrantWithLimit::release;
    using LockReentrantWithLimit::tryAcquire;
    using LockReentrantWithLimit::waitForRelease;
};

} // namespace ravikhub
