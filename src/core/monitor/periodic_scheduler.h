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

/// Periodic activities of many device records on one timer.
///
/// A thousand records with four periodic activities each would otherwise register four
/// thousand timers with the event loop, and every object that moves between threads (each
/// HTTP reply does) makes the loop walk all of them. Here the loop holds one timer, set to
/// the earliest due activity. Each activity keeps its own phase: it runs every `period`
/// after the moment it was added.
class PeriodicScheduler : public QObject {
    Q_OBJECT
public:
    using Handle = quint64; ///< 0 is no activity

    explicit PeriodicScheduler(QObject *parent = nullptr);

    /// Runs `action` every `period`, the first time one period from now.
    Handle add(std::chrono::milliseconds period, std::function<void()> action);
    /// Ends the activity; nothing happens for a handle already cancelled or 0.
    void cancel(Handle handle);
    bool isActive(Handle handle) const { return m_entries.contains(handle); }
    qsizetype size() const { return m_entries.size(); }

private:
    struct Entry {
        qint64 period;
        std::function<void()> action;
    };
    struct Due {
        qint64 at;
        Handle handle;
        bool operator>(const Due &other) const { return at > other.at || (at == other.at && handle > other.handle); }
    };

    void runDue();
    void arm();

    QElapsedTimer m_clock;
    QTimer m_timer;
    Handle m_next = 1;
    QHash<Handle, Entry> m_entries;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> m_queue;
};

} // namespace ravikhub
