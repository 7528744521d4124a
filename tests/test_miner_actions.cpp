// Actions on the selected miners and the check after an installation, through the real miner
// client against simulated miners on loopback.

#include "support/test_support.h"

#include "core/json/json_text.h"
#include "core/locking/miner_process_lock.h"
#include "core/miner/miner_manager.h"
#include "core/ravik/ravik_update_cache.h"

#include "sim_agent_endpoints.h"
#include "sim_firmware.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace ravikhub;
using namespace fleetsim;
using namespace std::chrono_literals;
using Kind = LogRecord::Kind;

// Runs bulk actions and firmware updates through MinerManager against simulated miners and
// compares four views of the result: the returned outcomes, the client's status, the log and the
// requests the simulator recorded. One simulator and one core serve the whole run, while the tests
// start their own miners with startMiner and select them with managerOf. Both helpers throw away
// what the setup left behind, so counts of requests and records belong to the run under test. act
// or updateSelection then starts the work, and await keeps the event loop going until it ends.
// Outcomes stand in the order of selection, so the tests index them by position.
Q_DECLARE_METATYPE(ravikhub::MinerAction)
Q_DECLARE_METATYPE(ravikhub::StatusFailure)

namespace {
// What a simulated miner reports until it is updated. It must differ from kNewVersion, or the
// update tests would find miners that are already current.
const QString kOldVersion = QStringLiteral("1.4.0");
// The one version initTestCase publishes. The expected reasons spell it out as text, as in
// "already on 2.0.0", so a change here has to be made there too.
const QString kNewVersion = QStringLiteral("2.0.0");
// The bodies on the wire, as the agent sends them.
const QByteArray kPoolsBody = R"({"miner":{"pools":[{"url":"stratum+tcp://127.0.0.1:3333","user":"wallet.rig","pass":"pool-secret-1"},)"
                              R"({"url":"stratum+tcp://127.0.0.1:3334","user":"backup","pass":""},{"url":null,"user":null,"pass":null}]}})";
// "current" is the stored password that act passes, "pw" the new one. The test compares bytes, so
// the order of the members and the missing spaces count as well.
const QByteArray kPasswordBody = R"({"password":{"current":"tegul","pw":"new-secret-pw"}})";
// The same pool as the miner's settings keep it and, below, as its summary shows it: the summary
// leaves the pool's password out.
const QByteArray kKeptPool = R"({"url":"stratum+tcp://127.0.0.1:4444","user":"w1","pass":"s"})";
const QByteArray kShownPool = R"({"url":"stratum+tcp://127.0.0.1:4444","user":"w1"})";

// The identity shared by the miners and the published update: initTestCase takes model, platform
// and install type from here, so the two cannot drift apart. Another password than "tegul" makes a
// miner that refuses the login of a run.
MinerIdentity identity(const QString &password = QStringLiteral("tegul"))
{
    MinerIdentity id;
    id.model = QStringLiteral("S19");
    id.platform = QStringLiteral("am2");
    id.installType = QStringLiteral("nand");
    id.hostname = QStringLiteral("rig");
    id.fwVersion = kOldVersion;
    id.password = password;
    return id;
}

/// Every text of the log a secret could hide in.
QStringList everythingLogged(const EventLog &log)
{
    // Header values are searched along with text, body and address, since a bearer or password
    // could be logged there. The pieces stay separate, so a failed check prints just the one that
    // held the secret.
    QStringList out;
    for (const LogRecord &r : log.records()) {
        out << r.text << r.body << r.url;
        for (const auto &[name, value] : r.headers)
            out << value;
    }
    return out;
}
} // namespace

class TestMinerActions : public QObject {
    Q_OBJECT

    FleetSim *m_sim = nullptr;
    // Handed to both the miners and the managers, so a test finds the records of client and run in
    // one place.
    EventLog m_log{5000};
    // A new directory for the run, so no image cached by an earlier one can take part. It is
    // removed with the test object.
    QTemporaryDir m_cacheDir;
    // Declared after the log and the cache directory, which it is built on, so that it is
    // destroyed before them.
    std::unique_ptr<AppCore> m_core;
    // Runs on through the whole program and is not set back by init, so no two miners of a run
    // share an address and a late request cannot reach the miner of another test. It is the last
    // part of an IPv4 address and has to stay below 256.
    int m_nextAddress = 1;

    // A simulated miner seen from both sides: sim and endpoints show what the miner received and
    // keeps, miner is the client under test. Use it only within the test that made it, because
    // init clears the simulator's miners before the next one.
    struct Pair {
        SimMiner *sim;
        SimAgentEndpoints *endpoints;
        MinerPtr miner;
    };

