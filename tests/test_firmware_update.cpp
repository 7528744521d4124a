/*
 * Drives firmware updates end to end over loopback, with simulated miners on one side and a
 * simulated update service on the other. The simulator and the image bytes are made once, while
 * init() gives each test a new core, an empty image cache, a cleared log and a fresh list of
 * offered updates. A test then starts its miners, selects them in a manager or calls one directly,
 * and waits for the update task. The outcome is checked from several sides: the returned result,
 * the log records, the statuses the miner's listeners saw and the requests the simulators
 * received. Logs and requests are cleared after the miners have started, because their first
 * refresh leaves traces too.
 */
#include "firmware_fixture.h"

#include "core/async/failure.h"
#include "core/json/json_text.h"
#include "core/log/event_log.h"
#include "core/miner/firmware_install.h"
#include "core/miner/miner_client.h"
#include "core/miner/miner_manager.h"
#include "core/miner/miner_ravikos.h"
#include "core/net/http_clients.h"
#include "core/ravik/ravik_update_cache.h"
#include "core/settings/memory_credential_store.h"
#include "core/settings/preferences_store.h"
#include "core/settings/settings.h"
#include "core/timings.h"

#include "fleet_sim.h"
#include "sim_firmware.h"

#include <QCryptographicHash>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace ravikhub;
using namespace fleetsim;
using Kind = LogRecord::Kind;

namespace {

// Newer than the 1.4.0 that identity() reports, so a first installation needs no force, while
// repeating it on the same miner does.
const QString kVersion = QStringLiteral("2.0.0");
const QString kImagePath = QStringLiteral("/firmware/stock-2.0.0.tar");

// The password is the one the simulated miner accepts. Tests log in with "tegul", so any other
// value here yields a miner that refuses the login.
MinerIdentity identity(const QString &password = QStringLiteral("tegul"))
{
    MinerIdentity id;
    // Model, platform and install type are also the key under which init() registers the updates.
    // It reads them from this function, so both sides change together.
    id.model = QStringLiteral("Antminer S19");
    id.platform = QStringLiteral("am2");
    id.installType = QStringLiteral("nand");
    id.buildName = QStringLiteral("stock");
    id.hostname = QStringLiteral("rig");
    id.fwVersion = QStringLiteral("1.4.0");
    id.password = password;
    return id;
}

/// One status as the miner's listeners saw it.
struct Seen {
    // Expected rows are written as positional initialisers, so the order of these fields is part
    // of what the tests say.
    bool determinate;
    double progress;
    bool hasSuccess;
    bool hasError;
    // Progress is compared exactly, which works because the fixed steps 0.0, 0.5, 0.75 and 1.0
    // have exact binary forms.
    bool operator==(const Seen &) const = default;
};

} // namespace

class TestFirmwareUpdate : public QObject {
    Q_OBJECT

    FleetSim *m_sim = nullptr;
    EventLog m_log{5000};
    std::unique_ptr<QTemporaryDir> m_cacheDir;
    Timings m_timings;
    // Declared after the log, the cache directory and the timings, so it is destroyed before them.
    std::unique_ptr<AppCore> m_core;

    // Built from the core of the moment. A test that replaces m_core has to do so before it makes
    // managers or miners, as hostileAnswers() does.
    MinerServices services() { return testsupport::servicesWithLog(*m_core, m_log); }
    QByteArray m_image;
    QString m_imageUrl;
    int m_nextAddress = 1;
    // Keyed by raw pointer. init() clears it, since a later miner may be allocated where an
    // earlier one was and would inherit its statuses.
    QHash<const MinerRavikOS *, QList<Seen>> m_seen;

    // Both ends of one connection: the simulator's plain pointer, which is not deleted here, and
    // the handle to the miner object that talks to it.
    struct Pair {
        SimMiner *sim;
        MinerPtr miner;
    };

    // Returns once the miner has refreshed and should know its updates. The updates come from the
    // list registered in init(), and without them an update by version finds nothing to install.
    Pair startMiner(const QString &password = QStringLiteral("tegul"))
    {
        const QHostAddress address(QStringLiteral("127.0.4.%1").arg(m_nextAddress++));
        SimMiner *sim = m_sim->addMiner(address, 0, identity(password));
        // Aborts the whole run, because no test can say anything useful without its miner.
        if (!sim)
            qFatal("cannot start a simulated miner");
        MinerPtr miner = MinerRavikOS::create(QUrl(sim->baseUrl()), services());
        // The update list is looked at only after the wait succeeded. Either problem just warns
        // here, and the checks of the calling test then fail with this line in the output.
        if (!QTest::qWaitFor([&] { return miner->completedRefreshes() >= 1; }, 5000) || miner->updates().isEmpty())
            qWarning("the miner's first refresh did not bring its updates");
        // Connected after the first refresh, so m_seen holds only what happens from here on. The
        // lambda captures a plain pointer, as a captured handle would let the miner keep itself
        // alive through its own connection.
        connect(miner.get(), &Miner::changed, this, [this, m = miner.get()] {
            const MinerStatus &s = m->status();
            m_seen[m] << Seen{s.determinate(), s.progress, s.hasSuccess(), s.hasError()};
        });
        return {sim, miner};
    }

