#pragma once

#include "core/locking/lock.h"
#include "core/miner/address_ranges.h"
#include "core/miner/miner_action.h"
#include "core/miner/miner_ravikos.h"
#include "core/miner/run_journal.h"
#include "core/miner/selection_run.h"

#include <QCoroTask>
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <vector>

namespace ravikhub {

class EventLog;
class ScanJob;

/// What a scan has met so far, address by address.
struct ScanTally {
    quint64 total = 0;       ///< addresses the scan walks
    quint64 probed = 0;      ///< addresses whose probe has ended
    quint64 reachable = 0;   ///< of them, a host answered (a page, or a refused connection)
    quint64 unreachable = 0; ///< of them, this machine had no route to the address
    quint64 found = 0;       ///< miners recognised
    int firstUnreachableError = 0; ///< the system's error number for the first with no route

    /// Neither answered nor refused nor unreachable: nothing there, or a host that stays silent.
    quint64 silent() const { return probed - reachable - unreachable; }
};

/// Drives the periodic refresh: one pending tick at most, the next armed only when the
/// previous pass has ended, so passes never overlap.
class MinerManagerRefreshTimer : public QObject {
    Q_OBJECT
public:
    using Action = std::function<QCoro::Task<void>()>;
    MinerManagerRefreshTimer(Action action, QObject *parent);

    void setup(std::chrono::milliseconds delay);
    std::chrono::milliseconds delay() const { return m_delay; }
    bool hasPendingTick() const { return m_timer.isActive(); }
    /// Time to the pending tick; negative when there is none.
    std::chrono::milliseconds remainingTime() const { return m_timer.remainingTimeAsDuration(); }
    /// The longest delay: a timer holds at most 2^31 - 1 ms (24.8 days) and rounds near it,
    /// so a longer delay ticks every 24 days.
    static constexpr std::chrono::milliseconds kLongestDelay = std::chrono::hours(24 * 24);
    bool isPassRunning() const { return m_passRunning; }

private:
    QCoro::Task<void> onExpire();

    QTimer m_timer;
    std::chrono::milliseconds m_delay{0};
    Action m_action;
    bool m_passRunning = false;
};

/// The one address-ordered collection of discovered miners, with the operator's selection
/// and the periodic refresh.
class MinerManager : public QObject {
    Q_OBJECT
public:
    /// Probes in flight during a scan at most. All of a /24 fits, so it ends within one
    /// probe limit; on a LAN each probe to an absent host holds a neighbour entry until the
    /// address resolution gives up, and 512 stays within Linux's default neighbour-table
    /// thresholds (gc_thresh2 512, gc_thresh3 1024). Never more than a quarter of the open-file limit.
    static constexpr int kDefaultMaxProbesInFlight = 512;

    /// `services` are the core's and outlive the list and every record it makes.
    explicit MinerManager(const MinerServices &services, QObject *parent = nullptr);
    ~MinerManager() override;

    /// Probes every address of the range and lists each miner found. Completes when every
    /// probe has ended. Fails for bounds that are not both IPv4 addresses, and, once every
    /// other address is done and its miners listed, when an address could not be probed at
    /// all for lack of descriptors (each such address is also an error record): a miner there
    /// would otherwise be missing without a word.
    QCoro::Task<void> findMiners(MinerScanRange range);
    /// The same over several intervals, walked one after another in the order given (an
    /// address in two of them is probed twice: AddressRanges merges them first).
    QCoro::Task<void> findMiners(std::vector<Ipv4Interval> ranges);
    /// What the last scan that ended met.
    const ScanTally &lastScanTally() const { return m_lastScanTally; }
    void clearMiners();

    void select(const MinerPtr &miner);
    void deselect(const MinerPtr &miner);
    void selectAll();
    void deselectAll();
    /// Selects (deselects) each of `miners` at once: one record and one notification
    /// however many there are, and no more work than one pass over the selection.
    void select(const std::vector<MinerPtr> &miners);
    void deselect(const std::vector<MinerPtr> &miners);
    bool isSelected(const Miner &miner) const;
    bool isSelectionFull() const { return m_selection.size() == m_miners.size(); }
    bool isSelectionEmpty() const { return m_selection.empty(); }
    /// The selected records in the order they were added.
    const std::vector<MinerPtr> &selection() const { return m_selection; }

    void setRefreshDelay(std::chrono::milliseconds delay) { m_refreshTimer->setup(delay); }
    const MinerManagerRefreshTimer &refreshTimer() const { return *m_refreshTimer; }

    /// The listed miners in ascending address order.
    const std::vector<MinerPtr> &miners() const { return m_miners; }
    int size() const { return int(m_miners.size()); }
    auto begin() const { return m_miners.begin(); }
    auto end() const { return m_miners.end(); }
    /// Row of a listed record, or -1.
    int indexOf(const Miner &miner) const;

