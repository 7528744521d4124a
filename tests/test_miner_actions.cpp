// Actions on the selected miners and the check after an installation, through the real miner
// client against simulated miners on loopback.

#include "support/test_support.h"

#include "core/json/json_text.h"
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

Q_DECLARE_METATYPE(ravikhub::MinerAction)
Q_DECLARE_METATYPE(ravikhub::StatusFailure)

namespace {
const QString kOldVersion = QStringLiteral("1.4.0");
const QString kNewVersion = QStringLiteral("2.0.0");
// The bodies on the wire, as the agent sends them.
const QByteArray kPoolsBody = R"({"miner":{"pools":[{"url":"stratum+tcp://127.0.0.1:3333","user":"wallet.rig","pass":"pool-secret-1"},)"
                              R"({"url":"stratum+tcp://127.0.0.1:3334","user":"backup","pass":""},{"url":null,"user":null,"pass":null}]}})";
const QByteArray kPasswordBody = R"({"password":{"current":"tegul","pw":"new-secret-pw"}})";
const QByteArray kKeptPool = R"({"url":"stratum+tcp://127.0.0.1:4444","user":"w1","pass":"s"})";
const QByteArray kShownPool = R"({"url":"stratum+tcp://127.0.0.1:4444","user":"w1"})";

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
    EventLog m_log{5000};
    QTemporaryDir m_cacheDir;
    std::unique_ptr<AppCore> m_core;
    int m_nextAddress = 1;

    struct Pair {
        SimMiner *sim;
        SimAgentEndpoints *endpoints;
        MinerPtr miner;
    };

    Pair startMiner(const QString &password = QStringLiteral("tegul"))
    {
        SimMiner *sim = m_sim->addMiner(QHostAddress(QStringLiteral("127.0.9.%1").arg(m_nextAddress++)), 0, identity(password));
        if (!sim)
            qFatal("cannot start a simulated miner: %s", qPrintable(m_sim->errorString()));
        SimAgentEndpoints *endpoints = SimAgentEndpoints::install(*sim);
        endpoints->setRequireToken(true);
        MinerPtr miner = MinerRavikOS::create(QUrl(sim->baseUrl()), testsupport::servicesWithLog(*m_core, m_log));
        if (!QTest::qWaitFor([&] { return miner->completedRefreshes() >= 1; }, 5000))
            qWarning("the miner's first refresh did not end");
        sim->clearRequests();
        return {sim, endpoints, miner};
    }

    std::unique_ptr<MinerManager> managerOf(const QList<Pair> &miners)
    {
        auto manager = std::make_unique<MinerManager>(testsupport::servicesWithLog(*m_core, m_log));
        for (const Pair &p : miners)
            manager->select(p.miner);
        m_log.clear();
        return manager;
    }

    MinerActionResult act(MinerManager &manager, const MinerAction &action, int bound = 2)
    {
        auto task = manager.actOnSelection(action, QStringLiteral("tegul"), bound);
        return testsupport::await(task, 15000);
    }

    static QList<RecordedRequest> requestsTo(SimMiner *sim, const QString &path)
    {
        QList<RecordedRequest> out;
        for (const RecordedRequest &r : sim->requests())
            if (r.path == path)
                out << r;
        return out;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_log.setEchoToStdout(false);
        m_sim = new FleetSim(this);
        QVERIFY(m_sim->startUpdateService(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        Timings timings = testsupport::fastTimings();
        timings.restartPoll = 50ms;
        timings.restartLimit = 800ms;
        timings.minerRequestLimit = 400ms;
        RavikUpdateCache::Config cache;
        cache.directory = m_cacheDir.path();
        m_core = testsupport::makeCore({.timings = timings,
                                        .endpoints = testsupport::loopbackEndpoints(m_sim->updateService().baseUrl()),
                                        .updateCache = cache});
        SimUpdateService &service = m_sim->updateService();
        const QString url = serveFirmwareImage(service, QStringLiteral("/fw/s19-2.0.0.tar"), simImageBytes(128 * 1024, 7));
        const MinerIdentity id = identity();
        service.setUpdates({*id.model, *id.platform, *id.installType}, {{kNewVersion, QStringLiteral("Stock"), url}});
    }
    void cleanupTestCase() { m_core.reset(); }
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
        QVERIFY(result.outcomes[0].done);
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
        QVERIFY(status.hasSuccess && !status.hasError);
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
        QCOMPARE(toQString(p.endpoints->settings()["miner"]["overclock"]["preset"]), QStringLiteral("default"));
        QCOMPARE(toCompactJson(p.endpoints->currentSummary()["miner"]["pools"][0]), shownPool);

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
            QVERIFY(p.miner->status().hasError && !p.miner->status().hasSuccess);
            QCOMPARE(p.miner->status().failure, StatusFailure::WrongPassword);
            QVERIFY(requestsTo(p.sim, QStringLiteral("/api/v1/system/reboot")).isEmpty());
        }
        QCOMPARE(good.endpoints->actions(), QStringList{QStringLiteral("system/reboot")});
        QCOMPARE(result.outcomes[1].done, true);
        QCOMPARE(result.outcomes[2].reason, QStringLiteral("Wrong Miner Password"));
    }

