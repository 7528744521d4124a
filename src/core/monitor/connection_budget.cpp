#include "core/monitor/connection_budget.h"

#include "core/log/visible_text.h"
#include "core/monitor/device_record.h"
#include "core/net/plain_http_client.h"
#include "core/platform/resource_limits.h"
#include "core/timings.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace ravikhub {

namespace {
// The timer wakes at most this often while records wait: a wake releases what has accrued.
constexpr std::chrono::milliseconds kTick{10};
// While no descriptor can be made free, the next try.
constexpr std::chrono::milliseconds kRoomRetry{100};
// A count of the open descriptors is trusted this long.
constexpr std::chrono::milliseconds kCountAge{100};

bool knownLimit(long limit)
{
    return limit >= 0 && limit != LONG_MAX;
}

// The idle connections kept for `miners` miners under `limit` open files (negative: no limit
// known), when the client would keep `ownBudget` by itself. At least 1.
int idleConnections(long limit, long miners, int ownBudget)
{
    // Each miner is asked again within seconds: without its idle connection every request
    // opens a new one (at 5,000 miners, 600 connections a second). The client's own budget is
    // sized for a scan's first refreshes; the agent keeps one per miner where the limit allows,
    // but the server connections come first: the kept ones get at most half of what those
    // leave (the other half is for requests in flight) and never the agent's reserve.
    constexpr long kMost = std::numeric_limits<int>::max();
    const long wanted = std::max(long(ownBudget), miners);
    if (!knownLimit(limit))
        return int(std::clamp(wanted, 1L, kMost));
    const long room = std::min((limit - miners) / 2, limit - miners - ConnectionBudget::kReserve);
    return int(std::clamp(std::min(wanted, room), 1L, kMost));
}

// Whether `limit` holds a server connection for each of `miners` and the reserve.
bool holds(long limit, long miners)
{
    return !knownLimit(limit) || miners <= limit - ConnectionBudget::kReserve;
}
} // namespace

ConnectionBudget::ConnectionBudget(TimerQueue &timers, PlainHttpClient &lean, const Timings &timings)
    : m_timers(timers)
    , m_lean(lean)
    , m_spacing(timings.serverConnectSpacing)
    , m_burst(std::max(1, timings.serverConnectBurst))
    , m_tokens(m_burst)
    , m_refilled(Clock::now())
{
}

void ConnectionBudget::clear()
{
    m_timers.cancel(std::exchange(m_tick, 0));
    m_timers.cancel(std::exchange(m_shortageCheck, 0));
    m_queue.clear();
}

void ConnectionBudget::monitor(long miners)
{
    const long limit = openFileLimit();
    m_lean.setMaxIdleConnections(0);
    const int budget = idleConnections(limit, miners, m_lean.maxIdleConnections());
    m_lean.setMaxIdleConnections(budget);
    // Idle connections past a smaller budget would otherwise stay until the next one is kept,
    // holding descriptors that the new miners' server connections need now.
    if (m_lean.idleConnectionCount() > budget)
        m_lean.closeIdleConnections();
    // Said once the registrations under way are through, with the whole set's figures.
    m_miners = miners;
    if (m_shortageSaid || m_timers.isActive(m_shortageCheck))
        return;
    m_shortageCheck = m_timers.once(std::chrono::milliseconds(0), [this] {
        m_shortageCheck = 0;
        const long limit = openFileLimit();
        if (holds(limit, m_miners) || std::exchange(m_shortageSaid, true))
            return;
        agentPrint(QStringLiteral("Open files: ") + QString::number(m_miners) + QStringLiteral(" monitored miners need ")
                   + QString::number(m_miners + kReserve) + QStringLiteral(" descriptors (a server connection each and ")
                   + QString::number(kReserve) + QStringLiteral(" for the agent) but the limit is ") + QString::number(limit)
                   + QStringLiteral(": a miner past it waits for a free descriptor; raise LimitNOFILE"));
    });
}

void ConnectionBudget::start(DeviceRecord *record)
{
    m_queue.emplace_back(record);
    if (!m_timers.isActive(m_tick))
        release();
}

void ConnectionBudget::release()
{
    m_tick = 0;
    const Clock::time_point now = Clock::now();
    if (m_spacing.count() > 0) {
        const double accrued = std::chrono::duration<double>(now - m_refilled) / m_spacing;
        m_tokens = std::min(m_burst, m_tokens + accrued);
    } else {
        m_tokens = m_burst;
    }
    m_refilled = now;

    Room room = Room::yes;
    while (!m_queue.empty() && m_tokens >= 1.0) {
        const QPointer<DeviceRecord> record = m_queue.front();
        if (!record || record->isStopped()) {
            m_queue.pop_front(); // stopped before its turn: it never starts
            continue;
        }
        room = roomForOneMore();
        if (room != Room::yes)
            break;
        m_queue.pop_front();
        m_tokens -= 1.0;
        m_free -= kPerStart;
        record->start();
    }
    if (m_queue.empty())
        return;
    const auto untilToken = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double, std::milli>(std::ceil((1.0 - m_tokens) * double(m_spacing.count()))));
    m_timers.cancel(m_tick); // one set by a start from inside the loop above
    m_tick = m_timers.once(room == Room::none ? kRoomRetry : std::max(kTick, untilToken), [this] { release(); });
}

ConnectionBudget::Room ConnectionBudget::roomForOneMore()
{
    const long limit = openFileLimit();
    if (!knownLimit(limit))
        return Room::yes;
    const long needed = kPerStart + kReserve / 4;
    const Clock::time_point now = Clock::now();
    if (m_free >= needed && now - m_counted < kCountAge)
        return Room::yes;
    // Short by the estimate: counted again, at most once a tick (a count walks every descriptor).
    if (now - m_counted < kTick)
        return Room::notCounted;
    const long open = openFileCount();
    if (open < 0)
        return Room::yes;
    m_free = limit - open;
    m_counted = now;
    if (m_free >= needed)
        return Room::yes;
    // The kept connections are a cache: they give way to a miner's server connection.
    m_free += m_lean.closeIdleConnections();
    return m_free >= needed ? Room::yes : Room::none;
}

} // namespace ravikhub
