#include "core/async/semaphore.h"

#include <QTimer>

namespace ravikhub {

QCoro::Task<void> Semaphore::acquire()
{
    if (m_currentCount < m_maxCount) {
        ++m_currentCount;
        co_return;
    }
    co_await Waiting{this};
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
