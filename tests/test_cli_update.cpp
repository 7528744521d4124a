#include "firmware_fixture.h"

#include "cli_command.h"
#include "core/json/json_text.h"
#include "core/ravik/ravik_update_cache.h"
#include "core/settings/memory_credential_store.h"
#include "core/settings/preferences_store.h"
#include "core/settings/settings.h"

#include "fleet_sim.h"
#include "sim_firmware.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace ravikhub;
using namespace fleetsim;

// `ravikhub-cli update`, run in-process so that its service endpoints are the loopback
// stand-ins: it scans, selects all, installs with the stored password and reports by exit code.
class TestCliUpdate : public QObject {
    Q_OBJECT

    FleetSim *m_sim = nullptr;
    QList<SimMiner *> m_miners;
    QTemporaryDir m_cacheDir;
    std::unique_ptr<AppCore> m_core;

    int run(const QStringList &arguments)
    {
        return firmwaretest::finish(cli::runUpdate(*m_core, arguments), std::chrono::seconds(30)).value_or(-1);
    }
    /// Runs the command with its standard output going to a file; the exit code and what
    /// it wrote there.
    std::pair<int, QByteArray> runCapturingOutput(const QStringList &arguments)
    {
        std::fflush(stdout);
        QTemporaryFile file;
        if (!file.open())
            return {-1, {}};
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(file.handle(), STDOUT_FILENO);
        const int code = run(arguments);
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        file.seek(0);
        return {code, file.readAll()};
    }
    QStringList range() const
    {
        return {QStringLiteral("127.0.6.1"), QStringLiteral("127.0.6.3"), QStringLiteral("--port"),
                QString::number(m_miners.first()->port())};
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_sim = new FleetSim(this);
        QVERIFY(m_sim->startUpdateService(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        MinerIdentity id;
        id.model = QStringLiteral("S19");
        id.platform = QStringLiteral("am2");
        id.installType = QStringLiteral("nand");
        id.password = QStringLiteral("stored secret");
        const QString url = serveFirmwareImage(m_sim->updateService(), QStringLiteral("/fw/a.tar"), simImageBytes(256 * 1024));
        m_sim->updateService().setUpdates({*id.model, *id.platform, *id.installType}, {{QStringLiteral("3.1"), QStringLiteral("Stock"), url}});
        quint16 port = 0;
        for (int i = 1; i <= 3; ++i) {
            m_miners << m_sim->addMiner(QHostAddress(QStringLiteral("127.0.6.%1").arg(i)), port, id);
            QVERIFY(m_miners.last());
            port = m_miners.last()->port();
        }
    }
    void init()
    {
        RavikUpdateCache::Config config;
        config.directory = m_cacheDir.path();
        m_core.reset();
        m_core = testsupport::makeCore({.endpoints = testsupport::loopbackEndpoints(m_sim->updateService().baseUrl()),
                                        .updateCache = config});
    }
    void cleanupTestCase() { m_core.reset(); }

    void updatesEveryMiner()
    {
        const Settings &settings = m_core->settings();
        QVERIFY(*firmwaretest::finish(settings.setMinerPassword(QStringLiteral("stored secret"))));
        QCOMPARE(run(range() + QStringList{QStringLiteral("--version"), QStringLiteral("3.1"), QStringLiteral("--parallel"), QStringLiteral("2")}), 0);
        for (SimMiner *miner : m_miners)
            QCOMPARE(SimFirmwareUpdate::of(*miner).uploads(), 1);
    }

    void jsonOutcomePerMiner()
    {
        // The first miner now refuses the stored password; the others take it.
        const Settings &settings = m_core->settings();
        QVERIFY(*firmwaretest::finish(settings.setMinerPassword(QStringLiteral("stored secret"))));
        MinerIdentity refusing = m_miners.first()->identity();
        refusing.password = QStringLiteral("another secret");
        m_miners.first()->setIdentity(refusing);
        const auto [code, output] =
            runCapturingOutput(range() + QStringList{QStringLiteral("--version"), QStringLiteral("3.1"), QStringLiteral("--format"), QStringLiteral("json")});
        refusing.password = QStringLiteral("stored secret");
        m_miners.first()->setIdentity(refusing);
        QCOMPARE(code, 1);
        // One JSON document and nothing else on standard output.
        const Json list = parseJson(output);
        QVERIFY2(list.is_array() && list.size() == 3, output.constData());
        QStringList members;
        for (const auto &[key, value] : list[0].items())
            members << QString::fromStdString(key);
        QCOMPARE(members, (QStringList{"address", "outcome", "reason"}));
        const QString port = QString::number(m_miners.first()->port());
        QCOMPARE(toQString(list[0]["address"]), QStringLiteral("127.0.6.1:") + port);
        QCOMPARE(toQString(list[0]["outcome"]), QStringLiteral("failed"));
        QVERIFY2(toQString(list[0]["reason"]).contains(QLatin1String("Wrong Miner Password")), output.constData());
        QVERIFY(!output.contains("secret"));
        for (int i : {1, 2}) {
            QCOMPARE(toQString(list[i]["address"]), QStringLiteral("127.0.6.%1:").arg(i + 1) + port);
            QCOMPARE(toQString(list[i]["outcome"]), QStringLiteral("updated"));
            QVERIFY(list[i]["reason"].is_null());
        }
    }

    void failsUnlessEveryMinerUpdated_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("code");
        QTest::newRow("stored password refused") << QStringList{QStringLiteral("--version"), QStringLiteral("3.1")} << 1;
        QTest::newRow("no such version") << QStringList{QStringLiteral("--version"), QStringLiteral("9.9")} << 1;
        QTest::newRow("no version given") << QStringList{} << 2;
        QTest::newRow("password on the command line") << QStringList{QStringLiteral("--version"), QStringLiteral("3.1"), QStringLiteral("--password"), QStringLiteral("x")} << 2;
        QTest::newRow("parallel below 1") << QStringList{QStringLiteral("--version"), QStringLiteral("3.1"), QStringLiteral("--parallel"), QStringLiteral("0")} << 2;
    }
    void failsUnlessEveryMinerUpdated()
    {
        QFETCH(QStringList, extra);
        QFETCH(int, code);
        // The store holds the default password, which the miners refuse.
        QList<int> before;
        for (SimMiner *miner : m_miners)
            before << SimFirmwareUpdate::of(*miner).uploads();
        QCOMPARE(run(range() + extra), code);
        for (int i = 0; i < m_miners.size(); ++i)
            QCOMPARE(SimFirmwareUpdate::of(*m_miners[i]).uploads(), before[i]);
    }
};

QTEST_GUILESS_MAIN(TestCliUpdate)
#include "test_cli_update.moc"
