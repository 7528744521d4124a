#include "support/test_support.h"

#include "core/miner/miner_manager.h"
#include "core/net/http_clients.h"
#include "core/settings/settings.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <sys/resource.h>
#include <unistd.h>

using namespace ravikhub;
using namespace fleetsim;
using namespace std::chrono_literals;
using Kind = LogRecord::Kind;

class TestMinerManager : public QObject {
    Q_OBJECT

    FleetSim *m_sim = nullptr;
    // Shared by the managers that newManager makes, so a case that compares exact texts clears it
    // once its own setup is done.
    EventLog m_log{5000};
    std::unique_ptr<AppCore> m_core;
    // Zero until the first miner starts; from then on the number that later miners and the
    // managers' scan port reuse.
    quint16 m_port = 0;

    // Every simulated miner of this test listens on one port at its own 127.2.0.x address.
    SimMiner *startMiner(int lastByte, int pageDelayMs = 0)
    {
        SimMiner *miner = m_sim->addMiner(QHostAddress(QStringLiteral("127.2.0.%1").arg(lastByte)), m_port);
        if (!miner)
            qFatal("cannot start a simulated miner: %s", qPrintable(m_sim->errorString()));
        m_port = miner->port();
        if (pageDelayMs) {
            EndpointFault slow;
            slow.delay = pageDelayMs;
            miner->setFault(QStringLiteral("/"), slow);
        }
        return miner;
    }
    std::unique_ptr<MinerManager> newManager()
    {
        auto manager = std::make_unique<MinerManager>(testsupport::servicesWithLog(*m_core, m_log));
        manager->setScanPort(m_port);
        return manager;
    }
    static MinerScanRange range(int first, int last)
    {
        return MinerScanRange::fromInterval(QHostAddress(QStringLiteral("127.2.0.%1").arg(first)),
                                            QHostAddress(QStringLiteral("127.2.0.%1").arg(last)));
    }
    static QStringList addresses(const MinerManager &manager)
    {
        QStringList out;
        for (const MinerPtr &miner : manager)
            out << QUrl(miner->uri()).host();
        return out;
    }
    /// The first and last row of each `selectionChanged` a spy caught.
    static QList<QPair<int, int>> rowSpans(const QSignalSpy &spy)
    {
        QList<QPair<int, int>> out;
        for (const QList<QVariant> &signal : spy)
            out << qMakePair(signal[0].toInt(), signal[1].toInt());
        return out;
    }
    void scan(MinerManager &manager, const MinerScanRange &r)
    {
        auto task = manager.findMiners(r);
        testsupport::await(task);
    }

private slots:
    void initTestCase()
    {
        m_log.setEchoToStdout(false);
        // The test object is the parent and deletes the simulator in its base destructor, after
        // the members such as the core are already gone.
        m_sim = new FleetSim(this);
        // Comes before the core is made, because the core's endpoints need the base URL that the
        // service has once it is listening.
        QVERIFY(m_sim->startUpdateService(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        m_core = testsupport::makeCore({.timings = testsupport::fastTimings(),
                                        .endpoints = testsupport::loopbackEndpoints(m_sim->updateService().baseUrl())});
        startMiner(1); // fixes the port all miners share
    }
    void init()
    {
        m_log.clear();
        // Also removes the miner that initTestCase started to fix the port, so a case sees just
        // the miners it starts itself.
        m_sim->clearMiners();
    }

    void listsInAddressOrderWhateverTheAnswerOrder()
    {
        startMiner(20, 0);
        startMiner(3, 300);
        startMiner(11, 150);
        auto manager = newManager();
        QSignalSpy added(manager.get(), &MinerManager::minerAdded);
        scan(*manager, range(1, 30));
        QCOMPARE(addresses(*manager), (QStringList{"127.2.0.3", "127.2.0.11", "127.2.0.20"}));
        QCOMPARE(added.count(), 3);
    }

    void secondScanKeepsTheListedRecords()
    {
        startMiner(4);
        startMiner(5);
        auto manager = newManager();
        scan(*manager, range(1, 10));
        // Holding the pointer keeps the first record alive, so a newly made record could not land
        // at the same address and pass the comparison by chance.
        const MinerPtr first = manager->miners().front();
        scan(*manager, range(1, 10));
        QCOMPARE(manager->size(), 2);
        QCOMPARE(manager->miners().front().get(), first.get());
    }

    void windowBoundsProbesInFlight()
    {
        for (int i = 1; i <= 12; ++i)
            startMiner(40 + i, 300);
        auto manager = newManager();
        // With four at a time, the twelve answers of 300 ms end near 300, 600 and 900 ms. All
        // twelve at once would be done after about 300 ms and miss the bound below.
        manager->setMaxProbesInFlight(4);
        QElapsedTimer clock;
        clock.start();
        scan(*manager, range(41, 52));
        QCOMPARE(manager->size(), 12);
        QVERIFY2(clock.elapsed() >= 3 * 300, qPrintable(QString::number(clock.elapsed()))); // three rounds of four
    }

    // Each probe keeps its own deadline. Window of two, limit 1 s: .60 answers at 0.3 s and
    // gives its place to .62; .61 never answers and expires at 1 s, starting .63. .62 must
    // end at its own deadline, 1.3 s, not a full limit after .63 started (2 s); an answer
    // after its deadline is no miner.
    void probesEndAtTheirOwnLimit_data()
    {
        QTest::addColumn<int>("answerDelayMs");
        QTest::addColumn<QStringList>("listed");
        // .62 starts at about 0.3 s and would answer at 1.6 s: after its own deadline of 1.3 s,
        // but before the 2 s it would have if its limit were counted from the start of .63.
        QTest::newRow("answers after its limit") << 1300 << QStringList{"127.2.0.60"};
        // Here .62 answers at about 0.9 s, inside its limit, so it is listed.
        QTest::newRow("answers within its limit") << 600 << QStringList{"127.2.0.60", "127.2.0.62"};
    }
    void probesEndAtTheirOwnLimit()
    {
        QFETCH(int, answerDelayMs);
        QFETCH(QStringList, listed);
        // The delays and expected lists hold for this limit alone; a changed test timing fails
        // here with a clear reason instead of showing up as a wrong list.
        QCOMPARE(m_core->timings().probeLimit, 1000ms);
        EndpointFault silent;
        silent.fault = SimFault::neverAnswer;
        startMiner(60, 300);
        startMiner(61)->setFault(QStringLiteral("/"), silent);
        startMiner(62, answerDelayMs);
        startMiner(63)->setFault(QStringLiteral("/"), silent);
        auto manager = newManager();
        manager->setMaxProbesInFlight(2);
        scan(*manager, range(60, 63));
        QCOMPARE(addresses(*manager), listed);
    }

    // No descriptor left, even once the idle miner connections are closed: the addresses
    // were never asked, which is an error with its reason, not an absence of miners.
    void addressesThatCannotBeProbedFailTheScan()
    {
        // Nothing is started at .71, so the range 70 to 71 covers one address with a miner and one
        // without.
        startMiner(70);
        {
            // The sanitizers take a descriptor the first time they check an object's type:
            // meet every type of this path (a scan, its miner's refresh, a failed scan) while
            // descriptors are free.
            auto first = newManager();
            scan(*first, range(70, 71));
            // The value -1 stands for a list that is not yet of size one, which keeps the check
            // from indexing an empty list while it polls.
            QTRY_COMPARE_WITH_TIMEOUT(first->size() == 1 ? first->miners()[0]->completedRefreshes() : -1, 1, 5000);
            auto failed = first->findMiners(MinerScanRange::fromInterval(QHostAddress("::1"), QHostAddress("127.2.0.1")));
            QVERIFY_THROWS_EXCEPTION(std::exception, testsupport::await(failed));
        }
        // Made before the limit drops, so that the shortage is met by the probes and not by the
        // manager's construction.
        auto manager = newManager();
        // Connections left over from the first scan hold descriptors. Closed later, during the
        // scan, they would free numbers below the limit and let a probe through.
        m_core->http().lean().closeIdleConnections();
        QTest::qWait(200); // the simulator closes its ends of them
        m_log.clear();
        rlimit saved{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
        // dup returns the lowest free number, so every number below it is taken. With 0 to 24 in
        // use it gives 25, and a limit of 25 allows just 0 to 24: no new descriptor can be opened.
        const int lowestFree = ::dup(0);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        rlimit none = saved;
        // Only the soft limit drops. The hard limit stays as it was, so the process may raise the
        // soft one again without privileges.
        none.rlim_cur = rlim_t(lowestFree);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &none) == 0);
        // The destructor puts the limit back on every way out, including the early return of a
        // failed check; otherwise later cases could not open sockets.
        struct Restore {
            rlimit limit;
            ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
        } restore{saved};

        // Filled in from the exception; a scan that does not throw leaves it without text and
        // fails the comparison below.
        QString error;
        auto task = manager->findMiners(range(70, 71));
        try {
            testsupport::await(task);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        const QString port = QString::number(m_port);
        // The exception sums up the failure with a count and the first address, while the log gets
        // one record for each address.
        QCOMPARE(error, QStringLiteral("Could not probe 2 addresses, the first 127.2.0.70:") + port
                            + QStringLiteral(" (Too many open files)."));
        QCOMPARE(testsupport::texts(m_log, Kind::Error),
                 (QStringList{QStringLiteral("Could not probe 127.2.0.70:") + port + QStringLiteral(" (Too many open files)."),
                              QStringLiteral("Could not probe 127.2.0.71:") + port + QStringLiteral(" (Too many open files).")}));
        QCOMPARE(manager->size(), 0);
    }

    void nonIPv4BoundsFailTheScan()
    {
        auto manager = newManager();
        auto task = manager->findMiners(MinerScanRange::fromInterval(QHostAddress("::1"), QHostAddress("127.2.0.1")));
        try {
            testsupport::await(task);
            // Reached only when await did not throw; without it a scan that wrongly succeeded
            // would pass unnoticed.
            QFAIL("the scan should have failed");
        } catch (const std::exception &e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("The scan range must run between two IPv4 addresses, not ::1 to 127.2.0.1."));
        }
    }

    void selection()
    {
        startMiner(6);
        startMiner(7);
        auto manager = newManager();
        QVERIFY(manager->isSelectionFull() && manager->isSelectionEmpty()); // nothing listed, nothing selected
        scan(*manager, range(6, 7));
        m_log.clear();
        QSignalSpy changed(manager.get(), &MinerManager::selectionChanged);

        manager->selectAll();
        QVERIFY(manager->isSelectionFull());
        manager->deselect(manager->miners()[0]);
        QVERIFY(!manager->isSelectionFull());
        manager->select(manager->miners()[1]); // already selected: logs and notifies again
        manager->deselectAll();
        QVERIFY(manager->isSelectionEmpty());

        QCOMPARE(testsupport::texts(m_log, Kind::Info),
                 (QStringList{"Added All Miners to selection.", "Removed Miner to selection.",
                              "Added Miner to selection.", "Removed all Miners from selection."}));
        // The rows each change touched.
        QCOMPARE(rowSpans(changed), (QList<QPair<int, int>>{{0, 1}, {0, 0}, {1, 1}, {0, 1}}));
    }

    // Many miners at once: one record and one notification, the order of the selection kept,
    // and the index still right for each miner afterwards.
    void selectingMany()
    {
        startMiner(10);
        startMiner(11);
        startMiner(12);
        auto manager = newManager();
        scan(*manager, range(10, 12));
        const std::vector<MinerPtr> m = manager->miners();
        m_log.clear();
        QSignalSpy changed(manager.get(), &MinerManager::selectionChanged);

        manager->select(std::vector<MinerPtr>{m[0], m[2]});
        manager->select(std::vector<MinerPtr>{m[2], m[1]}); // only the one not yet selected is added
        QCOMPARE(manager->selection(), (std::vector<MinerPtr>{m[0], m[2], m[1]}));
        manager->deselect(std::vector<MinerPtr>{m[0], m[1]});
        QCOMPARE(manager->selection(), (std::vector<MinerPtr>{m[2]}));
        QVERIFY(!manager->isSelected(*m[0]) && !manager->isSelected(*m[1]) && manager->isSelected(*m[2]));
        manager->deselect(m[2]);
        QVERIFY(manager->isSelectionEmpty());

        QCOMPARE(testsupport::texts(m_log, Kind::Info),
                 (QStringList{"Added 2 Miners to selection.", "Added 1 Miners to selection.", "Removed 2 Miners from selection.",
                              "Removed Miner to selection."}));
        QCOMPARE(rowSpans(changed), (QList<QPair<int, int>>{{0, 2}, {1, 2}, {0, 1}, {2, 2}}));
    }

    void selectionFollowsTheListAcrossClearAndScan()
    {
        startMiner(8);
        SimMiner *gone = startMiner(9);
        auto manager = newManager();
        scan(*manager, range(8, 9));
        manager->selectAll();
        // Held across the clear, so the new record for .8 cannot reuse the old one's memory and
        // look like the same object.
        const MinerPtr oldEight = manager->miners()[0];

        // Drops the records, but a selected address that a later scan lists again comes back
        // selected: .8 returns, and .9 does not because its miner is gone.
        manager->clearMiners();
        QCOMPARE(testsupport::texts(m_log, Kind::Info).last(), QStringLiteral("Cleared all miners from the list."));
        m_sim->removeMiner(gone->address());
        scan(*manager, range(8, 9));

        QCOMPARE(manager->size(), 1);
        QCOMPARE(int(manager->selection().size()), 1);
        QVERIFY(manager->selection()[0].get() == manager->miners()[0].get()); // the listed record
        QVERIFY(manager->selection()[0].get() != oldEight.get());
        QVERIFY(manager->isSelectionFull());
    }

    void refreshDelaySetup()
    {
        auto manager = newManager();
        // At 30 s no tick comes due during the case. Setting the same delay again must leave the
        // timer armed, zero must stop it and a new delay must arm it again.
        manager->setRefreshDelay(30s);
        QVERIFY(manager->refreshTimer().hasPendingTick());
        manager->setRefreshDelay(30s);
        QVERIFY(manager->refreshTimer().hasPendingTick());
        manager->setRefreshDelay(0s);
        QVERIFY(!manager->refreshTimer().hasPendingTick());
        manager->setRefreshDelay(30s);
        QVERIFY(manager->refreshTimer().hasPendingTick());
    }

    // The window keeps the refresh at the saved interval: a saved change applies at once.
    void refreshFollowsTheSavedInterval()
    {
        // A core of its own, because the case saves intervals and switches on the following of
        // them, which would otherwise carry over to later cases.
        auto core = testsupport::makeCore();
        const MinerManagerRefreshTimer &timer = core->minerManager().refreshTimer();
        QVERIFY(!timer.hasPendingTick());
        QVERIFY(testing::waitForTask(core->settings().setSelfRefreshInterval(45s)).value_or(false));
        QVERIFY(!timer.hasPendingTick()); // a one-shot command never refreshes on its own
        // Picks up the 45 s saved before this call; the 90 s and the 0 s saved after it must then
        // reach the timer without another call.
        core->followRefreshInterval();
        QCOMPARE(timer.delay(), std::chrono::milliseconds(45s));
        QVERIFY(testing::waitForTask(core->settings().setSelfRefreshInterval(90s)).value_or(false));
        QCOMPARE(timer.delay(), std::chrono::milliseconds(90s));
        QVERIFY(testing::waitForTask(core->settings().setSelfRefreshInterval(0s)).value_or(false));
        QVERIFY(!timer.hasPendingTick());
    }

    // Intervals past what a timer holds tick at the longest period, never sooner.
    void refreshDelayBeyondATimer_data()
    {
        QTest::addColumn<qint64>("seconds");
        // A signed 32-bit count ends at 2,147,483,647 ms, and 2,147,484 s is 353 ms more than
        // that.
        QTest::newRow("just past 2^31 ms") << qint64(2'147'484);
        // 4,294,968,000 ms less 2^32, which is 4,294,967,296, leaves 704 ms: a wrapped value would
        // tick in under a second.
        QTest::newRow("wrapping to 704 ms") << qint64(4'294'968);
        QTest::newRow("largest stored") << qint64(std::numeric_limits<int>::max());
    }
    void refreshDelayBeyondATimer()
    {
        QFETCH(qint64, seconds);
        auto manager = newManager();
        manager->setRefreshDelay(std::chrono::seconds(seconds));
        QVERIFY(manager->refreshTimer().hasPendingTick());
        // 2^31 - 1 ms is a little under 25 days, so more than 23 days left shows that the long
        // period is in use and not a wrapped short one.
        QVERIFY(manager->refreshTimer().remainingTime() > std::chrono::hours(23 * 24));
    }

    void ticksFollowTheEndOfEachPass()
    {
        SimMiner *slow = startMiner(12);
        EndpointFault fault;
        fault.delay = 300;
        slow->setFault(QStringLiteral("/api/v1/info"), fault);
        auto manager = newManager();
        scan(*manager, range(12, 12));
        // Lets the refresh that follows the scan finish, so that it cannot mix with the passes
        // timed below.
        QTRY_COMPARE_WITH_TIMEOUT(manager->miners()[0]->completedRefreshes(), 1, 3000);
        m_log.clear();

        QList<qint64> starts;
        QElapsedTimer clock;
        clock.start();
        connect(&m_log, &EventLog::recordAdded, this, [&](const LogRecord &r) {
            if (r.text == QLatin1String("Started periodic network scan."))
                starts << clock.elapsed();
        });
        // A gap of 200 + 300 = 500 ms is expected between starts. The check takes off 30 ms for
        // timer slack, and 470 ms is still far above what a delay counted from the start of a pass
        // would give.
        manager->setRefreshDelay(200ms);
        QTRY_VERIFY_WITH_TIMEOUT(starts.size() >= 3, 5000);
        manager->setRefreshDelay(0ms);
        // Each tick comes one delay after the previous pass (about 300 ms) ended.
        for (int i = 1; i < starts.size(); ++i)
            QVERIFY2(starts[i] - starts[i - 1] >= 200 + 300 - 30, qPrintable(QString::number(starts[i] - starts[i - 1])));
        // The lambda refers to locals of this case, and the log outlives them.
        disconnect(&m_log, nullptr, this, nullptr);
    }

    // A pass refreshes every miner but keeps at most the window in flight: arrivals of the
    // (slow) info reads never overlap by more than the window.
    void refreshPassKeepsTheWindow()
    {
        constexpr int kDelayMs = 300;
        QList<SimMiner *> miners;
        for (int lastByte = 40; lastByte < 45; ++lastByte)
            miners << startMiner(lastByte);
        auto manager = newManager();
        scan(*manager, range(40, 44));
        QCOMPARE(manager->size(), 5);
        // The first refreshes must be over before the reads are slowed and recorded, so that the
        // five arrivals come from the one pass below.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(manager->begin(), manager->end(),
                                             [](const MinerPtr &m) { return m->completedRefreshes() == 1; }),
                                 3000);

