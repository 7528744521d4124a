// The monitoring agent against the simulator on loopback: a monitoring server stand-in,
// simulated miners and the update service, all through real sockets, with shrunk periods.

#include "core/async/background.h"
#include "core/log/visible_text.h"
#include "core/monitor/agent_metrics.h"
#include "core/monitor/device_monitor.h"
#include "core/monitor/device_record.h"
#include "core/monitor/monitored_list.h"
#include "core/monitor/remote_firmware_update.h"
#include "core/monitor/server_channel.h"
#include "core/net/http_clients.h"
#include "core/ravik/ravik_update_cache.h"
#include "core/ravik/cloud_endpoints.h"
#include "core/settings/memory_credential_store.h"
#include "core/settings/preferences_store.h"
#include "core/settings/settings.h"
#include "core/timings.h"
#include "support/agent_miner.h"
#include "support/preferences_fixture.h"
#include "wait_for_task.h"

#include "fleet_sim.h"
#include "sim_firmware.h"
#include "sim_monitoring_server.h"
#include "sim_update_service.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>

#include <algorithm>
#include <memory>

#include <sys/resource.h>

using namespace ravikhub;
using namespace fleetsim;
using namespace std::chrono_literals;
using ravikhub::testing::waitForTask;
using ordered_json = nlohmann::ordered_json;

namespace {

// The servers listen here and the agent is given the addresses that they report afterwards, so the
// cases do not depend on a fixed port being free.
const QHostAddress kLoopback(QHostAddress::LocalHost);

// Periods shrunk so that every behaviour shows within seconds; the reconnect cycle runs
// 2..512 "seconds" of 10 ms each.
Timings shrunkTimings()
{
    // The periods grow in the order heartbeat, login, summary, info. Several cases lean on this:
    // the first heartbeat is seen before the MAC is known, and a token is there soon after the 700
    // ms of the first login. A case that needs another order changes m_timings before it creates
    // the monitor.
    Timings t;
    t.heartbeat = 300ms;
    t.login = 700ms;
    t.summary = 900ms;
    t.info = 1100ms;
    // Logs are collected when a record starts and then once per period. With an hour, a case sees
    // the first collection alone and can expect exactly one message with logs.
    t.logs = 1h;
    // The delay doubles from 2 units to 512, and the agent's lines name the units as seconds:
    // after 20 ms the line speaks of 2 seconds, after 5120 ms of 512.
    t.reconnectFirst = 20ms;
    t.reconnectLast = 5120ms;
    // After an upload the miner is asked again at this period until the limit has passed.
    // remoteUpdateIntoUploadedVersion() restarts its miner in 300 ms, which fits into the 600 ms.
    t.restartPoll = 50ms;
    t.restartLimit = 600ms;
    return t;
}

// Gives a task without a result the value true, so that QVERIFY can test whether waitForTask() saw
// it finish. If the task throws, the co_await throws as well and the value is not produced. The
// task is taken by value and thus lives in the coroutine's own frame for as long as it is awaited.
QCoro::Task<bool> completed(QCoro::Task<void> task)
{
    co_await std::move(task);
    co_return true;
}

// ordered_json keeps its members in the order of insertion, so comparing two dumps also compares
// the order of the members, not just their values.
QString dumped(const ordered_json &value)
{
    return QString::fromStdString(value.dump());
}

// Parses without exceptions: a text that is not JSON gives a discarded value, for which
// is_object() is false. messagesWith() relies on this to pass over such texts.
ordered_json parsed(const QString &text)
{
    return ordered_json::parse(text.toStdString(), nullptr, false);
}

} // namespace

// init() builds a fresh store, HTTP clients, cache and servers for every case and every data row,
// and cleanup() takes them down again. A case then adds its miners, adjusts m_timings, m_endpoints
// or the stored list, and starts the agent last, because the agent reads its settings when it
// starts.
class TestDeviceMonitor : public QObject {
    Q_OBJECT
public:
    explicit TestDeviceMonitor(const QString &configHome) : m_configHome(configHome) {}

private:
    QString m_configHome;
    // What the agent prints and the unhandled errors, in one list in the order in which they came.
    // Cases compare positions in it to show what happened first, and clear it to look at the lines
    // of a single step.
    QStringList m_lines;
    std::unique_ptr<SimMonitoringServer> m_server;
    std::unique_ptr<SimUpdateService> m_updateService;
    // Owns the simulated miners. The plain pointers that addMiner() hands out stay valid until
    // cleanup() clears this list.
    std::vector<std::unique_ptr<SimMiner>> m_miners;
    // The agent's services, built here as the core builds them.
    Timings m_timings;
    CloudEndpoints m_endpoints;
    std::unique_ptr<PreferencesStore> m_store;
    std::unique_ptr<HttpClients> m_http;
    QTemporaryDir m_cacheDir;
    std::unique_ptr<RavikUpdateCache> m_cache;
    std::unique_ptr<DeviceMonitor> m_monitor;

    // Kept apart from startAgent() for the cases that have to act between construction and the end
    // of the start, such as attaching a spy or asking for a reload early.
    std::unique_ptr<DeviceMonitor> newMonitor()
    {
        return std::make_unique<DeviceMonitor>(AgentServices{*m_store, *m_http, m_endpoints, m_timings, *m_cache});
    }
    std::optional<Settings> settingsNow() { return Settings(*m_store); }

    // A miner on an ephemeral loopback port with the agent's endpoints; its `ip` is host:port.
    SimMiner *addMiner(MinerIdentity identity = {})
    {
        // An identity without a model is filled in completely, replacing what its other listed
        // members held. One with a model is taken as it is, so members left out stay unknown;
        // ravikR1() uses this for a miner that reports no platform.
        if (!identity.model) {
            identity.model = QStringLiteral("Ravik R1");
            identity.platform = QStringLiteral("cvi");
            identity.installType = QStringLiteral("sd");
            identity.buildName = QStringLiteral("build-7");
            // Numbered from the miners that exist already, so the first is rig-1 with a MAC ending
            // in 01 and the second rig-2 with 02. Several cases expect the first miner's values
            // literally, so the order in which a case adds its miners matters.
            identity.hostname = QStringLiteral("rig-%1").arg(m_miners.size() + 1);
            identity.mac = QStringLiteral("02:00:00:00:00:%1").arg(m_miners.size() + 1, 2, 10, QLatin1Char('0'));
        }
        return testsupport::startAgentMiner(m_miners, identity);
    }
    static QString ipOf(const SimMiner *miner) { return testsupport::agentAddressOf(miner); }
    static SimAgentEndpoints *endpointsOf(SimMiner *miner) { return miner->findChild<SimAgentEndpoints *>(); }

    PreferencesStore *store() { return m_store.get(); }

    // Writes through the store that the agent itself uses, so the agent's memory and the file
    // agree; storeElsewhere() is the counterpart that changes the file alone. A failed QVERIFY
    // here leaves this helper and marks the case as failed, but the case goes on to its next
    // statement.
    void storeText(const QString &key, const QString &value) { QVERIFY(waitForTask(store()->setString(key, value)).value_or(false)); }

    // Starts the agent and waits until it has read its settings and the stored list.
    void startAgent()
    {
        // The constructor returns before anything has been read, so the event loop has to run
        // until isStarted(). A device added earlier would be registered without the API key that
        // its identification needs.
        m_monitor = newMonitor();
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor->isStarted(), 5000);
    }

    // Returns null when the address is not monitored. The pointer should be fetched again after a
    // replacement, which makes new records for the same addresses; a reload keeps the record of a
    // miner that stays listed.
    DeviceRecord *record(const QString &ip) const
    {
        for (DeviceRecord *r : m_monitor->devices())
            if (r->ip == ip)
                return r;
        return nullptr;
    }

    QStringList linesStartingWith(const QString &prefix) const
    {
        QStringList out;
        for (const QString &line : m_lines)
            if (line.startsWith(prefix))
                out << line;
        return out;
    }
    // Matches whole lines and returns -1 when there is none. Passing the last position plus one as
    // `from` finds the next occurrence.
    qsizetype indexOfLine(const QString &line, qsizetype from = 0) const { return m_lines.indexOf(line, from); }

    // Messages of the server's connections that carry `member`, in arrival order.
    QList<ordered_json> messagesWith(const char *member) const
    {
        // Goes through the connections one after the other, closed ones included, so what was sent
        // before a reconnect is still found. Texts that are not JSON objects are passed over.
        QList<ordered_json> out;
        for (const auto &c : m_server->connections())
            for (const QString &text : c.messages) {
                const ordered_json m = parsed(text);
                if (m.is_object() && m.contains(member))
                    out << m;
            }
        return out;
    }

    // Compares the path and not the method, so a GET and a POST to the settings count together.
    // The miner's record of requests starts again at clearRequests().
    QList<RecordedRequest> requestsTo(SimMiner *miner, const QString &path) const
    {
        QList<RecordedRequest> out;
        for (const RecordedRequest &r : miner->requests())
            if (r.path == path)
                out << r;
        return out;
    }

    // The connection is picked by age: the newest one that is still open. The cases that call this
    // monitor a single miner, so that connection is the miner's link. The result is false while no
    // connection is open, for example during a reconnect.
    bool sendToDevice(const QString &ip, const QByteArray &text)
    {
        // The newest open connection whose identification came from this record.
        Q_UNUSED(ip);
        for (auto it = m_server->connections().crbegin(); it != m_server->connections().crend(); ++it)
            if (it->isOpen())
                return m_server->send(it->id, text);
        return false;
    }