    LockReentrantWithLimit &updateLock() { return m_updateLock; }
    EventLog &log() const { return m_log; }
    const MinerServices &services() const { return m_services; }

    int maxProbesInFlight() const { return m_maxProbesInFlight; }
    void setMaxProbesInFlight(int count) { m_maxProbesInFlight = qMax(1, count); }

    /// The port scans probe. Miners answer on 80; tests run simulated miners elsewhere.
    void setScanPort(quint16 port) { m_scanPort = port; }

    /// Refreshes every listed miner and waits for all of them, at most `maxProbesInFlight()`
    /// at a time (and never more than a quarter of the open-file limit): started all at once, a
    /// large fleet's requests would wait in the HTTP client's queue while their deadlines
    /// ran, and then time out together.
    QCoro::Task<void> refreshAll();

    /// Installs `version` on every selected miner, at most `maxParallelUpdates` at a time
    /// (a bound below 1 counts as 1), as a `SelectionRun` staged by `options`. A miner that
    /// already reports `version` is skipped ("already on VERSION") unless `options.force`.
    /// One bulk update at a time: while one runs, another starts no miner (each is "not
    /// started"). The run lives here, not in a screen: a front that comes back finds it in
    /// `bulkUpdate()`.
    QCoro::Task<BulkUpdateResult> updateSelection(QString password, QString version, int maxParallelUpdates,
                                                  RunOptions options = {});

    /// Runs `action` on every selected miner (`performAction`), logging in with `password`, at
    /// most `maxParallel` at a time (a bound below 1 counts as 1) in the same bound as the
    /// installations, staged by `options`.
    QCoro::Task<MinerActionResult> actOnSelection(MinerAction action, QString password, int maxParallel,
                                                  RunOptions options = {});

    /// The bulk update in course, none when none runs: to follow or cancel it.
    SelectionRun *bulkUpdate() const { return m_bulkUpdate; }
    bool isBulkUpdateRunning() const { return m_bulkUpdate != nullptr; }
    /// The run of an action in course, none when none runs.
    SelectionRun *actionRun() const { return m_actionRun; }

    /// Where every run writes its journal (`RunJournal`); empty: no journal.
    void setRunsDirectory(const QString &directory) { m_runsDirectory = directory; }
    const QString &runsDirectory() const { return m_runsDirectory; }
    /// Where the miners' locks across processes live (`MinerProcessLock`); empty: none.
    void setMinerLocksDirectory(const QString &directory) { m_minerLocksDirectory = directory; }

signals:
    /// A miner was listed at `row`; the rows from there on moved down by one.
    void minerAdded(int row);
    /// The listed miner at `row` changed `what`.
    void minerChanged(int row, ravikhub::MinerChanges what);
    /// The rows `first` to `last` left the list; those after them moved up.
    void minersRemoved(int first, int last);
    /// The selection changed; of the listed rows, only `first` to `last` may have changed
    /// whether they are selected (none when `first` > `last`).
    void selectionChanged(int first, int last);
    /// A bulk update started (`bulkUpdate()` is set) or ended.
    void bulkUpdateRunningChanged(bool running);
    /// A bulk update ended, with how.
    void bulkUpdateFinished(const ravikhub::SelectionRunResult &result);
    /// A scan's probe ended: what the scan has met so far.
    void scanProgressed(const ravikhub::ScanTally &tally);

private:
    friend class ScanJob;
    void addFoundMiner(const MinerPtr &miner);
    void reindexSelection();
    /// Adds (removes) each of `miners` not yet in (still in) the selection; how many.
    int changeSelection(const std::vector<MinerPtr> &miners, bool selected);
    /// Notifies the selection's change over the listed rows of `miners`.
    void selectionChangedOver(const std::vector<MinerPtr> &miners);
    /// Runs `work` over `miners` as one staged, journalled run; the result names the miners
    /// that refused the password, as `report` has them.
    QCoro::Task<SelectionRunResult> runOver(std::vector<MinerPtr> miners, SelectionRun *run, SelectionRun::Work work,
                                            RunJournal::Header header, std::shared_ptr<WrongPasswordReport> report);

    MinerServices m_services;
    EventLog &m_log;
    std::vector<MinerPtr> m_miners;
    ScanTally m_lastScanTally;
    std::vector<MinerPtr> m_selection;
    QHash<QString, int> m_selectionIndex; ///< identity key to position in m_selection
    MinerManagerRefreshTimer *m_refreshTimer;
    LockReentrantWithLimit m_updateLock;
    SelectionRun *m_bulkUpdate = nullptr;
    SelectionRun *m_actionRun = nullptr;
    QString m_runsDirectory;
    QString m_minerLocksDirectory;
    int m_maxProbesInFlight = kDefaultMaxProbesInFlight;
    int m_scansRunning = 0;
    quint16 m_scanPort = 80;
};

} // namespace ravikhub

Q_DECLARE_METATYPE(ravikhub::ScanTally)
