#pragma once

#include "core/async/timer_queue.h"
#include "core/miner/miner_manager.h"
#include "core/net/ipv4_address.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace ravikhub {

class HttpGet;
class SocketMultiplexer;

/// One scan: walks the intervals lazily, one after another, and keeps at most `window` probes
/// in flight, taking a place before a probe starts and freeing it when the probe ends.
class ScanJob : public QObject {
    Q_OBJECT
public:
    ScanJob(MinerManager &manager, std::vector<Ipv4Interval> ranges, int window, quint16 port);
    ~ScanJob() override;

    void start() { fill(); }
    bool isDone() const { return m_done; }

    /// Addresses that could not be probed at all: this machine had no room for another
    /// socket even once the idle miner connections were closed and this scan's own probes
    /// had ended. Each one is also an error record.
    int unprobedCount() const { return m_unprobed; }
    /// The first of them with the system's reason, as "host (reason)".
    const QString &firstUnprobed() const { return m_firstUnprobed; }
    const ScanTally &tally() const { return m_tally; }

signals:
    /// A probe ended: once per address, so a listener that draws throttles itself.
    void progressed(const ravikhub::ScanTally &tally);
    void finished();

private:
    void fill();
    void startProbe(quint32 address);
    void onProbeDone(size_t slot);

    MinerManager &m_manager;
    /// The next address to probe; none when every interval is walked.
    std::optional<quint32> nextAddress();

    std::vector<Ipv4Interval> m_ranges;
    size_t m_rangeIndex = 0; ///< m_ranges.size() once every interval is walked
    quint64 m_next = 0; ///< in the interval at m_rangeIndex; past its last when it is walked
    int m_window;
    quint16 m_port;
    int m_inFlight = 0;
    /// A probe in flight and what its end needs. The probes are not this object's QObject
    /// children: each end would search and shift a list of the whole window.
    struct Slot {
        std::unique_ptr<HttpGet> probe;
        QString host;
        qint64 dueMs = 0;
        TimerQueue::Handle deadline = 0;
    };
    std::vector<Slot> m_slots;
    std::vector<size_t> m_freeSlots;
    /// Probes that have ended, deleted together by the event loop: one posted event for all
    /// that end in a turn rather than one (and a wake-up of the loop) each.
    class EndedProbes;
    QPointer<EndedProbes> m_ended;
    bool m_done = false;
    SocketMultiplexer *m_multiplexer = nullptr;

    // Addresses whose probe found no free descriptor while other probes of this scan were in
    // flight: they go first once one of those has ended and given its descriptor back.
    std::deque<quint32> m_retry;
    bool m_waitingForDescriptor = false;
    int m_unprobed = 0;
    QString m_firstUnprobed;
    ScanTally m_tally;

    TimerQueue m_deadlines; ///< the probes' limits
    QElapsedTimer m_clock;
};

} // namespace ravikhub