    // Waits up to 30 seconds. A timeout becomes a failed result whose message is "timed out", so a
    // test that expects failure with no password message still notices a hang.
    BulkUpdateResult bulk(MinerManager &manager, const QString &password, const QString &version, int bound,
                          RunOptions options = {})
    {
        auto result = firmwaretest::finish(manager.updateSelection(password, version, bound, options), std::chrono::seconds(30));
        if (!result)
            qWarning("the bulk update did not end in time");
        return result.value_or(BulkUpdateResult{false, QStringLiteral("timed out")});
    }

    // Keeps the order of the log, which the tests that compare whole lists of error records depend
    // on.
    QStringList texts(Kind kind) const
    {
        QStringList out;
        for (const LogRecord &r : m_log.records())
            if (r.kind == kind)
                out << r.text;
        return out;
    }

    // Counts each attempt with exactly this path, whatever the answer was.
    // SimFirmwareUpdate::uploads() is lower when the miner refused some of them.
    static int requestsTo(SimMiner *sim, const QByteArray &method, const QString &path)
    {
        int n = 0;
        for (const RecordedRequest &r : sim->requests())
            n += r.method == method && r.path == path;
        return n;
    }

private slots:
    void initTestCase()
    {
        // Redirects the standard paths to test locations, so that a run leaves the user's own
        // settings and caches alone. It has to come before the first core is made.
        QStandardPaths::setTestModeEnabled(true);
        m_timings.lockRetry = std::chrono::milliseconds(20);
        // The "within 3 seconds" in the expected text of hostileAnswers_data() is this limit;
        // change them together.
        m_timings.minerRequestLimit = std::chrono::milliseconds(3000);
        // Setting FW_ECHO to anything, even to nothing, prints the log while the tests run.
        m_log.setEchoToStdout(qEnvironmentVariableIsSet("FW_ECHO"));
        m_sim = new FleetSim(this);
        // Port 0 lets the system choose a free port, so addresses are built from baseUrl() after
        // the start and not written down in advance.
        QVERIFY(m_sim->startUpdateService(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        // This makes 2097155 bytes, three more than 2 MiB, so code that works in blocks of a power
        // of two ends on a short block.
        m_image = simImageBytes(2 * 1024 * 1024 + 3, 42);
    }
    void cleanupTestCase() { m_core.reset(); }
    // Qt Test calls this before each test function and before each data row, so rows do not share
    // a cache, a core or log records.
    void init()
    {
        // A new directory means an empty cache: the first installation of a test has to download
        // the image.
        m_cacheDir = std::make_unique<QTemporaryDir>();
        RavikUpdateCache::Config config;
        config.directory = m_cacheDir->path();
        // Destroys the old core first. A plain assignment would build the new one while the old
        // one was still alive.
        m_core.reset();
        m_core = testsupport::makeCore({.timings = m_timings,
                                        .endpoints = testsupport::loopbackEndpoints(m_sim->updateService().baseUrl()),
                                        .updateCache = config});
        // Cleared after the core is made, so that records from its construction do not count in a
        // test.
        m_log.clear();
        m_seen.clear();
        m_sim->clearMiners();
        SimUpdateService &service = m_sim->updateService();
        service.clearRequests();
        SimImageOptions slow;
        slow.delay = 100; // long enough for installations that start together to share it
        m_imageUrl = serveFirmwareImage(service, kImagePath, m_image, slow);
        const MinerIdentity id = identity();
        // The wanted version stands second and the other entry has its own URL, so taking the
        // first entry or ignoring the version would show in the "fetched from" records. The
        // dereferences hold because identity() sets all three fields.
        service.setUpdates({*id.model, *id.platform, *id.installType},
                           {{QStringLiteral("1.9.0"), QStringLiteral("Stock"), m_imageUrl + QStringLiteral("?old")},
                            {kVersion, QStringLiteral("Stock"), m_imageUrl}});
    }

    // Three miners, bound 2: two installations at once, the third when a place is free;
    // one download, the image and keep_settings exactly as sent, every record and status.
    void threeMinersBoundTwo()
    {
        MinerManager manager(services());
        QList<Pair> miners;
        QList<QDateTime> answered;
        for (int i = 0; i < 3; ++i) {
            miners << startMiner();
            // Long enough for two uploads to overlap. The same 300 ms is added to the receive time
            // below to get the moment of the answer.
            SimFirmwareUpdate::of(*miners.last().sim).setUploadTime(300);
            manager.select(miners.last().miner);
        }
        int running = 0, mostRunning = 0;
        // Context object for the connections below, whose lambdas hold references to the counters.
        // Declared after the counters, it is destroyed before them, which ends the connections in
        // time.
        QObject scope;
        for (const Pair &p : miners) {
            // Counts installations in progress from statuses alone. Indeterminate at 0.0 marks a
            // start, and success or error marks an end. The later indeterminate step at 0.75
            // matches neither, so no installation is counted twice.
            connect(p.miner.get(), &Miner::changed, &scope, [&, m = p.miner.get()] {
                const MinerStatus &s = m->status();
                if (!s.determinate() && s.progress == 0.0)
                    mostRunning = qMax(mostRunning, ++running);
                else if (s.hasSuccess() || s.hasError())
                    --running;
            });
        }
        // Drops the records of the first refreshes; the checks below look at the bulk update
        // alone.
        m_log.clear();

        const BulkUpdateResult result = bulk(manager, QStringLiteral("tegul"), kVersion, 2);
        QCOMPARE(result.allSucceeded, true);
        QCOMPARE(result.wrongPasswordMessage, std::nullopt);
        // Equality tests both directions: more than two would break the bound, and fewer would
        // mean that the installations ran one after the other.
        QCOMPARE(mostRunning, 2);
        QCOMPARE(firmwareDownloads(m_sim->updateService(), kImagePath), 1);

        const QByteArray md5 = QCryptographicHash::hash(m_image, QCryptographicHash::Md5).toHex();
        for (const Pair &p : miners) {
            const SimFirmwareUpdate &endpoint = SimFirmwareUpdate::of(*p.sim);
            // Compared before the count, so a rejected upload shows its reason and not just a
            // wrong number. The count in turn guards the [0] accesses after it.
            QCOMPARE(endpoint.lastRejection(), QString());
            QCOMPARE(endpoint.uploads(), 1);
            QCOMPARE(endpoint.accepted()[0].keepSettings, QStringLiteral("true")); // never saved
            QCOMPARE(endpoint.accepted()[0].imageMd5, md5);
            QCOMPARE(p.miner->status().progress, 1.0);
            QVERIFY(p.miner->status().hasSuccess() && !p.miner->status().hasError());
            QVERIFY(texts(Kind::Info).contains(QStringLiteral("Update installation succeeded on Miner ") + p.miner->uri().toString() + '.'));
        }
        // The third started only after one of the first two had been answered.
        const QDateTime firstAnswered = std::min(SimFirmwareUpdate::of(*miners[0].sim).accepted()[0].received,
                                                 SimFirmwareUpdate::of(*miners[1].sim).accepted()[0].received).addMSecs(300);
        // If the first two uploads arrive at 0 ms and 40 ms, the earlier answer is due at 300 ms,
        // and the third upload may not arrive before that.
        QVERIFY(SimFirmwareUpdate::of(*miners[2].sim).accepted()[0].received >= firstAnswered);

        // The first two shared the download, the third found the image on disk.
        const QString fetched = QStringLiteral("Update Stock-2.0.0@") + m_imageUrl + QStringLiteral(" fetched from ");
        // Two "Online" records go with the single request counted above: each installation that
        // waited for the shared download logs its own record.
        QCOMPARE(texts(Kind::Info).filter(fetched + QStringLiteral("Online.")).size(), 2);
        QCOMPARE(texts(Kind::Info).filter(fetched + QStringLiteral("Cache.")).size(), 1);
        QVERIFY(texts(Kind::Error).isEmpty());

        // Download progress fills the first half; then the rows of the installation.
        const QList<Seen> &first = m_seen[miners[0].miner.get()];
        QCOMPARE(first.first(), (Seen{false, 0.0, false, false}));
        // Only values strictly between 0.0 and 0.5 are download steps, as both ends are fixed rows
        // of their own. Their number varies with how the data arrives, so the test asks for at
        // least one and for an order that never falls.
        QList<double> download;
        for (const Seen &s : first)
            if (s.determinate && s.progress > 0.0 && s.progress < 0.5)
                download << s.progress;
        QVERIFY2(!download.isEmpty(), "no download progress was shown");
        QVERIFY(std::is_sorted(download.begin(), download.end()));
        // The tail is fixed while the number of download steps before it is not. With 12 statuses,
        // for example, this compares those at index 9 to 11.
        QCOMPARE(first.mid(first.size() - 3), (QList<Seen>{{true, 0.5, false, false}, {false, 0.75, false, false}, {true, 1.0, true, false}}));
        // An image taken from disk shows no download steps, so here the whole sequence can be
        // compared.
        QCOMPARE(m_seen[miners[2].miner.get()],
                 (QList<Seen>{{false, 0.0, false, false}, {true, 0.5, false, false}, {false, 0.75, false, false}, {true, 1.0, true, false}}));

        // Exchange records: the token never appears; the upload's Authorization is masked.
        const QString token = miners[0].sim->tokens().value(0);
        // Needed for the checks below to mean something: every string contains the empty string,
        // so without a token they would fail for a misleading reason.
        QVERIFY(!token.isEmpty());
        // Show that the two masked records were really met. Without these flags the checks inside
        // the branches could be skipped and the test would still pass.
        bool sawUploadRequest = false, sawLoginResponse = false;
        for (const LogRecord &r : m_log.records()) {
            QVERIFY(!r.body.contains(token) && !r.text.contains(token));
            for (const auto &[name, value] : r.headers)
                QVERIFY(!value.contains(token));
            if (r.kind == Kind::Request && r.url.endsWith(QStringLiteral("api/v1/firmware/update"))) {
                sawUploadRequest = true;
                QCOMPARE(r.method, QStringLiteral("POST"));
                const auto auth = std::find_if(r.headers.begin(), r.headers.end(), [](const auto &h) { return h.first == QStringLiteral("Authorization"); });
                QVERIFY(auth != r.headers.end());
                // The scheme stays readable and only the token behind it is replaced.
                QCOMPARE(auth->second, QStringLiteral("Bearer ********"));
            }
            if (r.kind == Kind::Response && r.url.endsWith(QStringLiteral("api/v1/unlock"))) {
                sawLoginResponse = true;
                QCOMPARE(r.body, QStringLiteral("{\"token\":\"********\"}"));
            }
        }
        QVERIFY(sawUploadRequest && sawLoginResponse);
    }

    void keepSettings_data()
    {
        QTest::addColumn<int>("stored"); // 0: false, 1: true (never saved is covered above)
        QTest::addColumn<QString>("sent");
        QTest::newRow("saved false") << 0 << QStringLiteral("false");
        QTest::newRow("saved true") << 1 << QStringLiteral("true");
    }
    void keepSettings()
    {
        QFETCH(int, stored);
        QFETCH(QString, sent);
        const Settings &settings = m_core->settings();
        // Saved before the miner starts, so the setting is in place by the time the upload form is
        // built. The outer dereference takes the value out of the optional that finish() returns.
        QVERIFY(*firmwaretest::finish(settings.setKeepSettings(stored == 1)));
        const Pair p = startMiner();
        // Calls the miner directly, without a manager, so the setting is shown to be honoured by
        // the installation itself.
        QCOMPARE(*firmwaretest::finish(p.miner->update(QStringLiteral("tegul"), kVersion)), true);
        // value(0) yields a default entry if nothing was accepted, so the comparison fails cleanly
        // where an index would run past the end.
        QCOMPARE(SimFirmwareUpdate::of(*p.sim).accepted().value(0).keepSettings, sent);
    }

    // No update of the chosen version: nothing is sent, the status stays as it was.
    void noUpdateOfVersion()
    {
        MinerManager manager(services());
        const Pair p = startMiner();
        manager.select(p.miner);
        // The first refresh has already sent requests; after this, any request comes from the bulk
        // update.
        p.sim->clearRequests();
        const BulkUpdateResult result = bulk(manager, QStringLiteral("tegul"), QStringLiteral("1.2.3"), 2);
        QCOMPARE(result.allSucceeded, false);
        QCOMPARE(result.wrongPasswordMessage, std::nullopt);
        QVERIFY(texts(Kind::Info).contains(QStringLiteral("No update available for version 1.2.3.")));
        QVERIFY(p.sim->requests().isEmpty());
        // No status change at all, not even a start that is taken back: the version is looked up
        // before the installation touches the status.
        QVERIFY(m_seen[p.miner.get()].isEmpty());
        QCOMPARE(p.miner->status().hasError(), false);
        QCOMPARE(p.miner->status().progress, 0.0);
    }

    void emptySelection()
    {
        MinerManager manager(services());
        // Started but deliberately not selected, so a manager that reached beyond its selection
        // would be caught by the request checks.
        const Pair p = startMiner();
        p.sim->clearRequests();
        m_sim->updateService().clearRequests();
        auto task = manager.updateSelection(QStringLiteral("tegul"), kVersion, 2);
        QVERIFY(task.isReady()); // at once, without a turn of the event loop
        const auto result = firmwaretest::finish(std::move(task));
        QCOMPARE(result->allSucceeded, true);
        QCOMPARE(result->wrongPasswordMessage, std::nullopt);
        // Gives work started by mistake a chance to reach the simulators before their request
        // lists are checked.
        QTest::qWait(50);
        QVERIFY(p.sim->requests().isEmpty());
        QVERIFY(m_sim->updateService().requests().isEmpty());
    }

    // Two miners refuse the password: the message names the first to fail, the second
    // gets an error record; a good miner in between is updated. A bound of 0 counts as 1.
    void wrongPassword()
    {
        MinerManager manager(services());
        const Pair bad1 = startMiner(QStringLiteral("other"));
        const Pair good = startMiner();
        const Pair bad2 = startMiner(QStringLiteral("other"));
        // Selection order matters: with one installation at a time, it fixes the order of the
        // error records compared below.
        for (const Pair &p : {bad1, good, bad2})
            manager.select(p.miner);
        m_log.clear();

        const BulkUpdateResult result = bulk(manager, QStringLiteral("tegul"), kVersion, 0);
        QCOMPARE(result.allSucceeded, false);
        QCOMPARE(result.wrongPasswordMessage, QStringLiteral("Wrong Miner Password detected for miner: ") + bad1.miner->name());
        QVERIFY(texts(Kind::Info).contains(*result.wrongPasswordMessage));
        // The first refusal leaves one error record, since its summary goes into the result and an
        // Info record. The second leaves two: that of the installation and the "Error updating
        // miner" one. The former names the miner by URI, the latter by name.
        QCOMPARE(texts(Kind::Error),
                 (QStringList{QStringLiteral("Update installation failed on Miner %1: Exception: Wrong Miner Password").arg(bad1.miner->uri().toString()),
                              QStringLiteral("Update installation failed on Miner %1: Exception: Wrong Miner Password").arg(bad2.miner->uri().toString()),
                              QStringLiteral("Error updating miner %1: Exception: Wrong Miner Password").arg(bad2.miner->name())}));
        for (const Pair &p : {bad1, bad2}) {
            QVERIFY(p.miner->status().hasError());
            // A refused login leaves no token behind, so a later update has to log in again.
            QVERIFY(!p.miner->token());
            QCOMPARE(requestsTo(p.sim, "POST", QStringLiteral("/api/v1/firmware/update")), 0);
        }
        QVERIFY(good.miner->status().hasSuccess());
    }

    // The token of the first login serves later bulk updates; a kept token that the miner
    // refuses is replaced by one new login, and a second refusal fails.
    void tokenLifecycle()
    {
        MinerManager manager(services());
        const Pair p = startMiner();
        manager.select(p.miner);
        const QString unlock = QStringLiteral("/api/v1/unlock");
        const QString upload = QStringLiteral("/api/v1/firmware/update");
        SimFirmwareUpdate &endpoint = SimFirmwareUpdate::of(*p.sim);

        // The miner is on the version after the first installation: the next ones are forced.
        const RunOptions again{.force = true};
        QVERIFY(bulk(manager, QStringLiteral("tegul"), kVersion, 2).allSucceeded);
        // The odd password proves the point: the miner would refuse it, so success means that the
        // kept token was used and no login was tried.
        QVERIFY(bulk(manager, QStringLiteral("a password that is not used"), kVersion, 2, again).allSucceeded);
        QCOMPARE(requestsTo(p.sim, "POST", unlock), 1);
        QCOMPARE(endpoint.uploads(), 2);

        endpoint.forgetTokens(); // as after a restart of the miner
        // The upload with the forgotten token is refused, one login follows, and the upload is
        // sent again, this time with success.
        QVERIFY(bulk(manager, QStringLiteral("tegul"), kVersion, 2, again).allSucceeded);
        QCOMPARE(requestsTo(p.sim, "POST", unlock), 2);
        QCOMPARE(endpoint.refused(), 1);
        QCOMPARE(endpoint.uploads(), 3);
        QCOMPARE(p.miner->token(), p.sim->tokens().last());

        m_log.clear();
        // From here the upload path answers 401 whatever token comes, so even a fresh login cannot
        // help.
        p.sim->setRoute("POST", upload, SimResponse::json({{"error", "unauthorized"}}, 401));
        QCOMPARE(bulk(manager, QStringLiteral("tegul"), kVersion, 2, again).allSucceeded, false);
        // One login at the start, one after the tokens were forgotten and one now. The second
        // refusal does not lead to yet another.
        QCOMPARE(requestsTo(p.sim, "POST", unlock), 3);
        // One upload in each of the first two runs, two in the run with the forgotten token and
        // two in this one: 1 + 1 + 2 + 2 = 6.
        QCOMPARE(requestsTo(p.sim, "POST", upload), 6);
        QCOMPARE(texts(Kind::Error),
                 QStringList{QStringLiteral("Update installation failed on Miner %1: Exception: Update failed, server responded with: 401")
                                 .arg(p.miner->uri().toString())});
        QVERIFY(p.miner->status().hasError());
    }

    // Failures of each step: the exact error record, the failed status, no success.
    void failures_data()
    {
        QTest::addColumn<QString>("route");    // path on the miner answered by `answer`, or "image"
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");  // after "Update installation failed on Miner <uri>: "
        // An upload answered with 200 is logged as a response even if its content is then
        // rejected; one answered with 500 is not.
        QTest::addColumn<bool>("uploadResponseRecord");
        QTest::newRow("upload answered {after: 5}") << "/api/v1/firmware/update" << 200 << QByteArray(R"({"after":5})")
                                                   << R"(Exception: Update failed: Expected "after: 3", Server responded: "{after: 5}".)" << true;
        // The value is the text "3", not the number. The message prints strings without quotes, so
        // it looks like the expected answer, but it is still a failure.
        QTest::newRow("upload answered without after") << "/api/v1/firmware/update" << 200 << QByteArray(R"({"status":"ok","after":"3"})")
                                                      << R"(Exception: Update failed: Expected "after: 3", Server responded: "{status: ok, after: 3}".)" << true;
        QTest::newRow("upload answered 500") << "/api/v1/firmware/update" << 500 << QByteArray(R"({"error":"flash"})")
                                            << "Exception: Update failed, server responded with: 500" << false;
        // The text speaks of a wrong password, yet failures() expects no wrong password message in
        // the result: a server error must not be reported to the user as one.
        QTest::newRow("login answered 500") << "/api/v1/unlock" << 500 << QByteArray("{}")
                                           << "Exception: Login failed - Wrong Password : server responded with: 500" << false;
        QTest::newRow("login without token") << "/api/v1/unlock" << 200 << QByteArray(R"({"ok":true,"user":{"name":"root"}})")
                                            << "Exception: Login succeeded, but server returned invalid data: {ok: true, user: {name: root}}" << false;
        // failures() fills in %IMAGE%, because Qt builds the rows before init() has set the URL
        // for the test.
        QTest::newRow("image missing") << "image" << 404 << QByteArray("gone")
                                      << "[%IMAGE%] server returned 404" << false;
        // Without a length (or chunks) nothing tells a whole image from a cut one: refused at
        // its head, before the reset half way.
        QTest::newRow("image without length, reset half way")
            << "image cut" << 200 << QByteArray()
            << "The download of %IMAGE% has no length or chunks: its end cannot be confirmed" << false;
    }
    void failures()
    {
        QFETCH(QString, route);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        QFETCH(bool, uploadResponseRecord);
        MinerManager manager(services());
        const Pair p = startMiner();
        manager.select(p.miner);
        // Parsed without exceptions, because the bodies of the image rows, "gone" and an empty
        // one, are not JSON. Those rows do not use this answer.
        SimResponse answer = SimResponse::json(Json::parse(body.toStdString(), nullptr, false), status);
        if (route == QStringLiteral("image")) {
            m_sim->updateService().setRoute("GET", kImagePath, SimResponse::text(body, status));
        } else if (route == QStringLiteral("image cut")) {
            SimImageOptions cut;
            cut.untilClose = true;
            cut.failMidway = true;
            // Served under the same path as in init(), so the registered update and m_imageUrl
            // lead to this answer.
            serveFirmwareImage(m_sim->updateService(), kImagePath, m_image, cut);
        }
        else if (route == QStringLiteral("/api/v1/firmware/update"))
            SimFirmwareUpdate::of(*p.sim).setAnswer(answer);
        else
            p.sim->setRoute("POST", route, answer);
        // The refresh is over by now, so the comparison with a list of exactly one error covers
        // the update alone.
        m_log.clear();

        const BulkUpdateResult result = bulk(manager, QStringLiteral("tegul"), kVersion, 2);
        QCOMPARE(result.allSucceeded, false);
        QCOMPARE(result.wrongPasswordMessage, std::nullopt);
        QCOMPARE(texts(Kind::Error), QStringList{QStringLiteral("Update installation failed on Miner ") + p.miner->uri().toString()
                                                 + QStringLiteral(": ") + QString(failure).replace(QStringLiteral("%IMAGE%"), m_imageUrl)});
        QVERIFY(p.miner->status().hasError());
        QVERIFY(!p.miner->status().hasSuccess());
        // A failure must also end the indeterminate state, or a progress display would go on as if
        // work continued.
        QCOMPARE(p.miner->status().determinate(), true);
        int uploadResponses = 0;
        for (const LogRecord &r : m_log.records())
            uploadResponses += r.kind == Kind::Response && r.url.endsWith(QStringLiteral("api/v1/firmware/update"));
        QCOMPARE(uploadResponses, uploadResponseRecord ? 1 : 0);
        // The image is fetched before anything is uploaded, so a failed download leaves the
        // miner's firmware endpoint unused.
        if (route.startsWith(QLatin1String("image")))
            QCOMPARE(SimFirmwareUpdate::of(*p.sim).uploads(), 0);
    }

    // Hostile answers to the login and the upload: each ends that installation with its
    // reason, within its time limit, with no upload on a doubtful login, and no token in
    // any record or text.
    void hostileAnswers_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QByteArray>("raw");    // sent verbatim when not empty
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("failure");   // after "Update installation failed on Miner <uri>: "
        QTest::addColumn<bool>("uploaded");
        const QString unlock = QStringLiteral("/api/v1/unlock");
        const QString upload = QStringLiteral("/api/v1/firmware/update");
        // Writes out a whole response with a length of the caller's choice, so that the extra
        // bytes count as part of the body.
        const auto answer = [](const QByteArray &body, int length) {
            return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(length)
                   + "\r\nConnection: close\r\n\r\n" + body;
        };
        const QByteArray cut = "{\"token\":\"T0KEN-SECRET";
        // 24 bytes of valid JSON and 9 more make the 33 bytes named in the expected text. The
        // message gives only the size, as the content would reveal the token.
        const QByteArray trailing = "{\"token\":\"T0KEN-SECRET\"} trailing";
        // The padding adds bytes behind the token, so a cut within the body can still leave a
        // complete token in the part that arrived. It must be neither used nor logged.
        QTest::newRow("login answer cut") << unlock << QByteArray() << cut + "\",\"padding\":\"" + QByteArray(30, 'x') + "\"}"
                                          << int(SimFault::resetMidBody) << "Connection closed" << false;
        QTest::newRow("login answer with trailing bytes")
            << unlock << answer(trailing, int(trailing.size())) << QByteArray() << int(SimFault::none)
            << "Exception: Login succeeded, but server returned invalid data: an answer that is not JSON (33 bytes)" << false;
        // The doubled backslashes reach the JSON as escapes, and parsing turns them into a real
        // line break. In an Authorization header that would start a second header line, so
        // hostileAnswers() also looks for X-Injected.
        QTest::newRow("token with CR LF") << unlock << QByteArray() << QByteArray("{\"token\":\"T0KEN-SECRET\\r\\nX-Injected: yes\"}")
                                          << int(SimFault::none)
                                          << "Exception: Login succeeded, but server returned invalid data: a token with control characters" << false;
        QTest::newRow("login never answers") << unlock << QByteArray() << QByteArray("{}") << int(SimFault::neverAnswer)
                                             << "No answer from %MINER%api/v1/unlock within 3 seconds" << false;
        // The confirmation is valid JSON followed by blanks, but the connection breaks before the
        // stated end, so the upload counts as failed. The failure text is left empty here, which
        // skips its comparison.
        QTest::newRow("upload confirmed, then cut") << upload << QByteArray() << QByteArray(R"({"after":3})") + QByteArray(30, ' ')
                                                    << int(SimFault::resetMidBody) << "" << true;
        QTest::newRow("upload never answers") << upload << QByteArray() << QByteArray(R"({"after":3})") << int(SimFault::neverAnswer)
                                              << "No answer from %MINER%api/v1/firmware/update within 1.3 seconds" << true;
    }
    void hostileAnswers()
    {
        QFETCH(QString, route);
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, body);
        QFETCH(int, fault);
        QFETCH(QString, failure);
        QFETCH(bool, uploaded);
        Timings timings = m_timings;
        // The limit grows with the image, each started MiB counting in full: 2 MiB and 3 bytes
        // count as 3, which gives 1000 + 3 * 100 = 1300 ms, the "1.3 seconds" expected above.
        timings.minerUploadBase = std::chrono::milliseconds(1000);
        timings.minerUploadPerMiB = std::chrono::milliseconds(100);
        RavikUpdateCache::Config cache;
        cache.directory = m_cacheDir->path();
        // Replaces the core from init(), which has the ordinary timings. The manager and the miner
        // are made afterwards, so they work with the short limits.
        m_core.reset();
        m_core = testsupport::makeCore({.timings = timings,
                                        .endpoints = testsupport::loopbackEndpoints(m_sim->updateService().baseUrl()),
                                        .updateCache = cache});
        MinerManager manager(services());
        const Pair p = startMiner();
        manager.select(p.miner);
        SimResponse answer;
        answer.raw = raw;
        answer.body = body;
        answer.headers = {{"Content-Type", "application/json"}};
        answer.fault = SimFault(fault);
        if (route.endsWith(QStringLiteral("firmware/update")))
            SimFirmwareUpdate::of(*p.sim).setAnswer(answer);
        else
            p.sim->setRoute("POST", route, answer);
        m_log.clear();

        const BulkUpdateResult result = bulk(manager, QStringLiteral("tegul"), kVersion, 2);
        QCOMPARE(result.allSucceeded, false);
        QVERIFY(p.miner->status().hasError());
        QVERIFY(!p.miner->status().hasSuccess());
        const QStringList errors = texts(Kind::Error);
        // Exactly one record, which also makes the first() calls below valid.
        QCOMPARE(errors.size(), 1);
        const QString prefix = QStringLiteral("Update installation failed on Miner ") + p.miner->uri().toString() + QStringLiteral(": ");
        QVERIFY2(errors.first().startsWith(prefix), qPrintable(errors.first()));
        if (!failure.isEmpty())
            QCOMPARE(errors.first().mid(prefix.size()), QString(failure).replace(QStringLiteral("%MINER%"), p.sim->baseUrl()));
        // At most one upload: after a timeout or a broken connection the miner may already be
        // installing, so the image is not sent a second time.
        QCOMPARE(requestsTo(p.sim, "POST", QStringLiteral("/api/v1/firmware/update")), uploaded ? 1 : 0);
        for (const RecordedRequest &request : p.sim->requests())
            QVERIFY(request.header("X-Injected").isEmpty());
        for (const LogRecord &record : m_log.records()) {
            QVERIFY2(!record.text.contains(QLatin1String("T0KEN-SECRET")), qPrintable(record.text));
            QVERIFY2(!record.body.contains(QLatin1String("T0KEN-SECRET")), qPrintable(record.body));
        }
    }