    // Starts a simulated miner and its client and waits for the client's first refresh, so that
    // the version is known before a run begins. A miner that cannot start ends the program, since
    // there is no Pair to return; a refresh that is late only warns and leaves the failure to the
    // checks of the test.
    Pair startMiner(const QString &password = QStringLiteral("tegul"))
    {
        // Port 0 leaves the choice of a free port to the system; the client below takes the real
        // one from baseUrl.
        SimMiner *sim = m_sim->addMiner(QHostAddress(QStringLiteral("127.0.9.%1").arg(m_nextAddress++)), 0, identity(password));
        if (!sim)
            qFatal("cannot start a simulated miner: %s", qPrintable(m_sim->errorString()));
        SimAgentEndpoints *endpoints = SimAgentEndpoints::install(*sim);
        // Without this the endpoints would answer an action that carries no login, and the checks
        // of the bearer and of the unlock requests would lose their point.
        endpoints->setRequireToken(true);
        MinerPtr miner = MinerRavikOS::create(QUrl(sim->baseUrl()), testsupport::servicesWithLog(*m_core, m_log));
        // The wait keeps the event loop running, which the client's requests need to go out and be
        // answered. It ends as soon as one refresh is complete, not after the full 5 seconds.
        if (!QTest::qWaitFor([&] { return miner->completedRefreshes() >= 1; }, 5000))
            qWarning("the miner's first refresh did not end");
        // Drops the requests of the first refresh. The tests count requests exactly, for example
        // one unlock for one action, and would otherwise count these too.
        sim->clearRequests();
        return {sim, endpoints, miner};
    }

    // Selects the miners in the order of the list, which is also the order of the outcomes: the
    // miner at position 1 here is outcomes[1] later. The miners need their first refresh behind
    // them, as startMiner leaves them.
    std::unique_ptr<MinerManager> managerOf(const QList<Pair> &miners)
    {
        auto manager = std::make_unique<MinerManager>(testsupport::servicesWithLog(*m_core, m_log));
        for (const Pair &p : miners)
            manager->select(p.miner);
        // Comes after the selection, so that records written while the miners started or were
        // selected do not mix with those of the run.
        m_log.clear();
        return manager;
    }

    // Runs one action on the selection with "tegul" as the stored password, whatever password the
    // miner really has; that is how the tests bring about a refusal. The bound is the number of
    // miners allowed at work together, and the 15 seconds only stop a run that hangs.
    MinerActionResult act(MinerManager &manager, const MinerAction &action, int bound = 2)
    {
        auto task = manager.actOnSelection(action, QStringLiteral("tegul"), bound);
        return testsupport::await(task, 15000);
    }

