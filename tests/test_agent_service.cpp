// The agent service as systemd runs it: the built `ravikhub-cli monitor` (the unit's
// ExecStart) with its secrets in a credentials directory and its notifications on a datagram
// socket, against the simulator's monitoring server stand-in and miners on loopback. Every
// folder the process could write to is a throwaway one.

#include "core/json/json_text.h"
#include "support/agent_miner.h"
#include "support/notify_socket.h"

#include "sim_monitoring_server.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <memory>
#include <vector>

using namespace ravikhub;
using namespace fleetsim;
using testsupport::agentAddressOf;
using testsupport::NotifySocket;

namespace {

bool isLoopbackHost(const QString &host)
{
    const QHostAddress address(host);
    return address.protocol() == QAbstractSocket::IPv4Protocol && address.isInSubnet(QHostAddress(QStringLiteral("127.0.0.0")), 8);
}

} // namespace

class TestAgentService : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_credentials;
    std::unique_ptr<SimMonitoringServer> m_server;
    std::vector<std::unique_ptr<SimMiner>> m_miners;
    std::unique_ptr<NotifySocket> m_notify;
    QList<QByteArray> m_datagrams;

    static QString cli() { return QStringLiteral(RAVIKHUB_CLI_PATH); }

    // What the unit gives the process, and nothing of this test's own environment but the
    // sanitizer options: no keyring is reachable, so the credentials are the only secrets.
    QProcessEnvironment serviceEnvironment() const
    {
        QProcessEnvironment env;
        const QString home = m_dir.filePath(QStringLiteral("home"));
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("no-bus")));
        env.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), m_credentials);
        env.insert(QStringLiteral("NOTIFY_SOCKET"), m_dir.filePath(QStringLiteral("notify")));
        // A ping every 150 ms.
        env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("300000"));
        const QByteArray asan = qgetenv("ASAN_OPTIONS");
        if (!asan.isEmpty())
            env.insert(QStringLiteral("ASAN_OPTIONS"), QString::fromLocal8Bit(asan));
        return env;
    }

    void writeCredential(const QString &name, const QByteArray &value)
    {
        QFile file(m_credentials + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(value), value.size());
    }

    SimMiner *addMiner()
    {
        MinerIdentity identity;
        identity.hostname = QStringLiteral("rig-%1").arg(m_miners.size() + 1);
        return testsupport::startAgentMiner(m_miners, identity);
    }

    // Runs `ravikhub-cli devices ...` as the operator would, on the service's preferences.
    QString devices(const QStringList &arguments)
    {
        QProcess process;
        process.setProcessEnvironment(serviceEnvironment());
        process.start(cli(), QStringList{QStringLiteral("devices")} + arguments);
        if (!process.waitForFinished(10000) || process.exitCode() != 0) {
            process.kill();
            process.waitForFinished(1000);
            return QStringLiteral("failed: ") + QString::fromUtf8(process.readAllStandardError());
        }
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    // Waits for the datagram `expected`, keeping every datagram seen; false after `timeoutMs`.
    bool waitForDatagram(const QByteArray &expected, int timeoutMs = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            const QByteArray datagram = m_notify->receive(int(std::max<qint64>(1, timeoutMs - clock.elapsed())));
            if (datagram.isEmpty())
                break;
            m_datagrams << datagram;
            if (datagram == expected)
                return true;
        }
        return false;
    }

    // Forgets the queued datagrams. The socket queues a few only (net.unix.max_dgram_qlen) and
    // the agent drops what does not fit, so it is emptied before a datagram that matters.
    void drain()
    {
        while (!m_notify->take().isEmpty()) {
        }
    }

    // Connections of the stand-in whose first message is the identification with `apiKey`.
    int identifiedConnections(const QByteArray &apiKey) const
    {
        const QString identification = QStringLiteral(R"({"api_key":"%1","mac_address":null})").arg(QString::fromUtf8(apiKey));
        int count = 0;
        for (const auto &connection : m_server->connections())
            count += connection.messages.value(0) == identification ? 1 : 0;
        return count;
    }
    // Logs messages forwarded on connection `id`: the agent reached the miner and reported.
    int logsMessages(int id) const
    {
        const auto *connection = m_server->connection(id);
        int count = 0;
        for (const QString &text : connection ? connection->messages : QStringList())
            count += text.contains(QLatin1String(R"("logs":{)")) ? 1 : 0;
        return count;
    }

    // Starts the agent as the unit does and waits for READY=1.
    void startAgent(QProcess &agent)
    {
        agent.setProcessEnvironment(serviceEnvironment());
        agent.setProcessChannelMode(QProcess::SeparateChannels);
        agent.start(cli(), {QStringLiteral("monitor")});
        QVERIFY(agent.waitForStarted(5000));
        QVERIFY2(waitForDatagram("READY=1", 20000), qPrintable(QString::fromUtf8(agent.readAllStandardError())));
    }

    // SIGTERM: STOPPING=1, then a clean exit.
    void stopAgent(QProcess &agent)
    {
        drain();
        QCOMPARE(::kill(pid_t(agent.processId()), SIGTERM), 0);
        QVERIFY(waitForDatagram("STOPPING=1", 10000));
        // Not waitForFinished: it says false when the end was already taken in by the event
        // loop. The state says it either way.
        QTRY_COMPARE_WITH_TIMEOUT(agent.state(), QProcess::NotRunning, 10000);
        QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
        QCOMPARE(agent.exitCode(), 0);
    }