    // The image goes from its file (by its descriptor) as its stated size says: a file shorter
    // than that fails the upload rather than leaving the miner waiting, and the miner counts
    // nothing; a file grown past it sends the stated bytes only.
    void imageFileAgainstItsStatedSize_data()
    {
        QTest::addColumn<qint64>("stated"); // the file's own size plus this
        QTest::addColumn<QString>("error");
        QTest::newRow("as stated") << qint64(0) << QString();
        // States 2098155 bytes for a file of 2097155, so the data runs out 1000 bytes early.
        QTest::newRow("file shorter than stated") << qint64(1000) << QStringLiteral("The firmware image could not be read whole");
        QTest::newRow("file longer than stated") << qint64(-1000) << QString();
    }

    void imageFileAgainstItsStatedSize()
    {
        QFETCH(qint64, stated);
        QFETCH(QString, error);
        const Pair p = startMiner();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("image.tar"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(m_image), qint64(m_image.size()));
        // Closing flushes the buffered bytes; the upload reads the file by its path and would
        // otherwise find it too short.
        file.close();
        const qint64 size = m_image.size() + stated;

        MinerClient client(m_core->http(), QUrl(p.sim->baseUrl()), MinerClient::Dialect::Installer, MinerClient::Limits::from(m_timings));
        // Must precede the upload, which takes no token as an argument: the client keeps the one
        // it got here.
        const std::optional<MinerResult<QString>> token = firmwaretest::finish(client.login(QStringLiteral("tegul")));
        // Two layers are checked: the optional is empty after a timeout, and the result inside
        // tells whether the login succeeded.
        QVERIFY(token && *token);
        const std::optional<MinerResult<HttpResponse>> sent =
            firmwaretest::finish(client.upload(firmware::uploadFromFile(path, size, true, std::nullopt)));
        QVERIFY(sent);
        QCOMPARE(*sent ? QString() : sent->failure().text(), error);
        SimFirmwareUpdate &endpoint = SimFirmwareUpdate::of(*p.sim);
        if (!error.isEmpty()) {
            QCOMPARE(endpoint.uploads(), 0);
            return;
        }
        QCOMPARE(endpoint.uploads(), 1);
        const SimUpload &taken = endpoint.accepted().first();
        QCOMPARE(taken.imageSize, size);
        // For the longer file only the first 2096155 bytes count, so the hash is taken over that
        // part; for "as stated" left() returns the whole image.
        QCOMPARE(taken.imageMd5, QCryptographicHash::hash(m_image.left(size), QCryptographicHash::Md5).toHex());
    }