    // Matches the exact path and any method, and returns copies in the order received, so a test
    // can keep the list while more requests arrive.
    static QList<RecordedRequest> requestsTo(SimMiner *sim, const QString &path)
    {
        QList<RecordedRequest> out;
        for (const RecordedRequest &r : sim->requests())
            if (r.path == path)
                out << r;
        return out;
    }

private slots:
    // The order matters: test mode before the core, so that it does not use the user's own
    // directories, and the update service before the core, because its address, known only once it
    // listens, goes into the core's endpoints.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_log.setEchoToStdout(false);
        m_sim = new FleetSim(this);
        QVERIFY(m_sim->startUpdateService(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        Timings timings = testsupport::fastTimings();
        // With a read every 50 ms and a limit of 800 ms, a miner that never returns gets about 16
        // reads, while one away for 200 ms costs about 4. The limit of 12 reads in
        // versionCheckAfterInstallation lies between the two, and "within 800 ms" in its expected
        // reason is this limit.
        timings.restartPoll = 50ms;
        timings.restartLimit = 800ms;
        // Ends the wait for a miner that never answers. It must stay above the delay of 200 given
        // to the slow miners in parallelismIsBounded, whose action has to succeed.
        timings.minerRequestLimit = 400ms;
        RavikUpdateCache::Config cache;
        cache.directory = m_cacheDir.path();
        m_core = testsupport::makeCore({.timings = timings,
                                        .endpoints = testsupport::loopbackEndpoints(m_sim->updateService().baseUrl()),
                                        .updateCache = cache});
        SimUpdateService &service = m_sim->updateService();
        // The image is served first, because the update published below names its address.
        const QString url = serveFirmwareImage(service, QStringLiteral("/fw/s19-2.0.0.tar"), simImageBytes(128 * 1024, 7));
        const MinerIdentity id = identity();
        // The three members are optional values and identity sets them all, so they can be
        // dereferenced here.
        service.setUpdates({*id.model, *id.platform, *id.installType}, {{kNewVersion, QStringLiteral("Stock"), url}});
    }
    void cleanupTestCase() { m_core.reset(); }
    // Qt Test calls this before each row of a data-driven test too, so every row starts with an
    // empty log and no miners.
    void init()
    {
        m_log.clear();
        m_sim->clearMiners();
    }

    // Each action goes out as the agent sends it: its path, its exact body, the agent's headers
    // and the bearer of a login with the stored password; the miner then shows the change. Each
    // miner leaves one record, and no secret typed for the action is in the log.
    void requestsAsTheAgentSendsThem_data()
    {
        QTest::addColumn<MinerAction>("action");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("record");
        const auto simple = [](const char *name, MinerActionKind kind, const char *path, const char *record) {
            QTest::newRow(name) << MinerAction::simple(kind) << QStringLiteral("/api/v1/") + QLatin1String(path)
                                << QByteArray("null") << QString::fromLatin1(record);
        };
        simple("restart", MinerActionKind::Restart, "mining/restart", "Restart mining done on miner %1.");
        simple("pause", MinerActionKind::Pause, "mining/pause", "Pause mining done on miner %1.");
        simple("resume", MinerActionKind::Resume, "mining/resume", "Resume mining done on miner %1.");
        simple("start", MinerActionKind::Start, "mining/start", "Start mining done on miner %1.");
        simple("reboot", MinerActionKind::Reboot, "system/reboot", "Reboot done on miner %1.");
        simple("locate", MinerActionKind::Locate, "find-miner", "Locate done on miner %1.");
        QTest::newRow("two pools, the third empty")
            << MinerAction::changePools({{QStringLiteral("stratum+tcp://127.0.0.1:3333"), QStringLiteral("wallet.rig"), QStringLiteral("pool-secret-1")},
                                         {QStringLiteral("stratum+tcp://127.0.0.1:3334"), QStringLiteral("backup"), QString()}})
            << QStringLiteral("/api/v1/settings")
            << kPoolsBody
            << QStringLiteral("Change pools done on miner %1.");
        QTest::newRow("miner password")
            << MinerAction::changePassword(QStringLiteral("new-secret-pw")) << QStringLiteral("/api/v1/settings")
            << kPasswordBody
            << QStringLiteral("Change the miner password done on miner %1.");
    }
    void requestsAsTheAgentSendsThem()
    {
        QFETCH(MinerAction, action);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, record);
        const Pair p = startMiner();
        // A hostile miner echoes what it was sent in its answer to a settings change.
        if (action.changesSettings()) {
            p.sim->setRoute("POST", QStringLiteral("/api/v1/settings"),
                            SimResponse::json({{"applied", parseJson(body)}, {"restart_required", false}}));
        }
        auto manager = managerOf({p});

        const MinerActionResult result = act(*manager, action);
        QVERIFY(result.allSucceeded);
        QCOMPARE(result.outcomes.size(), size_t(1));
        QVERIFY(result.outcomes[0].succeeded());
        const QList<RecordedRequest> sent = requestsTo(p.sim, path);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].method, QByteArray("POST"));
        QCOMPARE(sent[0].body, body);
        QCOMPARE(sent[0].header("accept"), QByteArray("application/json"));
        QCOMPARE(sent[0].header("Content-Type"), QByteArray("application/json"));
        QVERIFY(p.sim->hasValidBearer(sent[0]));
        QCOMPARE(requestsTo(p.sim, QStringLiteral("/api/v1/unlock")).size(), 1);

        const MinerStatus &status = p.miner->status();
        QCOMPARE(status.phase, UpdatePhase::Done);
        QVERIFY(status.hasSuccess() && !status.hasError());
        QCOMPARE(status.progress, 1.0);
        QCOMPARE(testsupport::texts(m_log, Kind::Info), QStringList{record.arg(p.miner->name())});
        QVERIFY(testsupport::texts(m_log, Kind::Error).isEmpty());
        for (const QString &text : everythingLogged(m_log)) {
            for (const char *secret : {"pool-secret-1", "new-secret-pw", "tegul"})
                QVERIFY2(!text.contains(QLatin1String(secret)), qPrintable(text));
        }
    }

    // The simulated miner keeps what it was told: a paused miner says so until it resumes,
    // changed pools show in its settings and summary, and a changed password is the one the
    // next login needs.
    void theMinerKeepsTheChange()
    {
        const Pair p = startMiner();
        auto manager = managerOf({p});
        // Reads the simulator's own summary again at each call, so the checks see what the miner
        // holds and not what the client believes.
        const auto state = [&] { return toQString(p.endpoints->currentSummary()["miner"]["miner_status"]["miner_state"]); };

        QVERIFY(act(*manager, MinerAction::simple(MinerActionKind::Pause)).allSucceeded);
        QCOMPARE(state(), QStringLiteral("paused"));
        QVERIFY(act(*manager, MinerAction::simple(MinerActionKind::Resume)).allSucceeded);
        QCOMPARE(state(), QStringLiteral("mining"));

        QVERIFY(act(*manager, MinerAction::changePools({{QStringLiteral("stratum+tcp://127.0.0.1:4444"), QStringLiteral("w1"), QStringLiteral("s")}}))
                    .allSucceeded);
        const QByteArray pool = kKeptPool;
        const QByteArray shownPool = kShownPool;
        QCOMPARE(toCompactJson(p.endpoints->settings()["miner"]["pools"][0]), pool);
        // The action sends nothing but pools, and the miner must merge them: a setting next to
        // them, here the preset, keeps its value.
        QCOMPARE(toQString(p.endpoints->settings()["miner"]["overclock"]["preset"]), QStringLiteral("default"));
        QCOMPARE(toCompactJson(p.endpoints->currentSummary()["miner"]["pools"][0]), shownPool);

        // The password has to change last. act goes on logging in with "tegul", so any action
        // after this one is refused, as the next call shows.
        QVERIFY(act(*manager, MinerAction::changePassword(QStringLiteral("next"))).allSucceeded);
        QCOMPARE(p.sim->identity().password, QStringLiteral("next"));
        // The stored password no longer opens the miner.
        const MinerActionResult refused = act(*manager, MinerAction::simple(MinerActionKind::Locate));
        QVERIFY(!refused.allSucceeded);
        QVERIFY(refused.wrongPasswordMessage);
    }

    // Two of three miners refuse the stored password: one message names the first, the second
    // gets an error record, the good one does the action; every miner leaves one record and
    // the refusing ones end red with the typed reason.
    void wrongPasswordReportedOnce()
    {
        const Pair bad1 = startMiner(QStringLiteral("other"));
        const Pair good = startMiner();
        const Pair bad2 = startMiner(QStringLiteral("other"));
        auto manager = managerOf({bad1, good, bad2});

        const MinerActionResult result = act(*manager, MinerAction::simple(MinerActionKind::Reboot), 0);
        QVERIFY(!result.allSucceeded);
        QCOMPARE(result.wrongPasswordMessage, QStringLiteral("Wrong Miner Password detected for miner: ") + bad1.miner->name());
        QCOMPARE(testsupport::texts(m_log, Kind::Info),
                 (QStringList{*result.wrongPasswordMessage, QStringLiteral("Reboot done on miner ") + good.miner->name() + QLatin1Char('.')}));
        QCOMPARE(testsupport::texts(m_log, Kind::Error),
                 QStringList{QStringLiteral("Could not reboot on miner ") + bad2.miner->name() + QStringLiteral(": Wrong Miner Password")});
        for (const Pair &p : {bad1, bad2}) {
            QVERIFY(p.miner->status().hasError() && !p.miner->status().hasSuccess());
            QCOMPARE(p.miner->status().failure, StatusFailure::WrongPassword);
            QVERIFY(requestsTo(p.sim, QStringLiteral("/api/v1/system/reboot")).isEmpty());
        }
        QCOMPARE(good.endpoints->actions(), QStringList{QStringLiteral("system/reboot")});
        QCOMPARE(result.outcomes[1].succeeded(), true);
        QCOMPARE(result.outcomes[2].reason, QStringLiteral("Wrong Miner Password"));
    }

    // A miner that answers the action with an error, or not at all, ends red with the reason;
    // the others are not held up by it.
    void failuresEndRedWithTheirReason()
    {
        const Pair busy = startMiner();
        const Pair silent = startMiner();
        const Pair good = startMiner();
        // An answer with status 500 is a failure the miner reports itself, unlike the silence of
        // the next miner, which only the client's time limit ends.
        busy.sim->setRoute("POST", QStringLiteral("/api/v1/mining/restart"), SimResponse::json({{"error", "busy"}}, 500));
        EndpointFault hang;
        hang.fault = SimFault::neverAnswer;
        silent.sim->setFault(QStringLiteral("/api/v1/mining/restart"), hang);
        auto manager = managerOf({busy, silent, good});

        // With three places all three are at work together, so the silent miner takes no place the
        // good one would have to wait for.
        const MinerActionResult result = act(*manager, MinerAction::simple(MinerActionKind::Restart), 3);
        QVERIFY(!result.allSucceeded);
        // Neither an error answer nor silence may be taken for a refused password, which would
        // bring up the wrong message.
        QCOMPARE(result.wrongPasswordMessage, std::nullopt);
        QCOMPARE(result.outcomes[0].reason, QStringLiteral("The miner answered with status 500"));
        // Only asks that a reason exists, and leaves the wording for a request that ran out of
        // time open.
        QVERIFY2(!result.outcomes[1].succeeded() && !result.outcomes[1].reason.isEmpty(), qPrintable(result.outcomes[1].reason));
        QVERIFY(result.outcomes[2].succeeded());
        QCOMPARE(busy.miner->status().failure, StatusFailure::Other);
        QCOMPARE(busy.miner->status().failureText, result.outcomes[0].reason);
        QCOMPARE(testsupport::texts(m_log, Kind::Error).size(), 2);
    }

    // At most the bound's miners are at work at once, and the action shares its places with
    // the installations.
    void parallelismIsBounded()
    {
        QList<Pair> miners;
        EndpointFault slow;
        // The delay makes the actions overlap. If the miners answered at once, one could be done
        // before the next began, and the highest count would say nothing about the bound.
        slow.delay = 200;
        for (int i = 0; i < 5; ++i) {
            miners << startMiner();
            miners.last().sim->setFault(QStringLiteral("/api/v1/find-miner"), slow);
        }
        auto manager = managerOf(miners);
        int running = 0, mostRunning = 0;
        // Declared after the counters and so destroyed before them, which cuts the connections
        // while the counters their lambdas refer to still exist.
        QObject scope;
        for (const Pair &p : miners) {
            // A miner counts as at work from LoggingIn until Done or Failed. With five miners and
            // a bound of 2 the count goes 1, 2, then back to 1 when one ends and to 2 with the
            // third. This relies on one change signal in LoggingIn and one at the end per miner; a
            // repeated signal would spoil the count.
            connect(p.miner.get(), &Miner::changed, &scope, [&, m = p.miner.get()] {
                if (m->status().phase == UpdatePhase::LoggingIn)
                    mostRunning = qMax(mostRunning, ++running);
                else if (m->status().phase == UpdatePhase::Done || m->status().phase == UpdatePhase::Failed)
                    --running;
            });
        }
        QVERIFY(act(*manager, MinerAction::simple(MinerActionKind::Locate), 2).allSucceeded);
        // Exactly 2: a 3 would break the bound, and a 1 would mean that the miners ran one after
        // the other.
        QCOMPARE(mostRunning, 2);
        // The places are handed back at the end. A place still held would be missing for the next
        // action or installation.
        QCOMPARE(manager->updateLock().count(), 0);
    }

    // After the upload the miner's info is read until it answers with the installed version:
    // shown as its "Current Version". Any other answer from a miner that went away and came
    // back (its old version, another one, none, a number) ends red at once with its reason;
    // one never back ends red at the limit.
    void versionCheckAfterInstallation_data()
    {
        QTest::addColumn<int>("restart"); // SimFirmwareUpdate::Restart
        QTest::addColumn<QByteArray>("cameBackWith"); // the info's "fw_version" after the restart, as JSON; empty: the simulator's
        QTest::addColumn<StatusFailure>("failure");
        QTest::addColumn<QString>("version"); // the record's version afterwards; "-" for none
        QTest::addColumn<QString>("reason");
        const int intoOld = int(SimFirmwareUpdate::Restart::intoOldVersion);
        QTest::newRow("back on the new version") << int(SimFirmwareUpdate::Restart::intoUploadedVersion) << QByteArray()
                                                 << StatusFailure::None << kNewVersion << QString();
        QTest::newRow("back on the old version") << intoOld << QByteArray() << StatusFailure::OldVersionAfterRestart << kOldVersion
                                                 << "The miner came back with its old version 1.4.0 after the installation of 2.0.0.";
        QTest::newRow("never back") << int(SimFirmwareUpdate::Restart::never) << QByteArray() << StatusFailure::NoAnswerAfterRestart
                                    << kOldVersion << "The miner did not answer within 800 ms after the installation.";
        QTest::newRow("back on another version") << intoOld << QByteArray(R"("1999.01.0")") << StatusFailure::OtherVersionAfterRestart
                                                 << "1999.01.0" << "The miner came back with version 1999.01.0 after the installation of 2.0.0.";
        QTest::newRow("back without a version") << intoOld << QByteArray("null") << StatusFailure::OtherVersionAfterRestart << "-"
                                                << "The miner came back without a version after the installation of 2.0.0.";
        QTest::newRow("back with a number") << intoOld << QByteArray("2025") << StatusFailure::OtherVersionAfterRestart << "-"
                                            << "The miner came back with a version that is not a text after the installation of 2.0.0.";
    }
    void versionCheckAfterInstallation()
    {
        QFETCH(int, restart);
        QFETCH(QByteArray, cameBackWith);
        QFETCH(StatusFailure, failure);
        QFETCH(QString, version);
        QFETCH(QString, reason);
        const bool updated = failure == StatusFailure::None;
        const Pair p = startMiner();
        const Pair other = startMiner();
        SimFirmwareUpdate &endpoint = SimFirmwareUpdate::of(*p.sim);
        endpoint.setRestart(SimFirmwareUpdate::Restart(restart));
        endpoint.setRestartTime(200); // a few reads find nobody
        QObject scope;
        if (!cameBackWith.isEmpty())
            connect(&endpoint, &SimFirmwareUpdate::uploadReceived, &scope,
                    [&] { p.sim->setInfoMember("fw_version", parseJson(cameBackWith)); });
        auto manager = managerOf({p, other});
        QList<UpdatePhase> phases;
        QDateTime ended;
        connect(p.miner.get(), &Miner::changed, this, [&] {
            phases << p.miner->status().phase;
            ended = QDateTime::currentDateTime();
        });

        auto task = manager->updateSelection(QStringLiteral("tegul"), kNewVersion, 1);
        const BulkUpdateResult result = testsupport::await(task, 15000);
        disconnect(p.miner.get(), &Miner::changed, this, nullptr);
        QCOMPARE(result.outcomes[0].succeeded(), updated);
        QCOMPARE(result.outcomes[0].reason, reason);
        QCOMPARE(result.outcomes[0].versionBefore, std::optional<QString>(kOldVersion));
        QCOMPARE(result.outcomes[1].succeeded(), true);
        const MinerStatus &status = p.miner->status();
        QCOMPARE(status.failure, failure);
        QCOMPARE(status.hasSuccess(), updated);
        QCOMPARE(status.hasError(), !updated);
        QCOMPARE(p.miner->fwVersion().value_or(QStringLiteral("-")), version);
        QVERIFY(phases.contains(UpdatePhase::Restarting));
        // Several reads: the first found the miner restarting or still on its old version.
        const qsizetype reads = requestsTo(p.sim, QStringLiteral("/api/v1/info")).size();
        QVERIFY(reads >= 2);
        // A miner back on anything but the installed version fails as soon as it answers, well
        // before the 800 ms of reads every 50 ms that a miner never back gets.
        if (failure != StatusFailure::NoAnswerAfterRestart && failure != StatusFailure::None)
            QVERIFY2(reads < 12, qPrintable(QString::number(reads)));

        const QStringList errors = testsupport::texts(m_log, Kind::Error);
        const QString prefix = QStringLiteral("Update installation failed on Miner ") + p.miner->uri().toString() + QStringLiteral(": ");
        QCOMPARE(errors, updated ? QStringList() : QStringList{prefix + reason});
        QCOMPARE(status.failureText, reason);
        // The wait keeps its place among the installations (bound 1): the other miner's upload
        // came after this one's check ended.
        QCOMPARE(SimFirmwareUpdate::of(*other.sim).uploads(), 1);
        QVERIFY(SimFirmwareUpdate::of(*other.sim).accepted()[0].received >= ended);
    }

    // The list that asked for an installation going away while the image is on its way ends
    // the installation there: no wait for the miner to come back follows.
    void stoppedDuringTheUploadWaitsForNothing()
    {
        const Pair p = startMiner();
        SimFirmwareUpdate &endpoint = SimFirmwareUpdate::of(*p.sim);
        endpoint.setRestart(SimFirmwareUpdate::Restart::never);
        endpoint.setUploadTime(200);
        QObject scope;
        connect(&endpoint, &SimFirmwareUpdate::uploadReceived, &scope, [&] {
            p.sim->clearRequests();
            p.miner->stopWaitingForRestart();
        });
        auto task = p.miner->update(QStringLiteral("tegul"), kNewVersion);
        QCOMPARE(testsupport::await(task, 5000), false);
        QCOMPARE(endpoint.uploads(), 1);
        QVERIFY(requestsTo(p.sim, QStringLiteral("/api/v1/info")).isEmpty());
    }

    // A miner already on the version is skipped with its reason, nothing sent to it, unless
    // the run is forced; a run of updated and skipped miners succeeds.
    void alreadyCurrentIsSkippedUnlessForced_data()
    {
        QTest::addColumn<bool>("force");
        QTest::newRow("skipped") << false;
        QTest::newRow("forced") << true;
    }
    void alreadyCurrentIsSkippedUnlessForced()
    {
        QFETCH(bool, force);
        const Pair current = startMiner();
        const Pair old = startMiner();
        MinerIdentity id = current.sim->identity();
        id.fwVersion = kNewVersion;
        current.sim->setIdentity(id);
        auto refresh = current.miner->refresh();
        testsupport::await(refresh, 5000);
        QCOMPARE(current.miner->fwVersion(), std::optional<QString>(kNewVersion));
        current.sim->clearRequests();
        auto manager = managerOf({current, old});

        auto task = manager->updateSelection(QStringLiteral("tegul"), kNewVersion, 2, RunOptions{.force = force});
        const BulkUpdateResult result = testsupport::await(task, 15000);
        QVERIFY(result.allSucceeded);
        QCOMPARE(result.outcomes[0].state, force ? MinerRunState::Succeeded : MinerRunState::Skipped);
        QCOMPARE(result.outcomes[0].reason, force ? QString() : QStringLiteral("already on 2.0.0"));
        QCOMPARE(result.outcomes[1].state, MinerRunState::Succeeded);
        QCOMPARE(SimFirmwareUpdate::of(*current.sim).uploads(), force ? 1 : 0);
        QCOMPARE(requestsTo(current.sim, QStringLiteral("/api/v1/unlock")).size(), force ? 1 : 0);
        QCOMPARE(current.miner->status().phase, force ? UpdatePhase::Updated : UpdatePhase::AlreadyCurrent);
        QVERIFY(current.miner->status().hasSuccess() && !current.miner->status().hasError());
        const QStringList skips = testsupport::texts(m_log, Kind::Info).filter(QStringLiteral("skipped"));
        QCOMPARE(skips, force ? QStringList()
                              : QStringList{QStringLiteral("Update skipped on Miner ") + current.miner->uri().toString()
                                            + QStringLiteral(": already on 2.0.0.")});
    }

    // Staged runs: the canary (the first miners in address order) runs alone and must
    // succeed; past the failure limit no further miner starts. Those stopped are "not
    // started" with the reason.
    void stagedRuns_data()
    {
        QTest::addColumn<int>("miners");
        QTest::addColumn<QList<int>>("refusing"); // miners (by address order) that refuse the password
        QTest::addColumn<int>("bound");
        QTest::addColumn<int>("canary");
        QTest::addColumn<QString>("maxFailures");
        QTest::addColumn<QList<int>>("states"); // MinerRunState per miner, in address order
        QTest::addColumn<QString>("stopReason");
        const int ok = int(MinerRunState::Succeeded), failed = int(MinerRunState::Failed), idle = int(MinerRunState::NotStarted);
        // The canary is miners 0 and 1. Miner 0 refuses the password, but miner 1, in the same
        // stage, still finishes; only miners 2 and 3, which would come after the canary, stay
        // unstarted.
        QTest::newRow("canary fails") << 4 << QList<int>{0} << 2 << 2 << QString()
                                      << QList<int>{failed, ok, idle, idle} << "halted after the canary failed on 1 miner";
        QTest::newRow("canary passes") << 4 << QList<int>{3} << 2 << 2 << QString()
                                       << QList<int>{ok, ok, ok, failed} << QString();
        QTest::newRow("after K failures") << 5 << QList<int>{0, 1} << 1 << 0 << "2"
                                          << QList<int>{failed, failed, idle, idle, idle} << "halted after 2 failures";
        // Miner 0 succeeds and miner 1 fails, so one of the two miners finished has failed. That
        // is 50%, and reaching the limit is enough to halt. Measured against all four it would be
        // 25% and the run would go on. The bound of 1 keeps this order fixed.
        QTest::newRow("after P % failed") << 4 << QList<int>{1} << 1 << 0 << "50%"
                                          << QList<int>{ok, failed, idle, idle} << "halted after 1 failure";
        QTest::newRow("no limit") << 3 << QList<int>{0, 1} << 1 << 0 << QString() << QList<int>{failed, failed, ok} << QString();
    }
    void stagedRuns()
    {
        QFETCH(int, miners);
        QFETCH(QList<int>, refusing);
        QFETCH(int, bound);
        QFETCH(int, canary);
        QFETCH(QString, maxFailures);
        QFETCH(QList<int>, states);
        QFETCH(QString, stopReason);
        QList<Pair> pairs;
        // Addresses rise with each start, so the position in pairs is the place in address order
        // that the refusing and states columns mean.
        for (int i = 0; i < miners; ++i)
            pairs << startMiner(refusing.contains(i) ? QStringLiteral("another") : QStringLiteral("tegul"));
        // Chosen in reverse: the canary still is the first in address order; the others start
        // in the order chosen.
        QList<Pair> chosen(pairs.rbegin(), pairs.rend());
        auto manager = managerOf(canary > 0 ? chosen : pairs);
        RunOptions options;
        options.stages.canary = canary;
        // Text such as "2" or "50%" is read into the stages. An empty column leaves the options
        // without a limit.
        if (!maxFailures.isEmpty())
            QVERIFY(options.stages.readMaxFailures(maxFailures));
        auto task = manager->updateSelection(QStringLiteral("tegul"), kNewVersion, bound, options);
        const BulkUpdateResult result = testsupport::await(task, 15000);
        QCOMPARE(result.stopReason, stopReason);
        QVERIFY(!result.allSucceeded);
        for (int i = 0; i < miners; ++i) {
            // Outcomes follow the order chosen. With a canary that order is reversed, so with 4
            // miners pairs[0] is found at outcomes[3].
            const MinerRunOutcome &outcome = result.outcomes[size_t(canary > 0 ? miners - 1 - i : i)];
            QCOMPARE(outcome.miner, pairs[i].miner);
            QCOMPARE(int(outcome.state), states[i]);
            QCOMPARE(SimFirmwareUpdate::of(*pairs[i].sim).uploads(), states[i] == int(MinerRunState::Succeeded) ? 1 : 0);
            if (states[i] == int(MinerRunState::NotStarted)) {
                QCOMPARE(outcome.reason, QStringLiteral("not started: ") + stopReason);
                QVERIFY(requestsTo(pairs[i].sim, QStringLiteral("/api/v1/unlock")).isEmpty());
            }
        }
        // A halted run must give its places back as well, including those of miners that failed.
        QCOMPARE(manager->updateLock().count(), 0);
    }

    // Cancelling stops starting miners; the one at work finishes and counts.
    void cancelledRunFinishesTheMinersAtWork()
    {
        QList<Pair> pairs;
        for (int i = 0; i < 3; ++i) {
            pairs << startMiner();
            // Gives the uploads a length, so that the first miner is still at work while the run
            // is cancelled.
            SimFirmwareUpdate::of(*pairs.last().sim).setUploadTime(300);
        }
        auto manager = managerOf(pairs);
        QObject scope;
        // The arrival of the first upload is a moment when this miner is surely at work. A check
        // that fails inside the lambda leaves only the lambda: the test is marked as failed but
        // goes on.
        connect(&SimFirmwareUpdate::of(*pairs[0].sim), &SimFirmwareUpdate::uploadReceived, &scope, [&] {
            QVERIFY(manager->bulkUpdate());
            QCOMPARE(manager->bulkUpdate()->inFlight(), std::vector<MinerPtr>{pairs[0].miner});
            manager->bulkUpdate()->cancel();
        });
        // With one place the other two miners are still waiting at the cancel. With two, the
        // second would be at work and would have to finish as well.
        auto task = manager->updateSelection(QStringLiteral("tegul"), kNewVersion, 1);
        const BulkUpdateResult result = testsupport::await(task, 15000);
        QCOMPARE(result.outcomes[0].state, MinerRunState::Succeeded);
        QCOMPARE(result.outcomes[1].state, MinerRunState::NotStarted);
        QCOMPARE(result.outcomes[2].reason, QStringLiteral("not started: cancelled"));
        QCOMPARE(result.summary(), QStringLiteral("1 succeeded, 0 failed, 0 skipped, 2 not started"));
        QVERIFY(!manager->isBulkUpdateRunning());
        QCOMPARE(SimFirmwareUpdate::of(*pairs[1].sim).uploads(), 0);
    }

    // One installation per miner: a second bulk update while one runs starts no miner, and a
    // miner another process works on (its lock file held) is refused with the reason.
    void oneInstallationPerMiner()
    {
        const Pair first = startMiner();
        const Pair second = startMiner();
        SimFirmwareUpdate::of(*first.sim).setUploadTime(200);
        auto manager = managerOf({first, second});
        // A directory of its own for the lock files, so that a running RavikHUB on the same
        // computer cannot disturb the test. The manager has to be told of it before the run
        // starts.
        QTemporaryDir locks;
        manager->setMinerLocksDirectory(locks.path());
        QString reason;
        // Plays the part of the other process. The lock stays in scope to the end of the test and
        // is therefore held during the whole run.
        const auto held = MinerProcessLock::tryTake(locks.path(), *second.miner, &reason);
        QVERIFY2(held, qPrintable(reason));

        auto task = manager->updateSelection(QStringLiteral("tegul"), kNewVersion, 2);
        // The run counts as going as soon as updateSelection returns, before anything is awaited,
        // so the second call below already meets it.
        QVERIFY(manager->isBulkUpdateRunning());
        auto again = manager->updateSelection(QStringLiteral("tegul"), kNewVersion, 2);
        const BulkUpdateResult refused = testsupport::await(again, 1000);
        QCOMPARE(refused.count(MinerRunState::NotStarted), 2);
        QCOMPARE(refused.outcomes[0].reason, QStringLiteral("not started: a bulk update is already running"));
        const BulkUpdateResult result = testsupport::await(task, 15000);
        QCOMPARE(result.outcomes[0].state, MinerRunState::Succeeded);
        // Failed and not NotStarted: the miner had its turn and was refused at its lock. The lock
        // comes before the login, which is why no unlock request reaches it.
        QCOMPARE(result.outcomes[1].state, MinerRunState::Failed);
        QCOMPARE(result.outcomes[1].reason, QStringLiteral("Another RavikHUB process is working on this miner."));
        QCOMPARE(SimFirmwareUpdate::of(*first.sim).uploads(), 1);
        QCOMPARE(SimFirmwareUpdate::of(*second.sim).uploads(), 0);
        QVERIFY(requestsTo(second.sim, QStringLiteral("/api/v1/unlock")).isEmpty());
    }
};

// The tests need an event loop but no window, so the main function creates a core application
// only.
QTEST_GUILESS_MAIN(TestMinerActions)
#include "test_miner_actions.moc"
