#include "support/test_support.h"

#include "core/miner/miner.h"
#include "core/miner/miner_ravikos.h"
#include "core/ravik/ravik_update_api.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace ravikhub;
using namespace fleetsim;
using Kind = LogRecord::Kind;
using namespace std::chrono_literals;

namespace {
// The baseline that the expected lists in the tests repeat: changing a value here means changing
// them too. The firmware version is checked apart from the info fields, and the MAC is in neither.
MinerIdentity fullIdentity()
{
    MinerIdentity id;
    id.model = QStringLiteral("Antminer S19");
    id.platform = QStringLiteral("am2");
    id.installType = QStringLiteral("nand");
    id.buildName = QStringLiteral("stock");
    id.hostname = QStringLiteral("rig-7");
    id.mac = QStringLiteral("02:00:00:00:00:07");
    id.fwVersion = QStringLiteral("1.4.0");
    return id;
}
} // namespace

class TestMiner : public QObject {
    Q_OBJECT

    FleetSim *m_sim = nullptr;
    // Declared before m_core, so it is destroyed after it. The tests clear it right before the
    // step whose records they count.
    EventLog m_log{1000};
    std::unique_ptr<AppCore> m_core;

    // Dereferences m_core, so it can be called only once initTestCase() has made the core.
    MinerServices services() { return testsupport::servicesWithLog(*m_core, m_log); }

    // Port 0 lets the system choose a free port, which hostOf() reads back. The returned pointer
    // is for the current test or row only, since init() clears the fleet.
    SimMiner *startMiner(const QString &address, const MinerIdentity &identity = fullIdentity())
    {
        SimMiner *miner = m_sim->addMiner(QHostAddress(address), 0, identity);
        // QVERIFY cannot be used in a function that returns a value, so a miner that fails to
        // start ends the whole run.
        if (!miner)
            qFatal("cannot start a simulated miner at %s", qPrintable(address));
        return miner;
    }
    static QString hostOf(SimMiner *miner) { return QStringLiteral("%1:%2").arg(miner->address().toString()).arg(miner->port()); }

