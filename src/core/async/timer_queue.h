#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>

namespace ravikhub {

class EpollEventDispatcher;

/// Deadlines in due order, each found by its handle, so that a cancelled entry leaves at once
/// (O(log n)) rather than waiting in the queue until it comes due. A periodic entry keeps its
/// phase: it runs every `period` after its first due time; runs missed while the loop was held
/// up are skipped. The agent's epoll loop keeps Qt's timers and every `TimerQueue` entry in one.
class TimerSchedule {
public:
    using Clock = std::chrono::steady_clock;
    using Handle = quint64; ///< 0 is no entry

    /// `action` runs at `due` and then, with a period, every period after.
    Handle add(Clock::time_point due, std::optional<Clock::duration> period, std::function<void()> action,
               const void *owner = nullptr)
    {
        m_entries.emplace(m_next, Entry{due, period, owner, std::move(action)});
        m_queue.emplace(due, m_next);
        return m_next++;
    }
    /// Takes the entry out; false for a handle already run, cancelled, or 0.
    bool cancel(Handle handle);
    void cancelAll(const void *owner)
    {
        std::erase_if(m_queue, [&](const auto &due) { return m_entries.at(due.second).owner == owner; });
        std::erase_if(m_entries, [&](const auto &item) { return item.second.owner == owner; });
    }
    bool contains(Handle handle) const { return m_entries.count(handle) != 0; }
    qsizetype size() const { return qsizetype(m_entries.size()); }
    /// The entries added for `owner` (counted: for tests and diagnostics).
    qsizetype count(const void *owner) const
    {
        return std::count_if(m_entries.begin(), m_entries.end(), [owner](const auto &item) { return item.second.owner == owner; });
    }
    /// When the entry runs next (while it runs: the run after).
    std::optional<Clock::time_point> dueOf(Handle handle) const
    {
        const auto it = m_entries.find(handle);
        return it == m_entries.end() ? std::nullopt : std::optional(it->second.due);
    }
    /// The earliest due time of an entry waiting to run.
    std::optional<Clock::time_point> nextDue() const
    {
        if (!m_running.empty())
            return Clock::time_point{}; // a nested loop runs what its caller took out
        return m_queue.empty() ? std::nullopt : std::optional(m_queue.begin()->first);
    }
    /// Runs the entries due by `now` in due order; true when any ran. They are taken before any
    /// runs, so one added by an action waits for the next call; an entry does not run again
    /// from inside its own action (a nested event loop).
    bool runDue(Clock::time_point now);
    /// Whole milliseconds from `now` to `due`, rounded up (a wait never ends before it).
    static int msUntil(Clock::time_point due, Clock::time_point now);

private:
    struct Entry {
        Clock::time_point due;
        std::optional<Clock::duration> period;
        const void *owner;
        std::function<void()> action;
    };

    Handle m_next = 1;
    std::unordered_map<Handle, Entry> m_entries;
    std::set<std::pair<Clock::time_point, Handle>> m_queue; ///< the queued entries in due order
    std::deque<Handle> m_running;                           ///< taken out by runDue, not yet run
};

/// Periodic activities and one-shot deadlines of many objects, never one Qt timer each (Qt's own
/// loops keep timers in one sorted list). On the agent's epoll loop they are entries of the loop's
/// `TimerSchedule`; on any other loop of the queue's own, with one timer set to its earliest entry.
class TimerQueue : public QObject {
    Q_OBJECT
public:
    using Handle = TimerSchedule::Handle;

    explicit TimerQueue(QObject *parent = nullptr);
    ~TimerQueue() override;

    /// Runs `action` every `period`, the first time one period from now.
    Handle every(std::chrono::milliseconds period, std::function<void()> action);
    /// Runs `action` once, `delay` from now, unless cancelled before.
    Handle once(std::chrono::milliseconds delay, std::function<void()> action);
    /// Takes the entry out at once; false for a handle already run, cancelled, or 0.
    bool cancel(Handle handle) { return m_schedule.cancel(handle); }
    bool isActive(Handle handle) const { return m_schedule.contains(handle); }
    /// This queue's entries (counted: for tests and diagnostics).
    qsizetype size() const { return m_schedule.count(this); }

private:
    Handle add(std::chrono::milliseconds first, std::optional<std::chrono::milliseconds> period,
               std::function<void()> action);
    void arm();

    QPointer<EpollEventDispatcher> m_loop; ///< the thread's epoll loop, if it runs one
    TimerSchedule m_own;                   ///< on any other loop, with m_timer set to its earliest entry
    QTimer m_timer;
    TimerSchedule &m_schedule;             ///< the loop's or m_own
};

} // namespace ravikhub
