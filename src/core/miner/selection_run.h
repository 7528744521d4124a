#pragma once

// One run of some work (a firmware installation, an action) over chosen miners: the bound of
// parallel work, each miner's lock in this process and across processes, the staged start (a
// canary first, a halt after too many failures), cancelling, and each miner's outcome
// announced as it ends. The installation and the actions differ only by their work.

#include "core/miner/miner.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace ravikhub {

class EventLog;
class LockReentrantWithLimit;

/// The refused password of one run over many miners, reported once: the first miner that
/// refused it is named in one information record.
class WrongPasswordReport {
public:
    /// True when this was the first refusal, now reported; a later one is the caller's to
    /// record as any other failure.
    bool refusedBy(const QString &minerName, EventLog &log);
    const std::optional<QString> &message() const { return m_message; }
    /// Every miner that refused, in the order they did.
    const QStringList &refusers() const { return m_refusers; }

private:
    std::optional<QString> m_message;
    QStringList m_refusers;
};

/// How one miner's part of a run ended.
enum class MinerRunState {
    Succeeded,
    Failed,
    /// Nothing to do: the miner already is on the version to install.
    Skipped,
    /// The run stopped before this miner's turn (halted, cancelled, the list went away).
    NotStarted,
};

/// The outcome's name as the CLI, the journal and JSON write it: "succeeded", "failed",
/// "skipped", "not started".
QString runStateName(MinerRunState state);

struct MinerRunOutcome {
    MinerPtr miner;
    MinerRunState state = MinerRunState::NotStarted;
    /// Why it failed, was skipped or did not start; empty when it succeeded.
    QString reason;
    /// The version the miner reported before its installation, when known.
    std::optional<QString> versionBefore;
    QDateTime started; ///< UTC; invalid when the miner's part never started
    QDateTime ended;   ///< UTC
    bool succeeded() const { return state == MinerRunState::Succeeded; }
};

/// How a run over the chosen miners ended.
struct SelectionRunResult {
    /// Every miner succeeded or had nothing to do (true for none).
    bool allSucceeded = true;
    /// Names the first miner that refused the password.
    std::optional<QString> wrongPasswordMessage;
    /// Every miner that refused the password.
    QStringList passwordRefusedBy;
    /// Each miner's outcome, in the order the miners were given.
    std::vector<MinerRunOutcome> outcomes;
    /// Set when the run stopped starting miners: why (a canary failed, too many failures,
    /// cancelled); the miners not started carry it as "not started: " + this.
    QString stopReason;
    /// The run's journal (`RunJournal`); empty when none was written.
    QString runId;

    int count(MinerRunState state) const;
    /// "N succeeded, N failed, N skipped, N not started".
    QString summary() const;
};
using BulkUpdateResult = SelectionRunResult;
using MinerActionResult = SelectionRunResult;

/// How a run starts its miners. The defaults start every miner at once (within the bound)
/// and never halt.
struct StagePolicy {
    /// The first `canary` miners in address order run alone and must all succeed before any
    /// other starts; 0: no canary.
    int canary = 0;
    /// No further miner starts once this many have failed; 0: no such limit.
    int maxFailures = 0;
    /// No further miner starts once this share (1 to 100 %) of the miners finished so far
    /// failed; 0: no such limit.
    int maxFailurePercent = 0;

    /// Reads "K" (a count of 1 or more) or "P%" (1 to 100) into `maxFailures` or
    /// `maxFailurePercent`; false for anything else.
    bool readMaxFailures(const QString &text);
};

/// How a run over the chosen miners starts them, and what an installation may skip.
struct RunOptions {
    StagePolicy stages;
    /// Installations: install also on a miner that already reports the version.
    bool force = false;
};

/// One run over a list of miners. The owner keeps it (and the bound it was given) alive until
/// `run` has completed, or deletes it, which makes every miner not yet started "not started".
class SelectionRun : public QObject {
    Q_OBJECT
public:
    /// A miner's own part: its locks are held while it runs. It sets the outcome's state,
    /// reason and version before; a failure it throws ends as `Failed` with the failure's text.
    using Work = std::function<QCoro::Task<MinerRunOutcome>(MinerPtr miner)>;

    /// `bound` limits how many miners are at work at once, shared with every other run of
    /// the list. `lockDirectory` holds one lock file per miner being worked on, so that
    /// another process of the same user refuses it; empty: no lock across processes.
    SelectionRun(LockReentrantWithLimit &bound, StagePolicy policy, QString lockDirectory, QObject *parent = nullptr);

    QCoro::Task<SelectionRunResult> run(std::vector<MinerPtr> miners, Work work);

    /// No further miner starts; those at work finish. Idempotent.
    void cancel();
    /// The miners at work now, in address order.
    std::vector<MinerPtr> inFlight() const;
    /// Gives up on the miners at work: cancels the run and announces each of them as failed,
    /// "cut: the run was aborted" (`minerEnded`), so that the journal has them before the
    /// program ends. Returns them; their work is left to end with the program.
    std::vector<MinerPtr> cutInFlight();

    static QString cancelledReason() { return QStringLiteral("cancelled"); }

    /// One miner's part: its place, its locks, the work, the outcome announced. The workers of
    /// a stage call it for each miner in turn.
    QCoro::Task<MinerRunOutcome> runOne(MinerPtr miner);

signals:
    /// A miner's part ended, or it will not start; once per miner, before the run goes on.
    void minerEnded(const ravikhub::MinerRunOutcome &outcome);

private:
    QCoro::Task<void> runStage(std::vector<MinerPtr> miners, std::vector<size_t> indexes,
                               std::shared_ptr<std::vector<MinerRunOutcome>> outcomes);
    /// Announces `miner` as not started, for the reason the run stopped, and returns that.
    MinerRunOutcome endUnstarted(const MinerPtr &miner);
    /// Counts an ended miner and stops the run when the policy says so.
    void count(const MinerRunOutcome &outcome);

    LockReentrantWithLimit &m_bound;
    StagePolicy m_policy;
    QString m_lockDirectory;
    Work m_work;
    QString m_stopReason;
    int m_finished = 0;
    int m_failed = 0;
    struct ByAddress {
        bool operator()(const MinerPtr &a, const MinerPtr &b) const;
    };
    std::set<MinerPtr, ByAddress> m_inFlight;
};

} // namespace ravikhub