        QList<qint64> arrivals;
        QElapsedTimer clock;
        clock.start();
        for (SimMiner *miner : miners) {
            EndpointFault slow;
            slow.delay = kDelayMs;
            miner->setFault(QStringLiteral("/api/v1/info"), slow);
            // The five servers write into one list against one clock, which makes their arrivals
            // comparable.
            connect(&miner->server(), &SimHttpServer::requestReceived, this, [&](const RecordedRequest &r) {
                if (r.path == QLatin1String("/api/v1/info"))
                    arrivals << clock.elapsed();
            });
        }
        manager->setMaxProbesInFlight(2);
        auto pass = manager->refreshAll();
        testsupport::await(pass);
        for (SimMiner *miner : miners)
            disconnect(&miner->server(), nullptr, this, nullptr);

        QCOMPARE(arrivals.size(), 5);
        for (const MinerPtr &miner : *manager)
            QCOMPARE(miner->completedRefreshes(), 2);
        std::sort(arrivals.begin(), arrivals.end());
        // With two in flight, a read can begin only after the one two places before it has ended.
        // Arrivals near 0, 0, 300, 300 and 600 ms give gaps of 300; a third read in flight would
        // give a gap near 0. The 50 ms are slack.
        for (int i = 2; i < arrivals.size(); ++i)
            QVERIFY2(arrivals[i] - arrivals[i - 2] >= kDelayMs - 50,
                     qPrintable(QStringLiteral("three reads within %1 ms").arg(arrivals[i] - arrivals[i - 2])));
    }

    void delayChangedDuringAPassLeavesOneTick()
    {
        SimMiner *slow = startMiner(13);
        EndpointFault fault;
        fault.delay = 400;
        slow->setFault(QStringLiteral("/api/v1/info"), fault);
        auto manager = newManager();
        scan(*manager, range(13, 13));
        QTRY_COMPARE_WITH_TIMEOUT(manager->miners()[0]->completedRefreshes(), 1, 3000);

        int passes = 0;
        connect(&m_log, &EventLog::recordAdded, this, [&](const LogRecord &r) {
            passes += r.text == QLatin1String("Started periodic network scan.");
        });
        manager->setRefreshDelay(100ms);
        QTRY_COMPARE_WITH_TIMEOUT(passes, 1, 2000);
        // The info read takes 400 ms, so the pass whose start was just recorded is still under
        // way.
        QVERIFY(manager->refreshTimer().isPassRunning());
        manager->setRefreshDelay(150ms); // while the pass runs
        // The new delay arms nothing yet; the tick waits for the running pass to end.
        QVERIFY(!manager->refreshTimer().hasPendingTick());
        // Passes take ~400 ms and follow at 150 ms: two ticks can never overlap or double up.
        QTest::qWait(1300);
        manager->setRefreshDelay(0ms);
        // Counted from the first start, passes begin at about 0, 550 and 1100 ms, and a fourth
        // would come at 1650, after the wait. A doubled tick would push the count past three; the
        // lower bound of two leaves room for a slow machine.
        QVERIFY2(passes <= 3, qPrintable(QString::number(passes)));
        QVERIFY(passes >= 2);
        disconnect(&m_log, nullptr, this, nullptr);
    }
};

// Timers, signals and sockets need an event loop but no widgets, so a core application is enough.
QTEST_GUILESS_MAIN(TestMinerManager)
#include "test_miner_manager.moc"