private slots:
    void initTestCase()
    {
        // init() deletes the preferences file before every case, so this has to hold before any of
        // them runs; when it fails here, QtTest runs none of the cases. The slash is added so that
        // a directory whose name merely begins like the throwaway one does not pass.
        QVERIFY2(QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ravik"), QStringLiteral("RavikHUB"))
                     .fileName()
                     .startsWith(m_configHome + QLatin1Char('/')),
                 "the preferences must go to the throwaway directory");
        // Both sinks capture `this`, so they must not outlive this object; cleanupTestCase()
        // replaces them with empty ones.
        setAgentOutputSink([this](const QString &line) { m_lines << line; });
        setUnhandledErrorSink([this](const QString &line) { m_lines << line; });
    }

    void init()
    {
        m_lines.clear();
        // Removed before the store is created and loaded, so that no case starts with the list or
        // settings left by the one before it.
        QFile::remove(QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ravik"), QStringLiteral("RavikHUB")).fileName());
        // Secrets stay in memory, so the cases neither need nor touch a credential store of the
        // system.
        m_store = std::make_unique<PreferencesStore>(std::make_shared<MemoryCredentialStore>());
        QVERIFY(waitForTask(m_store->load()));
        m_http = std::make_unique<HttpClients>();
        RavikUpdateCache::Config cache;
        // The cache gets a directory per case and data row, such as "remoteUpdateFailures-download
        // refused". With a shared one, an image kept by one row would spare the next row the
        // download that it is meant to test. Cases without data have an empty tag.
        cache.directory = m_cacheDir.path() + QStringLiteral("/") + QString::fromLatin1(QTest::currentTestFunction())
                          + QStringLiteral("-") + QString::fromLatin1(QTest::currentDataTag());
        m_cache = std::make_unique<RavikUpdateCache>(cache);
        m_timings = shrunkTimings();

        // The servers listen before the endpoints are filled in, because their addresses are known
        // only then.
        m_server = std::make_unique<SimMonitoringServer>();
        QVERIFY(m_server->listen(kLoopback));
        m_updateService = std::make_unique<SimUpdateService>();
        QVERIFY(m_updateService->listen(kLoopback));
        installFirmwareAddressEndpoint(*m_updateService);
        // The base URL ends with a slash, as the image addresses built on it below show, and the
        // endpoint is given without it. The last address points to a port on which nothing
        // listens.
        m_endpoints = {QUrl(m_updateService->baseUrl().chopped(1)), m_server->hostUrl(),
                       QUrl(QStringLiteral("http://127.0.0.1:9"))};
        // Stored before any agent exists, since the agent reads both when it starts. The
        // identifications and the login bodies are compared with these values.
        auto settings = settingsNow();
        QVERIFY(settings);
        QVERIFY(waitForTask(settings->setApiKey(QStringLiteral("key-1"))).value_or(false));
        QVERIFY(waitForTask(settings->setMinerPassword(QStringLiteral("tegul"))).value_or(false));
    }

    void cleanup()
    {
        // The agent's lines tell what happened when a case fails.
        if (QTest::currentTestFailed())
            qInfo().noquote() << m_lines.mid(0, 80).join(QLatin1Char('\n'));
        // The monitor goes first because it uses everything released after it; dispose() stops its
        // activity while the servers and the store still exist. The pointer is null in cases that
        // create no monitor, such as reconnectIsAnEntryOfTheTimerQueue().
        if (m_monitor)
            m_monitor->dispose();
        m_monitor.reset();
        m_miners.clear();
        m_server.reset();
        m_updateService.reset();
        m_cache.reset();
        m_http.reset();
        m_store.reset();
        // Let deferred deletions and closing sockets finish before the next test.
        QTest::qWait(50);
    }

    void cleanupTestCase()
    {
        setAgentOutputSink({});
        setUnhandledErrorSink({});
    }

    // ---- Start-up with a stored list -------------------------------------------------

    void startupLoadsStoredList_data()
    {
        // The markers @0 and @1 stand for the addresses of two simulated miners, whose ports are
        // not known until the test function has started them.
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QStringList>("expectedIps");
        QTest::addColumn<int>("notifications");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("skipped"); // entries named and left out

        // No stored text and an empty array both leave nothing monitored, but they are told apart:
        // the empty array is a list that has been loaded and gives one notification, the missing
        // one gives none.
        QTest::newRow("absent") << std::optional<QString>() << QStringList() << 0 << false << 0;
        QTest::newRow("empty array") << std::optional<QString>(QStringLiteral("[]")) << QStringList() << 1 << false << 0;
        QTest::newRow("duplicates, first wins")
            << std::optional<QString>(QStringLiteral(R"(["@0","@1","@0"])")) << QStringList{QStringLiteral("@0"), QStringLiteral("@1")} << 1 << false << 1;
        // A hand-edited entry naming two hosts logged one address and logged in to the other.
        QTest::newRow("entries that are not miner addresses")
            << std::optional<QString>(QStringLiteral(R"(["@0","127.0.0.2:80@127.0.0.3","anything@127.0.0.3","localhost","","@1"])"))
            << QStringList{QStringLiteral("@0"), QStringLiteral("@1")} << 1 << false << 4;
        // A host without a port means port 80, so both entries name one miner. The first spelling
        // is kept and the second counts as skipped.
        QTest::newRow("one miner with and without its port")
            << std::optional<QString>(QStringLiteral(R"(["127.0.0.2","127.0.0.2:80"])")) << QStringList{QStringLiteral("127.0.0.2")} << 1 << false << 1;
        // In this row and the two below, the list as a whole is refused: one unhandled error, no
        // notification and no device. The valid "@0" next to the number 7 is not monitored either,
        // unlike in the rows above, where a text that is no address costs just its own entry.
        QTest::newRow("not JSON") << std::optional<QString>(QStringLiteral("127.0.0.1, 127.0.0.2")) << QStringList() << 0 << true << 0;
        QTest::newRow("not an array") << std::optional<QString>(QStringLiteral(R"({"ip":"@0"})")) << QStringList() << 0 << true << 0;
        QTest::newRow("element not a text") << std::optional<QString>(QStringLiteral(R"(["@0",7])")) << QStringList() << 0 << true << 0;
    }

    void startupLoadsStoredList()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QStringList, expectedIps);
        QFETCH(int, notifications);
        QFETCH(bool, fails);
        QFETCH(int, skipped);

        const QString ip0 = ipOf(addMiner()), ip1 = ipOf(addMiner());
        // Takes its text by value, so replacing the markers changes a copy and the same function
        // can be used again for the expected addresses and the final comparison.
        const auto resolve = [&](QString text) { return text.replace(QLatin1String("@0"), ip0).replace(QLatin1String("@1"), ip1); };
        if (stored)
            storeText(DeviceMonitor::monitoredMinersKey, resolve(*stored));
        auto settings = settingsNow();
        QVERIFY(waitForTask(settings->setMonitoringServer(QStringLiteral("us"))).value_or(false));
        QVERIFY(waitForTask(settings->setMaxParallelUpdates(0)).value_or(false));

        m_monitor = newMonitor();
        // Attached before the event loop runs again, so the notification of the load itself is
        // counted.
        QSignalSpy changed(m_monitor.get(), &DeviceMonitor::changed);
        QVERIFY(m_monitor->devices().isEmpty()); // nothing is read before the constructor returns
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor->isStarted(), 5000);

        QStringList ips;
        for (const DeviceRecord *r : m_monitor->devices())
            ips << r->ip;
        for (QString &ip : expectedIps)
            ip = resolve(ip);
        QCOMPARE(ips, expectedIps);
        QCOMPARE(changed.count(), notifications);
        // The two settings are reported before anything about the list, and the stored bound of 0
        // is already shown as 1.
        QCOMPARE(m_lines.mid(0, 2), (QStringList{QStringLiteral("Loaded monitoring server: us"),
                                                 QStringLiteral("Loaded max parallel updates: 1")}));
        // A stored bound of 0 would admit no update at all: the agent runs with one permit.
        QCOMPARE(m_monitor->firmwareUpdate().semaphore()->maxCount(), 1);
        QCOMPARE(linesStartingWith(QStringLiteral("Unhandled error: ")).size(), fails ? 1 : 0);
        QCOMPARE(linesStartingWith(QStringLiteral("Monitored miners: skipped the entry ")).size(), skipped);
        // The stored text is never rewritten by loading.
        QCOMPARE(store()->getString(DeviceMonitor::monitoredMinersKey), stored ? std::optional(resolve(*stored)) : std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), int(expectedIps.size()), 5000);

        const qsizetype before = changed.count();
        // Adding an address that is monitored already makes no second record and notifies nobody.
        // The event loop does not run between the call and the checks, so no periodic update can
        // change the count.
        if (!expectedIps.isEmpty()) {
            m_monitor->addDevice(expectedIps.first());
            QCOMPARE(m_monitor->devices().size(), expectedIps.size());
            QCOMPARE(changed.count(), before);
        }
    }

    // ---- Reload of the stored list (SIGHUP) ------------------------------------------

    // Another process (`ravikhub-cli devices`, or the application) rewrites the stored list;
    // the agent's preferences in memory still hold the old one.
    static void storeElsewhere(const std::optional<QString> &text)
    {
        // A QSettings object of its own on the same file, as another process would have. sync()
        // writes at once, so the file is complete when the caller asks for a reload, while m_store
        // keeps the old value in memory.
        QSettings settings(testsupport::preferencesFile(), QSettings::IniFormat);
        if (text)
            settings.setValue(DeviceMonitor::monitoredMinersKey, *text);
        else
            settings.remove(DeviceMonitor::monitoredMinersKey);
        settings.sync();
    }
    // Keeps the order of the records, so comparing it with a list also checks that the stored
    // order was taken over.
    QStringList monitoredIps() const
    {
        QStringList ips;
        for (const DeviceRecord *r : m_monitor->devices())
            ips << r->ip;
        return ips;
    }

    void reloadAppliesTheStoredSet()
    {
        const QString a = ipOf(addMiner()), b = ipOf(addMiner()), c = ipOf(addMiner());
        storeText(DeviceMonitor::monitoredMinersKey, monitoredListText({a, b}));
        startAgent();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 2, 5000);
        QSignalSpy changed(m_monitor.get(), &DeviceMonitor::changed);
        // The pointer is kept to prove identity: equal pointers after the reload mean that the
        // record with its token and connection was left alone, not rebuilt for the same address.
        DeviceRecord *kept = record(b);
        const qsizetype connectionsBefore = m_server->connections().size();

        // Notifications are counted around each reload: the records' own updates notify too.
        storeElsewhere(monitoredListText({b, c}));
        qsizetype before = changed.count();
        // Nobody holds the lock on the list here, so the reload is applied before the call returns
        // and can be checked without waiting.
        m_monitor->reload();
        QCOMPARE(monitoredIps(), (QStringList{b, c}));
        // The miner listed before and after keeps its record and its connection.
        QCOMPARE(record(b), kept);
        // One notification for the whole change, although one miner was added and another removed.
        QCOMPARE(changed.count(), before + 1);
        QVERIFY(m_lines.contains(QStringLiteral("Reloaded the monitored miners: 1 added, 1 removed, 2 monitored")));
        // Exactly one new connection, that of c. Two remain open in the end, since the link of a
        // is closed and that of b was not touched.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->connections().size(), connectionsBefore + 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 2, 5000);
        // The removed miner's record is stopped: no request reaches its miner any more.
        QTest::qWait(50);
        // The pause before this lets requests that were already under way arrive. Then a full
        // login period and 200 ms more go by, 900 ms in total; a login timer left over from the
        // removed record would have fired within that time and raised the count.
        const qsizetype requestsToA = m_miners.front()->requests().size();
        QTest::qWait(int(m_timings.login.count() + 200));
        QCOMPARE(m_miners.front()->requests().size(), requestsToA);
        // The newly listed miner was started in full: its logs are fetched when its record starts.
        QVERIFY(!requestsTo(m_miners.back().get(), QStringLiteral("/api/v1/logs/status")).isEmpty());

        // The same list again changes nothing and notifies nobody.
        before = changed.count();
        m_monitor->reload();
        QCOMPARE(record(b), kept);
        QCOMPARE(changed.count(), before);

        // A list that cannot be read keeps the set as it is.
        storeElsewhere(QStringLiteral(R"([")") + a + QStringLiteral(R"(",7])"));
        // The first element names a miner that could be monitored, but the number after it makes
        // the list unusable. The set stays {b, c}, so a half-read list is not applied.
        before = changed.count();
        m_monitor->reload();
        QCOMPARE(monitoredIps(), (QStringList{b, c}));
        QCOMPARE(changed.count(), before);
        QVERIFY(m_lines.contains(QStringLiteral(
            "The stored monitored miners hold an element that is not a text; the monitored miners are kept as they are")));

        // No list at all: nothing is monitored.
        storeElsewhere(std::nullopt);
        // A missing list differs here from one that cannot be read: it empties the set, and the
        // links to the server are closed.
        before = changed.count();
        m_monitor->reload();
        QVERIFY(m_monitor->devices().isEmpty());
        QCOMPARE(changed.count(), before + 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 0, 5000);
    }

    // "Add to the monitored miners": the stored list is read again (another process may have
    // added to it), the new miners join it once each, and every monitored miner keeps its record.
    void extensionKeepsTheMonitoredMiners()
    {
        const QString a = ipOf(addMiner()), b = ipOf(addMiner()), c = ipOf(addMiner());
        storeText(DeviceMonitor::monitoredMinersKey, monitoredListText({a}));
        startAgent();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 1, 5000);
        DeviceRecord *kept = record(a);
        // The file now holds {a, b} while the agent monitors {a}. Extending by {c, a} has to start
        // from the file: the result is a, b, c, with b taken from the other process and a not
        // doubled.
        storeElsewhere(monitoredListText({a, b}));
        QSignalSpy changed(m_monitor.get(), &DeviceMonitor::changed);
        // c is new, a listed already.
        QVERIFY(waitForTask(completed(m_monitor->extendMonitoredSet({c, a}))));
        QCOMPARE(monitoredIps(), (QStringList{a, b, c}));
        QCOMPARE(record(a), kept);
        // Two miners joined the set, b from the file and c from the call, and they are announced
        // together. The comparison below shows that the merged list was also written back to the
        // store.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(store()->getString(DeviceMonitor::monitoredMinersKey), std::optional(monitoredListText({a, b, c})));

        // Nothing new: nothing stored differs, nobody is told.
        QVERIFY(waitForTask(completed(m_monitor->extendMonitoredSet({b}))));
        QCOMPARE(monitoredIps(), (QStringList{a, b, c}));
        QCOMPARE(changed.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 3, 5000);
    }

    // SIGHUP while another process changes the list: the loop never waits for the lock (a
    // heartbeat came two seconds late); the reload happens once the lock is free, or is
    // given up as before when it stays taken.
    void reloadWhileTheListIsLockedWaitsOffTheLoop()
    {
        const QString a = ipOf(addMiner()), b = ipOf(addMiner());
        storeText(DeviceMonitor::monitoredMinersKey, monitoredListText({a}));
        startAgent();
        // Held by the test itself, in place of the other process. storeElsewhere() does not take
        // the lock, so the file can be changed while it is held.
        auto lock = std::make_unique<MonitoredListLock>(testsupport::preferencesFile());
        QVERIFY(lock->isLocked());
        storeElsewhere(monitoredListText({a, b}));
        m_monitor->reload();
        // Back on the loop at once, with the lock still held: nothing applied, nothing given up.
        QCOMPARE(monitoredIps(), (QStringList{a}));
        QVERIFY(!m_lines.contains(QStringLiteral("Monitored miners not reloaded: the list is locked by another process")));
        // Releasing the lock lets the waiting reload go ahead. It finishes through the event loop,
        // hence the wait for the new set.
        lock.reset();
        QTRY_COMPARE_WITH_TIMEOUT(monitoredIps(), (QStringList{a, b}), 5000);

        lock = std::make_unique<MonitoredListLock>(testsupport::preferencesFile());
        storeElsewhere(monitoredListText({b}));
        m_monitor->reload();
        // This time the lock stays taken. The agent gives up after its own waiting time, so the
        // test waits that long plus a margin. The stored {b} is then not applied and the set
        // remains {a, b}.
        QTRY_VERIFY_WITH_TIMEOUT(m_lines.contains(QStringLiteral("Monitored miners not reloaded: the list is locked by another process")),
                                 MonitoredListLock::kWait.count() + 5000);
        QCOMPARE(monitoredIps(), (QStringList{a, b}));
    }

    void reloadBeforeTheStartWaitsForIt()
    {
        const QString a = ipOf(addMiner()), b = ipOf(addMiner());
        // The store in memory holds {a} and the file {a, b}. Ending up with both miners therefore
        // shows that the early reload was remembered and did read the file again after the start
        // had loaded the list.
        storeText(DeviceMonitor::monitoredMinersKey, monitoredListText({a}));
        storeElsewhere(monitoredListText({a, b}));
        m_monitor = newMonitor();
        // Before the settings (and the API key) are read, nothing may be registered; the
        // reload follows the start's own load.
        m_monitor->reload();
        QVERIFY(m_monitor->devices().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor->isStarted(), 5000);
        QCOMPARE(monitoredIps(), (QStringList{a, b}));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 2, 5000);
        // A record registered before the settings were read would have identified itself with
        // another key; each message that carries a key is checked.
        for (const auto &message : messagesWith("api_key"))
            QCOMPARE(QString::fromStdString(message["api_key"].get<std::string>()), QStringLiteral("key-1"));
    }

    // ---- Server link ---------------------------------------------------------------

    void identificationFirstOnEveryConnection()
    {
        SimMiner *miner = addMiner();
        const QString ip = ipOf(miner);
        startAgent();
        m_monitor->addDevice(ip);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->connections().size(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->connections().first().messages.isEmpty(), 5000);
        // The MAC is null because it comes from the miner's info, which has not been fetched at
        // this point. The identification does not wait for it.
        QCOMPARE(m_server->connections().first().messages.first(), QStringLiteral(R"({"api_key":"key-1","mac_address":null})"));

        // Heartbeats go on the record's connection; the first info response fills the MAC.
        QTRY_VERIFY_WITH_TIMEOUT(m_server->connections().first().messages.contains(QStringLiteral(R"({"command":"heartbeat"})")), 5000);
        QVERIFY(m_lines.contains(QStringLiteral("Heartbeat sent to server for ") + ip));
        QTRY_VERIFY_WITH_TIMEOUT(record(ip)->macAddress().has_value(), 5000);
        QVERIFY(!m_monitor->isReconnecting());

        // The server drops the connection: a loss, one reconnect after 2 "seconds".
        QSignalSpy changed(m_monitor.get(), &DeviceMonitor::changed);
        // Closes the link from the server's side; the agent has to treat this as a loss, unlike
        // the closes it makes itself in a replacement.
        m_server->dropAll();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->connections().size(), 2, 5000);
        // The flag stays set although the new connection is already open. The simulated server
        // does not answer heartbeats yet, and an answer to one is what clears it further down.
        QVERIFY(m_monitor->isReconnecting());
        QVERIFY(changed.count() >= 1);
        QVERIFY(m_lines.contains(QStringLiteral("WebSocket connection closed for ") + ip));
        QVERIFY(m_lines.contains(QStringLiteral("Attempting to reconnect to WebSocket for %1 in 2 seconds").arg(ip)));
        QVERIFY(m_lines.contains(QStringLiteral("Reconnecting WebSocket for ") + ip));
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->connections().at(1).messages.isEmpty(), 5000);
        // The second identification carries the MAC that was learnt in the meantime, so it is
        // composed anew for each connection.
        QCOMPARE(m_server->connections().at(1).messages.first(), QStringLiteral(R"({"api_key":"key-1","mac_address":"02:00:00:00:00:01"})"));
        // No success reset: the next loss of this address waits 4.
        QCOMPARE(record(ip)->reconnectDelay(), 4);

        // A heartbeat response on any connection clears the agent-wide flag.
        m_server->setAnswerHeartbeats(true);
        QTRY_VERIFY_WITH_TIMEOUT(!m_monitor->isReconnecting(), 5000);
        QVERIFY(m_lines.contains(QStringLiteral("Heartbeat response received from server")));

        // An unknown command changes nothing.
        const qsizetype requests = miner->requests().size();
        // The server stops answering heartbeats, and the flag must still be clear after the
        // unknown command: such a message is printed and then has no effect on the link, the
        // errors or the miner.
        m_server->setAnswerHeartbeats(false);
        QVERIFY(sendToDevice(ip, R"({"command":"self_destruct"})"));
        QTRY_VERIFY_WITH_TIMEOUT(m_lines.contains(QStringLiteral(R"(Received WebSocket message: {"command":"self_destruct"})")), 5000);
        QVERIFY(!m_monitor->isReconnecting());
        QVERIFY(linesStartingWith(QStringLiteral("Unhandled error: ")).isEmpty());
        QVERIFY(miner->requests().size() - requests < 5); // only the periodic traffic
    }

    // The reconnect is an entry of the record's timer queue, beside its periodic activities
    // and its connection's handshake limit: a loss adds it, a second loss replaces it, it
    // runs from the queue and leaves it, and a stopped record leaves nothing queued.
    void reconnectIsAnEntryOfTheTimerQueue()
    {
        m_timings.reconnectFirst = 600ms; // room to look at the pending reconnect
        // The record is driven directly, without a DeviceMonitor, so the queue holds the entries
        // of this one record and can be counted exactly. Queue, settings and metrics are declared
        // before the record because its context refers to them, and it is destroyed before them.
        TimerQueue timers;
        const AgentSettings settings{QString(), QStringLiteral("key-1")};
        AgentMetrics metrics;
        const RecordContext context{timers, *m_http, m_endpoints, m_timings, settings, metrics};
        // No miner answers at this address; the case needs the link to the server alone, which
        // opens regardless.
        DeviceRecord record(QStringLiteral("127.0.0.1:9"), context);
        record.start();
        QTRY_COMPARE_WITH_TIMEOUT(record.observations().server, DeviceObservations::ServerConnection::connected, 5000);
        QCOMPARE(timers.size(), 4); // login, summary, info and logs; the handshake limit ended

        m_server->dropAll();
        QTRY_VERIFY_WITH_TIMEOUT(record.hasPendingReconnect(), 5000);
        // The four periodic activities and the pending reconnect.
        QCOMPARE(timers.size(), 5);
        // A second loss reported while a reconnect is already waiting. The count stays at 5,
        // because the new entry takes the place of the old one; two entries would open two
        // connections for one record.
        record.handleConnectionLoss();
        QVERIFY(record.hasPendingReconnect());
        QCOMPARE(timers.size(), 5);

        QTRY_COMPARE_WITH_TIMEOUT(m_server->connections().size(), 2, 5000);
        QVERIFY(m_lines.contains(QStringLiteral("Reconnecting WebSocket for 127.0.0.1:9")));
        QVERIFY(!record.hasPendingReconnect());
        QTRY_COMPARE_WITH_TIMEOUT(record.observations().server, DeviceObservations::ServerConnection::connected, 5000);
        QCOMPARE(timers.size(), 4);

        m_server->dropAll();
        QTRY_VERIFY_WITH_TIMEOUT(record.hasPendingReconnect(), 5000);
        // Stopped while the reconnect is pending, the hardest moment: the four activities and the
        // reconnect have to leave the queue together, or an entry would later run for a stopped
        // record.
        record.stop();
        QCOMPARE(timers.size(), 0);
    }

    void reconnectCycle()
    {
        // Nothing listens: every attempt fails and the next waits the next delay of the cycle.
        m_server->setRefuseConnections(true);
        const QString ip = QStringLiteral("127.0.0.1:9");
        startAgent();
        QElapsedTimer clock;
        clock.start();
        m_monitor->addDevice(ip);
        const QString attempt = QStringLiteral("Attempting to reconnect to WebSocket for %1 in ").arg(ip);
        // 2 + 4 + ... + 512 = 1022 units of 10 ms, then 2 again.
        QTRY_VERIFY_WITH_TIMEOUT(linesStartingWith(QStringLiteral("Reconnecting WebSocket for ")).size() >= 11, 20000);
        const qint64 elapsed = clock.elapsed();

        QList<int> delays;
        for (const QString &line : linesStartingWith(attempt)) {
            // Reads the number that follows the fixed part of the line: a rest of "16 seconds"
            // gives 16. Repeats that follow each other are folded into one entry.
            const int d = line.mid(attempt.size()).section(u' ', 0, 0).toInt();
            if (delays.isEmpty() || delays.last() != d)
                delays << d; // an error and the end of one attempt both schedule the same delay
        }
        QCOMPARE(delays.mid(0, 11), (QList<int>{2, 4, 8, 16, 32, 64, 128, 256, 512, 2, 4}));
        // The lower bound counts 1024 units of the 1028, so 40 ms are left for timers that fire
        // slightly early. It proves that the delays were really waited and not just printed.
        QVERIFY2(elapsed >= 10 * (1022 + 2), qPrintable(QString::number(elapsed)));
        QVERIFY(!linesStartingWith(QStringLiteral("WebSocket error for ") + ip + QStringLiteral(": ")).isEmpty());
        QVERIFY(m_monitor->isReconnecting());
    }

    // A server that takes the TCP connection and never answers the WebSocket handshake: the
    // heartbeat handed to that connection waits (and is dropped once it has ended), so none
    // is reported as sent; the stalled handshake is a loss once its limit has passed. When the
    // server answers again, the waiting messages go out behind the identification.
    void heartbeatReportedOnlyWhenSent()
    {
        // The handshake limit is longer than three heartbeat periods of 300 ms, so beats fall due
        // while the connection is still opening.
        m_timings.serverHandshake = 1000ms;
        m_server->setHoldHandshakes(true);
        const QString ip = QStringLiteral("127.0.0.1:9");
        startAgent();
        m_monitor->addDevice(ip);

        const QString sent = QStringLiteral("Heartbeat sent to server for ") + ip;
        QTRY_VERIFY_WITH_TIMEOUT(m_lines.contains(QStringLiteral("Reconnecting WebSocket for ") + ip), 5000);
        QVERIFY(m_lines.contains(QStringLiteral("WebSocket error for %1: WebSocket handshake not completed within 1 seconds").arg(ip)));
        QVERIFY(m_monitor->isReconnecting());
        // The simulated server lists a connection after its handshake, so an empty list confirms
        // that the link was not established at any time so far.
        QVERIFY(m_server->connections().isEmpty());
        // Beats fell while the connection was opening and while it had ended.
        QVERIFY(m_lines.filter(QStringLiteral("Heartbeat")).isEmpty());

        m_server->setHoldHandshakes(false);
        QTRY_VERIFY_WITH_TIMEOUT(m_lines.contains(sent), 5000);
        const QString heartbeat = QStringLiteral(R"({"command":"heartbeat"})");
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->connections().isEmpty() && m_server->connections().last().messages.contains(heartbeat), 5000);
        // The identification still comes first, even if a heartbeat was handed over before the
        // handshake ended. The server learns from it whose connection this is.
        QCOMPARE(m_server->connections().last().messages.first(), QStringLiteral(R"({"api_key":"key-1","mac_address":null})"));
        QVERIFY(linesStartingWith(QStringLiteral("Failed to send heartbeat")).isEmpty());
    }

    // ---- Replacement and disposal -------------------------------------------------------

    void replacementRestartsEveryRecord()
    {
        SimMiner *a = addMiner();
        SimMiner *b = addMiner();
        startAgent();
        QVERIFY(waitForTask(completed(m_monitor->replaceMonitoredSet({ipOf(a), ipOf(b)}))));
        QCOMPARE(store()->getString(DeviceMonitor::monitoredMinersKey),
                 std::optional(QStringLiteral(R"(["%1","%2"])").arg(ipOf(a), ipOf(b))));
        // Waits until both records hold a token, so that the old records have something to lose.
        // The checks after the replacement would prove little if the first records had been empty
        // as well.
        QTRY_VERIFY_WITH_TIMEOUT(record(ipOf(a)) && record(ipOf(a))->token() && record(ipOf(b)) && record(ipOf(b))->token(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 2, 5000);
        const QList<int> oldIds{m_server->connections().at(0).id, m_server->connections().at(1).id};
        // A QPointer becomes null when its object is deleted. A plain pointer could compare equal
        // by chance if the new record were placed at the address of the deleted one.
        QPointer<DeviceRecord> oldA = record(ipOf(a));

        QSignalSpy changed(m_monitor.get(), &DeviceMonitor::changed);
        a->clearRequests();
        QVERIFY(waitForTask(completed(m_monitor->replaceMonitoredSet({ipOf(a), ipOf(b)}))));
        QCOMPARE(changed.count(), 1);
        QVERIFY(record(ipOf(a)) != oldA);
        // Checked before the event loop runs again, so the fresh record has had no chance to log
        // in. It starts without the token and the summary of its predecessor, although address and
        // miner are the same.
        QVERIFY(!record(ipOf(a))->token());
        QCOMPARE(dumped(record(ipOf(a))->summary()), QStringLiteral("{}"));

        // New connections, each beginning with its identification; the old ones closed.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->connections().size(), 4, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 2, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->connections().at(2).messages.isEmpty() && !m_server->connections().at(3).messages.isEmpty(), 5000);
        for (int i : {2, 3})
            QCOMPARE(m_server->connections().at(i).messages.first(), QStringLiteral(R"({"api_key":"key-1","mac_address":null})"));
        // Logs are collected at once for the fresh record, before any login.
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(a, QStringLiteral("/api/v1/logs/status")).size(), 1, 5000);
        QVERIFY(requestsTo(a, QStringLiteral("/api/v1/logs/status")).first().header("Authorization").isNull());

        // The old records' closes are no losses, and nothing more is sent for them.
        QList<int> oldCounts;
        // The counts are taken after the old connections have closed. The pause that follows spans
        // five heartbeat periods of 300 ms and two login periods, so a timer left behind by an old
        // record would show as a further message.
        for (int id : oldIds)
            oldCounts << m_server->connection(id)->messageCount;
        QTest::qWait(1500);
        for (int i = 0; i < oldIds.size(); ++i)
            QCOMPARE(m_server->connection(oldIds[i])->messageCount, oldCounts[i]);
        // The agent closed the old links itself. Treating that as a loss would set the
        // reconnecting flag and open connections for records that no longer exist.
        QVERIFY(!m_monitor->isReconnecting());
        QVERIFY(linesStartingWith(QStringLiteral("WebSocket connection closed")).isEmpty());

        // Disposed: nothing is sent or requested any more, and nothing reconnects.
        m_monitor->dispose();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 0, 5000);
        const qsizetype requests = a->requests().size() + b->requests().size();
        // The agent must also be silent after dispose(): over 1500 ms no request, no new
        // connection and no further line may appear.
        const qsizetype lines = m_lines.size();
        QTest::qWait(1500);
        QCOMPARE(a->requests().size() + b->requests().size(), requests);
        QCOMPARE(m_server->connections().size(), 4);
        QCOMPARE(m_lines.size(), lines);
    }

    // ---- Miner client ---------------------------------------------------------------------

    void firstLoginOneLoginPeriodAfterRegistration()
    {
        Timings t = shrunkTimings();
        // With the summary held back, the summary that the login forwards is still empty and
        // recognisable as {}. The info period is long too, so the single info request seen here is
        // the one that follows the login.
        t.summary = 5s; // no summary before the first login
        t.info = 5s;
        m_timings = t;
        SimMiner *miner = addMiner();
        // Without this member the answer has no MAC and no host name, which the agent then holds
        // as "N/A". That differs from null, which means that no info has been received yet.
        miner->removeInfoMember("system");
        const QString ip = ipOf(miner);
        startAgent();
        // Taken before the device is added, so the measured time cannot come out shorter than the
        // agent's own wait.
        const QDateTime registered = QDateTime::currentDateTimeUtc();
        m_monitor->addDevice(ip);
        QVERIFY(!record(ip)->token() && !record(ip)->macAddress() && !record(ip)->model());

        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(miner, QStringLiteral("/api/v1/info")).size(), 1, 5000);
        const RecordedRequest login = requestsTo(miner, QStringLiteral("/api/v1/unlock")).value(0);
        const qint64 after = registered.msecsTo(login.time);
        // The login period is 700 ms. The lower bound allows for a timer that fires slightly
        // early, the upper one for a busy machine; a login at registration would give a value near
        // 0.
        QVERIFY2(after >= 650 && after < 2000, qPrintable(QString::number(after)));
        QCOMPARE(login.method, QByteArray("POST"));
        QCOMPARE(login.body, QByteArray(R"({"pw":"tegul"})"));
        QCOMPARE(login.header("accept"), QByteArray("application/json"));
        QCOMPARE(login.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(login.header("Authorization").isNull());
        // The info request that follows carries the new token.
        const RecordedRequest info = requestsTo(miner, QStringLiteral("/api/v1/info")).first();
        // The info request is sent after the login's answer has been taken in, so it already
        // carries the token that the miner has just issued.
        QVERIFY(miner->hasValidBearer(info));
        QCOMPARE(info.header("Content-Type"), QByteArray("application/json"));

        // The login forwards the (still empty) summary, the info forwards the whole info.
        QTRY_COMPARE_WITH_TIMEOUT(messagesWith("data").size(), 2, 5000);
        QCOMPARE(QString::fromStdString(messagesWith("data").at(0).dump()), QStringLiteral(R"({"api_key":"key-1","mac_address":null,"data":{}})"));
        ordered_json expected{{"api_key", "key-1"}, {"mac_address", "N/A"}, {"data", miner->infoJson()}};
        QCOMPARE(dumped(messagesWith("data").at(1)), dumped(expected));
        // No "system": MAC and host name unknown, model and build from the answer.
        QCOMPARE(record(ip)->macAddress(), std::optional(QStringLiteral("N/A")));
        QCOMPARE(record(ip)->hostname(), std::optional(QStringLiteral("N/A")));
        QCOMPARE(record(ip)->model(), std::optional(QStringLiteral("Ravik R1")));
        QCOMPARE(record(ip)->buildName(), std::optional(QStringLiteral("build-7")));
        QVERIFY(indexOfLine(QStringLiteral("Token received for ") + ip) >= 0);
        QVERIFY(!linesStartingWith(QStringLiteral("Info response: {model: Ravik R1, platform: cvi")).isEmpty());
        // Checks every line printed so far, so neither the token nor the password may appear in a
        // line about the login or in the one that sums up the info.
        for (const QString &line : std::as_const(m_lines))
            QVERIFY2(!line.contains(miner->tokens().first()) && !line.contains(QLatin1String("tegul")), qPrintable(line));

        // A refused login keeps the previous token; the failure is one line.
        const QString token = *record(ip)->token();
        miner->setRoute("POST", QStringLiteral("/api/v1/unlock"), SimResponse::json({{"error", "forbidden"}}, 403));
        QTRY_VERIFY_WITH_TIMEOUT(m_lines.contains(QStringLiteral(R"(Failed to execute command: unlock, status: 403, response: {"error":"forbidden"})")), 5000);
        QCOMPARE(record(ip)->token(), std::optional(token));
    }

    // Every agent line is one record: what a device or the server sends is escaped in it,
    // so it can neither drive the terminal nor start a line of its own.
    void agentLinesEscapeOutsideText_data()
    {
        // Each row gives a message from the server and the one line expected for it. Counting the
        // bytes is part of the check: a line feed or an escape character counts as one byte, so
        // the JSON of 15 bytes with 4 more behind it gives 19.
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("line");
        // Text that is not JSON is shown by its size only, so it can forge nothing.
        QTest::newRow("line feed forging a line")
            << QByteArray("not json\nWebSocket connection closed for 127.0.0.1:1")
            << QStringLiteral("Received WebSocket message: (a message of 52 bytes that could not be read)");
        QTest::newRow("carriage return over the line")
            << QByteArray("\rHeartbeat response received from server")
            << QStringLiteral("Received WebSocket message: (a message of 40 bytes that could not be read)");
        // JSON allows a raw line break between members, so this text is readable and is printed.
        // The break appears as the four characters \x0a, which keeps the message on one line.
        QTest::newRow("JSON with a line break between members")
            << QByteArray("{\"command\":\"heartbeat_response\",\n\"note\":\"x\"}")
            << QStringLiteral(R"(Received WebSocket message: {"command":"heartbeat_response",\x0a"note":"x"})");
        QTest::newRow("escape sequences, JSON-escaped")
            << QByteArray("{\"command\":\"x\\u001b]0;owned\\u0007\"}")
            << QStringLiteral("Received WebSocket message: {\"command\":\"x\\u001b]0;owned\\u0007\"}");
        QTest::newRow("escape sequences after the JSON")
            << QByteArray("{\"command\":\"x\"}\x1b[2J")
            << QStringLiteral("Received WebSocket message: (a message of 19 bytes that could not be read)");
    }
    void agentLinesEscapeOutsideText()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, line);
        // The miner's own name and model contain control characters, so the case covers both
        // sources of outside text: the device in the info line and the server in the message line.
        SimMiner *miner = addMiner(FleetSim::hostileIdentity(MinerIdentity{.platform = QStringLiteral("cvi"),
                                                                           .installType = QStringLiteral("sd"),
                                                                           .buildName = QStringLiteral("build-7"),
                                                                           .mac = QStringLiteral("02:00:00:00:00:01")}));
        const QString ip = ipOf(miner);
        startAgent();
        m_monitor->addDevice(ip);
        // The miner's own texts, in the info line.
        QTRY_VERIFY_WITH_TIMEOUT(!linesStartingWith(QStringLiteral("Info response: ")).isEmpty(), 5000);
        const QString info = linesStartingWith(QStringLiteral("Info response: ")).first();
        QVERIFY2(info.startsWith(QStringLiteral("Info response: {model: S19\\x1b[8m\\x0d\\x0ahidden\\x9b31m, ")), qPrintable(info));
        QVERIFY2(info.contains(QStringLiteral(R"(hostname: evil\x1b[2J\x1b]0;owned\x07\x0dminer-1\x0a127.0.0.99:80  S19  forged)")), qPrintable(info));

        QVERIFY(sendToDevice(ip, message));
        QTRY_VERIFY_WITH_TIMEOUT(!linesStartingWith(QStringLiteral("Received WebSocket message: ")).isEmpty(), 5000);
        QCOMPARE(linesStartingWith(QStringLiteral("Received WebSocket message: ")).first(), line);
        QTest::qWait(50); // the command's own lines, unhandled errors among them
        // The forged text claims that a connection was closed. No line may begin like that,
        // neither as part of the message nor because the message really broke the link.
        QVERIFY(linesStartingWith(QStringLiteral("WebSocket connection closed")).isEmpty());
        // Looks at every character of every line: codes below 0x20 and those from 0x7f to 0x9f are
        // refused, which covers line feeds, escape and the eight-bit control codes.
        for (const QString &text : std::as_const(m_lines))
            for (const QChar c : text)
                QVERIFY2(c.unicode() >= 0x20 && (c.unicode() < 0x7f || c.unicode() > 0x9f), qPrintable(text));
    }

    // A stored fields value edited into something unusable: one line says so (without
    // quoting it), the agent runs on with no fields.
    void unusableStoredFieldsAreIgnored()
    {
        // The value is valid JSON, but its pointer does not begin with a slash, as a JSON Pointer
        // that is not empty has to. The label and the pointer are distinctive texts, so the check
        // below can tell that the line does not quote them.
        storeText(Settings::Key::minerFields, QStringLiteral("[{\"label\":\"hand-edited\",\"pointer\":\"no-slash\",\"source\":\"info\"}]"));
        m_monitor = newMonitor();
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor->isStarted(), 5000);
        const QStringList said = linesStartingWith(QStringLiteral("Ignored the stored miner fields ("));
        QCOMPARE(said.size(), 1);
        QVERIFY2(!said[0].contains(QStringLiteral("hand-edited")) && !said[0].contains(QStringLiteral("no-slash")), qPrintable(said[0]));
        QVERIFY(m_monitor->settings().minerFields.isEmpty());
        // With no usable fields, the metrics hold no samples for them either; the rest of the text
        // is still rendered.
        QVERIFY(!m_monitor->renderMetrics().contains("ravikhub_miner_value"));
    }

    // Label values as the exposition format escapes them: backslash, double quote, line feed.
    void metricsTextEscapesLabelValues_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("plain") << QByteArray("0.1.1") << QByteArray("0.1.1");
        QTest::newRow("backslash") << QByteArray("a\\b") << QByteArray("a\\\\b");
        QTest::newRow("double quote") << QByteArray("say \"hi\"") << QByteArray("say \\\"hi\\\"");
        QTest::newRow("line feed") << QByteArray("two\nlines") << QByteArray("two\\nlines");
        // Mixes the three characters and repeats them. It would fail if quotes were escaped before
        // backslashes, since the backslash added for a quote would then be doubled, and also if
        // just the first occurrence were replaced.
        QTest::newRow("all, twice") << QByteArray("\\\"\n\\\"\n") << QByteArray("\\\\\\\"\\n\\\\\\\"\\n");
    }
    void metricsTextEscapesLabelValues()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, written);
        const AgentMetrics metrics;
        // Rendered without a running agent, from empty metrics and no devices. The value is passed
        // with its size, so its end does not depend on a terminating zero.
        const QByteArray text = renderAgentMetrics(metrics, {}, std::string_view(value.constData(), size_t(value.size())), 0);
        // The line feed at the front makes this match a complete line, from its beginning to the
        // one that ends it.
        QVERIFY2(text.contains("\nravikhub_build_info{version=\"" + written + "\"} 1\n"), text.constData());
        // Every line is a comment or one sample: nothing the value held broke one.
        for (const QByteArray &line : text.split('\n'))
            QVERIFY2(line.isEmpty() || line.startsWith("# HELP ravikhub_") || line.startsWith("# TYPE ravikhub_") || line.startsWith("ravikhub_"),
                     line.constData());
    }

    void simpleCommands_data()
    {
        // `body` is what the miner has to receive, byte for byte. In `line` the sign @ stands for
        // the miner's address; it is empty for the commands that forward a summary and print no
        // success line of their own.
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("forwardsSummary");

        // The commands that carry no data of their own. They are posted with the JSON text null as
        // the body and, when they succeed, lead to a fresh summary being forwarded. The command
        // also serves as the name of the row.
        const auto action = [](const char *command, const char *path) {
            QTest::newRow(command) << QByteArray("{\"command\":\"") + command + "\"}" << QStringLiteral("/api/v1/") + QLatin1String(path)
                                   << QByteArray("null") << QString() << true;
        };
        action("restart", "mining/restart");
        action("pause", "mining/pause");
        action("reboot", "system/reboot");
        action("start", "mining/start");
        action("resume", "mining/resume");
        action("find-miner", "find-miner");
        // The message names no preset switcher, so a complete default one is sent with the
        // switcher disabled. In the next row the given object is passed on as it is, without being
        // filled up from the defaults.
        QTest::newRow("change_preset without switcher")
            << QByteArray(R"({"command":"change_preset","preset":"1400W"})") << QStringLiteral("/api/v1/settings")
            << QByteArray(R"({"miner":{"overclock":{"preset":"1400W","preset_switcher":{"enabled":false,"top_preset":null,"decrease_temp":75,"rise_temp":55,"check_time":300,"autochange_top_preset":false,"ignore_fan_speed":false,"min_preset":null}}}})")
            << QStringLiteral("Preset changed to 1400W for @ with preset_switcher: default") << false;
        QTest::newRow("change_preset with switcher")
            << QByteArray(R"({"command":"change_preset","preset":"eco","preset_switcher":{"enabled":true,"top_preset":"1400W"}})")
            << QStringLiteral("/api/v1/settings")
            << QByteArray(R"({"miner":{"overclock":{"preset":"eco","preset_switcher":{"enabled":true,"top_preset":"1400W"}}}})")
            << QStringLiteral("Preset changed to eco for @ with preset_switcher: {enabled: true, top_preset: 1400W}") << false;
        // The message lists pool3 first, yet the body has the pools in the order 1, 2, 3, because
        // they are taken by name. The second pool gives no user and no password and gets null for
        // both.
        QTest::newRow("change_pools")
            << QByteArray(R"({"command":"change_pools","pools":{"pool3":{"url":"u3","user":"w3","pass":"p3"},"pool1":{"url":"u1","user":"w1","pass":"secret1"},"pool2":{"url":"u2"}}})")
            << QStringLiteral("/api/v1/settings")
            << QByteArray(R"({"miner":{"pools":[{"url":"u1","user":"w1","pass":"secret1"},{"url":"u2","user":null,"pass":null},{"url":"u3","user":"w3","pass":"p3"}]}})")
            << QStringLiteral("Pools changed for @") << false;
        // The member names change on the way: current_password becomes "current" and new_password
        // becomes "pw".
        QTest::newRow("change_password")
            << QByteArray(R"({"command":"change_password","current_password":"old-secret","new_password":"new-secret"})")
            << QStringLiteral("/api/v1/settings") << QByteArray(R"({"password":{"current":"old-secret","pw":"new-secret"}})")
            << QStringLiteral("Password changed for @") << false;
    }

    void simpleCommands()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, line);
        QFETCH(bool, forwardsSummary);

        Timings t = shrunkTimings();
        // Login and summary come quickly, so a token and a summary are there after a short wait.
        // The info period of an hour is no obstacle, since an info request follows the login and
        // brings the MAC expected below.
        t.summary = 200ms;
        t.info = 1h;
        t.login = 200ms;
        m_timings = t;
        SimMiner *miner = addMiner();
        const QString ip = ipOf(miner);
        startAgent();
        m_monitor->addDevice(ip);
        QTRY_VERIFY_WITH_TIMEOUT(record(ip)->token() && !record(ip)->summary().empty(), 5000);
        // From here the periodic traffic stays out of the way.
        record(ip)->cancel(DeviceRecord::Activity::login);
        record(ip)->cancel(DeviceRecord::Activity::summary);
        // A request that was sent before the timers were cancelled may still be on its way. It has
        // to end before the messages are counted and the requests cleared, or it would be taken
        // for an effect of the command.
        QTest::qWait(100);
        const qsizetype dataBefore = messagesWith("data").size();
        miner->clearRequests();
        m_lines.clear();
        // The miner takes a new password only from one who names its current one.
        if (message.contains("\"change_password\"")) {
            MinerIdentity id = miner->identity();
            id.password = QStringLiteral("old-secret");
            miner->setIdentity(id);
        }

        // The command is counted under its name, by whether the miner took it.
        const std::size_t kind = AgentMetrics::commandKind(parseJson(message)["command"].get_ref<const std::string &>());
        QVERIFY(kind != AgentMetrics::kUnknownKind);
        // Reads the metrics anew at each call, so it can be used inside the waiting checks.
        const auto counted = [&](AgentMetrics::CommandOutcome outcome) { return m_monitor->metrics().commands[kind][std::size_t(outcome)]; };

        QVERIFY(sendToDevice(ip, message));
        QTRY_VERIFY_WITH_TIMEOUT(!requestsTo(miner, path).isEmpty(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(counted(AgentMetrics::CommandOutcome::succeeded), quint64(1), 5000);
        // Success is counted once the miner has answered, which is why it is waited for after the
        // request has been seen. By then no failure may have been counted.
        QCOMPARE(counted(AgentMetrics::CommandOutcome::failed), quint64(0));
        const RecordedRequest request = requestsTo(miner, path).first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.body, body);
        QCOMPARE(request.header("accept"), QByteArray("application/json"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(miner->hasValidBearer(request));

        // What is printed of the message never shows a password. A heartbeat's line may come
        // first on a busy machine.
        const auto echo = std::find_if(m_lines.cbegin(), m_lines.cend(), [](const QString &line) {
            return line.startsWith(QStringLiteral("Received WebSocket message: "));
        });
        QVERIFY2(echo != m_lines.cend(), qPrintable(m_lines.join(u'\n')));
        const QString received = *echo;
        // These two fragments cover the passwords of the rows: "secret" is part of the pool's
        // password and of the old and the new one, and "p3" is the third pool's.
        for (const char *secret : {"secret", "p3"})
            QVERIFY2(!received.contains(QLatin1String(secret)), qPrintable(received));

        if (forwardsSummary) {
            // Exactly one more message, holding the summary that the miner gives now and the MAC
            // learnt from its info.
            QTRY_COMPARE_WITH_TIMEOUT(messagesWith("data").size(), dataBefore + 1, 5000);
            const ordered_json expected{{"api_key", "key-1"}, {"mac_address", "02:00:00:00:00:01"}, {"data", endpointsOf(miner)->summary()}};
            QCOMPARE(dumped(messagesWith("data").last()), dumped(expected));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(m_lines.contains(QString(line).replace(u'@', ip)), 5000);
            // Gives a wrongly forwarded summary time to arrive before its absence is checked.
            QTest::qWait(100);
            QCOMPARE(messagesWith("data").size(), dataBefore);
        }

        // The same command refused by the miner: its failure line, nothing forwarded.
        miner->setRoute("POST", path, SimResponse::json({{"error", "busy"}}, 500));
        QVERIFY(sendToDevice(ip, message));
        // mid(8) drops "/api/v1/", which is 8 characters long, so "/api/v1/mining/restart" gives
        // "mining/restart". The commands that write settings each begin their failure line
        // differently, so for them just the common end is compared.
        const QString failure = forwardsSummary ? QStringLiteral(R"(Failed to execute command: %1, status: 500, response: {"error":"busy"})").arg(path.mid(8))
                                                : QStringLiteral(R"(: 500, response: {"error":"busy"})");
        QTRY_VERIFY_WITH_TIMEOUT(!linesStartingWith(QStringLiteral("Failed to")).isEmpty(), 5000);
        QVERIFY2(linesStartingWith(QStringLiteral("Failed to")).first().endsWith(failure), qPrintable(linesStartingWith(QStringLiteral("Failed to")).first()));
        // A refused command forwards nothing: the count is still the one reached by the successful
        // run, one more for the actions and none for the settings.
        QCOMPARE(messagesWith("data").size(), dataBefore + (forwardsSummary ? 1 : 0));
        QTRY_COMPARE_WITH_TIMEOUT(counted(AgentMetrics::CommandOutcome::failed), quint64(1), 5000);
        QCOMPARE(counted(AgentMetrics::CommandOutcome::succeeded), quint64(1));
        // Both went to the miner, and the answer of each was counted: one answered, one not.
        const auto requests = [&](std::string_view outcome) {
            // Finds the counter by the name of its outcome; a name that is not in the list counts
            // as 0, which makes the checks below fail.
            const auto &names = MinerRequestTally::outcomeNames;
            const auto at = std::find(names.begin(), names.end(), outcome);
            return at == names.end() ? quint64(0) : m_monitor->metrics().minerRequests->counts[std::size_t(at - names.begin())];
        };
        // At least one, not exactly one, because the login and the other periodic requests are
        // counted in the same tally.
        QVERIFY(requests("answered") >= 1);
        QVERIFY(requests("http_status") >= 1);
    }

    // A miner that quotes the request back in its refusal never gets a secret into the
    // agent's lines: a JSON answer is printed masked, free text not at all.
    void echoedSecretsAreNeverPrinted_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("printed");
        const QByteArray password(R"({"command":"change_password","current_password":"OldSecret-111","new_password":"NewSecret-222"})");
        const QByteArray pools(R"({"command":"change_pools","pools":{"pool1":{"url":"u1","user":"w1","pass":"PoolSecret-333"},"pool2":{"url":"u2"},"pool3":{"url":"u3"}}})");
        // Free text cannot be masked member by member, so only its length is printed: 13 bytes of
        // introduction and 61 of quoted JSON make 74.
        QTest::newRow("password, quoted in free text")
            << password << QByteArray(R"(bad request: {"password":{"current":"OldSecret-111","pw":"NewSecret-222"}})")
            << QStringLiteral("Failed to change password: 400, response: (an answer of 74 bytes, not shown: the request carried a secret)");
        // The whole value of "password" is replaced, not the two texts in it, so the printed line
        // does not even show its structure.
        QTest::newRow("password, echoed as JSON")
            << password << QByteArray(R"({"error":"bad request","request":{"password":{"current":"OldSecret-111","pw":"NewSecret-222"}}})")
            << QStringLiteral(R"(Failed to change password: 400, response: {"error":"bad request","request":{"password":"********"}})");
        // Here the secret stands inside a harmless member. It is found by its value, because the
        // agent knows what it sent, and the rest of the sentence stays readable.
        QTest::newRow("password, inside a message")
            << password << QByteArray(R"({"error":"NewSecret-222 is too weak"})")
            << QStringLiteral(R"(Failed to change password: 400, response: {"error":"******** is too weak"})");
        QTest::newRow("pools, echoed as JSON")
            << pools << QByteArray(R"({"error":"bad pool","pool":{"url":"u1","user":"w1","pass":"PoolSecret-333"}})")
            << QStringLiteral(R"(Failed to change pools: 400, response: {"error":"bad pool","pool":{"url":"u1","user":"w1","pass":"********"}})");
    }
    void echoedSecretsAreNeverPrinted()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, answer);
        QFETCH(QString, printed);
        SimMiner *miner = addMiner();
        const QString ip = ipOf(miner);
        // The status is 400 for every row, and the answer's bytes are given as they are, so the
        // same route can return free text as well as JSON.
        miner->setRoute("POST", QStringLiteral("/api/v1/settings"), SimResponse::text(answer, 400));
        startAgent();
        m_monitor->addDevice(ip);
        QTRY_VERIFY_WITH_TIMEOUT(record(ip)->token(), 5000);
        m_lines.clear();
        QVERIFY(sendToDevice(ip, message));
        QTRY_VERIFY_WITH_TIMEOUT(!linesStartingWith(QStringLiteral("Failed to")).isEmpty(), 5000);
        QCOMPARE(linesStartingWith(QStringLiteral("Failed to")).first(), printed);
        // Goes over every line since the command and looks for the distinctive ends of the
        // secrets, so a partly masked one would be noticed too.
        for (const QString &line : std::as_const(m_lines))
            for (const char *secret : {"Secret-111", "Secret-222", "Secret-333"})
                QVERIFY2(!line.contains(QLatin1String(secret)), qPrintable(line));
    }

    // The login carries the password: a refusal quoting it is printed masked.
    void echoedPasswordOfTheLoginIsNeverPrinted()
    {
        SimMiner *miner = addMiner();
        const QString ip = ipOf(miner);
        miner->setRoute("POST", QStringLiteral("/api/v1/unlock"),
                        SimResponse::json({{"error", "forbidden"}, {"detail", "wrong password agent-pw-444"}}, 403));
        // Replaces the password that init() stored. It has to happen before the agent starts,
        // because that is when the settings are read; the login then carries the very text that
        // the refusal quotes.
        storeText(Settings::Key::minerPassword, QStringLiteral("agent-pw-444"));
        startAgent();
        m_monitor->addDevice(ip);
        QTRY_VERIFY_WITH_TIMEOUT(!linesStartingWith(QStringLiteral("Failed to execute command: unlock")).isEmpty(), 5000);
        // Just the password inside the sentence is masked. The status and the miner's reason stay
        // in the line, so it still tells why the login failed.
        QCOMPARE(linesStartingWith(QStringLiteral("Failed to execute command: unlock")).first(),
                 QStringLiteral(R"(Failed to execute command: unlock, status: 403, response: {"error":"forbidden","detail":"wrong password ********"})"));
    }

    void commandBeforeFirstLoginAndMalformedMessages()
    {
        SimMiner *miner = addMiner();
        const QString ip = ipOf(miner);
        startAgent();
        m_monitor->addDevice(ip);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 1, 5000);
        QVERIFY(sendToDevice(ip, R"({"command":"restart"})"));
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(miner, QStringLiteral("/api/v1/mining/restart")).size(), 1, 5000);
        // The command does not wait for the first login: it is sent without a token, and the miner
        // decides whether to take it.
        QVERIFY(requestsTo(miner, QStringLiteral("/api/v1/mining/restart")).first().header("Authorization").isNull());

        // Malformed commands are dropped before any request, as unhandled errors.
        const QList<QByteArray> malformed{"not json", R"({"command":"change_preset"})", R"({"command":"change_pools","pools":{"pool1":{},"pool2":{}}})",
                                          R"({"command":"update_firmware","firmware_version":"1","keep_settings":"yes"})",
                                          R"({"command":"change_dns","dns":"1.1.1.1"})", R"({"command":"change_password","current_password":"a"})"};
        // The count of requests before the malformed commands. The total may grow by a few
        // periodic requests, so the settings path, which the agent uses here for commands alone,
        // is checked separately for being untouched.
        const qsizetype requests = miner->requests().size();
        for (const QByteArray &text : malformed)
            QVERIFY(sendToDevice(ip, text));
        // One error per message, so a bad command neither stops the handling of the next nor is
        // passed over in silence.
        QTRY_COMPARE_WITH_TIMEOUT(linesStartingWith(QStringLiteral("Unhandled error: ")).size(), malformed.size(), 5000);
        QCOMPARE(requestsTo(miner, QStringLiteral("/api/v1/settings")).size(), 0);
        QVERIFY(miner->requests().size() - requests < 4); // periodic traffic only
        // The link survives as well: a message that cannot be used is no reason to close the
        // connection.
        QCOMPARE(m_server->openConnectionCount(), 1);
    }

    // A flood of commands at a miner that accepts and never answers: a few requests are out at
    // once and a bounded number wait; the rest are dropped with a line each, so the miner
    // cannot take the process's sockets.
    void commandFloodAtAHungMiner()
    {
        SimMiner *miner = addMiner();
        const QString ip = ipOf(miner);
        EndpointFault hang;
        // The miner accepts the request and sends no answer, so a request that has gone out keeps
        // its place. The other paths of the miner still answer.
        hang.fault = SimFault::neverAnswer;
        miner->setFault(QStringLiteral("/api/v1/mining/restart"), hang);
        startAgent();
        m_monitor->addDevice(ip);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 1, 5000);
        const int flood = 300;
        for (int i = 0; i < flood; ++i)
            QVERIFY(sendToDevice(ip, R"({"command":"restart"})"));
        // The limits are derived from the same timings that the agent was given, so the
        // expectation follows them if they change.
        const MinerClient::Limits limits = MinerClient::Limits::from(m_timings);
        // Of the 300 commands, those that may be out at once and those that may wait are kept; the
        // remainder is refused at once. The check uses >= because a periodic request that finds
        // the queue full is refused with the same line.
        const int dropped = flood - limits.inFlight - limits.waiting;
        QTRY_VERIFY_WITH_TIMEOUT(linesStartingWith(QStringLiteral("Unhandled error: Too many requests to ")).size() >= dropped, 5000);
        QTest::qWait(200);
        // The requests out, and at most the one idle connection the client keeps per miner.
        QVERIFY2(miner->server().openConnections() <= limits.inFlight + 1,
                 qPrintable(QString::number(miner->server().openConnections())));
        // The miner saw no more restart requests than may be out at once: the waiting ones must
        // not have been sent.
        QVERIFY(requestsTo(miner, QStringLiteral("/api/v1/mining/restart")).size() <= limits.inFlight);
    }

    // Every monitored miner keeps its idle connection for the next request, beyond the eighth
    // of the descriptors the miner client keeps for a scan, within half of what the miners'
    // WebSockets leave.
    void idleConnectionPerMiner_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("miners");
        QTest::addColumn<int>("kept");
        // An eighth of 400 descriptors is 50. 20 miners need fewer than that, so the client's own
        // share stays in force.
        QTest::newRow("fewer miners than an eighth") << 400 << 20 << 50;
        // 60 miners are more than the eighth of 50, so the number kept is raised to one per miner.
        QTest::newRow("one per miner") << 400 << 60 << 60;
        // 200 miners take 200 descriptors for their WebSockets. Half of the 200 that are left is
        // 100, and this caps the number although 200 miners would like one each.
        QTest::newRow("half of what the WebSockets leave") << 400 << 200 << 100;
        // The client's own eighth (50 here) yields to the server connections, and the
        // descriptors kept for the agent's own files are not lent out.
        QTest::newRow("the eighth yields to the WebSockets") << 400 << 330 << 6;
        // The WebSockets alone would need more than the 400 descriptors. One idle connection
        // remains as the least value instead of zero or a negative number.
        QTest::newRow("more miners than the limit holds") << 400 << 420 << 1;
    }

    void idleConnectionPerMiner()
    {
        QFETCH(int, limit);
        QFETCH(int, miners);
        QFETCH(int, kept);
        // The agent starts under the usual limit; the lowered one applies to the registration of
        // the devices alone.
        startAgent();
        rlimit saved{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &saved) == 0);
        // The soft limit cannot be set above the hard one, so the row is skipped on a system that
        // does not allow it.
        if (saved.rlim_max < rlim_t(limit))
            QSKIP("the hard limit on open files is too low");
        {
            // Only while the records register: their connections open later, under the usual limit.
            rlimit lowered = saved;
            lowered.rlim_cur = rlim_t(limit);
            QVERIFY(setrlimit(RLIMIT_NOFILE, &lowered) == 0);
            // A failed check returns from the function at once. The guard puts the old limit back
            // in that case too, so the following cases do not run short of descriptors.
            const auto restore = qScopeGuard([&saved] { setrlimit(RLIMIT_NOFILE, &saved); });
            // The event loop does not run in this loop, so no connection is opened while the limit
            // is low. Each port gives an address of its own, from 20000 up to 20419 in the largest
            // row, so no device is turned away as a duplicate.
            for (int i = 0; i < miners; ++i)
                m_monitor->addDevice(QStringLiteral("127.0.0.1:%1").arg(20000 + i));
            QCOMPARE(m_http->lean().maxIdleConnections(), kept);
        }
    }

    // The stored miners start at the paced rate: the server never sees more than the burst and
    // a second's worth of connections in any one second, each identified first, and no record
    // waiting for its turn sends a heartbeat (it has no connection yet).
    void startIsPaced()
    {
        // A spacing well above the few turns of the loop between a connection's start and
        // the server's note of it.
        constexpr int kMiners = 16;
        // Two connections may open at once and then one every 250 ms. The remaining 14 of the 16
        // miners need 14 × 250 ms = 3.5 seconds, far within the 30 seconds allowed.
        m_timings.serverConnectSpacing = 250ms;
        m_timings.serverConnectBurst = 2;
        QStringList addresses;
        for (int i = 0; i < kMiners; ++i) {
            SimMiner *miner = addMiner();
            QVERIFY(miner);
            addresses << ipOf(miner);
        }
        // The list is stored before the agent starts, so the records come from the start's own
        // load, which is what has to be paced.
        storeText(DeviceMonitor::monitoredMinersKey, monitoredListText(addresses));
        startAgent();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), kMiners, 30000);
        // A connection is listed before its first message has arrived. Without this wait, first()
        // below could be called on an empty list.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(m_server->connections().cbegin(), m_server->connections().cend(),
                                             [](const auto &c) { return !c.messages.isEmpty(); }),
                                 10000);

        QList<qint64> opened;
        for (const auto &connection : m_server->connections()) {
            QVERIFY2(connection.messages.first().startsWith(QLatin1String(R"({"api_key":"key-1")")), qPrintable(connection.messages.first()));
            opened << connection.opened.toMSecsSinceEpoch();
        }
        QCOMPARE(opened.size(), kMiners);
        // The window below moves forward through time and needs the moments in rising order.
        std::sort(opened.begin(), opened.end());
        // The burst of 2 and 1000 / 250 = 4 further connections allow 6 within one second.
        const int bound = m_timings.serverConnectBurst + int(1000ms / m_timings.serverConnectSpacing);
        // A sliding window: j moves up until the connections from j to i lie less than a second
        // apart, so i - j + 1 is the number within that second. With openings at 0, 0, 250, 500,
        // 750 and 1000 ms, the last one pushes out both at 0 and leaves 4.
        for (qsizetype i = 0, j = 0; i < opened.size(); ++i) {
            while (opened[i] - opened[j] >= 1000)
                ++j;
            QVERIFY2(i - j + 1 <= bound, qPrintable(QStringLiteral("%1 connections within a second").arg(i - j + 1)));
        }
        // Records that wait for their turn have no connection yet. They must neither try to send a
        // heartbeat nor take the wait for a loss and schedule a reconnect.
        QVERIFY(linesStartingWith(QStringLiteral("Failed to send heartbeat")).isEmpty());
        QVERIFY(linesStartingWith(QStringLiteral("Attempting to reconnect")).isEmpty());
    }

    void changeDns_data()
    {
        QTest::addColumn<bool>("settingsReadable");
        QTest::newRow("reads then writes") << true;
        QTest::newRow("settings unreadable") << false;
    }

    void changeDns()
    {
        QFETCH(bool, settingsReadable);
        SimMiner *miner = addMiner();
        const QString ip = ipOf(miner);
        if (!settingsReadable)
            miner->setRoute("GET", QStringLiteral("/api/v1/settings"), SimResponse::json({{"error", "no"}}, 404));
        startAgent();
        m_monitor->addDevice(ip);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 1, 5000);
        // The second server is given as a number on purpose; it has to reach the miner as the text
        // "1111", in its place in the list.
        QVERIFY(sendToDevice(ip, R"({"command":"change_dns","dns":["9.9.9.9",1111,"1.0.0.1"]})"));

        if (!settingsReadable) {
            QTRY_VERIFY_WITH_TIMEOUT(m_lines.contains(QStringLiteral("Cannot proceed with DNS change due to missing network info.")), 5000);
            QVERIFY(m_lines.contains(QStringLiteral("Failed to get current settings: 404")));
            // The single request is the GET that was refused. Writing without the current network
            // settings could replace the miner's address, so no POST follows.
            QCOMPARE(requestsTo(miner, QStringLiteral("/api/v1/settings")).size(), 1);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_lines.contains(QStringLiteral("DNS changed to 9.9.9.9, 1111, 1.0.0.1 for ") + ip), 5000);
        const QList<RecordedRequest> requests = requestsTo(miner, QStringLiteral("/api/v1/settings"));
        // First the GET and then the POST. The command names the DNS servers alone, so the other
        // members of "network" come from what was read.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].method, QByteArray("GET"));
        QCOMPARE(requests[0].header("accept"), QByteArray("application/json"));
        QVERIFY(requests[0].header("Content-Type").isNull());
        QCOMPARE(requests[1].method, QByteArray("POST"));
        // The body is compared as bytes, so the order of the members counts too. The host name is
        // the one that addMiner() gave to the first miner.
        QCOMPARE(requests[1].body, QByteArray(R"({"network":{"dhcp":false,"ipaddress":"127.0.0.1","netmask":"255.255.255.0","gateway":"127.0.0.1","hostname":"rig-1","dnsservers":["9.9.9.9","1111","1.0.0.1"]}})"));
    }

    // ---- Telemetry ------------------------------------------------------------------------

    void logCollection_data()
    {
        // A null expectation means that no message with logs may be sent at all, which differs
        // from a message with empty texts. The row "down" relies on that difference, which the
        // test function reads with isNull().
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QByteArray>("expectedLogs");
        QTest::newRow("autotune 404") << QStringLiteral("404")
                                      << QByteArray(R"({"status":"status: mining\n","miner":"miner: chain 1 started\nminer: chain 2 started\n","autotune":""})");
        // The three requests are refused because no login has taken place yet. The miner did
        // answer, though, so the logs are forwarded with empty texts.
        QTest::newRow("token required, none yet") << QStringLiteral("token") << QByteArray(R"({"status":"","miner":"","autotune":""})");
        QTest::newRow("no answer at all") << QStringLiteral("down") << QByteArray();
    }

    void logCollection()
    {
        QFETCH(QString, situation);
        QFETCH(QByteArray, expectedLogs);
        SimMiner *miner = addMiner();
        // Read before the miner may be closed below, since the address contains the port on which
        // it was listening.
        const QString ip = ipOf(miner);
        if (situation == QLatin1String("404"))
            miner->setRoute("GET", QStringLiteral("/api/v1/logs/autotune"), SimResponse::text("no such log", 404));
        else if (situation == QLatin1String("token"))
            endpointsOf(miner)->setRequireToken(true);
        else
            miner->close();
        startAgent();
        m_monitor->addDevice(ip);

        // Checked straight after addDevice(), without the event loop: the three fetches are
        // announced as soon as the record starts, not after a first period.
        for (const char *name : {"status", "miner", "autotune"})
            QVERIFY(m_lines.contains(QStringLiteral("Fetching %1 logs from http://%2/api/v1/logs/%1").arg(QLatin1String(name), ip)));
        if (expectedLogs.isNull()) {
            // When the miner cannot be reached, the collection ends with an error line. Nothing is
            // forwarded, and the record keeps its three empty texts.
            QTRY_VERIFY_WITH_TIMEOUT(!linesStartingWith(QStringLiteral("Error fetching logs: ")).isEmpty(), 5000);
            QTest::qWait(200);
            QVERIFY(messagesWith("logs").isEmpty());
            QCOMPARE(QString::fromStdString(record(ip)->logs().dump()), QStringLiteral(R"({"status":"","miner":"","autotune":""})"));
            return;
        }
        // The three logs travel in one message, sent once all of them have been answered. The MAC
        // is null because logs are collected before the first info.
        QTRY_COMPARE_WITH_TIMEOUT(messagesWith("logs").size(), 1, 5000);
        const QByteArray expected = R"({"api_key":"key-1","mac_address":null,"logs":)" + expectedLogs + "}";
        QCOMPARE(QByteArray::fromStdString(messagesWith("logs").first().dump()), expected);
        QVERIFY(m_lines.contains(QStringLiteral("Fetched all logs for ") + ip));
        // The logs are plain text, and the requests say so. As they send no body, they carry no
        // content type.
        for (const RecordedRequest &r : miner->requests())
            if (r.path.startsWith(QLatin1String("/api/v1/logs/"))) {
                QCOMPARE(r.header("accept"), QByteArray("text/plain"));
                QVERIFY(r.header("Content-Type").isNull());
            }
        if (situation == QLatin1String("404"))
            QVERIFY(m_lines.contains(QStringLiteral("Failed to fetch autotune logs: 404, response: no such log")));
    }

    // ---- Remote firmware update -------------------------------------------------------------

    // A "Ravik R1" miner of `version` reporting no platform and no install type ("xil" and
    // "nand" to the agent).
    static MinerIdentity ravikR1(const QString &version)
    {
        // Sets the model, so addMiner() leaves the identity as it is and the missing platform and
        // install type stay missing.
        MinerIdentity id;
        id.model = QStringLiteral("Ravik R1");
        id.buildName = QStringLiteral("b");
        id.mac = QStringLiteral("02:00:00:00:00:01");
        id.fwVersion = version;
        return id;
    }

    void remoteUpdatesBoundedAndCached()
    {
        // Answers with the version once the upload is taken.
        SimMiner *miner = addMiner(ravikR1(QStringLiteral("2025.1")));
        const QString ip = ipOf(miner);
        const QString imageUrl = m_updateService->baseUrl() + QStringLiteral("images/ravik-r1-2025.1.tar");
        // The list of versions is kept per model, platform and install type. The names used here
        // are those that the agent assumes for a miner that reports none, so a different
        // assumption would find no version.
        m_updateService->setUpdates({QStringLiteral("Ravik R1"), QStringLiteral("xil"), QStringLiteral("nand")},
                                    {{QStringLiteral("2025.1"), QStringLiteral("label"), imageUrl}});
        m_updateService->setRoute("GET", QStringLiteral("/images/ravik-r1-2025.1.tar"), SimResponse::text("IMAGE-BYTES", 200, "application/octet-stream"));
        SimResponse upload = SimResponse::json({{"after", 3}});
        // The delay keeps an update running long enough for the others to arrive meanwhile. With
        // an upload answered at once, the limit on parallel updates would have nothing to hold
        // back.
        upload.delay = 700;
        miner->setRoute("POST", QStringLiteral("/api/v1/firmware/update"), upload);
        auto settings = settingsNow();
        // Two permits for three commands, so the third has to wait.
        QVERIFY(waitForTask(settings->setMaxParallelUpdates(2)).value_or(false));
        startAgent();
        m_monitor->addDevice(ip);
        // Model, platform and install type come from the miner's info and are needed to ask for
        // the image; remoteUpdateFailures() covers a command that comes before them.
        QTRY_VERIFY_WITH_TIMEOUT(record(ip)->model().has_value(), 5000);

        // The member left out, given as false and given as null are all accepted. The lines
        // checked below show updates that keep the settings and updates that do not.
        for (const char *keep : {"", R"(,"keep_settings":false)", R"(,"keep_settings":null)"})
            QVERIFY(sendToDevice(ip, QByteArray(R"({"command":"update_firmware","firmware_version":"2025.1")") + keep + "}"));
        QTRY_COMPARE_WITH_TIMEOUT(linesStartingWith(QStringLiteral("Firmware update process completed for ")).size(), 3, 10000);
        const std::size_t update = AgentMetrics::commandKind("update_firmware");
        QTRY_COMPARE_WITH_TIMEOUT(m_monitor->metrics().commands[update][std::size_t(AgentMetrics::CommandOutcome::succeeded)], quint64(3), 5000);

        // The third started only when one of the first two had ended.
        const QString started = QStringLiteral("Starting firmware update for ") + ip;
        // Searches three times, each time from behind the previous match, and so finds where the
        // third update started. It has to lie after the first completion; with a third permit it
        // would come before it.
        const qsizetype third = indexOfLine(started, indexOfLine(started, indexOfLine(started) + 1) + 1);
        const qsizetype firstDone = indexOfLine(QStringLiteral("Firmware update process completed for ") + ip);
        QVERIFY2(third > firstDone, qPrintable(m_lines.join(u'\n')));
        QVERIFY(m_lines.contains(QStringLiteral("Model: Ravik R1, Platform: xil, InstallType: nand, Version: 2025.1, KeepSettings: true")));
        QVERIFY(m_lines.contains(QStringLiteral("Model: Ravik R1, Platform: xil, InstallType: nand, Version: 2025.1, KeepSettings: false")));

        const auto addressQueries = [&] {
            QList<RecordedRequest> out;
            for (const RecordedRequest &r : m_updateService->requests())
                if (r.path == QLatin1String("/updater/hub.php"))
                    out << r;
            return out;
        };
        // The catalogue is asked once per command, even for the same version. What is cached is
        // the image, not its address.
        QCOMPARE(addressQueries().size(), 3);
        QCOMPARE(addressQueries().first().query, QStringLiteral("minerName=Ravik+R1&platform=xil&installationType=nand&version=2025.1"));

        // One download so far at most for two concurrent updates; a later one uses the cache.
        const auto downloads = [&] {
            int n = 0;
            for (const RecordedRequest &r : m_updateService->requests())
                n += r.path == QLatin1String("/images/ravik-r1-2025.1.tar");
            return n;
        };
        // Remembered and not assumed to be 1: two updates that start together may both find the
        // cache empty. From here on the number must not change while the cached image is valid.
        const int downloaded = downloads();
        QVERIFY(downloaded >= 1 && downloaded <= 2);
        QVERIFY(sendToDevice(ip, R"({"command":"update_firmware","firmware_version":"2025.1","keep_settings":true})"));
        QTRY_COMPARE_WITH_TIMEOUT(linesStartingWith(QStringLiteral("Firmware update process completed for ")).size(), 4, 10000);
        QVERIFY(m_lines.contains(QStringLiteral("Using cached firmware for ") + imageUrl));
        QCOMPARE(downloads(), downloaded);
        // Counts the permits in use, so 0 means that the four updates have given theirs back.
        QCOMPARE(m_monitor->firmwareUpdate().semaphore()->currentCount(), 0);

        // The upload: bearer, keep_settings first, then the image under the address's last segment.
        const RecordedRequest sent = requestsTo(miner, QStringLiteral("/api/v1/firmware/update")).last();
        QVERIFY(miner->hasValidBearer(sent));
        const QByteArray type = sent.header("Content-Type");
        QVERIFY(type.startsWith("multipart/form-data; boundary="));
        // The boundary is chosen by the agent, so it is taken from the header to build the
        // expected body. The rest of the body is compared byte for byte, line ends included.
        const QByteArray boundary = type.mid(type.indexOf('=') + 1);
        QCOMPARE(sent.body, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"keep_settings\"\r\n\r\ntrue\r\n--" + boundary
                     + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"ravik-r1-2025.1.tar\"\r\nContent-Type: application/octet-stream\r\n\r\nIMAGE-BYTES\r\n--"
                     + boundary + "--\r\n");
        QVERIFY(m_lines.contains(QStringLiteral("Sending firmware to device %1 with keep_settings: true, file size: 11 bytes, filename: ravik-r1-2025.1.tar").arg(ip)));
        QVERIFY(m_lines.contains(QStringLiteral("Firmware downloaded and cached, size: 11 bytes")));

        // An image swapped in the cache behind its back is never sent: it is downloaded again.
        const QString cached = m_cache->entryFile(imageUrl);
        // The file is overwritten directly, without the cache's knowledge. The new content has 11
        // bytes like the image, so a comparison of sizes would not notice the exchange; the
        // content has to be checked.
        QVERIFY(!cached.isEmpty());
        QFile swapped(cached);
        QVERIFY(swapped.open(QIODevice::WriteOnly | QIODevice::Truncate));
        swapped.write("EVIL-BYTES!");
        swapped.close();
        QVERIFY(sendToDevice(ip, R"({"command":"update_firmware","firmware_version":"2025.1","keep_settings":true})"));
        QTRY_COMPARE_WITH_TIMEOUT(linesStartingWith(QStringLiteral("Firmware update process completed for ")).size(), 5, 10000);
        // One download more than before: the altered entry was discarded and fetched again within
        // the same command, which still completes.
        QCOMPARE(downloads(), downloaded + 1);
        QVERIFY(requestsTo(miner, QStringLiteral("/api/v1/firmware/update")).last().body.contains("\r\n\r\nIMAGE-BYTES\r\n--"));
        // Goes over all uploads so far, not just the last one.
        for (const RecordedRequest &request : requestsTo(miner, QStringLiteral("/api/v1/firmware/update")))
            QVERIFY(!request.body.contains("EVIL"));
        // Nothing about updates goes to the server.
        for (const auto &c : m_server->connections())
            for (const QString &text : c.messages)
                QVERIFY(!text.contains(QLatin1String("firmware")));
    }

    // A miner that takes the agent's upload (the image under its file name), restarts and
    // comes back with the uploaded version: the update is done only then.
    void remoteUpdateIntoUploadedVersion()
    {
        SimMiner *miner = addMiner(ravikR1(QStringLiteral("2024.9")));
        const QString ip = ipOf(miner);
        const QByteArray image = simImageBytes(256 * 1024, 7);
        const QString url = serveFirmwareImage(*m_updateService, QStringLiteral("/images/ravik-r1-2025.1.tar"), image);
        m_updateService->setUpdates({QStringLiteral("Ravik R1"), QStringLiteral("xil"), QStringLiteral("nand")},
                                    {{QStringLiteral("2025.1"), QStringLiteral("label"), url}});
        SimFirmwareUpdate &endpoint = SimFirmwareUpdate::of(*miner);
        // The simulated endpoint then checks the name under which the image arrives, and a wrong
        // name would show in lastRejection().
        endpoint.setFileNameExpected(true);
        // Half of the 600 ms after which the agent stops waiting for the miner to return.
        endpoint.setRestartTime(300);
        // The miner takes its new version from the bytes that it received. An image that was
        // damaged or cut on the way would therefore not bring it to 2025.1.
        endpoint.setVersionOf([this](QByteArrayView bytes) { return m_updateService->versionOfImage(bytes); });
        startAgent();
        m_monitor->addDevice(ip);
        QTRY_VERIFY_WITH_TIMEOUT(record(ip)->model().has_value(), 5000);

        QVERIFY(sendToDevice(ip, R"({"command":"update_firmware","firmware_version":"2025.1"})"));
        QTRY_COMPARE_WITH_TIMEOUT(linesStartingWith(QStringLiteral("Firmware update process completed for ")).size(), 1, 10000);
        // Compared as a text, so that a failure shows the reason for which the endpoint refused
        // the upload.
        QCOMPARE(endpoint.lastRejection(), QString());
        QCOMPARE(endpoint.uploads(), 1);
        QCOMPARE(endpoint.accepted()[0].fileName, QStringLiteral("ravik-r1-2025.1.tar"));
        // The checksum of what arrived equals that of the image served, so download, cache and
        // upload passed it on unchanged.
        QCOMPARE(endpoint.accepted()[0].imageMd5, QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex());
        QCOMPARE(miner->identity().fwVersion, std::optional<QString>(QStringLiteral("2025.1")));
        // The completion is reported after the restart, and the image was fetched once for it.
        QCOMPARE(firmwareDownloads(*m_updateService, QStringLiteral("/images/ravik-r1-2025.1.tar")), 1);
        QVERIFY(linesStartingWith(QStringLiteral("Error updating firmware for ")).isEmpty());
    }

    void remoteUpdateFailures_data()
    {
        // In the expected text @ stands for the miner's address and %IMAGE% for the address of the
        // image. The text is compared with the beginning of a line, so a row may leave out wording
        // that comes from the network library.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("before the first info") << QStringLiteral("no info") << QStringLiteral("Error updating firmware for @: ");
        QTest::newRow("no such version") << QStringLiteral("empty list") << QStringLiteral("Failed to retrieve firmware URL for @");
        QTest::newRow("download refused") << QStringLiteral("download 404")
                                          << QStringLiteral("Error updating firmware for @: Exception: Failed to download firmware: 404");
        QTest::newRow("upload refused") << QStringLiteral("upload 500")
                                        << QStringLiteral("Error updating firmware for @: Exception: Failed to send firmware to device: 500, flash busy");
        QTest::newRow("catalogue never answers") << QStringLiteral("catalogue silent") << QStringLiteral("Error updating firmware for @: ");
        QTest::newRow("image without a length")
            << QStringLiteral("until close")
            << QStringLiteral("Error updating firmware for @: The download of %IMAGE% has no length or chunks: its end cannot be confirmed");
        QTest::newRow("back on the old version")
            << QStringLiteral("old version")
            << QStringLiteral("Error updating firmware for @: The miner came back with its old version 6 after the installation of 7.");
    }

    void remoteUpdateFailures()
    {
        QFETCH(QString, situation);
        QFETCH(QString, expected);
        Timings t = shrunkTimings();
        if (situation == QLatin1String("no info")) {
            // Without a login or an info within the test, the model stays unknown and the command
            // arrives too early.
            t.login = 1h;
            t.info = 1h;
        }
        if (situation == QLatin1String("catalogue silent"))
            t.minerRequestLimit = 300ms;
        m_timings = t;
        MinerIdentity id;
        id.model = QStringLiteral("Ravik R1");
        id.platform = QStringLiteral("cvi");
        id.installType = QStringLiteral("sd");
        // The version ordered, except where the miner stays on its old one.
        id.fwVersion = situation == QLatin1String("old version") ? QStringLiteral("6") : QStringLiteral("7");
        SimMiner *miner = addMiner(id);
        const QString ip = ipOf(miner);
        const QString imageUrl = m_updateService->baseUrl() + QStringLiteral("images/x.tar");
        // Without this call the catalogue has no version to offer, which is the situation "empty
        // list".
        if (situation != QLatin1String("empty list"))
            m_updateService->setUpdates({QStringLiteral("Ravik R1"), QStringLiteral("cvi"), QStringLiteral("sd")},
                                        {{QStringLiteral("7"), QStringLiteral("l"), imageUrl}});
        // The server announces no length and ends the image by closing the connection. A download
        // that was cut short would look just the same, so the agent refuses it.
        if (situation == QLatin1String("until close"))
            serveFirmwareImage(*m_updateService, QStringLiteral("/images/x.tar"), simImageBytes(150000), SimImageOptions{.untilClose = true});
        else
            m_updateService->setRoute("GET", QStringLiteral("/images/x.tar"),
                                      situation == QLatin1String("download 404") ? SimResponse::text("gone", 404) : SimResponse::text("IMG"));
        if (situation == QLatin1String("catalogue silent")) {
            SimResponse silent = SimResponse::json(Json::array());
            silent.fault = SimFault::neverAnswer;
            m_updateService->setRoute("GET", QStringLiteral("/updater/hub.php"), silent);
        }
        // The upload is accepted except in the one row that refuses it. In the row "old version"
        // the miner takes the image but still reports version 6 afterwards, so acceptance alone
        // does not count as success.
        miner->setRoute("POST", QStringLiteral("/api/v1/firmware/update"),
                        situation == QLatin1String("upload 500") ? SimResponse::text("flash busy", 500) : SimResponse::json({{"after", 3}}));
        auto settings = settingsNow();
        // With a single permit, a failure that kept it would block every later update of the
        // agent.
        QVERIFY(waitForTask(settings->setMaxParallelUpdates(1)).value_or(false));
        startAgent();
        m_monitor->addDevice(ip);
        // In the row without info this wait would run into its limit, since the model is not meant
        // to become known there.
        if (situation != QLatin1String("no info"))
            QTRY_VERIFY_WITH_TIMEOUT(record(ip)->model().has_value(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 1, 5000);

        QVERIFY(sendToDevice(ip, R"({"command":"update_firmware","firmware_version":"7"})"));
        QTRY_VERIFY_WITH_TIMEOUT(!linesStartingWith(QString(expected).replace(u'@', ip).replace(QStringLiteral("%IMAGE%"), imageUrl)).isEmpty(), 5000);
        // The one permit was given back.
        QTRY_COMPARE_WITH_TIMEOUT(m_monitor->firmwareUpdate().semaphore()->currentCount(), 0, 5000);
        QVERIFY(linesStartingWith(QStringLiteral("Firmware update process completed")).isEmpty());
        const auto &updates = m_monitor->metrics().commands[AgentMetrics::commandKind("update_firmware")];
        // One failed command and no successful one: each way of failing is counted once, whatever
        // stage the update had reached.
        QCOMPARE(updates[std::size_t(AgentMetrics::CommandOutcome::failed)], quint64(1));
        QCOMPARE(updates[std::size_t(AgentMetrics::CommandOutcome::succeeded)], quint64(0));
        // In these two rows the download was complete and the fault lay with the miner, so the
        // image stays cached for another attempt.
        if (situation == QLatin1String("upload 500") || situation == QLatin1String("old version"))
            QVERIFY(m_cache->contains(imageUrl));
        if (situation == QLatin1String("download 404") || situation == QLatin1String("until close"))
            QVERIFY(!m_cache->contains(imageUrl));
        // A cut image never reaches the miner.
        if (situation == QLatin1String("until close"))
            QVERIFY(requestsTo(miner, QStringLiteral("/api/v1/firmware/update")).isEmpty());
    }

    // ---- TLS ------------------------------------------------------------------------------

    void tlsVerifiesTheServer()
    {
        QTemporaryDir dir;
        QString error;
        const auto certificates = TestCertificates::create(dir.path(), &error);
        QVERIFY2(certificates, qPrintable(error));
        // The server now listens with TLS and its address changes, so the endpoint set by init()
        // has to be replaced before the agent starts.
        QVERIFY(m_server->listenTls(certificates->serverConfiguration(), kLoopback));
        m_endpoints.monitoring = m_server->hostUrl();
        QCOMPARE(m_endpoints.monitoringSocketUrl().scheme(), QStringLiteral("wss"));

        // Without the test authority the server is not trusted: no connection is made.
        const QString ip = QStringLiteral("127.0.0.1:9");
        startAgent();
        m_monitor->addDevice(ip);
        QTRY_VERIFY_WITH_TIMEOUT(!linesStartingWith(QStringLiteral("WebSocket error for ") + ip).isEmpty(), 5000);
        // Covers some reconnects as well: the first follows after 20 ms and the next after 40 ms,
        // and none of these attempts may get through.
        QTest::qWait(200);
        QCOMPARE(m_server->connections().size(), 0);
        // The first agent is ended before the endpoints change, so that any connection seen
        // afterwards belongs to the second one.
        m_monitor->dispose();

        // Trusting it, the connection opens and identification comes first.
        m_endpoints.monitoringAuthorities = {certificates->authority};
        // A new agent with the test authority added. The certificate and the server are the same
        // as before, so the added trust is what makes the difference.
        m_monitor = newMonitor();
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor->isStarted(), 5000);
        m_monitor->addDevice(ip);
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->connections().isEmpty() && !m_server->connections().first().messages.isEmpty(), 5000);
        QCOMPARE(m_server->connections().first().messages.first(), QStringLiteral(R"({"api_key":"key-1","mac_address":null})"));
        // Waiting for a heartbeat shows that the encrypted link stays in use after the
        // identification.
        QTRY_VERIFY_WITH_TIMEOUT(m_server->connections().first().messages.contains(QStringLiteral(R"({"command":"heartbeat"})")), 5000);
    }
};

int main(int argc, char **argv)
{
    // Runs the cases under a temporary configuration directory, whose path reaches the constructor
    // as `configHome`; initTestCase() compares it with the place where QSettings would write.
    return testsupport::runWithTemporaryConfig<TestDeviceMonitor>(argc, argv);
}

#include "test_device_monitor.moc"