    // create() starts the first refresh by itself; this waits until it has ended, whether it
    // succeeded or failed. After 5 s it only warns and returns the miner as it is, leaving the
    // failure to the caller's comparisons.
    MinerPtr refreshed(SimMiner *sim)
    {
        MinerPtr miner = MinerRavikOS::create(QUrl(QStringLiteral("http://%1/").arg(hostOf(sim))), services());
        if (!QTest::qWaitFor([&] { return miner->completedRefreshes() >= 1; }, 5000))
            qWarning("first refresh did not end");
        return miner;
    }
    // Returns once the refresh has ended, so callers can compare at once. A failed read does not
    // throw here: it shows in the log and in status().
    MinerPtr refreshAgain(const MinerPtr &miner)
    {
        auto task = miner->refresh();
        testsupport::await(task);
        return miner;
    }

private slots:
    void initTestCase()
    {
        m_log.setEchoToStdout(false);
        m_sim = new FleetSim(this);
        // Has to come before makeCore(): the service gets its port when it starts, and the core is
        // built with the resulting base URL.
        QVERIFY(m_sim->startUpdateService(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        m_core = testsupport::makeCore({.timings = testsupport::fastTimings(),
                                        .endpoints = testsupport::loopbackEndpoints(m_sim->updateService().baseUrl())});
    }
    // Qt Test calls this before each test function and again before each data row. Routes set on
    // the update service are not cleared here, so a test that sets one has to clear it itself.
    // Only the updates endpoint is cleared of faults, as it is the only one given any in these
    // tests.
    void init()
    {
        m_log.clear();
        m_sim->clearMiners();
        m_sim->updateService().clearUpdates();
        m_sim->updateService().clearRequests();
        m_sim->updateService().clearFault(SimUpdateService::Endpoint::updates);
    }

    void recognition_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("withText");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("recognised");
        // Two records, request and response, whenever an answer arrived whole, even if the page
        // was not recognised; none when it came late or broke off.
        QTest::addColumn<int>("exchangeRecords");
        QTest::newRow("200 with the text") << 200 << true << 0 << int(SimFault::none) << true << 2;
        // Recognition goes by the text on the page, not by the status.
        QTest::newRow("404 with the text") << 404 << true << 0 << int(SimFault::none) << true << 2;
        QTest::newRow("page without the text") << 200 << false << 0 << int(SimFault::none) << false << 2;
        // The page would carry the text, but the delay outlasts the probe's limit under the fast
        // timings, so the miner is not recognised and nothing is logged.
        QTest::newRow("answer after the limit") << 200 << true << 1500 << int(SimFault::none) << false << 0;
        QTest::newRow("reset mid-body") << 200 << true << 0 << int(SimFault::resetMidBody) << false << 0;
        QTest::newRow("closed without answer") << 200 << true << 0 << int(SimFault::closeWithoutResponse) << false << 0;
    }
    void recognition()
    {
        QFETCH(int, status);
        QFETCH(bool, withText);
        QFETCH(int, delayMs);
        QFETCH(int, fault);
        QFETCH(bool, recognised);
        QFETCH(int, exchangeRecords);

        SimMiner *sim = startMiner(QStringLiteral("127.1.0.5"));
        sim->setPage(status, withText);
        // The fault is set for "/" only, so the info read that follows a successful probe is
        // answered normally.
        EndpointFault f;
        f.delay = delayMs;
        f.fault = SimFault(fault);
        sim->setFault(QStringLiteral("/"), f);

        // The probe takes "address:port" and ends with a null pointer, not an exception, when no
        // miner is recognised.
        auto probe = Miner::fromService(hostOf(sim), services());
        const MinerPtr miner = testsupport::await(probe);
        QCOMPARE(bool(miner), recognised);
        if (miner)
            QCOMPARE(miner->uri().toString(), QStringLiteral("http://%1/").arg(hostOf(sim)));

        // Exchange records only for an answer that arrived: request and response share the id.
        const QString url = QStringLiteral("http://%1/").arg(hostOf(sim));
        QList<LogRecord> exchange;
        // The exact URL match leaves out the info read of the refresh that a recognised miner
        // starts, which may already be in the log.
        for (const LogRecord &record : m_log.records())
            if ((record.kind == Kind::Request || record.kind == Kind::Response) && record.url == url)
                exchange << record;
        QCOMPARE(exchange.size(), exchangeRecords);
        if (exchangeRecords) {
            QCOMPARE(exchange[0].kind, Kind::Request);
            QCOMPARE(exchange[0].method, QStringLiteral("GET"));
            QCOMPARE(exchange[1].kind, Kind::Response);
            QCOMPARE(exchange[1].exchangeId, exchange[0].exchangeId);
            QCOMPARE(exchange[1].statusCode, status);
        }
        if (miner) // let its first refresh end before the next row clears the fleet
            QVERIFY(QTest::qWaitFor([&] { return miner->completedRefreshes() > 0; }, 5000));
        // The simulator notes the request in each row, including those where the client logged no
        // exchange, so this also shows that the probe was really sent.
        QCOMPARE(sim->requests().first().method, QByteArray("GET"));
        QCOMPARE(sim->requests().first().path, QStringLiteral("/"));
    }

    void pageThatIsNotUtf8NamesNothing_data()
    {
        // The three bytes in the first row are one complete character, the check mark U+2713. A \x
        // escape takes in all hex digits that follow it, so text added after one must not begin
        // with 0-9 or a-f.
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<bool>("recognised");
        QTest::newRow("UTF-8") << QByteArray("<h1>MoraineOS \xe2\x9c\x93</h1>") << true;
        // The byte 0xff occurs nowhere in valid UTF-8.
        QTest::newRow("stray byte") << QByteArray("<h1>MoraineOS \xff</h1>") << false;
        // The heading is intact and only the last character is cut short, yet the page is refused:
        // the whole body has to decode, not just the part with the name.
        QTest::newRow("cut sequence") << QByteArray("<h1>MoraineOS</h1>\xe2\x9c") << false;
    }
    void pageThatIsNotUtf8NamesNothing()
    {
        QFETCH(QByteArray, page);
        QFETCH(bool, recognised);
        SimMiner *sim = startMiner(QStringLiteral("127.1.0.6"));
        sim->setRoute("GET", QStringLiteral("/"), SimResponse::html(page));
        auto probe = Miner::fromService(hostOf(sim), services());
        const MinerPtr miner = testsupport::await(probe);
        QCOMPARE(bool(miner), recognised);
        if (miner)
            QVERIFY(QTest::qWaitFor([&] { return miner->completedRefreshes() > 0; }, 5000));
    }

    // A miner address is the dotted decimal form alone: the other forms the platform's parser
    // takes for the same address (short, octal, hexadecimal, padded) are not probed at all.
    void onlyTheDottedFormIsProbed_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("probed");
        QTest::newRow("dotted") << "127.1.0.7" << true;
        QTest::newRow("three parts") << "127.1.7" << false;
        QTest::newRow("two parts") << "127.65543" << false;
        QTest::newRow("octal octet") << "127.1.0.07" << false;
        QTest::newRow("hexadecimal octet") << "127.1.0.0x7" << false;
        QTest::newRow("leading space") << " 127.1.0.7" << false;
    }
    void onlyTheDottedFormIsProbed()
    {
        QFETCH(QString, address);
        QFETCH(bool, probed);
        SimMiner *sim = startMiner(QStringLiteral("127.1.0.7"));
        auto probe = Miner::fromService(address + QLatin1Char(':') + QString::number(sim->port()), services());
        const MinerPtr miner = testsupport::await(probe);
        QCOMPARE(bool(miner), probed);
        QCOMPARE(sim->requests().isEmpty(), !probed);
        if (miner)
            QVERIFY(QTest::qWaitFor([&] { return miner->completedRefreshes() > 0; }, 5000));
    }