    // The bytes path reads the cached image whole and says where it came from.
    void imageAsBytes()
    {
        const Pair p = startMiner();
        const RavikUpdate update{kVersion, QStringLiteral("Stock"), m_imageUrl};
        // Same call twice on purpose: the first fills the cache and the second has to return
        // identical bytes from it.
        QVERIFY(*firmwaretest::finish(p.miner->_getUpdateAsBytes(update)) == m_image);
        QVERIFY(*firmwaretest::finish(p.miner->_getUpdateAsBytes(update)) == m_image);
        QCOMPARE(texts(Kind::Info).filter(QStringLiteral(" fetched from ")),
                 (QStringList{QStringLiteral("Update Stock-2.0.0@%1 fetched from Online.").arg(m_imageUrl),
                              QStringLiteral("Update Stock-2.0.0@%1 fetched from Cache.").arg(m_imageUrl)}));
        m_sim->updateService().setRoute("GET", kImagePath, SimResponse::text("gone", 404));
        RavikUpdateCache::Config config;
        // A directory below the real cache that does not hold the image. With the route above
        // answering 404, neither source can supply it.
        config.directory = m_cacheDir->path() + QStringLiteral("/empty");
        RavikUpdateCache emptyCache(config);
        MinerServices withEmptyCache = services();
        // Takes over each service except the cache, so the missing image is the only difference
        // from the first miner. The cache is declared earlier and so outlives this miner.
        const MinerPtr again = MinerRavikOS::create(QUrl(p.sim->baseUrl()), MinerServices{
            withEmptyCache.log, withEmptyCache.timings, withEmptyCache.http, withEmptyCache.updateApi, emptyCache,
            withEmptyCache.settings});
        QVERIFY(QTest::qWaitFor([&] { return again->completedRefreshes() >= 1; }, 5000));
        // With no source left the call has to throw a Failure; returning empty bytes would pass
        // for an image.
        QVERIFY_THROWS_EXCEPTION(Failure, firmwaretest::finish(again->_getUpdateAsBytes(update)));
    }
};

// Runs with a core application only, which provides the event loop that the network and the waits
// need, without a display. The class is declared in a source file, so its moc output is included
// below.
QTEST_GUILESS_MAIN(TestFirmwareUpdate)
#include "test_firmware_update.moc"