private slots:
    void initTestCase()
    {
        // The binary talks to the monitoring host it was built with: only a loopback one is
        // ever started here.
        const QUrl monitoring(QStringLiteral(RAVIKHUB_MONITORING_URL));
        if (!isLoopbackHost(monitoring.host()) || monitoring.port() <= 0)
            QSKIP("this build's monitoring host is not a loopback address with a port");
        QVERIFY(m_dir.isValid());
        m_server = std::make_unique<SimMonitoringServer>();
        QVERIFY2(m_server->listen(QHostAddress(monitoring.host()), quint16(monitoring.port())), qPrintable(m_server->errorString()));
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("runtime")));
    }

    void init()
    {
        m_server->clear();
        m_miners.clear();
        m_datagrams.clear();
        // A fresh service state: preferences, credentials and notification socket.
        QDir(m_dir.filePath(QStringLiteral("home"))).removeRecursively();
        m_credentials = m_dir.filePath(QStringLiteral("credentials"));
        QDir(m_credentials).removeRecursively();
        QVERIFY(QDir().mkpath(m_credentials));
        QFile::remove(m_dir.filePath(QStringLiteral("notify")));
        m_notify = std::make_unique<NotifySocket>(QFile::encodeName(m_dir.filePath(QStringLiteral("notify"))));
        QVERIFY(m_notify->isBound());
    }

    void cleanup() { m_notify.reset(); }

    void runsAsTheUnitRunsIt()
    {
        writeCredential(QStringLiteral("api_key"), "service-key\n");
        writeCredential(QStringLiteral("miner_password"), "tegul\n");
        SimMiner *first = addMiner();
        SimMiner *second = addMiner();
        QVERIFY(first && second);
        QCOMPARE(devices({QStringLiteral("add"), agentAddressOf(first)}).section(QLatin1Char('\n'), 0, 0),
                 QStringLiteral("added ") + agentAddressOf(first));

        QProcess agent;
        startAgent(agent);
        // Watchdog pings come from the running loop.
        QVERIFY(waitForDatagram("WATCHDOG=1", 5000));
        QVERIFY(waitForDatagram("WATCHDOG=1", 5000));

        // The stored miner is connected with the key of the credential file, and reported.
        QTRY_COMPARE_WITH_TIMEOUT(identifiedConnections("service-key"), 1, 10000);
        const int firstConnection = m_server->connections().first().id;
        QTRY_VERIFY_WITH_TIMEOUT(logsMessages(firstConnection) >= 1, 10000);

        // A miner added while the agent runs is started on SIGHUP; the first one runs on
        // undisturbed (its connection stays the one it had).
        QVERIFY(devices({QStringLiteral("add"), agentAddressOf(second)}).startsWith(QStringLiteral("added ") + agentAddressOf(second) + QLatin1Char('\n')));
        QCOMPARE(::kill(pid_t(agent.processId()), SIGHUP), 0);
        QTRY_COMPARE_WITH_TIMEOUT(identifiedConnections("service-key"), 2, 10000);
        const int secondConnection = m_server->connections().last().id;
        QTRY_VERIFY_WITH_TIMEOUT(logsMessages(secondConnection) >= 1, 10000);
        QCOMPARE(m_server->connections().size(), 2);
        QVERIFY(m_server->connection(firstConnection)->isOpen());

        // A removed miner is stopped on SIGHUP.
        QVERIFY(devices({QStringLiteral("remove"), agentAddressOf(first)}).startsWith(QStringLiteral("removed ") + agentAddressOf(first)));
        QCOMPARE(::kill(pid_t(agent.processId()), SIGHUP), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->connection(firstConnection)->isOpen(), 10000);
        QVERIFY(m_server->connection(secondConnection)->isOpen());

        // The agent is still pinging, and stops cleanly.
        drain();
        QVERIFY(waitForDatagram("WATCHDOG=1", 5000));
        stopAgent(agent);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 0, 5000);

        const QString output = QString::fromUtf8(agent.readAllStandardOutput());
        QVERIFY2(output.contains(QStringLiteral("Reloaded the monitored miners: 1 added, 0 removed, 2 monitored\n")), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("Reloaded the monitored miners: 0 added, 1 removed, 1 monitored\n")), qPrintable(output));
        // Both secrets came from the credentials: nothing is reported missing.
        QVERIFY2(!output.contains(QStringLiteral("No API key")) && !output.contains(QStringLiteral("No miner password")), qPrintable(output));
        // Secrets never reach the output.
        QVERIFY(!output.contains(QStringLiteral("service-key")) && !output.contains(QStringLiteral("tegul")));
    }

    void missingSecretsAreNamed_data()
    {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("missing");
        const QString apiKey = QStringLiteral(
            "No API key: put it in the file api_key of the service's credentials (LoadCredential=api_key:/path) or save it "
            "in the application's settings. The agent connects without one.\n");
        const QString password = QStringLiteral(
            "No miner password: put it in the file miner_password of the service's credentials "
            "(LoadCredential=miner_password:/path) or save it in the application's settings. The agent logs in with the "
            "default password.\n");
        QTest::newRow("neither") << QStringList{} << QStringList{apiKey, password};
        QTest::newRow("the API key only") << QStringList{"api_key"} << QStringList{password};
        QTest::newRow("the password only") << QStringList{"miner_password"} << QStringList{apiKey};
    }
    void missingSecretsAreNamed()
    {
        QFETCH(QStringList, given);
        QFETCH(QStringList, missing);
        for (const QString &name : std::as_const(given))
            writeCredential(name, "secret-value");
        SimMiner *miner = addMiner();
        QVERIFY(miner);
        QVERIFY(devices({QStringLiteral("add"), agentAddressOf(miner)}).startsWith(QStringLiteral("added ")));

        QProcess agent;
        startAgent(agent);
        // It goes on with the defaults: the miner is connected, with an empty key when none
        // was given.
        QTRY_COMPARE_WITH_TIMEOUT(identifiedConnections(given.contains(QLatin1String("api_key")) ? "secret-value" : ""), 1, 10000);
        stopAgent(agent);

        const QString output = QString::fromUtf8(agent.readAllStandardOutput());
        int reported = 0;
        for (const QString &name : {QStringLiteral("No API key"), QStringLiteral("No miner password")})
            reported += output.count(name);
        QCOMPARE(reported, int(missing.size()));
        for (const QString &line : std::as_const(missing))
            QVERIFY2(output.contains(line), qPrintable(output));
        QVERIFY(!output.contains(QStringLiteral("secret-value")));
    }
};

QTEST_GUILESS_MAIN(TestAgentService)
#include "test_agent_service.moc"
