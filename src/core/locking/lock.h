#pragma once

#include <QCoroTask>

#include <chrono>

namespace ravikhub {

/// Lets one task at a time proceed. Waiting tasks poll every `retry`; there is no queue
/// and no fairness.
class Lock {
public:
    explicit Lock(std::chrono::milliseconds retry) : m_retry(retry) {}
    std::chrono::milliseconds retryPeriod() const { return m_retry; }

    bool isLocked() const { return m_locked; }
    bool tryAcquire();
    /// Completes once the lock is taken for the caller; the first attempt happens within the call.
    QCoro::Task<void> acquire();
    void release() { m_locked = false; }

private:
    std::chrono::milliseconds m_retry;
    bool m_locked = false;
};

/// Lets at most `limit` tasks proceed at once. It counts holders and does not recognise a
/// holder that acquires again. A changed limit takes effect at each waiter's next attempt.
class LockReentrantWithLimit {
public:
    LockReentrantWithLimit(int limit, std::chrono::milliseconds retry) : m_limit(limit), m_retry(retry) {}
    std::chrono::milliseconds retryPeriod() const { return m_retry; }

    int limit() const { return m_limit; }
    void setLimit(int limit) { m_limit = limit; }
    int count() const { return m_count; }

    bool tryAcquire();
    QCoro::Task<void> acquire();
    void release() { --m_count; }

private:
    int m_limit;
    std::chrono::milliseconds m_retry;
    int m_count = 0;
};

} // namespace ravikhub
