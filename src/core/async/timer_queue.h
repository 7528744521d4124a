#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <queue>
#include <vector>

namespace ravikhub {

/// Many timers on one: periodic activities and one-shot deadlines of many objects.
///
/// The event loop keeps its timers in one sorted list, so starting or stopping one walks the
/// others: an agent with thousands of records, each with periodic activities, a handshake limit
/// and a limit per request in flight, would spend its start-up keeping that list in order. Here
/// the loop holds one timer, set to the earliest due entry. A periodic activity keeps its own
/// phase: it runs every `period` after the moment it was added.
class TimerQueue : public QObject {
    Q_OBJECT
public:
    using Handle = quint64; ///< 0 is no entry

    explicit TimerQueue(QObject *parent = nullptr);

    /// Runs `action` every `period`, the first time one period from now.
    Handle every(std::chrono::milliseconds period, std::function<void()> action);
    /// Runs `action` once, `delay` from now, unless cancelled before.
    Handle once(std::chrono::milliseconds delay, std::function<void()> action);
    /// Ends the entry; nothing happens for a handle already run, cancelled, or 0.
    void cancel(Handle handle);
    bool isActive(Handle handle) const { return m_entries.contains(handle); }
    qsizetype size() const { return m_entries.size(); }

private:
    struct Entry {
        qint64 period; ///< 0 for a one-shot entry
        std::function<void()> action;
    };
    struct Due {
        qint64 at;
        Handle handle;
        bool operator>(const Due &other) const { return at > other.at || (at == other.at && handle > other.handle); }
    };

    Handle add(qint64 firstInMs, qint64 period, std::function<void()> action);
    void runDue();
    void arm();

    QElapsedTimer m_clock;
    QTimer m_timer;
    Handle m_next = 1;
    QHash<Handle, Entry> m_entries;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> m_queue;
};

} // namespace ravikhub
