#pragma once

#include <QCoroTask>
#include <QObject>

#include <coroutine>
#include <deque>

namespace ravikhub {

/// A counting semaphore for tasks on the event loop, with first-in-first-out hand-over:
/// a released permit passes straight to the oldest waiter, so a later `acquire` cannot
/// overtake it. Every `acquire` must be matched by exactly one `release`.
class Semaphore : public QObject {
    Q_OBJECT
public:
    explicit Semaphore(int maxCount, QObject *parent = nullptr) : QObject(parent), m_maxCount(maxCount) {}

    /// Completes when a permit is held.
    QCoro::Task<void> acquire();
    /// Gives a permit back; the oldest waiter, if any, is woken on the next turn of the loop.
    void release();

    int maxCount() const { return m_maxCount; }
    int currentCount() const { return m_currentCount; }
    qsizetype waiting() const { return qsizetype(m_waitQueue.size()); }

private:
    /// Queued until `release` hands it the permit.
    struct Waiting {
        Semaphore *semaphore;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { semaphore->m_waitQueue.push_back(waiter); }
        void await_resume() noexcept {}
    };

    const int m_maxCount;
    int m_currentCount = 0;
    std::deque<std::coroutine_handle<>> m_waitQueue;
};

} // namespace ravikhub
