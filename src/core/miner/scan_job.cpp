#include "core/miner/scan_job.h"

#include "core/log/event_log.h"
#include "core/miner/miner_manager.h"
#include "core/net/exchange_record.h"
#include "core/net/http_probe.h"
#include "core/net/socket_multiplexer.h"
#include "core/timings.h"

namespace ravikhub {

ScanJob::ScanJob(MinerManager &manager, std::vector<MinerScanRange> ranges, int window, quint16 port)
    : QObject(&manager), m_manager(manager), m_ranges(std::move(ranges)), m_window(window), m_port(port)
{
    if (!m_ranges.empty())
        m_walk = m_ranges.front().iterator();
    if (SocketMultiplexer::isSupported())
        m_multiplexer = new SocketMultiplexer(this);
    m_clock.start();
    m_deadlineTimer.setSingleShot(true);
    m_deadlineTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_deadlineTimer, &QTimer::timeout, this, &ScanJob::expireDue);
}

void ScanJob::expireDue()
{
    const qint64 now = m_clock.elapsed();
    while (!m_deadlines.empty() && (!m_deadlines.front().probe || m_deadlines.front().dueMs <= now)) {
        QPointer<HttpProbe> probe = m_deadlines.front().probe;
        m_deadlines.pop_front();
        if (probe)
            probe->expire(); // a probe that already ended ignores this
    }
    if (!m_deadlines.empty() && !m_deadlineTimer.isActive())
        m_deadlineTimer.start(int(qMax<qint64>(0, m_deadlines.front().dueMs - now)));
}

ScanJob::~ScanJob()
{
    // Probes still in flight close their sockets through the multiplexer: end them first.
    const QObjectList children = this->children();
    for (QObject *child : children)
        if (auto *probe = qobject_cast<HttpProbe *>(child))
            delete probe;
    if (!m_done)
        emit finished(); // lets the awaiting scan return when its manager goes away
}

void ScanJob::fill()
{
    while (!m_exhausted && m_inFlight < m_window) {
        if (!moveNext()) {
            m_exhausted = true;
            break;
        }
        startProbe(m_walk->current());
    }
    if (m_exhausted && m_inFlight == 0 && !m_done) {
        m_done = true;
        emit finished();
    }
}

bool ScanJob::moveNext()
{
    while (m_walk) {
        if (m_walk->moveNext())
            return true;
        if (++m_rangeIndex < m_ranges.size())
            m_walk = m_ranges[m_rangeIndex].iterator();
        else
            m_walk.reset();
    }
    return false;
}

void ScanJob::startProbe(const QHostAddress &address)
{
    ++m_inFlight;
    const QString host =
        m_port == 80 ? address.toString() : address.toString() + QLatin1Char(':') + QString::number(m_port);
    auto *probe = new HttpProbe(address, m_port, host, std::chrono::milliseconds::zero(),
                                [this, host](HttpProbe &p) { onProbeDone(p, host); }, this, m_multiplexer);
    m_deadlines.push_back({probe, m_clock.elapsed() + m_manager.services().timings.probeLimit.count()});
    if (!m_deadlineTimer.isActive())
        m_deadlineTimer.start(m_manager.services().timings.probeLimit);
    probe->start();
}

void ScanJob::onProbeDone(HttpProbe &probe, const QString &host)
{
    --m_inFlight;
    if (const auto &response = probe.response()) {
        EventLog &log = m_manager.log();
        const MinerServices &services = m_manager.services();
        logExchange(log, probe.sentMicros(), QStringLiteral("http://") + host + QLatin1Char('/'),
                    QStringLiteral("GET"), {}, *response);
        if (MinerPtr miner = Miner::recognise(host, *response, services))
            m_manager.addFoundMiner(miner);
    }
    probe.deleteLater();
    fill();
}

} // namespace ravikhub
