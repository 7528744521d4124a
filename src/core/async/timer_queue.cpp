#include "core/async/timer_queue.h"

#include "core/platform/epoll_event_dispatcher.h"

#include <QAbstractEventDispatcher>

#include <algorithm>
#include <limits>

namespace ravikhub {

// ---- TimerHeap ----------------------------------------------------------------------------

TimerHeap::Handle TimerHeap::add(Clock::time_point due, std::optional<Clock::duration> period,
                                 std::function<void()> action, const void *owner)
{
    const Handle handle = m_next++;
    Entry &entry = m_entries.emplace(handle, Entry{due, period, handle, owner, std::move(action)}).first->second;
    push(&entry);
    ++m_counts[owner];
    return handle;
}

bool TimerHeap::cancel(Handle handle)
{
    const auto it = m_entries.find(handle);
    if (it == m_entries.end())
        return false;
    if (it->second.place >= 0)
        removeAt(it->second.place);
    // An entry running now keeps its action until it returns (see runDue).
    erase(it);
    return true;
}

void TimerHeap::cancelAll(const void *owner)
{
    std::vector<Handle> handles;
    for (const auto &[handle, entry] : m_entries)
        if (entry.owner == owner)
            handles.push_back(handle);
    for (const Handle handle : handles)
        cancel(handle);
}

qsizetype TimerHeap::count(const void *owner) const
{
    const auto it = m_counts.find(owner);
    return it == m_counts.end() ? 0 : it->second;
}

void TimerHeap::erase(std::unordered_map<Handle, Entry>::iterator it)
{
    if (const auto count = m_counts.find(it->second.owner); count != m_counts.end() && --count->second == 0)
        m_counts.erase(count);
    m_entries.erase(it);
}

std::optional<TimerHeap::Clock::time_point> TimerHeap::dueOf(Handle handle) const
{
    const auto it = m_entries.find(handle);
    if (it == m_entries.end())
        return std::nullopt;
    return it->second.due;
}

std::optional<TimerHeap::Clock::time_point> TimerHeap::nextDue() const
{
    if (!m_running.empty())
        return Clock::time_point{}; // a nested loop runs what its caller took out
    if (m_heap.empty())
        return std::nullopt;
    return m_heap.front()->due;
}

bool TimerHeap::runDue(Clock::time_point now)
{
    // A nested call (an action that turns the loop) goes on with what its caller took out.
    if (m_running.empty()) {
        while (!m_heap.empty() && m_heap.front()->due <= now) {
            m_running.push_back(m_heap.front()->handle);
            removeAt(0);
        }
    }
    bool ran = false;
    while (!m_running.empty()) {
        const Handle handle = m_running.front();
        m_running.pop_front();
        const auto it = m_entries.find(handle);
        if (it == m_entries.end())
            continue; // cancelled by an action run before it
        ran = true;
        Entry &entry = it->second;
        // The action may cancel its own entry or add others: it runs from a copy of its own.
        std::function<void()> action = std::move(entry.action);
        if (!entry.period) {
            erase(it);
            action();
            continue;
        }
        entry.due += *entry.period;
        if (entry.due <= now)
            entry.due = now + *entry.period;
        action();
        if (const auto again = m_entries.find(handle); again != m_entries.end()) {
            again->second.action = std::move(action);
            push(&again->second);
        }
    }
    return ran;
}

void TimerHeap::push(Entry *entry)
{
    m_heap.push_back(entry);
    entry->place = qsizetype(m_heap.size()) - 1;
    siftUp(entry->place);
}

void TimerHeap::removeAt(qsizetype place)
{
    m_heap[size_t(place)]->place = -1;
    Entry *last = m_heap.back();
    m_heap.pop_back();
    if (place == qsizetype(m_heap.size()))
        return;
    put(place, last);
    siftUp(place);
    siftDown(last->place);
}

void TimerHeap::put(qsizetype place, Entry *entry)
{
    m_heap[size_t(place)] = entry;
    entry->place = place;
}

void TimerHeap::siftUp(qsizetype place)
{
    Entry *entry = m_heap[size_t(place)];
    while (place > 0) {
        const qsizetype parent = (place - 1) / 2;
        if (!before(entry, m_heap[size_t(parent)]))
            break;
        put(place, m_heap[size_t(parent)]);
        place = parent;
    }
    put(place, entry);
}

void TimerHeap::siftDown(qsizetype place)
{
    const qsizetype size = qsizetype(m_heap.size());
    Entry *entry = m_heap[size_t(place)];
    for (;;) {
        qsizetype child = 2 * place + 1;
        if (child >= size)
            break;
        if (child + 1 < size && before(m_heap[size_t(child + 1)], m_heap[size_t(child)]))
            ++child;
        if (!before(m_heap[size_t(child)], entry))
            break;
        put(place, m_heap[size_t(child)]);
        place = child;
    }
    put(place, entry);
}

// ---- TimerQueue ---------------------------------------------------------------------------

TimerQueue::TimerQueue(QObject *parent)
    : QObject(parent), m_loop(qobject_cast<EpollEventDispatcher *>(QAbstractEventDispatcher::instance(thread())))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_own.runDue(TimerHeap::Clock::now());
        arm();
    });
}

TimerQueue::~TimerQueue()
{
    if (m_loop)
        m_loop->timers().cancelAll(this);
}

TimerHeap &TimerQueue::heap() const
{
    return m_loop ? m_loop->timers() : m_own;
}

TimerQueue::Handle TimerQueue::every(std::chrono::milliseconds period, std::function<void()> action)
{
    const std::chrono::milliseconds ms(std::max<qint64>(1, period.count()));
    return add(ms, ms, std::move(action));
}

TimerQueue::Handle TimerQueue::once(std::chrono::milliseconds delay, std::function<void()> action)
{
    return add(std::max(delay, std::chrono::milliseconds(0)), std::nullopt, std::move(action));
}

TimerQueue::Handle TimerQueue::add(std::chrono::milliseconds first, std::optional<std::chrono::milliseconds> period,
                                   std::function<void()> action)
{
    const Handle handle = heap().add(TimerHeap::Clock::now() + first, period, std::move(action), this);
    arm();
    return handle;
}

void TimerQueue::cancel(Handle handle)
{
    if (handle != 0 && heap().cancel(handle))
        arm();
}

void TimerQueue::arm()
{
    if (m_loop)
        return; // the epoll loop waits for its heap's earliest entry itself
    const std::optional<TimerHeap::Clock::time_point> next = m_own.nextDue();
    if (!next) {
        m_timer.stop();
        return;
    }
    // Rounded up: the timer never fires before the entry is due.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - TimerHeap::Clock::now()).count();
    const int ms = int(std::clamp<qint64>(wait, 0, std::numeric_limits<int>::max()));
    if (!m_timer.isActive() || m_timer.remainingTime() > ms)
        m_timer.start(ms);
}

} // namespace ravikhub