    void nothingListeningIsNoMinerAndNoRecord()
    {
        // The refused connection gives a null miner and leaves the log empty of errors too, so
        // probing unused addresses does not fill it.
        auto probe = Miner::fromService(QStringLiteral("127.1.0.200:1"), services());
        QVERIFY(!testsupport::await(probe));
        QVERIFY(m_log.records().empty());
    }

    void infoFields_data()
    {
        // The expected list is in the order of infoFields(): model, platform, install type, build
        // name, hostname. A missing build name reads "ravik", while a missing model or platform
        // reads "unknown".
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("fwVersion");
        QTest::newRow("everything") << QStringList{}
                                    << QStringList{"Antminer S19", "am2", "nand", "stock", "rig-7"} << "1.4.0";
        QTest::newRow("no build name") << QStringList{"build_name"}
                                       << QStringList{"Antminer S19", "am2", "nand", "ravik", "rig-7"} << "1.4.0";
        QTest::newRow("no model, no platform") << QStringList{"model", "platform"}
                                               << QStringList{"unknown", "unknown", "nand", "stock", "rig-7"} << "1.4.0";
        // The null QString stands for "no version"; infoFields() compares its isNull() with
        // has_value(), so an empty but non-null string would mean something else.
        QTest::newRow("no firmware version") << QStringList{"fw_version"}
                                             << QStringList{"Antminer S19", "am2", "nand", "stock", "rig-7"} << QString();
    }
    void infoFields()
    {
        QFETCH(QStringList, removed);
        QFETCH(QStringList, expected);
        QFETCH(QString, fwVersion);
        SimMiner *sim = startMiner(QStringLiteral("127.1.0.6"));
        for (const QString &member : removed)
            sim->removeInfoMember(member.toStdString());
        const MinerPtr miner = refreshed(sim);
        QCOMPARE(miner->infoFields(), expected);
        QCOMPARE(miner->fwVersion().value_or(QString()), fwVersion);
        QCOMPARE(miner->fwVersion().has_value(), !fwVersion.isNull());
        // Absent members are filled in with defaults and are not reported as errors.
        QCOMPARE(testsupport::count(m_log, Kind::Error), 0);
    }

    void nullHostnameReadsUnknown()
    {
        SimMiner *sim = startMiner(QStringLiteral("127.1.0.6"));
        // Here the hostname is present but null, which has to read the same as a missing one.
        // value(4) picks the hostname and gives an empty string, not an out-of-range access,
        // should the list be shorter.
        sim->setInfoMember("system", {{"network_status", {{"hostname", nullptr}, {"mac", "aa"}}}});
        QCOMPARE(refreshed(sim)->infoFields().value(4), QStringLiteral("unknown"));
    }

