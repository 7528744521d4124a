/*
 * Serves many delayed and repeating callbacks from a single one-shot QTimer. The hash holds the
 * live entries and the heap their due times; the hash decides what still exists, so a heap element
 * whose handle is gone is skipped. Adding an entry and finishing a round of due ones both end in
 * arm(), which sets the timer by the earliest live element.
 */
#include "core/async/timer_queue.h"

namespace ravikhub {

TimerQueue::TimerQueue(QObject *parent)
    : QObject(parent)
{
    m_clock.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &TimerQueue::runDue);
}

TimerQueue::Handle TimerQueue::every(std::chrono::milliseconds period, std::function<void()> action)
{
    // At least 1, because a stored period of 0 marks a one-shot entry.
    const qint64 ms = std::max<qint64>(1, period.count());
    return add(ms, ms, std::move(action));
}

TimerQueue::Handle TimerQueue::once(std::chrono::milliseconds delay, std::function<void()> action)
{
    return add(std::max<qint64>(0, delay.count()), 0, std::move(action));
}

TimerQueue::Handle TimerQueue::add(qint64 firstInMs, qint64 period, std::function<void()> action)
{
    const Handle handle = m_next++;
    m_entries.insert(handle, Entry{period, std::move(action)});
    m_queue.push(Due{m_clock.elapsed() + firstInMs, handle});
    arm();
    return handle;
}

void TimerQueue::cancel(Handle handle)
{
    // The queue entry stays until it comes due and is then dropped.
    m_entries.remove(handle);
    if (m_entries.isEmpty()) {
        m_queue = {};
        m_timer.stop();
    }
}

void TimerQueue::runDue()
{
    const qint64 now = m_clock.elapsed();
    while (!m_queue.empty() && m_queue.top().at <= now) {
        const Due due = m_queue.top();
        m_queue.pop();
        const auto it = m_entries.find(due.handle);
        if (it == m_entries.end())
            continue;
        std::function<void()> action;
        if (it->period == 0) {
            // Moved out and erased before the call, so the action finds its own handle inactive
            // and may add entries without disturbing an iterator in use.
            action = std::move(it->action);
            m_entries.erase(it);
        } else {
            // The next run keeps the phase; runs missed while the loop was held up are skipped.
            qint64 next = due.at + it->period;
            if (next <= now)
                next = now + it->period;
            // The new time is later than `now` in either case, so one round runs a periodic entry
            // at most once.
            m_queue.push(Due{next, due.handle});
            action = it->action; // the action may cancel itself
        }
        action();
    }
    arm();
}

void TimerQueue::arm()
{
    while (!m_queue.empty() && !m_entries.contains(m_queue.top().handle))
        m_queue.pop();
    if (m_queue.empty()) {
        m_timer.stop();
        return;
    }
    const qint64 wait = std::max<qint64>(0, m_queue.top().at - m_clock.elapsed());
    // A running timer is only ever brought forward; if it fires too early, runDue finds nothing
    // due and arms it again.
    if (!m_timer.isActive() || m_timer.remainingTime() > wait)
        m_timer.start(int(wait));
}

} // namespace ravikhub
