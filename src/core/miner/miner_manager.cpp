#include "core/miner/miner_manager.h"

#include "core/miner/scan_job.h"

#include "core/async/background.h"
#include "core/async/failure.h"
#include "core/log/event_log.h"
#include "core/miner/miner_client.h"
#include "core/timings.h"

#include <QCoroSignal>

#include <QSet>

#include <algorithm>

#include <sys/resource.h>

namespace ravikhub {

namespace {
// A quarter of the open-file limit, so that a scan leaves room for everything else the
// process opens: the first refresh of each miner found takes a descriptor while its info read
// is in flight, and the miner client keeps up to an eighth of the limit in idle connections.
int probeWindowForOpenFiles()
{
    // A soft limit of 1024 gives a window of 256; with 40 a quarter would be 10, so the floor of
    // 16 applies. When the limit is infinite or cannot be read, the largest int is returned and
    // the callers' qMin leaves m_maxProbesInFlight as the only bound.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<int>::max();
    return int(qMax<rlim_t>(16, limit.rlim_cur / 4));
}

// One of a refresh pass's workers: refreshes the next miner nobody has taken yet, until none is left.
QCoro::Task<void> refreshInTurn(std::shared_ptr<const std::vector<MinerPtr>> miners, std::shared_ptr<size_t> next)
{
    while (*next < miners->size()) {
        QCoro::Task<void> refreshed = (*miners)[(*next)++]->refresh();
        co_await std::move(refreshed);
    }
}
} // namespace

MinerManagerRefreshTimer::MinerManagerRefreshTimer(Action action, QObject *parent)
    : QObject(parent), m_action(std::move(action))
{
    // The timer fires once per start; onExpire starts it again only after the pass, so a pass that
    // takes longer than the interval does not overlap with the next.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { startBackground(onExpire()); });
}

void MinerManagerRefreshTimer::setup(std::chrono::milliseconds delay)
{
    // A stored interval is the user's: past what a timer holds, it would wrap around to a
    // tick every few hundred milliseconds or to a negative period.
    delay = std::min(delay, kLongestDelay);
    // Setting the same interval again must not restart the countdown: a caller that repeats it
    // often would otherwise keep putting the tick off.
    if (delay == m_delay)
        return;
    // Stopping comes first, so a delay of zero or less switches the periodic refresh off. A pass
    // already running is not interrupted, but it arms no further tick.
    m_timer.stop();
    m_delay = delay;
    // While a pass runs, its end arms the next tick with the delay then in force, so there
    // is never more than one pending tick.
    if (m_delay.count() > 0 && !m_passRunning)
        m_timer.start(m_delay);
}

QCoro::Task<void> MinerManagerRefreshTimer::onExpire()
{
    // The timer may be destroyed while the action is suspended; without this guard the lines after
    // the await would write to freed memory.
    QPointer<MinerManagerRefreshTimer> self(this);
    m_passRunning = true;
    co_await m_action();
    if (!self)
        co_return;
    m_passRunning = false;
    // Reads the delay anew, since setup() may have changed it during the pass. The interval
    // therefore counts from the end of one pass to the start of the next.
    if (m_delay.count() > 0)
        m_timer.start(m_delay);
}

MinerManager::MinerManager(const MinerServices &services, QObject *parent)
    : QObject(parent), m_services(services), m_log(services.log),
      m_refreshTimer(new MinerManagerRefreshTimer([this] { return refreshAll(); }, this)),
      m_updateLock(1, services.timings.lockRetry)
{
}

MinerManager::~MinerManager()
{
    // An installation still waiting for its miner to come back would read on with the core's
    // clients gone.
    for (const MinerPtr &miner : m_miners) {
        disconnect(miner.get(), nullptr, this, nullptr);
        miner->stopWaitingForRestart();
    }
    for (const MinerPtr &miner : m_selection)
        miner->stopWaitingForRestart();
}

QCoro::Task<void> MinerManager::findMiners(MinerScanRange range)
{
    const std::optional<Ipv4Interval> interval = range.ipv4Interval();
    if (!interval)
        throw Failure::bare(QStringLiteral("The scan range must run between two IPv4 addresses, not %1 to %2.")
                                .arg(range.firstAddress().toString(), range.lastAddress().toString()));
    QCoro::Task<void> scan = findMiners(std::vector<Ipv4Interval>{*interval});
    co_await std::move(scan);
}

QCoro::Task<void> MinerManager::findMiners(std::vector<Ipv4Interval> ranges)
{
    QPointer<MinerManager> self(this);
    auto *job = new ScanJob(*this, std::move(ranges), qMin(m_maxProbesInFlight, probeWindowForOpenFiles()), m_scanPort);
    QPointer<ScanJob> jobGuard(job);
    connect(job, &ScanJob::progressed, this, &MinerManager::scanProgressed);
    ++m_scansRunning;
    job->start();
    if (!job->isDone())
        co_await qCoro(job, &ScanJob::finished);
    if (!self)
        co_return;
    --m_scansRunning;
    int unprobed = 0;
    QString firstUnprobed;
    if (jobGuard) {
        unprobed = jobGuard->unprobedCount();
        firstUnprobed = jobGuard->firstUnprobed();
        m_lastScanTally = jobGuard->tally();
        jobGuard->deleteLater();
    }
    // Once no scan runs, selected records that are not listed leave the selection: no listed
    // row changes.
    const auto unlisted = [this](const MinerPtr &miner) { return indexOf(*miner) < 0; };
    if (m_scansRunning == 0 && std::erase_if(m_selection, unlisted) > 0) {
        reindexSelection();
        emit selectionChanged(0, -1);
    }
    if (unprobed == 1)
        throw Failure::bare(QStringLiteral("Could not probe ") + firstUnprobed + QLatin1Char('.'));
    if (unprobed > 1)
        throw Failure::bare(QStringLiteral("Could not probe ") + QString::number(unprobed)
                            + QStringLiteral(" addresses, the first ") + firstUnprobed + QLatin1Char('.'));
}

void MinerManager::addFoundMiner(const MinerPtr &miner)
{
    const auto pos = std::lower_bound(m_miners.begin(), m_miners.end(), miner,
                                      [](const MinerPtr &a, const MinerPtr &b) { return Miner::compare(*a, *b) < 0; });
    if (pos != m_miners.end() && Miner::compare(**pos, *miner) == 0)
        return;
    const int row = int(pos - m_miners.begin());
    m_miners.insert(pos, miner);
    connect(miner.get(), &Miner::changed, this, [this, raw = miner.get()](MinerChanges what) {
        if (const int at = indexOf(*raw); at >= 0)
            emit minerChanged(at, what);
    });
    // A selected address found again: the new record takes the old one's place, so a
    // bulk update works on the record that is listed.
    const auto it = m_selectionIndex.constFind(miner->identityKey());
    if (it != m_selectionIndex.constEnd())
        m_selection[size_t(*it)] = miner;
    emit minerAdded(row);
}

// Must follow every removal from the middle of m_selection, because the later positions shift:
// after A leaves A, B, C, the index would still have B at 1 although it is now at 0.
void MinerManager::reindexSelection()
{
    m_selectionIndex.clear();
    m_selectionIndex.reserve(qsizetype(m_selection.size()));
    for (size_t i = 0; i < m_selection.size(); ++i)
        m_selectionIndex.insert(m_selection[i]->identityKey(), int(i));
}

// A binary search, valid only while m_miners is sorted by Miner::compare. It matches by comparison
// and not by pointer, so another record that compares equal gives the same row. Returns -1 when
// there is none.
int MinerManager::indexOf(const Miner &miner) const
{
    const auto pos = std::lower_bound(m_miners.begin(), m_miners.end(), &miner,
                                      [](const MinerPtr &a, const Miner *b) { return Miner::compare(*a, *b) < 0; });
    if (pos == m_miners.end() || Miner::compare(**pos, miner) != 0)
        return -1;
    return int(pos - m_miners.begin());
}

void MinerManager::selectionChangedOver(const std::vector<MinerPtr> &miners)
{
    int first = size(), last = -1;
    for (const MinerPtr &miner : miners)
        if (const int row = indexOf(*miner); row >= 0) {
            first = qMin(first, row);
            last = qMax(last, row);
        }
    emit selectionChanged(first, last);
}

void MinerManager::clearMiners()
{
    for (const MinerPtr &miner : m_miners)
        disconnect(miner.get(), nullptr, this, nullptr);
    const int count = size();
    m_miners.clear();
    m_log.info(QStringLiteral("Cleared all miners from the list."));
    if (count > 0)
        emit minersRemoved(0, count - 1);
}

int MinerManager::changeSelection(const std::vector<MinerPtr> &miners, bool selected)
{
    const size_t before = m_selection.size();
    if (selected) {
        for (const MinerPtr &miner : miners) {
            const QString key = miner->identityKey();
            if (!m_selectionIndex.contains(key)) {
                m_selectionIndex.insert(key, int(m_selection.size()));
                m_selection.push_back(miner);
            }
        }
        return int(m_selection.size() - before);
    }
    QSet<QString> leaving;
    leaving.reserve(qsizetype(miners.size()));
    for (const MinerPtr &miner : miners)
        leaving.insert(miner->identityKey());
    // One pass that keeps the order of the others, then one new index.
    std::erase_if(m_selection, [&leaving](const MinerPtr &miner) { return leaving.contains(miner->identityKey()); });
    reindexSelection();
    return int(before - m_selection.size());
}

void MinerManager::select(const MinerPtr &miner)
{
    changeSelection({miner}, true);
    m_log.info(QStringLiteral("Added Miner to selection."));
    selectionChangedOver({miner});
}

void MinerManager::deselect(const MinerPtr &miner)
{
    changeSelection({miner}, false);
    m_log.info(QStringLiteral("Removed Miner to selection."));
    selectionChangedOver({miner});
}

void MinerManager::selectAll()
{
    changeSelection(m_miners, true);
    m_log.info(QStringLiteral("Added All Miners to selection."));
    emit selectionChanged(0, size() - 1);
}

void MinerManager::select(const std::vector<MinerPtr> &miners)
{
    const int added = changeSelection(miners, true);
    m_log.info(QStringLiteral("Added ") + QString::number(added) + QStringLiteral(" Miners to selection."));
    selectionChangedOver(miners);
}

void MinerManager::deselect(const std::vector<MinerPtr> &miners)
{
    const int removed = changeSelection(miners, false);
    m_log.info(QStringLiteral("Removed ") + QString::number(removed) + QStringLiteral(" Miners from selection."));
    selectionChangedOver(miners);
}

void MinerManager::deselectAll()
{
    m_selection.clear();
    m_selectionIndex.clear();
    m_log.info(QStringLiteral("Removed all Miners from selection."));
    emit selectionChanged(0, size() - 1);
}

bool MinerManager::isSelected(const Miner &miner) const
{
    // Compares identity keys, so a different record of the same miner counts as selected too.
    return m_selectionIndex.contains(miner.identityKey());
}

QCoro::Task<void> MinerManager::refreshAll()
{
    m_log.info(QStringLiteral("Started periodic network scan."));
    // The pass works on a copy of the list, shared by its workers, so scans and clearMiners() can
    // change m_miners meanwhile. Miners found during the pass wait for the next one.
    auto miners = std::make_shared<const std::vector<MinerPtr>>(m_miners);
    auto next = std::make_shared<size_t>(0);
    // There are no more workers than miners: 10 miners with a window of 4 get 4 workers, 3 miners
    // get 3, and an empty list ends the pass at once.
    const size_t workers = std::min(miners->size(), size_t(qMin(m_maxProbesInFlight, probeWindowForOpenFiles())));
    std::vector<QCoro::Task<void>> running;
    running.reserve(workers);
    // A QCoro task starts running when it is called, so the workers are all under way before the
    // first is awaited below. Awaiting them one after another only collects their ends.
    for (size_t i = 0; i < workers; ++i)
        running.push_back(refreshInTurn(miners, next));
    for (auto &worker : running)
        co_await std::move(worker);
}

namespace {

// One miner's part of a bulk update: nothing when it already reports the version (unless
// forced), else the installation and the wait for it to come back on the version.
QCoro::Task<MinerRunOutcome> installOn(EventLog &log, MinerPtr miner, QString password, QString version, bool force,
                                       std::shared_ptr<WrongPasswordReport> report)
{
    MinerRunOutcome outcome;
    outcome.versionBefore = miner->fwVersion();
    if (!force && miner->fwVersion() == version) {
        outcome.state = MinerRunState::Skipped;
        outcome.reason = QStringLiteral("already on ") + version;
        log.info(QStringLiteral("Update skipped on Miner ") + miner->uri().toString() + QStringLiteral(": already on ")
                 + version + QLatin1Char('.'));
        miner->showAlreadyCurrent();
        co_return outcome;
    }
    QString failure;
    bool wrongPassword = false;
    bool installed = false;
    try {
        // The wait for the miner to come back is part of the installation and keeps its
        // place: the bound counts miners that may be offline at once.
        QCoro::Task<bool> installation = miner->update(password, version);
        installed = co_await std::move(installation);
    } catch (const WrongPasswordFailure &refused) {
        failure = refused.text();
        wrongPassword = true;
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!failure.isEmpty() && (!wrongPassword || !report->refusedBy(miner->name(), log)))
        log.error(QStringLiteral("Error updating miner ") + miner->name() + QStringLiteral(": ") + failure);
    if (!installed && failure.isEmpty())
        failure = miner->lastUpdateFailure();
    outcome.state = installed ? MinerRunState::Succeeded : MinerRunState::Failed;
    outcome.reason = installed ? QString() : failure;
    co_return outcome;
}

QString capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// An action's request to one miner: the reason it failed, none when the miner did it. Sets
// `refused` when the login was refused.
QCoro::Task<std::optional<QString>> sendAction(MinerServices services, MinerPtr miner, MinerAction action, QString password,
                                               bool *refused)
{
    // A client of the agent's own: the agent's headers and the bearer on every request.
    std::unique_ptr<MinerClient, void (*)(MinerClient *)> client(
        new MinerClient(services.http, miner->uri(), MinerClient::Dialect::Agent, MinerClient::Limits::from(services.timings)),
        [](MinerClient *c) { c->deleteLater(); });
    client->setExchangeLog(&services.log);

    miner->show(UpdatePhase::LoggingIn, 0.0);
    QCoro::Task<MinerResult<QString>> login = client->login(password);
    const MinerResult<QString> token = co_await std::move(login);
    if (token.failed<MinerFailure::WrongPassword>()) {
        *refused = true;
        co_return token.failure().text();
    }
    // An answer without a token leaves the requests bare, as the agent sends them then.
    if (!token && !token.failed<MinerFailure::NoToken>())
        co_return QStringLiteral("Login failed: ") + token.failure().text();

    miner->show(UpdatePhase::Sending, 0.5);
    if (action.changesSettings()) {
        QCoro::Task<MinerResult<QByteArray>> change = client->writeSettings(action.body(password));
        const MinerResult<QByteArray> answer = co_await std::move(change);
        if (!answer)
            co_return answer.failure().text();
        co_return std::nullopt;
    }
    QCoro::Task<MinerResult<Json>> command = client->command(action.path(), action.command().method);
    const MinerResult<Json> answer = co_await std::move(command);
    if (!answer)
        co_return answer.failure().text();
    co_return std::nullopt;
}

// One miner's part of an action on the chosen miners, as the monitoring agent would send it:
// a login with `password` through a client of the agent's dialect, then the action's
// request. The miner's status shows the steps and the outcome; the miner leaves one
// event-log record, a refused password one message for the whole run (`report`). The
// secrets of the request (pool passwords, the new miner password) go into its body only:
// request bodies are never logged, and a settings answer is logged with its secrets masked.
// The run (`SelectionRun`) holds the miner's locks and its place in the bound meanwhile.
QCoro::Task<MinerRunOutcome> performAction(MinerServices services, MinerPtr miner, MinerAction action, QString password,
                                           std::shared_ptr<WrongPasswordReport> report)
{
    bool refused = false;
    QCoro::Task<std::optional<QString>> request = sendAction(services, miner, action, password, &refused);
    const std::optional<QString> failure = co_await std::move(request);

    EventLog &log = services.log;
    MinerRunOutcome outcome;
    outcome.versionBefore = miner->fwVersion();
    if (!failure) {
        miner->show(UpdatePhase::Done, 1.0);
        log.info(capitalised(action.description()) + QStringLiteral(" done on miner ") + miner->name() + QLatin1Char('.'));
        outcome.state = MinerRunState::Succeeded;
        co_return outcome;
    }
    miner->status().fail(refused ? StatusFailure::WrongPassword : StatusFailure::Other, *failure);
    miner->notify();
    if (!refused || !report->refusedBy(miner->name(), log))
        log.error(QStringLiteral("Could not ") + action.description() + QStringLiteral(" on miner ") + miner->name()
                  + QStringLiteral(": ") + *failure);
    outcome.state = MinerRunState::Failed;
    outcome.reason = *failure;
    co_return outcome;
}

// The journal's first line for a run of `kind` on `target`, staged by `stages`.
RunJournal::Header journalHeader(QString kind, QString target, const StagePolicy &stages)
{
    RunJournal::Header header;
    header.kind = std::move(kind);
    header.target = std::move(target);
    header.canary = stages.canary;
    if (stages.maxFailures > 0)
        header.maxFailures = QString::number(stages.maxFailures);
    else if (stages.maxFailurePercent > 0)
        header.maxFailures = QString::number(stages.maxFailurePercent) + QLatin1Char('%');
    return header;
}

} // namespace

QCoro::Task<BulkUpdateResult> MinerManager::updateSelection(QString password, QString version, int maxParallelUpdates,
                                                            RunOptions options)
{
    std::vector<MinerPtr> miners = m_selection;
    if (m_bulkUpdate) {
        // Two bulk updates over the same miners would race to install on each of them.
        BulkUpdateResult refused;
        refused.allSucceeded = miners.empty();
        refused.stopReason = QStringLiteral("a bulk update is already running");
        for (const MinerPtr &miner : miners)
            refused.outcomes.push_back({miner, MinerRunState::NotStarted, QStringLiteral("not started: ") + refused.stopReason});
        co_return refused;
    }
    QPointer<MinerManager> self(this);
    // A stored bound of 0 (or less) would keep every installation waiting for ever.
    m_updateLock.setLimit(qMax(1, maxParallelUpdates));
    auto report = std::make_shared<WrongPasswordReport>();
    EventLog &log = m_log;
    SelectionRun::Work work = [&log, password, version, force = options.force, report](MinerPtr miner) {
        return installOn(log, std::move(miner), password, version, force, report);
    };
    m_bulkUpdate = new SelectionRun(m_updateLock, options.stages, m_minerLocksDirectory, this);
    QPointer<SelectionRun> run(m_bulkUpdate);
    emit bulkUpdateRunningChanged(true);
    RunJournal::Header header = journalHeader(QStringLiteral("update"), version, options.stages);
    header.force = options.force;
    QCoro::Task<SelectionRunResult> running = runOver(std::move(miners), run, std::move(work), std::move(header), report);
    BulkUpdateResult result = co_await std::move(running);
    if (!self)
        co_return result;
    if (run)
        run->deleteLater();
    m_bulkUpdate = nullptr;
    emit bulkUpdateRunningChanged(false);
    emit bulkUpdateFinished(result);
    co_return result;
}

QCoro::Task<MinerActionResult> MinerManager::actOnSelection(MinerAction action, QString password, int maxParallel,
                                                            RunOptions options)
{
    QPointer<MinerManager> self(this);
    m_updateLock.setLimit(qMax(1, maxParallel));
    auto report = std::make_shared<WrongPasswordReport>();
    SelectionRun::Work work = [services = m_services, action, password, report](MinerPtr miner) {
        return performAction(services, std::move(miner), action, password, report);
    };
    auto *run = new SelectionRun(m_updateLock, options.stages, m_minerLocksDirectory, this);
    const QPointer<SelectionRun> guard(run);
    m_actionRun = run;
    RunJournal::Header header = journalHeader(QStringLiteral("action"), action.description(), options.stages);
    QCoro::Task<SelectionRunResult> running = runOver(m_selection, run, std::move(work), std::move(header), report);
    MinerActionResult result = co_await std::move(running);
    if (guard)
        guard->deleteLater();
    if (self && m_actionRun == run)
        m_actionRun = nullptr;
    co_return result;
}

QCoro::Task<SelectionRunResult> MinerManager::runOver(std::vector<MinerPtr> miners, SelectionRun *run, SelectionRun::Work work,
                                                      RunJournal::Header header, std::shared_ptr<WrongPasswordReport> report)
{
    QPointer<MinerManager> self(this);
    std::shared_ptr<RunJournal> journal;
    if (!m_runsDirectory.isEmpty()) {
        header.started = QDateTime::currentDateTimeUtc();
        for (const MinerPtr &miner : miners)
            header.miners << miner->name();
        journal = RunJournal::start(m_runsDirectory, std::move(header));
        if (!journal)
            m_log.error(QStringLiteral("Cannot start a run's journal in ") + m_runsDirectory + QLatin1Char('.'));
    }
    if (journal) {
        // The outcome is on the disk before the run goes on to report it.
        connect(run, &SelectionRun::minerEnded, this, [this, journal](const MinerRunOutcome &outcome) {
            if (!journal->record(outcome))
                m_log.error(journal->error());
        });
    }
    QCoro::Task<SelectionRunResult> running = run->run(std::move(miners), std::move(work));
    SelectionRunResult result = co_await std::move(running);
    if (journal) {
        result.runId = journal->id();
        if (!journal->finish(result) && self)
            m_log.error(journal->error());
    }
    result.wrongPasswordMessage = report->message();
    result.passwordRefusedBy = report->refusers();
    co_return result;
}

} // namespace ravikhub
