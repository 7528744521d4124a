/*
 * Counts held permits and queues the coroutines that find none free. With maxCount 2 and both
 * held, a third acquire suspends, and the next release hands its permit over with the count still
 * 2.
 */
#include "core/async/semaphore.h"

#include <QTimer>

namespace ravikhub {

Semaphore::Semaphore(int maxCount, QObject *parent)
    : QObject(parent)
    , m_maxCount(maxCount)
{
}

bool Semaphore::Acquisition::await_ready() noexcept
{
    if (semaphore->m_currentCount < semaphore->m_maxCount) {
        ++semaphore->m_currentCount;
        return true;
    }
    return false;
}

QCoro::Task<void> Semaphore::acquire()
{
    co_await Acquisition{this};
}

void Semaphore::release()
{
    if (!m_waitQueue.empty()) {
        // The permit passes to the waiter; the count stays as it is.
        const std::coroutine_handle<> waiter = m_waitQueue.front();
        m_waitQueue.pop_front();
        // Resumed from the event loop, so the waiter never runs inside the call to release.
        QTimer::singleShot(0, this, [waiter] { waiter.resume(); });
        return;
    }
    if (m_currentCount > 0)
        --m_currentCount;
}

} // namespace ravikhub
