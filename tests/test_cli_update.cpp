#include "firmware_fixture.h"

#include "cli_command.h"
#include "core/ravik/ravik_update_cache.h"
#include "core/settings/memory_credential_store.h"
#include "core/settings/preferences_store.h"
#include "core/settings/settings.h"

#include "fleet_sim.h"
#include "sim_firmware.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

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
