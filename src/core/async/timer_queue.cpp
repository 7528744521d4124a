#include "core/async/timer_queue.h"

#include "core/platform/epoll_event_dispatcher.h"

#include <QAbstractEventDispatcher>

#include <limits>

namespace ravikhub {

bool TimerSchedule::cancel(Handle handle)
{
    const auto it = m_entries.find(handle);
    if (it == m_entries.end())
        return false;
    m_queue.erase({it->second.due, handle}); // not there while it runs: its action runs on (see runDue)
    m_entries.erase(it);
    return true;
}

int TimerSchedule::msUntil(Clock::time_point due, Clock::time_point now)
{
    const qint64 ms = due <= now ? 0 : std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
    return int(std::min<qint64>(ms, std::numeric_limits<int>::max()));
}

bool TimerSchedule::runDue(Clock::time_point now)
{
    // A nested call (from an action that turns the loop) goes on with what its caller took out.
    if (m_running.empty()) {
        for (auto it = m_queue.begin(); it != m_queue.end() && it->first <= now; it = m_queue.erase(it))
            m_running.push_back(it->second);
    }
    bool ran = false;
    while (!m_running.empty()) {
        const Handle handle = m_running.front();
        m_running.pop_front();
        const auto it = m_entries.find(handle);
        if (it == m_entries.end())
            continue; // cancelled by an action run before it
        ran = true;
        // The action may cancel its own entry or add others: it runs from a copy of its own.
        std::function<void()> action = std::move(it->second.action);
        if (!it->second.period) {
            m_entries.erase(it);
            action();
            continue;
        }
        Entry &entry = it->second;
        entry.due += *entry.period;
        if (entry.due <= now)
            entry.due = now + *entry.period;
        action();
        if (const auto again = m_entries.find(handle); again != m_entries.end()) {
            again->second.action = std::move(action);
            m_queue.emplace(again->second.due, handle);
        }
    }
    return ran;
}

TimerQueue::TimerQueue(QObject *parent)
    : QObject(parent)
    , m_loop(qobject_cast<EpollEventDispatcher *>(QAbstractEventDispatcher::instance(thread())))
    , m_schedule(m_loop ? m_loop->timers() : m_own)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_own.runDue(TimerSchedule::Clock::now());
        arm();
    });
}

TimerQueue::~TimerQueue()
{
    if (m_loop) // gone with its entries if the loop ended first
        m_loop->timers().cancelAll(this);
}

TimerQueue::Handle TimerQueue::every(std::chrono::milliseconds period, std::function<void()> action)
{
    period = std::max(period, std::chrono::milliseconds(1));
    return add(period, period, std::move(action));
}

TimerQueue::Handle TimerQueue::once(std::chrono::milliseconds delay, std::function<void()> action)
{
    return add(std::max(delay, std::chrono::milliseconds(0)), std::nullopt, std::move(action));
}

TimerQueue::Handle TimerQueue::add(std::chrono::milliseconds first, std::optional<std::chrono::milliseconds> period,
                                   std::function<void()> action)
{
    const Handle handle = m_schedule.add(TimerSchedule::Clock::now() + first, period, std::move(action), this);
    arm();
    return handle;
}

void TimerQueue::arm()
{
    if (&m_schedule != &m_own)
        return; // the epoll loop waits for its schedule's earliest entry itself
    const std::optional<TimerSchedule::Clock::time_point> next = m_own.nextDue();
    const int ms = next ? TimerSchedule::msUntil(*next, TimerSchedule::Clock::now()) : -1;
    if (ms < 0)
        m_timer.stop();
    else if (!m_timer.isActive() || m_timer.remainingTime() > ms)
        m_timer.start(ms);
}

} // namespace ravikhub
