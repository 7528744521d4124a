// The agent service as systemd runs it: the built `ravikhub-cli monitor` (the unit's
// ExecStart) with its secrets in a credentials directory and its notifications on a datagram
// socket, against the simulator's monitoring server stand-in and miners on loopback. Every
// folder the process could write to is a throwaway one.

#include "core/json/json_text.h"
#include "core/monitor/miner_fields.h"
#include "support/agent_miner.h"
#include "support/notify_socket.h"

#include "sim_agent_endpoints.h"
#include "sim_monitoring_server.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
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

// A port nobody listens on at the moment.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// What one raw exchange with a listener gave: the bytes that came back and whether the peer
// closed the connection within the time.
struct RawAnswer {
    bool connected = false;
    bool closed = false;
    QByteArray bytes;
};

RawAnswer exchange(quint16 port, const QByteArray &request, int timeoutMs = 10000)
{
    RawAnswer answer;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    answer.connected = QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    if (!answer.connected)
        return answer;
    socket.write(request);
    answer.closed = QTest::qWaitFor(
        [&] {
            answer.bytes += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    answer.bytes += socket.readAll();
    return answer;
}

// The samples of an exposition text: "name{labels}" to its value text.
QHash<QString, QString> samplesOf(const QByteArray &text)
{
    QHash<QString, QString> samples;
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype space = line.lastIndexOf(' ');
        samples.insert(QString::fromUtf8(line.left(space)), QString::fromUtf8(line.mid(space + 1)));
    }
    return samples;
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

    // Starts the agent as the unit does (with `options` after "monitor") and waits for READY=1.
    void startAgent(QProcess &agent, const QStringList &options = {})
    {
        agent.setProcessEnvironment(serviceEnvironment());
        agent.setProcessChannelMode(QProcess::SeparateChannels);
        agent.start(cli(), QStringList{QStringLiteral("monitor")} + options);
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

    // GET /metrics as Prometheus asks for it: the head and the body, or nothing on a failure.
    static std::pair<QByteArray, QByteArray> scrape(quint16 port)
    {
        const RawAnswer answer = exchange(port, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/plain\r\n\r\n");
        const qsizetype end = answer.bytes.indexOf("\r\n\r\n");
        if (!answer.closed || end < 0)
            return {};
        return {answer.bytes.left(end), answer.bytes.mid(end + 4)};
    }

    // Starts an agent serving its metrics on a free loopback port, and returns the port.
    quint16 startAgentWithMetrics(QProcess &agent)
    {
        const quint16 port = freePort();
        if (port == 0)
            return 0;
        startAgent(agent, {QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:") + QString::number(port)});
        return port;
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
        // The unit's command line when its environment file sets no metrics address.
        startAgent(agent, {QStringLiteral("--metrics=")});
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
        QVERIFY2(!output.contains(QStringLiteral("Serving metrics")), qPrintable(output));
        // Both secrets came from the credentials: nothing is reported missing.
        QVERIFY2(!output.contains(QStringLiteral("No API key")) && !output.contains(QStringLiteral("No miner password")), qPrintable(output));
        // Secrets never reach the output.
        QVERIFY(!output.contains(QStringLiteral("service-key")) && !output.contains(QStringLiteral("tegul")));
    }

    // The agent under an open-file limit well below a socket per miner for the server, one
    // kept per miner and the three log reads each miner's start makes at once: the miners
    // start as descriptors come free, the kept connections give way when more miners come (on
    // SIGHUP), and no miner fails for want of a descriptor. A set past what the limit holds
    // with the agent's reserve is said once, with the figures.
    void keepsWithinTheOpenFileLimit_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("added");
        QTest::addColumn<QString>("shortage");
        QTest::newRow("kept connections give way") << 150 << 40 << 40 << QString();
        QTest::newRow("a set past the limit") << 150 << 40 << 60
                                              << QStringLiteral("Open files: 100 monitored miners need 164 descriptors (a server "
                                                                "connection each and 64 for the agent) but the limit is 150: a miner "
                                                                "past it waits for a free descriptor; raise LimitNOFILE");
    }

    void keepsWithinTheOpenFileLimit()
    {
        QFETCH(int, limit);
        QFETCH(int, first);
        QFETCH(int, added);
        QFETCH(QString, shortage);
        writeCredential(QStringLiteral("api_key"), "service-key\n");
        QStringList firstAddresses, addedAddresses;
        for (int i = 0; i < first + added + 1; ++i) {
            SimMiner *miner = addMiner();
            QVERIFY(miner);
            (i < first ? firstAddresses : addedAddresses) << agentAddressOf(miner);
        }
        const QString last = addedAddresses.takeLast();
        QVERIFY(devices(QStringList{QStringLiteral("add")} + firstAddresses).startsWith(QStringLiteral("added ")));

        QProcess agent;
        // Soft and hard: the agent raises its soft limit to the hard one at start.
        agent.setChildProcessModifier([limit] {
            const rlimit low{rlim_t(limit), rlim_t(limit)};
            setrlimit(RLIMIT_NOFILE, &low);
        });
        startAgent(agent, {QStringLiteral("--metrics=")});
        QTRY_COMPARE_WITH_TIMEOUT(identifiedConnections("service-key"), first, 30000);

        QVERIFY(devices(QStringList{QStringLiteral("add")} + addedAddresses).startsWith(QStringLiteral("added ")));
        QCOMPARE(::kill(pid_t(agent.processId()), SIGHUP), 0);
        QTRY_COMPARE_WITH_TIMEOUT(identifiedConnections("service-key"), first + added, 30000);
        // One more, so that the set is counted again.
        QVERIFY(devices({QStringLiteral("add"), last}).startsWith(QStringLiteral("added ")));
        QCOMPARE(::kill(pid_t(agent.processId()), SIGHUP), 0);
        const int all = first + added + 1;
        QTRY_COMPARE_WITH_TIMEOUT(identifiedConnections("service-key"), all, 30000);
        // Every miner's first logs reached the server.
        QTRY_VERIFY_WITH_TIMEOUT(std::count_if(m_server->connections().cbegin(), m_server->connections().cend(),
                                               [this](const auto &c) { return logsMessages(c.id) >= 1; })
                                     == all,
                                 30000);
        QCOMPARE(m_server->connections().size(), all);
        stopAgent(agent);

        const QString output = QString::fromUtf8(agent.readAllStandardOutput());
        QCOMPARE(output.count(QStringLiteral("Fetched all logs for ")), all);
        QVERIFY2(!output.contains(QStringLiteral("Too many open files")), qPrintable(output.left(4000)));
        QVERIFY(!output.contains(QStringLiteral("Error fetching logs")));
        QVERIFY(!output.contains(QStringLiteral("WebSocket error")));
        QCOMPARE(output.count(QStringLiteral("Open files: ")), shortage.isEmpty() ? 0 : 1);
        if (!shortage.isEmpty())
            QVERIFY2(output.contains(shortage + QLatin1Char('\n')),
                     qPrintable(output.mid(output.indexOf(QStringLiteral("Open files: ")), shortage.size() + 40)));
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

    // A running agent's scrape: the counts of what it did, the miners' answer ages, and a text
    // that the real promtool accepts.
    void servesItsMetrics()
    {
        writeCredential(QStringLiteral("api_key"), "metrics-service-key\n");
        writeCredential(QStringLiteral("miner_password"), "metrics-miner-password\n");
        SimMiner *first = addMiner();
        SimMiner *second = addMiner();
        QVERIFY(first && second);
        // A third miner that never answers: nothing listens on its port.
        const quint16 deadPort = freePort();
        QVERIFY(deadPort != 0);
        const QString dead = QStringLiteral("127.0.0.1:") + QString::number(deadPort);
        QVERIFY(devices({QStringLiteral("add"), agentAddressOf(first), agentAddressOf(second), dead}).startsWith(QStringLiteral("added ")));
        m_server->setAnswerHeartbeats(true);
        // The operator's fields: numbers are exported (the label escaped), a text is not.
        {
            QSettings preferences(m_dir.filePath(QStringLiteral("home/config/Ravik/RavikHUB.conf")), QSettings::IniFormat);
            preferences.setValue(QStringLiteral("miner_fields"),
                                 QString::fromUtf8(minerFieldsText({
                                     {QStringLiteral("rate \"avg\""), QStringLiteral("/miner/average_hashrate"), MinerField::Source::summary},
                                     {QStringLiteral("chain 1"), QStringLiteral("/miner/chains/0/hashrate_ideal"), MinerField::Source::summary},
                                     {QStringLiteral("errors"), QStringLiteral("/miner/hw_errors"), MinerField::Source::summary},
                                     {QStringLiteral("state"), QStringLiteral("/miner/miner_status/miner_state"), MinerField::Source::summary},
                                     {QStringLiteral("platform"), QStringLiteral("/platform"), MinerField::Source::info},
                                 })));
            preferences.sync();
            QCOMPARE(preferences.status(), QSettings::NoError);
        }

        QProcess agent;
        const quint16 port = startAgentWithMetrics(agent);
        QVERIFY(port != 0);
        QTRY_COMPARE_WITH_TIMEOUT(identifiedConnections("metrics-service-key"), 3, 10000);

        // The miners are first read after the first login (20 s), their summary at 25 s.
        QByteArray head;
        QByteArray body;
        QHash<QString, QString> samples;
        const QString firstInfo = QStringLiteral("ravikhub_miner_answer_age_seconds{answer=\"info\",miner=\"%1\"}").arg(agentAddressOf(first));
        const QString secondSummary =
            QStringLiteral("ravikhub_miner_answer_age_seconds{answer=\"summary\",miner=\"%1\"}").arg(agentAddressOf(second));
        QTRY_VERIFY_WITH_TIMEOUT((samples = samplesOf(scrape(port).second), samples.contains(firstInfo) && samples.contains(secondSummary)),
                                 60000);

        // The server's commands on the first miner's connection (its info, forwarded, names it):
        // one run, one this agent does not know, one malformed.
        int connection = 0;
        for (const auto &opened : m_server->connections())
            if (opened.messages.join(QLatin1Char('\n')).contains(QLatin1String("\"rig-1\"")))
                connection = opened.id;
        QVERIFY(connection != 0);
        QVERIFY(m_server->send(connection, "{\"command\":\"restart\"}"));
        QVERIFY(m_server->send(connection, "{\"command\":\"dance\"}"));
        QVERIFY(m_server->send(connection, "{\"command\":\"change_pools\"}"));
        const QString restarts = QStringLiteral("ravikhub_server_commands_total{kind=\"restart\",outcome=\"succeeded\"}");
        QTRY_VERIFY_WITH_TIMEOUT((std::tie(head, body) = scrape(port), samples = samplesOf(body),
                                  samples.value(restarts) == QLatin1String("1")
                                      && samples.value(QStringLiteral("ravikhub_server_commands_total{kind=\"change_pools\",outcome=\"refused\"}"))
                                             == QLatin1String("1")),
                                 10000);

        QVERIFY2(head.startsWith("HTTP/1.1 200 OK\r\n"), head.constData());
        QVERIFY2(head.contains("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), head.constData());
        QCOMPARE(samples.value(QStringLiteral("ravikhub_build_info{version=\"") + QStringLiteral(RAVIKHUB_VERSION)
                               + QStringLiteral("\"}")),
                 QStringLiteral("1"));
        QCOMPARE(samples.value(QStringLiteral("ravikhub_monitored_miners")), QStringLiteral("3"));
        QCOMPARE(samples.value(QStringLiteral("ravikhub_server_connections_up")), QStringLiteral("3"));
        QCOMPARE(samples.value(QStringLiteral("ravikhub_miners_answering")), QStringLiteral("2"));
        QCOMPARE(samples.value(QStringLiteral("ravikhub_server_commands_total{kind=\"unknown\",outcome=\"ignored\"}")), QStringLiteral("1"));
        QCOMPARE(samples.value(QStringLiteral("ravikhub_server_commands_total{kind=\"change_pools\",outcome=\"refused\"}")),
                 QStringLiteral("1"));
        QCOMPARE(samples.value(QStringLiteral("ravikhub_server_commands_total{kind=\"restart\",outcome=\"failed\"}")), QStringLiteral("0"));
        const auto *endpoints = first->findChild<SimAgentEndpoints *>();
        QVERIFY(endpoints);
        QCOMPARE(endpoints->actions(), QStringList{QStringLiteral("mining/restart")});
        // Heartbeats go every 10 s on each connection, and the stand-in answers each.
        QVERIFY(samples.value(QStringLiteral("ravikhub_heartbeats_sent_total")).toInt() >= 3);
        QVERIFY(samples.value(QStringLiteral("ravikhub_heartbeats_answered_total")).toInt() >= 3);
        QCOMPARE(samples.value(QStringLiteral("ravikhub_server_reconnects_total")), QStringLiteral("0"));
        QVERIFY(samples.value(QStringLiteral("ravikhub_miner_requests_total{outcome=\"answered\"}")).toInt() >= 4);
        QVERIFY(samples.value(QStringLiteral("ravikhub_miner_requests_total{outcome=\"transport\"}")).toInt() >= 1);
        // The ages are seconds since the answers, and the miner that never answered has none.
        for (const QString &age : {firstInfo, secondSummary}) {
            bool number = false;
            const double seconds = samples.value(age).toDouble(&number);
            QVERIFY2(number && seconds >= 0 && seconds < 60, qPrintable(age + QLatin1Char(' ') + samples.value(age)));
        }
        QVERIFY2(!body.contains(dead.toUtf8()), body.constData());
        // The fields' numbers, for each miner that answered its summary.
        const auto value = [&](const char *field, SimMiner *miner) {
            return samples.value(QStringLiteral("ravikhub_miner_value{field=\"") + QLatin1String(field) + QStringLiteral("\",miner=\"")
                                 + agentAddressOf(miner) + QStringLiteral("\"}"));
        };
        QTRY_VERIFY_WITH_TIMEOUT((samples = samplesOf(body = scrape(port).second), !value("rate \\\"avg\\\"", first).isEmpty()), 40000);
        for (SimMiner *miner : {first, second}) {
            QCOMPARE(value("rate \\\"avg\\\"", miner), QStringLiteral("104.5"));
            QCOMPARE(value("chain 1", miner), QStringLiteral("35.2"));
            QCOMPARE(value("errors", miner), QStringLiteral("0"));
        }
        QVERIFY2(!body.contains("field=\"state\"") && !body.contains("field=\"platform\""), body.constData());
        QCOMPARE(body.count("# TYPE ravikhub_miner_value gauge\n"), 1);
        // No secret in any label or value.
        QVERIFY(!body.contains("metrics-service-key") && !body.contains("metrics-miner-password"));

        // The real promtool reads it and finds nothing to say about the names.
        QVERIFY2(QFileInfo::exists(QStringLiteral("/usr/bin/promtool")), "promtool is missing: scripts/setup installs it (prometheus)");
        QProcess promtool;
        promtool.start(QStringLiteral("/usr/bin/promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
        QVERIFY(promtool.waitForStarted(5000));
        promtool.write(body);
        promtool.closeWriteChannel();
        QVERIFY(promtool.waitForFinished(20000));
        const QByteArray said = promtool.readAllStandardOutput() + promtool.readAllStandardError();
        QVERIFY2(promtool.exitStatus() == QProcess::NormalExit && promtool.exitCode() == 0, said.constData());
        QVERIFY2(said.trimmed().isEmpty(), said.constData());

        // A server restart: every connection is reconnected, and counted.
        m_server->dropAll();
        QTRY_VERIFY_WITH_TIMEOUT((samples = samplesOf(scrape(port).second),
                                  samples.value(QStringLiteral("ravikhub_server_reconnects_total")).toInt() >= 3
                                      && samples.value(QStringLiteral("ravikhub_server_connections_up")) == QLatin1String("3")),
                                 20000);
        stopAgent(agent);
    }

    // Requests the endpoint answers with an error, and closes.
    void metricsRefusesOtherRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("another path") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << QByteArray("HTTP/1.1 404 Not Found\r\n");
        QTest::newRow("a path below") << QByteArray("GET /metrics/x HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 404 Not Found\r\n");
        QTest::newRow("another method") << QByteArray("POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
                                        << QByteArray("HTTP/1.1 405 Method Not Allowed\r\n");
        QTest::newRow("HEAD") << QByteArray("HEAD /metrics HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 405 Method Not Allowed\r\n");
        QTest::newRow("not HTTP") << QByteArray("hello there\r\n\r\n") << QByteArray("HTTP/1.1 400 Bad Request\r\n");
        QTest::newRow("a header past 8 KiB") << (QByteArray("GET /metrics HTTP/1.1\r\nX-Pad: ") + QByteArray(9000, 'a'))
                                             << QByteArray("HTTP/1.1 431 Request Header Fields Too Large\r\n");
        QTest::newRow("a header past 8 KiB, then more") << (QByteArray("GET /metrics HTTP/1.1\r\nX-Pad: ") + QByteArray(1 << 20, 'a'))
                                                        << QByteArray("HTTP/1.1 431 Request Header Fields Too Large\r\n");
    }
    void metricsRefusesOtherRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        QProcess agent;
        const quint16 port = startAgentWithMetrics(agent);
        QVERIFY(port != 0);
        const RawAnswer answer = exchange(port, request);
        QVERIFY(answer.connected && answer.closed);
        QVERIFY2(answer.bytes.startsWith(status), answer.bytes.left(200).constData());
        QVERIFY(!answer.bytes.contains("ravikhub_"));
        if (status.contains("405"))
            QVERIFY(answer.bytes.contains("\r\nAllow: GET\r\n"));
        // The endpoint serves on.
        QVERIFY(scrape(port).first.startsWith("HTTP/1.1 200 OK\r\n"));
        stopAgent(agent);
    }

    // Clients that hold their connections: at most 8 at once, each for at most 5 s, and a
    // connection past the count is closed unanswered.
    void metricsBoundsItsConnections()
    {
        QProcess agent;
        const quint16 port = startAgentWithMetrics(agent);
        QVERIFY(port != 0);
        // Slow clients: each sends the start of a request and never the rest.
        std::vector<std::unique_ptr<QTcpSocket>> slow;
        for (int i = 0; i < 8; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(socket->waitForConnected(5000));
            socket->write("GET /metr");
            QVERIFY(socket->waitForBytesWritten(5000));
            slow.push_back(std::move(socket));
        }
        QElapsedTimer clock;
        clock.start();
        // The ninth is closed at once, unanswered, while the slow ones are held.
        const RawAnswer ninth = exchange(port, "GET /metrics HTTP/1.1\r\n\r\n", 3000);
        QVERIFY(ninth.connected && ninth.closed);
        QVERIFY2(ninth.bytes.isEmpty(), ninth.bytes.left(200).constData());
        QVERIFY(clock.elapsed() < 4000);
        for (const auto &socket : slow)
            QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
        // Their time runs out: each is closed without an answer, and a scrape is served again.
        for (const auto &socket : slow) {
            QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QAbstractSocket::UnconnectedState, 10000);
            QVERIFY(socket->readAll().isEmpty());
        }
        QVERIFY(scrape(port).first.startsWith("HTTP/1.1 200 OK\r\n"));
        stopAgent(agent);
    }

    // A wrong --metrics is refused before anything runs; a port taken is said and ends the agent.
    void metricsOptionIsChecked_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        const QString wrong = QStringLiteral("ravikhub-cli monitor: --metrics takes PORT or A.B.C.D:PORT (a port from 1 to 65535), not ");
        QTest::newRow("port 0") << QStringList{"--metrics", "0"} << 2 << wrong + QStringLiteral("0");
        QTest::newRow("port too large") << QStringList{"--metrics=65536"} << 2 << wrong + QStringLiteral("65536");
        QTest::newRow("a host name") << QStringList{"--metrics", "localhost:9477"} << 2 << wrong + QStringLiteral("localhost:9477");
        QTest::newRow("no port") << QStringList{"--metrics", "127.0.0.1"} << 2 << wrong + QStringLiteral("127.0.0.1");
        QTest::newRow("a sign") << QStringList{"--metrics", "+9477"} << 2 << wrong + QStringLiteral("+9477");
        QTest::newRow("no value") << QStringList{"--metrics"} << 2 << QStringLiteral("ravikhub-cli monitor: --metrics needs a value");
        QTest::newRow("misspelt") << QStringList{"--metric", "9477"} << 2
                                  << QStringLiteral("ravikhub-cli monitor: unknown option --metric (did you mean --metrics?)");
    }
    void metricsOptionIsChecked()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QProcess agent;
        agent.setProcessEnvironment(serviceEnvironment());
        agent.start(cli(), QStringList{QStringLiteral("monitor")} + arguments);
        QVERIFY(agent.waitForFinished(10000));
        QCOMPARE(agent.exitCode(), exitCode);
        const QString error = QString::fromUtf8(agent.readAllStandardError());
        QVERIFY2(error.startsWith(message + QLatin1Char('\n')), qPrintable(error));
    }

    void metricsPortTakenIsSaid()
    {
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
        QProcess agent;
        agent.setProcessEnvironment(serviceEnvironment());
        agent.start(cli(), {QStringLiteral("monitor"), QStringLiteral("--metrics"), QString::number(taken.serverPort())});
        QVERIFY(agent.waitForFinished(10000));
        QCOMPARE(agent.exitCode(), 1);
        const QString error = QString::fromUtf8(agent.readAllStandardError());
        QVERIFY2(error.contains(QStringLiteral("ravikhub-cli monitor: cannot serve the metrics on 127.0.0.1:")
                                + QString::number(taken.serverPort()) + QStringLiteral(": ")),
                 qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestAgentService)
#include "test_agent_service.moc"
