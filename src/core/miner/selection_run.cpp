#include "core/miner/selection_run.h"

#include "core/async/failure.h"
#include "core/locking/lock.h"
#include "core/locking/miner_process_lock.h"
#include "core/log/event_log.h"
#include "core/miner/miner_ravikos.h"

#include <QCoroTimer>

#include <algorithm>
#include <numeric>

namespace ravikhub {

namespace {

// The outcome of a miner whose run went away before its turn.
MinerRunOutcome abandoned(const MinerPtr &miner)
{
    return {miner, MinerRunState::NotStarted, QStringLiteral("not started: ") + SelectionRun::cancelledReason()};
}

/// Waits for a place in `bound`, trying again at each release: true once a place is held;
/// false, holding nothing, when `owner` (who owns `bound`) went away meanwhile.
QCoro::Task<bool> takePlace(LockReentrantWithLimit &bound, QPointer<QObject> owner)
{
    while (!bound.tryAcquire()) {
        // The wait does not touch the bound, which may go with its owner meanwhile.
        QCoro::Task<void> turn = bound.waitForRelease();
        co_await turn;
        if (!owner)
            co_return false;
    }
    co_return true;
}

// One of a stage's workers: takes the next miner nobody has taken yet, in the order given, until
// none is left. A run that went away leaves the rest not started.
QCoro::Task<void> workInTurn(QPointer<SelectionRun> run, std::shared_ptr<const std::vector<MinerPtr>> miners,
                             std::shared_ptr<const std::vector<size_t>> indexes, std::shared_ptr<size_t> next,
                             std::shared_ptr<std::vector<MinerRunOutcome>> outcomes)
{
    while (*next < indexes->size()) {
        const size_t index = (*indexes)[(*next)++];
        const MinerPtr &miner = (*miners)[index];
        if (!run) {
            (*outcomes)[index] = abandoned(miner);
            continue;
        }
        QCoro::Task<MinerRunOutcome> one = run->runOne(miner);
        (*outcomes)[index] = co_await std::move(one);
    }
}

} // namespace

// Adds the name to the refusers on each call, but only the first call sets the message and logs
// it.
bool WrongPasswordReport::refusedBy(const QString &minerName, EventLog &log)
{
    m_refusers << minerName;
    if (m_message)
        return false;
    m_message = QStringLiteral("Wrong Miner Password detected for miner: ") + minerName;
    log.info(*m_message);
    return true;
}

QString runStateName(MinerRunState state)
{
    switch (state) {
    case MinerRunState::Succeeded:
        return QStringLiteral("succeeded");
    case MinerRunState::Failed:
        return QStringLiteral("failed");
    case MinerRunState::Skipped:
        return QStringLiteral("skipped");
    case MinerRunState::NotStarted:
        break;
    }
    return QStringLiteral("not started");
}

int SelectionRunResult::count(MinerRunState state) const
{
    return int(std::count_if(outcomes.begin(), outcomes.end(), [state](const MinerRunOutcome &o) { return o.state == state; }));
}

QString SelectionRunResult::summary() const
{
    return QString::number(count(MinerRunState::Succeeded)) + QStringLiteral(" succeeded, ")
           + QString::number(count(MinerRunState::Failed)) + QStringLiteral(" failed, ")
           + QString::number(count(MinerRunState::Skipped)) + QStringLiteral(" skipped, ")
           + QString::number(count(MinerRunState::NotStarted)) + QStringLiteral(" not started");
}

// "30%" loses its last character and sets `maxFailurePercent` to 30; "3" sets `maxFailures` to 3;
// "0", "101%" and an empty text return false and change nothing. Reading one form leaves the other
// limit as it was, so both can apply together.
bool StagePolicy::readMaxFailures(const QString &text)
{
    bool ok = false;
    if (text.endsWith(QLatin1Char('%'))) {
        const int percent = text.chopped(1).toInt(&ok);
        if (!ok || percent < 1 || percent > 100)
            return false;
        maxFailurePercent = percent;
        return true;
    }
    const int count = text.toInt(&ok);
    if (!ok || count < 1)
        return false;
    maxFailures = count;
    return true;
}

SelectionRun::SelectionRun(LockReentrantWithLimit &bound, StagePolicy policy, QString lockDirectory, QObject *parent)
    : QObject(parent), m_bound(bound), m_policy(policy), m_lockDirectory(std::move(lockDirectory))
{
}

// Orders `m_inFlight` by the miners' own comparison instead of by pointer, which gives `inFlight`
// its order. Miners that compare equal share one entry.
bool SelectionRun::ByAddress::operator()(const MinerPtr &a, const MinerPtr &b) const
{
    return Miner::compare(*a, *b) < 0;
}

void SelectionRun::cancel()
{
    if (m_stopReason.isEmpty())
        m_stopReason = cancelledReason();
}

std::vector<MinerPtr> SelectionRun::inFlight() const
{
    return {m_inFlight.begin(), m_inFlight.end()};
}

std::vector<MinerPtr> SelectionRun::cutInFlight()
{
    cancel();
    std::vector<MinerPtr> cut = inFlight();
    for (const MinerPtr &miner : cut) {
        MinerRunOutcome outcome{miner, MinerRunState::Failed, QStringLiteral("cut: the run was aborted"),
                                miner->fwVersion()};
        outcome.ended = QDateTime::currentDateTimeUtc();
        emit minerEnded(outcome);
    }
    m_inFlight.clear();
    return cut;
}

QCoro::Task<SelectionRunResult> SelectionRun::run(std::vector<MinerPtr> miners, Work work)
{
    QPointer<SelectionRun> self(this);
    m_work = std::move(work);
    auto outcomes = std::make_shared<std::vector<MinerRunOutcome>>(miners.size());

    // The canary: the first miners in address order, whatever order they were chosen in.
    std::vector<size_t> canary(miners.size());
    std::iota(canary.begin(), canary.end(), size_t(0));
    std::stable_sort(canary.begin(), canary.end(),
                     [&miners](size_t a, size_t b) { return Miner::compare(*miners[a], *miners[b]) < 0; });
    canary.resize(std::min(canary.size(), size_t(std::max(0, m_policy.canary))));
    std::vector<size_t> rest;
    for (size_t i = 0; i < miners.size(); ++i)
        if (std::find(canary.begin(), canary.end(), i) == canary.end())
            rest.push_back(i);

    if (!canary.empty()) {
        QCoro::Task<void> first = runStage(miners, canary, outcomes);
        co_await std::move(first);
        if (self && m_stopReason.isEmpty()) {
            const int canaryFailed = int(std::count_if(canary.begin(), canary.end(), [&](size_t i) {
                return (*outcomes)[i].state == MinerRunState::Failed || (*outcomes)[i].state == MinerRunState::NotStarted;
            }));
            if (canaryFailed > 0)
                m_stopReason = QStringLiteral("halted after the canary failed on ") + QString::number(canaryFailed)
                               + (canaryFailed == 1 ? QStringLiteral(" miner") : QStringLiteral(" miners"));
        }
    }
    QCoro::Task<void> second = runStage(miners, rest, outcomes);
    co_await std::move(second);

    SelectionRunResult result;
    result.outcomes = std::move(*outcomes);
    result.allSucceeded = std::all_of(result.outcomes.begin(), result.outcomes.end(), [](const MinerRunOutcome &outcome) {
        return outcome.state == MinerRunState::Succeeded || outcome.state == MinerRunState::Skipped;
    });
    if (self)
        result.stopReason = m_stopReason;
    co_return result;
}

QCoro::Task<void> SelectionRun::runStage(std::vector<MinerPtr> miners, std::vector<size_t> indexes,
                                         std::shared_ptr<std::vector<MinerRunOutcome>> outcomes)
{
    // As many workers as the bound has places: the miners start in the order given, and a
    // large fleet waits in a list rather than as one waiting task per miner.
    const size_t workers = std::min(indexes.size(), size_t(std::max(1, m_bound.limit())));
    auto shared = std::make_shared<const std::vector<MinerPtr>>(std::move(miners));
    auto order = std::make_shared<const std::vector<size_t>>(std::move(indexes));
    auto next = std::make_shared<size_t>(0);
    std::vector<QCoro::Task<void>> running;
    running.reserve(workers);
    // A `QCoro::Task` starts running when it is created, so all workers are under way before the
    // first is awaited below, and the order of awaiting does not matter.
    for (size_t w = 0; w < workers; ++w)
        running.push_back(workInTurn(QPointer<SelectionRun>(this), shared, order, next, outcomes));
    for (QCoro::Task<void> &worker : running)
        co_await worker;
}

MinerRunOutcome SelectionRun::endUnstarted(const MinerPtr &miner)
{
    MinerRunOutcome outcome{miner, MinerRunState::NotStarted,
                            QStringLiteral("not started: ") + (m_stopReason.isEmpty() ? cancelledReason() : m_stopReason)};
    outcome.ended = QDateTime::currentDateTimeUtc();
    emit minerEnded(outcome);
    return outcome;
}

// Sees only miners that got past both waits, so not started ones do not dilute the share. With a
// limit of 30 %, 3 failures among 10 finished give 300 >= 300 and halt; a failure on the very
// first to finish gives 100 >= 30 and halts at once.
void SelectionRun::count(const MinerRunOutcome &outcome)
{
    ++m_finished;
    if (outcome.state != MinerRunState::Failed)
        return;
    ++m_failed;
    if (!m_stopReason.isEmpty())
        return;
    const bool tooMany = m_policy.maxFailures > 0 && m_failed >= m_policy.maxFailures;
    // Checked in whole numbers: 3 of 10 is 30 %, never 29.999.
    const bool tooLargeAShare = m_policy.maxFailurePercent > 0 && qint64(m_failed) * 100 >= qint64(m_policy.maxFailurePercent) * m_finished;
    if (tooMany || tooLargeAShare)
        m_stopReason = QStringLiteral("halted after ") + QString::number(m_failed)
                       + (m_failed == 1 ? QStringLiteral(" failure") : QStringLiteral(" failures"));
}

QCoro::Task<MinerRunOutcome> SelectionRun::runOne(MinerPtr miner)
{
    QPointer<SelectionRun> self(this);
    // Every miner begins on a later turn of the event loop, in the order given.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        co_return abandoned(miner);
    if (!m_stopReason.isEmpty())
        co_return endUnstarted(miner);
    QCoro::Task<bool> place = takePlace(m_bound, self.data());
    if (!co_await place)
        co_return abandoned(miner);
    // A stop while this miner waited for its place: the place goes to the next waiter.
    if (!m_stopReason.isEmpty()) {
        m_bound.release();
        co_return endUnstarted(miner);
    }
    QCoro::Task<void> minerLock = miner->acquire();
    co_await minerLock;
    if (!self) {
        miner->release();
        co_return abandoned(miner);
    }
    if (!m_stopReason.isEmpty()) {
        miner->release();
        m_bound.release();
        co_return endUnstarted(miner);
    }

    const QDateTime started = QDateTime::currentDateTimeUtc();
    MinerRunOutcome outcome;
    bool worked = false;
    QString busy;
    std::unique_ptr<MinerProcessLock> processLock;
    if (!m_lockDirectory.isEmpty())
        processLock = MinerProcessLock::tryTake(m_lockDirectory, *miner, &busy);
    if (!m_lockDirectory.isEmpty() && !processLock) {
        outcome.state = MinerRunState::Failed;
        outcome.reason = busy;
    } else {
        worked = true;
        m_inFlight.insert(miner);
        try {
            QCoro::Task<MinerRunOutcome> work = m_work(miner);
            outcome = co_await std::move(work);
        } catch (...) {
            outcome.state = MinerRunState::Failed;
            outcome.reason = failureText(std::current_exception());
        }
    }
    processLock.reset();
    miner->release();
    outcome.miner = miner;
    outcome.started = started;
    outcome.ended = QDateTime::currentDateTimeUtc();
    if (!self)
        co_return outcome;
    // A miner cut by `cutInFlight` was announced then.
    const bool wasCut = worked && m_inFlight.erase(miner) == 0;
    m_bound.release();
    count(outcome);
    if (!wasCut)
        emit minerEnded(outcome);
    co_return outcome;
}

} // namespace ravikhub