    void failedRefreshKeepsWhatItHad()
    {
        SimMiner *sim = startMiner(QStringLiteral("127.1.0.7"));
        const MinerPtr miner = refreshed(sim);
        const QStringList before = miner->infoFields();
        const QString url = miner->uri().toString();
        // Drops what the first refresh logged, so the counts below cover one refresh each.
        m_log.clear();

        // No "system" object: nothing is replaced.
        sim->removeInfoMember("system");
        refreshAgain(miner);
        QCOMPARE(miner->infoFields(), before);
        QCOMPARE(testsupport::texts(m_log, Kind::Error).size(), 1);
        QVERIFY(testsupport::texts(m_log, Kind::Error).first().startsWith(QStringLiteral("Failed to refresh Miner ") + url + ": "));

        // A status other than 200 quotes the info URL.
        m_log.clear();
        EndpointFault fault;
        fault.status = 500;
        sim->setFault(QStringLiteral("/api/v1/info"), fault);
        refreshAgain(miner);
        // arg() replaces both %1 marks. The miner's URL already ends in a slash, so none is
        // written before "api".
        QCOMPARE(testsupport::texts(m_log, Kind::Error),
                 QStringList{QStringLiteral("Failed to refresh Miner %1: [%1api/v1/info] server returned 500").arg(url)});
        QCOMPARE(miner->infoFields(), before);

        // A firmware version of the wrong type fails after the info fields were replaced.
        m_log.clear();
        // Two things to undo: the 500 on the info path, and the "system" object removed at the
        // start, which resetInfo() brings back. Otherwise the refresh would fail before it reached
        // the firmware version.
        sim->clearFaultsAndRoutes();
        sim->resetInfo();
        sim->setInfoMember("model", "Other");
        sim->setInfoMember("fw_version", 42);
        refreshAgain(miner);
        QCOMPARE(miner->infoFields().value(0), QStringLiteral("Other"));
        QCOMPARE(miner->fwVersion().value_or(QString()), QStringLiteral("1.4.0"));
        QCOMPARE(testsupport::count(m_log, Kind::Error), 1);
    }

