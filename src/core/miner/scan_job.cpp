#include "core/miner/scan_job.h"

#include "core/log/event_log.h"
#include "core/miner/miner_manager.h"
#include "core/net/http_clients.h"
#include "core/net/http_get.h"
#include "core/net/socket_multiplexer.h"
#include "core/timings.h"

#include <cerrno>
#include <memory>

#include <cstring>

namespace ravikhub {

class ScanJob::EndedProbes : public QObject {
public:
    std::vector<std::unique_ptr<HttpGet>> probes;
};

ScanJob::ScanJob(MinerManager &manager, std::vector<Ipv4Interval> ranges, int window, quint16 port)
    : QObject(&manager), m_manager(manager), m_ranges(std::move(ranges)), m_window(window), m_port(port)
{
    m_slots.reserve(size_t(qMax(window, 0)));
    if (!m_ranges.empty())
        m_next = m_ranges.front().first;
    for (const Ipv4Interval &range : m_ranges)
        m_tally.total += range.size();
    m_multiplexer = new SocketMultiplexer(this);
    m_clock.start();
}

ScanJob::~ScanJob()
{
    // Probes still in flight close their sockets through the multiplexer: end them first.
    m_slots.clear();
    if (!m_done)
        emit finished(); // lets the awaiting scan return when its manager goes away
}

void ScanJob::fill()
{
    while (!m_waitingForDescriptor && m_inFlight < m_window) {
        if (!m_retry.empty()) {
            const quint32 address = m_retry.front();
            m_retry.pop_front();
            startProbe(address);
            continue;
        }
        const std::optional<quint32> address = nextAddress();
        if (!address)
            break;
        startProbe(*address);
    }
    if (m_rangeIndex == m_ranges.size() && m_retry.empty() && m_inFlight == 0 && !m_done) {
        m_done = true;
        emit finished();
    }
}

std::optional<quint32> ScanJob::nextAddress()
{
    for (; m_rangeIndex < m_ranges.size(); ++m_rangeIndex) {
        if (m_next <= m_ranges[m_rangeIndex].last)
            return quint32(m_next++);
        if (m_rangeIndex + 1 < m_ranges.size())
            m_next = m_ranges[m_rangeIndex + 1].first;
    }
    return std::nullopt;
}

void ScanJob::startProbe(quint32 address)
{
    if (m_freeSlots.empty()) {
        m_freeSlots.push_back(m_slots.size());
        m_slots.emplace_back();
    }
    const size_t index = m_freeSlots.back();
    Slot &slot = m_slots[index];
    slot.host = m_port == 80 ? ipv4Text(address) : ipv4Text(address) + QLatin1Char(':') + QString::number(m_port);
    slot.dueMs = m_clock.elapsed() + m_manager.services().timings.probeLimit.count();
    slot.probe = std::make_unique<HttpGet>(QHostAddress(address), m_port, slot.host, std::chrono::milliseconds::zero(),
                                           [this, index](HttpGet &) { onProbeDone(index); }, nullptr, m_multiplexer);
    if (slot.probe->start()) {
        m_freeSlots.pop_back();
        ++m_inFlight;
        // Each probe ends at its own deadline, and one that ends before takes its deadline along.
        slot.deadline = m_deadlines.once(m_manager.services().timings.probeLimit, [this, index, probe = slot.probe.get()] {
            if (m_slots[index].probe.get() == probe)
                probe->expire();
        });
        return;
    }
    const QString host = slot.host;

    // No room for the socket. Idle kept-alive connections to miners already found go first;
    // then the probes of this scan, which give theirs back within the limit. Only when
    // neither is left is the address given up, and that is an error, not an absent miner.
    const int error = slot.probe->localError();
    slot.probe.reset(); // its failure is handled here, not reported later
    if (m_manager.services().http.lean().closeIdleConnections() > 0) {
        m_retry.push_front(address);
        return;
    }
    if (m_inFlight > 0) {
        m_retry.push_front(address);
        m_waitingForDescriptor = true;
        return;
    }
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    m_manager.log().error(QStringLiteral("Could not probe ") + host + QStringLiteral(" (") + reason + QStringLiteral(")."));
    if (m_unprobed++ == 0)
        m_firstUnprobed = host + QStringLiteral(" (") + reason + QLatin1Char(')');
}

void ScanJob::onProbeDone(size_t index)
{
    Slot &slot = m_slots[index];
    HttpGet &probe = *slot.probe;
    m_deadlines.cancel(slot.deadline);
    --m_inFlight;
    m_waitingForDescriptor = false;
    const QString host = std::move(slot.host);
    // An answer read in the same turn as the deadline passed, or while the loop was busy,
    // came too late: the limit holds whatever the timer's punctuality.
    const bool inTime = m_clock.elapsed() <= slot.dueMs;
    ++m_tally.probed;
    if (probe.response() && inTime) {
        ++m_tally.reachable;
        if (MinerPtr miner = Miner::recognise(host, probe, m_manager.services())) {
            ++m_tally.found;
            m_manager.addFoundMiner(miner);
        }
    } else if (const int error = probe.connectError(); error == ECONNREFUSED || error == ECONNRESET) {
        ++m_tally.reachable;
    } else if (error == ENETUNREACH || error == EHOSTUNREACH || error == ENETDOWN) {
        if (m_tally.unreachable++ == 0)
            m_tally.firstUnreachableError = error;
    }
    emit progressed(m_tally);
    // It is still ending (this runs from within it): the event loop deletes it later.
    if (!m_ended) {
        m_ended = new EndedProbes;
        m_ended->deleteLater();
    }
    m_ended->probes.push_back(std::move(slot.probe));
    m_freeSlots.push_back(index);
    fill();
}

} // namespace ravikhub