    // A miner that answers the action with an error, or not at all, ends red with the reason;
    // the others are not held up by it.
    void failuresEndRedWithTheirReason()
    {
        const Pair busy = startMiner();
        const Pair silent = startMiner();
        const Pair good = startMiner();
        busy.sim->setRoute("POST", QStringLiteral("/api/v1/mining/restart"), SimResponse::json({{"error", "busy"}}, 500));
        EndpointFault hang;
        hang.fault = SimFault::neverAnswer;
        silent.sim->setFault(QStringLiteral("/api/v1/mining/restart"), hang);
        auto manager = managerOf({busy, silent, good});

        const MinerActionResult result = act(*manager, MinerAction::simple(MinerActionKind::Restart), 3);
        QVERIFY(!result.allSucceeded);
        QCOMPARE(result.wrongPasswordMessage, std::nullopt);
        QCOMPARE(result.outcomes[0].reason, QStringLiteral("The miner answered with status 500"));
        QVERIFY2(!result.outcomes[1].done && !result.outcomes[1].reason.isEmpty(), qPrintable(result.outcomes[1].reason));
        QVERIFY(result.outcomes[2].done);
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
        slow.delay = 200;
        for (int i = 0; i < 5; ++i) {
            miners << startMiner();
            miners.last().sim->setFault(QStringLiteral("/api/v1/find-miner"), slow);
        }
        auto manager = managerOf(miners);
        int running = 0, mostRunning = 0;
        QObject scope;
        for (const Pair &p : miners) {
            connect(p.miner.get(), &Miner::changed, &scope, [&, m = p.miner.get()] {
                if (m->status().phase == UpdatePhase::LoggingIn)
                    mostRunning = qMax(mostRunning, ++running);
                else if (m->status().phase == UpdatePhase::Done || m->status().phase == UpdatePhase::Failed)
                    --running;
            });
        }
        QVERIFY(act(*manager, MinerAction::simple(MinerActionKind::Locate), 2).allSucceeded);
        QCOMPARE(mostRunning, 2);
        QCOMPARE(manager->updateLock().count(), 0);
    }

    // After the upload the miner's info is read until it answers on a new version: shown as
    // its "Current Version"; a miner back on its old version, or never back, ends red with
    // that reason.
    void versionCheckAfterInstallation_data()
    {
        QTest::addColumn<int>("restart"); // SimFirmwareUpdate::Restart
        QTest::addColumn<bool>("updated");
        QTest::addColumn<StatusFailure>("failure");
        QTest::addColumn<QString>("version");
        QTest::newRow("back on the new version") << int(SimFirmwareUpdate::Restart::intoUploadedVersion) << true
                                                 << StatusFailure::None << kNewVersion;
        QTest::newRow("back on the old version") << int(SimFirmwareUpdate::Restart::intoOldVersion) << false
                                                 << StatusFailure::OldVersionAfterRestart << kOldVersion;
        QTest::newRow("never back") << int(SimFirmwareUpdate::Restart::never) << false << StatusFailure::NoAnswerAfterRestart
                                    << kOldVersion;
    }
    void versionCheckAfterInstallation()
    {
        QFETCH(int, restart);
        QFETCH(bool, updated);
        QFETCH(StatusFailure, failure);
        QFETCH(QString, version);
        const Pair p = startMiner();
        const Pair other = startMiner();
        SimFirmwareUpdate &endpoint = SimFirmwareUpdate::of(*p.sim);
        endpoint.setRestart(SimFirmwareUpdate::Restart(restart));
        endpoint.setRestartTime(200); // a few reads find nobody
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
        QCOMPARE(result.outcomes[0].updated, updated);
        QCOMPARE(result.outcomes[1].updated, true);
        const MinerStatus &status = p.miner->status();
        QCOMPARE(status.failure, failure);
        QCOMPARE(status.hasSuccess, updated);
        QCOMPARE(status.hasError, !updated);
        QCOMPARE(p.miner->fwVersion(), std::optional<QString>(version));
        QVERIFY(phases.contains(UpdatePhase::Restarting));
        // Several reads: the first found the miner restarting or still on its old version.
        QVERIFY(requestsTo(p.sim, QStringLiteral("/api/v1/info")).size() >= 2);

        const QStringList errors = testsupport::texts(m_log, Kind::Error);
        const QString prefix = QStringLiteral("Update installation failed on Miner ") + p.miner->uri().toString() + QStringLiteral(": ");
        if (failure == StatusFailure::OldVersionAfterRestart)
            QCOMPARE(errors, QStringList{prefix + QStringLiteral("The miner came back with its old version 1.4.0 after the installation of 2.0.0.")});
        else if (failure == StatusFailure::NoAnswerAfterRestart)
            QCOMPARE(errors, QStringList{prefix + QStringLiteral("The miner did not answer within 800 ms after the installation.")});
        else
            QVERIFY(errors.isEmpty());
        QCOMPARE(status.failureText, errors.isEmpty() ? QString() : errors.first().mid(prefix.size()));
        // The wait keeps its place among the installations (bound 1): the other miner's upload
        // came after this one's check ended.
        QCOMPARE(SimFirmwareUpdate::of(*other.sim).uploads(), 1);
        QVERIFY(SimFirmwareUpdate::of(*other.sim).accepted()[0].received >= ended);
    }
};

QTEST_GUILESS_MAIN(TestMinerActions)
#include "test_miner_actions.moc"
