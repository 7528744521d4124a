#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ravikhub {

class EpollEventDispatcher;

/// Deadlines in due order: a binary heap whose entries know their place, so that a cancelled
/// entry leaves it at once (O(log n)) rather than waiting there until it comes due.
///
/// A periodic entry keeps its phase: it runs every `period` after its first due time; runs
/// missed while the loop was held up are skipped. The agent's epoll loop keeps Qt's timers and
/// every `TimerQueue` entry in one of these.
class TimerHeap {
public:
    using Clock = std::chrono::steady_clock;
    using Handle = quint64; ///< 0 is no entry

    /// `action` runs at `due` and then, with a period, every period after.
    Handle add(Clock::time_point due, std::optional<Clock::duration> period, std::function<void()> action,
               const void *owner = nullptr);
    /// Takes the entry out; false for a handle already run, cancelled, or 0.
    bool cancel(Handle handle);
    /// Cancels every entry added for `owner`.
    void cancelAll(const void *owner);
    bool contains(Handle handle) const { return m_entries.count(handle) != 0; }
    qsizetype size() const { return qsizetype(m_entries.size()); }
    qsizetype count(const void *owner) const;
    /// When the entry runs next (while it runs: the run after).
    std::optional<Clock::time_point> dueOf(Handle handle) const;
    /// The earliest due time of an entry waiting to run.
    std::optional<Clock::time_point> nextDue() const;
    /// Runs the entries due by `now` in due order; true when any ran. The due entries are taken
    /// before any runs, so one added by an action waits for the next call; an entry does not
    /// run again from inside its own action (a nested event loop).
    bool runDue(Clock::time_point now);

private:
    struct Entry {
        Clock::time_point due;
        std::optional<Clock::duration> period;
        Handle handle;
        const void *owner;
        std::function<void()> action;
        qsizetype place = -1; ///< in m_heap; -1 while taken out to run
    };
    static bool before(const Entry *a, const Entry *b)
    {
        return a->due < b->due || (a->due == b->due && a->handle < b->handle);
    }
    void erase(std::unordered_map<Handle, Entry>::iterator it);
    void push(Entry *entry);
    void removeAt(qsizetype place);
    void put(qsizetype place, Entry *entry);
    void siftUp(qsizetype place);
    void siftDown(qsizetype place);

    Handle m_next = 1;
    std::unordered_map<Handle, Entry> m_entries;
    std::unordered_map<const void *, qsizetype> m_counts; ///< entries per owner
    std::vector<Entry *> m_heap;
    std::deque<Handle> m_running; ///< taken out by runDue, not yet run
};

/// Periodic activities and one-shot deadlines of many objects.
///
/// Qt's own loops keep every running timer in one sorted list, so starting or stopping one
/// walks the others: an agent with thousands of records, each with periodic activities, a
/// handshake limit, a reconnect and a limit per request in flight, would spend its time keeping
/// that list in order. On the agent's epoll loop the entries go into the loop's own timer heap,
/// beside Qt's timers; on any other loop into a heap of the queue's own, with one timer set to
/// the earliest due entry. A periodic activity runs every `period` after the moment it was
/// added.
class TimerQueue : public QObject {
    Q_OBJECT
public:
    using Handle = TimerHeap::Handle;

    explicit TimerQueue(QObject *parent = nullptr);
    ~TimerQueue() override;

    /// Runs `action` every `period`, the first time one period from now.
    Handle every(std::chrono::milliseconds period, std::function<void()> action);
    /// Runs `action` once, `delay` from now, unless cancelled before.
    Handle once(std::chrono::milliseconds delay, std::function<void()> action);
    /// Takes the entry out of the heap at once; nothing happens for a handle already run,
    /// cancelled, or 0.
    void cancel(Handle handle);
    bool isActive(Handle handle) const { return handle != 0 && heap().contains(handle); }
    /// The entries of this queue in the heap.
    qsizetype size() const { return heap().count(this); }

private:
    Handle add(std::chrono::milliseconds first, std::optional<std::chrono::milliseconds> period,
               std::function<void()> action);
    TimerHeap &heap() const;
    void arm();

    QPointer<EpollEventDispatcher> m_loop; ///< the thread's epoll loop, whose heap holds the entries
    mutable TimerHeap m_own;               ///< on any other loop
    QTimer m_timer;                        ///< set to the earliest entry of m_own
};

} // namespace ravikhub
