#pragma once

#include "core/async/timer_queue.h"

#include <QPointer>

#include <chrono>
#include <deque>

namespace ravikhub {

class DeviceRecord;
class PlainHttpClient;
struct Timings;

/// How the agent spends its open-file limit, and when its records start.
///
/// Every monitored miner holds one connection to the monitoring server: that is the protocol.
/// The lean client's idle miner connections are a cache beside them and yield first: at most
/// one per miner (or the client's own eighth of the limit, if more), never more than half of
/// what the server connections leave, and never into the descriptors kept for the agent's own
/// files (`kReserve`). When the limit cannot hold a server connection per miner and that
/// reserve, the agent says so once, with the figures.
///
/// Records start through a token bucket on the agent's timer queue: `Timings::serverConnectBurst`
/// at once, then one every `Timings::serverConnectSpacing`. A record starts only while the
/// process has descriptors free for its server connection and its first log reads; idle miner
/// connections are closed to make that room, and a record waits (without a connection) while
/// none can be made.
class ConnectionBudget {
public:
    /// Descriptors kept for the agent's own files: standard streams, the event loop, GLib, the
    /// metrics listener and its clients, lock, preference and cache files.
    static constexpr long kReserve = 64;
    /// What a record takes as it starts: its server connection and its three log reads at once.
    static constexpr long kPerStart = 4;

    ConnectionBudget(TimerQueue &timers, PlainHttpClient &lean, const Timings &timings);
    ~ConnectionBudget() { clear(); }
    ConnectionBudget(const ConnectionBudget &) = delete;
    ConnectionBudget &operator=(const ConnectionBudget &) = delete;

    /// The agent now monitors `miners`: the idle budget is set for them (idle connections past
    /// it are closed at once), and a limit that cannot hold them is said once, after the
    /// registrations of this turn.
    void monitor(long miners);
    /// Starts `record` now, or later at the paced rate; until then it has no server connection.
    void start(DeviceRecord *record);
    /// Forgets every waiting record: none of them starts.
    void clear();

private:
    using Clock = std::chrono::steady_clock;

    enum class Room { yes, notCounted, none };

    void release();
    /// Whether one more record may start: `notCounted` when the estimate says no and the last
    /// count is too recent to count again, `none` when a count found no room even after the
    /// idle connections were closed.
    Room roomForOneMore();

    TimerQueue &m_timers;
    PlainHttpClient &m_lean;
    const std::chrono::milliseconds m_spacing;
    const double m_burst;
    double m_tokens;
    Clock::time_point m_refilled;
    TimerQueue::Handle m_tick = 0;

    std::deque<QPointer<DeviceRecord>> m_queue; ///< the waiting records in their order

    // The free descriptors as last counted, less what the records started since then take.
    long m_free = 0;
    Clock::time_point m_counted;
    long m_miners = 0;
    TimerQueue::Handle m_shortageCheck = 0;
    bool m_shortageSaid = false;
};

} // namespace ravikhub