    // A small answer that decodes to much: a flat list of empty lists takes 3 bytes a value
    // as text and a hundred times that decoded. Bounded by bytes and by values per answer,
    // the read fails with the reason and the record keeps what it had.
    void amplifyingInfoIsRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason");
        QByteArray lists = R"({"model":"R1","junk":[)";
        // With the closing "[]" this makes 30001 empty lists in about 90 KB: over the limit of
        // 20000 values but far below 524288 bytes, so only the count of values can refuse it.
        for (int i = 0; i < 30000; ++i)
            lists += "[],";
        lists += "[]]}";
        QTest::newRow("many values in few bytes") << lists << QStringLiteral("Answer holding more than 20000 values");
        // The reverse case: 600 * 1024 = 614400 bytes of padding exceed the byte limit, while the
        // object holds just two members.
        QTest::newRow("more bytes than an info answer has")
            << QByteArray(R"({"model":"R1","pad":")") + QByteArray(600 * 1024, 'x') + QByteArray(R"("})")
            << QStringLiteral("Answer larger than 524288 bytes");
    }
    void amplifyingInfoIsRefused()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        SimMiner *sim = startMiner(QStringLiteral("127.1.0.19"));
        const MinerPtr miner = refreshed(sim);
        const QStringList before = miner->infoFields();
        m_log.clear();
        EndpointFault fault;
        fault.body = body;
        sim->setFault(QStringLiteral("/api/v1/info"), fault);
        refreshAgain(miner);
        const QStringList errors = testsupport::texts(m_log, Kind::Error);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(reason), qPrintable(errors.first()));
        QCOMPARE(miner->infoFields(), before);
        // The old fields stay readable, but a refused answer counts as no answer.
        QVERIFY(!miner->status().answering);
    }

    // Whether the miner answers follows its info read alone: a failed read keeps the time of
    // the last answer and says why; a failed catalogue look-up is not the miner's.
    void answeringFollowsTheInfoRead()
    {
        SimMiner *sim = startMiner(QStringLiteral("127.1.0.17"));
        const MinerPtr miner = refreshed(sim);
        QVERIFY(miner->status().answering);
        QVERIFY(miner->status().noAnswerReason.isEmpty());
        const auto answered = miner->status().lastAnswer;
        const QString url = miner->uri().toString();

        EndpointFault fault;
        fault.status = 500;
        sim->setFault(QStringLiteral("/api/v1/info"), fault);
        // Lets the clock move on, so that a failed read which wrongly renewed lastAnswer would
        // differ from the saved time instead of falling on the same tick.
        QTest::qWait(5);
        refreshAgain(miner);
        QVERIFY(!miner->status().answering);
        QCOMPARE(miner->status().noAnswerReason, QStringLiteral("[%1api/v1/info] server returned 500").arg(url));
        QVERIFY(miner->status().lastAnswer == answered);

        sim->clearFaultsAndRoutes();
        EndpointFault missing;
        missing.status = 404;
        // Now the miner answers and only the catalogue fails; the miner must count as answering,
        // with a newer time and no reason left over from the failure before.
        m_sim->updateService().setFault(SimUpdateService::Endpoint::updates, missing);
        refreshAgain(miner);
        QVERIFY(miner->status().answering);
        QVERIFY(miner->status().noAnswerReason.isEmpty());
        QVERIFY(miner->status().lastAnswer > answered);
    }

    void updatesFromTheCatalogue()
    {
        SimMiner *sim = startMiner(QStringLiteral("127.1.0.8"));
        // The service looks updates up by the model, platform and install type that the miner
        // reports, so this key has to match fullIdentity().
        const SimUpdateKey key{QStringLiteral("Antminer S19"), QStringLiteral("am2"), QStringLiteral("nand")};
        m_sim->updateService().setUpdates(key, {{"2.0.0", "Stock", "http://127.0.0.1:9/fw/a.tar"},
                                                {"2.1.0", "Beta", "http://127.0.0.1:9/fw/b.tar"}});
        const MinerPtr miner = refreshed(sim);
        QCOMPARE(miner->updates().size(), 2);
        // The text is label, version and URL: version "2.1.0" with label "Beta" gives
        // "Beta-2.1.0@" and the address.
        QCOMPARE(miner->updates()[1].toString(), QStringLiteral("Beta-2.1.0@http://127.0.0.1:9/fw/b.tar"));

        // A failed look-up keeps the previous list while the info fields are already new.
        m_log.clear();
        // The info fields are replaced before the catalogue is asked, so the query already names
        // the new model; the expected URL below has "S21" for that reason.
        sim->setInfoMember("model", "Antminer S21");
        EndpointFault fault;
        fault.status = 404;
        m_sim->updateService().setFault(SimUpdateService::Endpoint::updates, fault);
        refreshAgain(miner);
        QCOMPARE(miner->infoFields().value(0), QStringLiteral("Antminer S21"));
        QCOMPARE(miner->updates().size(), 2);
        const QString expectedUrl = m_sim->updateService().baseUrl()
            + QStringLiteral("updater/updater.php?minerName=Antminer+S21&platform=am2&installationType=nand");
        QCOMPARE(testsupport::texts(m_log, Kind::Error),
                 QStringList{QStringLiteral("Failed to refresh Miner %1: Exception: [%2] server returned 404")
                                 .arg(miner->uri().toString(), expectedUrl)});
        // The catalogue is not entered as an exchange: only the info read is.
        QCOMPARE(testsupport::count(m_log, Kind::Request), 1);
    }

    // A percent sign that a model's name puts into the URL stays in the failure text as sent.
    void failureTextQuotesTheUrlWhole_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("plus") << QStringLiteral("S19+Pro") << QStringLiteral("S19%2BPro");
        QTest::newRow("slash") << QStringLiteral("S19/XP") << QStringLiteral("S19%2FXP");
        // The space becomes "+", the percent sign "%25" and the digit stays, which gives
        // "S19+%251". Put through QString::arg(), that text could be taken for a place marker.
        QTest::newRow("percent and digit") << QStringLiteral("S19 %1") << QStringLiteral("S19+%251");
    }
    void failureTextQuotesTheUrlWhole()
    {
        QFETCH(QString, model);
        QFETCH(QString, encoded);
        MinerIdentity identity = fullIdentity();
        identity.model = model;
        SimMiner *sim = startMiner(QStringLiteral("127.1.0.9"), identity);
        EndpointFault fault;
        fault.status = 404;
        // Set before the miner is created, because its very first refresh already makes the
        // look-up.
        m_sim->updateService().setFault(SimUpdateService::Endpoint::updates, fault);
        const MinerPtr miner = refreshed(sim);
        // Joined with + rather than arg(), so that percent signs in the encoded name are not read
        // as place markers.
        const QString expected = QStringLiteral("Failed to refresh Miner ") + miner->uri().toString()
            + QStringLiteral(": Exception: [") + m_sim->updateService().baseUrl() + QStringLiteral("updater/updater.php?minerName=")
            + encoded + QStringLiteral("&platform=am2&installationType=nand] server returned 404");
        QCOMPARE(testsupport::texts(m_log, Kind::Error), QStringList{expected});
    }

    void catalogueRequestsAreFormEncoded()
    {
        auto updates = m_core->updateApi().getAvailableUpdates(QStringLiteral("Antminer S19 XP"), QString(),
                                                           QStringLiteral("sd/card"));
        QVERIFY(testsupport::await(updates).isEmpty()); // [] for an unknown miner
        const RecordedRequest &request = m_sim->updateService().requests().last();
        // Spaces turn into "+" and the slash into "%2F". The platform was passed as a null string
        // and is sent as a bare name without "=".
        QCOMPARE(request.target,
                 QStringLiteral("/updater/updater.php?minerName=Antminer+S19+XP&platform&installationType=sd%2Fcard"));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QCOMPARE(request.header("User-Agent"), QByteArray(RavikUpdateAPI::kUserAgent));

        m_sim->updateService().setVersions({"1.0", "2.0"});
        auto versions = m_core->updateApi().getAvailableVersions();
        QCOMPARE(testsupport::await(versions), (QStringList{"1.0", "2.0"}));
        QCOMPARE(m_sim->updateService().requests().last().target, QStringLiteral("/updater/updater.php?action=get_versions"));
    }

    // A query's limit runs from sending: a burst larger than the general client's six
    // connections to the service waits its turn before the limit starts, so a slow service
    // answers all of it and nothing times out while queued.
    void catalogueBurstAgainstASlowService()
    {
        // At 150 ms an answer, 30 queries over six connections take five rounds, about 750 ms in
        // all. Each is well inside the 500 ms limit once sent, but if the limit ran from the call,
        // the last two rounds, ending at 600 and 750 ms, would time out.
        EndpointFault slow;
        slow.delay = 150;
        m_sim->updateService().setFault(SimUpdateService::Endpoint::updates, slow);
        RavikUpdateAPI api(m_core->http(), testsupport::loopbackEndpoints(m_sim->updateService().baseUrl()), 500ms);
        // QCoro tasks start when they are called, so all 30 queries are under way before the first
        // is awaited.
        std::vector<QCoro::Task<QList<RavikUpdate>>> queries;
        for (int i = 0; i < 30; ++i)
            queries.push_back(api.getAvailableUpdates(QStringLiteral("m%1").arg(i), "p", "i"));
        QStringList failures;
        for (auto &query : queries) {
            // Caught one by one, so a failed query does not stop the wait for the others, and the
            // final comparison lists every failure.
            try {
                testsupport::await(query, 20000);
            } catch (const std::exception &e) {
                failures << QString::fromUtf8(e.what());
            }
        }
        QCOMPARE(failures, QStringList{});
        QCOMPARE(m_sim->updateService().requests().size(), 30);
    }

    // A query still waiting for its turn when the client goes is never sent (it would use the
    // client gone): only those already out reach the service and end.
    void waitingQueriesGoWithTheClient()
    {
        EndpointFault slow;
        slow.delay = 200;
        m_sim->updateService().setFault(SimUpdateService::Endpoint::updates, slow);
        auto api = std::make_unique<RavikUpdateAPI>(m_core->http(),
                                                    testsupport::loopbackEndpoints(m_sim->updateService().baseUrl()), 5s);
        const int out = RavikUpdateAPI::kMaxQueriesPerHost;
        std::vector<QCoro::Task<QList<RavikUpdate>>> queries;
        for (int i = 0; i < out + 2; ++i)
            queries.push_back(api->getAvailableUpdates(QStringLiteral("m%1").arg(i), "p", "i"));
        api.reset();
        const auto ended = [&queries] {
            return int(std::count_if(queries.begin(), queries.end(),
                                     [](const QCoro::Task<QList<RavikUpdate>> &query) { return query.isReady(); }));
        };
        QTRY_COMPARE_WITH_TIMEOUT(ended(), out, 5000);
        QTest::qWait(400); // time for a waiting query to be sent, were it resumed
        QCOMPARE(ended(), out);
        QCOMPARE(m_sim->updateService().requests().size(), out);
    }

    void malformedCatalogueFailsWhole()
    {
        const SimUpdateKey key{"m", "p", "i"};
        m_sim->updateService().setUpdates(key, {{"2.0.0", "Stock", "u"}});
        SimResponse broken;
        broken.headers = {{"Content-Type", "application/json"}};
        // The second entry has no label. The good first entry must not be returned by itself: one
        // bad entry makes the whole look-up throw.
        broken.body = R"([{"version":"1","label":"a","url":"u"},{"version":"2","url":"v"}])";
        m_sim->updateService().setRoute("GET", "/updater/updater.php", broken);
        auto updates = m_core->updateApi().getAvailableUpdates("m", "p", "i");
        QVERIFY_THROWS_EXCEPTION(std::exception, testsupport::await(updates));
        // init() does not clear routes, so this one would go on answering the catalogue requests
        // of later tests.
        m_sim->updateService().clearRoute("GET", "/updater/updater.php");
    }

    void identityAndOrder()
    {
        const MinerPtr a = MinerRavikOS::create(QUrl("http://127.1.9.5:1/"), services());
        const MinerPtr b = MinerRavikOS::create(QUrl("http://127.1.9.5:1/"), services());
        const MinerPtr nine = MinerRavikOS::create(QUrl("http://127.1.9.9:1/"), services());
        const MinerPtr ten = MinerRavikOS::create(QUrl("http://127.1.9.10:1/"), services());
        // Two separate objects with the same URL are equal, and equal miners must have equal
        // hashes to work as keys in a hash.
        QVERIFY(*a == *b);
        QCOMPARE(Miner::hash(*a), Miner::hash(*b));
        QVERIFY(Miner::compare(*nine, *ten) < 0);
        QVERIFY(ten->compareTo(*nine) > 0);
        QCOMPARE(a->toString(), QStringLiteral("MinerRavikOS@http://127.1.9.5:1/"));
        // Their first refreshes (to closed ports) end before the records go.
        QVERIFY(QTest::qWaitFor([&] { return ten->completedRefreshes() > 0 && nine->completedRefreshes() > 0
                                             && a->completedRefreshes() > 0 && b->completedRefreshes() > 0; }, 5000));
    }

    // The phase is the status's one state: the gauge's look follows from it, a new phase
    // drops the last failure, and a progress not given is kept.
    void statusFollowsItsPhase()
    {
        MinerStatus status;
        status.enter(UpdatePhase::Downloading, 0.4);
        status.fail(StatusFailure::Other, QStringLiteral("cut"));
        QVERIFY(status.hasError() && !status.hasSuccess() && status.determinate());
        QCOMPARE(status.progress, 0.4);
        status.enter(UpdatePhase::Uploading);
        QVERIFY(!status.hasError() && !status.determinate());
        QCOMPARE(status.failure, StatusFailure::None);
        QVERIFY(status.failureText.isEmpty());
        QCOMPARE(status.progress, 0.4);
    }
};

// Sockets and timers need an event loop but no GUI, so a QCoreApplication is enough and no display
// is required.
QTEST_GUILESS_MAIN(TestMiner)
#include "test_miner.moc"
