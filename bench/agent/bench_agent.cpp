// bench-agent: 1,000 simulated miners, the monitoring server stand-in and the agent
// (`ravikhub-cli monitor`, a child process) with the product's real periods.
//
//   bench-agent --cli PATH [--miners N] [--seconds S] [--monitor-port P] [--warmup S]
//               [--simulators K] [--metrics-port P] [--scrapes N] [--agent-open-files N]
//
// The CLI must be built with RAVIKHUB_MONITORING_URL=http://127.0.0.1:P (loopback only).
// The miners run in K child processes (miners k, k + K, ...), apart from the stand-in, so that
// the heartbeats are timed by a process that is not also busy answering 5,000 miners.
// The agent gets the open-file limit the driver was started with (its hard limit; or N), not
// the driver's raised one: it must hold its miners within what the machine gives a service.
// Phases: registration (how long until every miner is identified, and the most identifications
// the stand-in saw in one second) and warm-up; S seconds of steady state (CPU, memory, heartbeats per
// 10-second window, forwarded answers); N scrapes of the agent's metrics endpoint (the agent's
// CPU per scrape); a restart of the stand-in under all connections (every device reconnects,
// identification first) and memory after the storm.

#include "fleet_sim.h"
#include "sim_agent_endpoints.h"
#include "sim_miner.h"
#include "sim_monitoring_server.h"

#include "bench_process.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>

using namespace fleetsim;
using bench::ProcessSample;
using bench::sample;
using bench::say;
using bench::wait;
using bench::waitUntil;

namespace {

// One process serves thousands of miners (a listening socket, the agent's kept-alive connection
// and its log reads per miner), or the server's connections: more than a usual hard limit of
// 20,000 at 5,000 miners.
constexpr quint64 kOpenFiles = 131072;

QHostAddress minerAddress(int i)
{
    // Port 80 of 127.1.x.y: one loopback address per miner.
    return QHostAddress((quint32(127) << 24) | (quint32(1) << 16) | quint32(i / 250) << 8 | quint32(i % 250 + 1));
}

// ---- a share of the miners, in a child process ---------------------------------------------
//
// Prints "ready" once every miner listens. On standard input, "over" makes the miners refuse
// logins, info and summary from then on and prints "answered INFO OTHER" (the 200 answers to
// info, and to login and summary, so far); "clear" takes that back and prints "cleared".

// One byte of a MAC address in two hex digits.
QString hexByte(int value)
{
    return QStringLiteral("%1").arg(value & 255, 2, 16, QLatin1Char('0'));
}

int runMiners(int part, int simulators, int count)
{
    FleetSim::raiseOpenFileLimit(kOpenFiles);
    std::vector<std::unique_ptr<SimMiner>> miners;
    qint64 answeredInfo = 0, answeredOther = 0;
    bool counting = true;
    for (int i = part; i < count; i += simulators) {
        MinerIdentity id;
        id.model = QStringLiteral("Ravik R%1").arg(1 + i % 3);
        id.platform = QStringLiteral("cvi");
        id.installType = QStringLiteral("nand");
        id.buildName = QStringLiteral("build-%1").arg(i % 7);
        id.hostname = QStringLiteral("rig-%1").arg(i + 1);
        id.mac = QStringLiteral("02:00:00:%1:%2:%3").arg(hexByte(i >> 16), hexByte(i >> 8), hexByte(i));
        auto miner = std::make_unique<SimMiner>(id);
        if (!miner->listen(minerAddress(i), 80)) {
            std::fprintf(stderr, "miner %s: %s\n", qPrintable(minerAddress(i).toString()), qPrintable(miner->errorString()));
            return 1;
        }
        SimAgentEndpoints::install(*miner);
        QObject::connect(&miner->server(), &SimHttpServer::requestReceived, qApp, [&](const RecordedRequest &r) {
            if (!counting)
                return;
            if (r.path == u"/api/v1/info")
                ++answeredInfo;
            else if (r.path == u"/api/v1/summary" || r.path == u"/api/v1/unlock")
                ++answeredOther;
        });
        miners.push_back(std::move(miner));
    }
    std::printf("ready\n");
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, qApp, [&] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray command = pending.left(end);
            pending.remove(0, end + 1);
            if (command == "over") {
                counting = false;
                for (const auto &miner : miners)
                    for (const char *path : {"/api/v1/unlock", "/api/v1/info", "/api/v1/summary"})
                        miner->setRoute(path == std::string_view("/api/v1/unlock") ? "POST" : "GET", QString::fromLatin1(path),
                                        SimResponse::json({{"error", "bench over"}}, 503));
                std::printf("answered %lld %lld\n", answeredInfo, answeredOther);
            } else if (command == "clear") {
                for (const auto &miner : miners)
                    miner->clearFaultsAndRoutes();
                std::printf("cleared\n");
            }
            std::fflush(stdout);
        }
    });
    return QCoreApplication::exec();
}

// GET /metrics on 127.0.0.1:`port`: the body of a 200 answer, or nothing.
QByteArray scrapeMetrics(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 10000) {
        socket.waitForReadyRead(1000);
        answer += socket.readAll();
    }
    answer += socket.readAll();
    const qsizetype end = answer.indexOf("\r\n\r\n");
    if (!answer.startsWith("HTTP/1.1 200 ") || end < 0)
        return {};
    return answer.mid(end + 4);
}

// A share of the miners, seen from the driver.
struct MinerProcess {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();

    MinerProcess() = default;
    MinerProcess(MinerProcess &&) = default;
    ~MinerProcess()
    {
        // The end of its standard input ends it.
        if (!process || process->state() == QProcess::NotRunning)
            return;
        process->closeWriteChannel();
        if (!process->waitForFinished(10000))
            process->kill();
        process->waitForFinished(5000);
    }

    bool start(int part, int simulators, int count)
    {
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--miner-share"), QString::number(part), QStringLiteral("--simulators"),
                        QString::number(simulators), QStringLiteral("--miners"), QString::number(count)});
        return process->waitForStarted(5000) && readLine(120000) == "ready";
    }
    QByteArray ask(const char *command)
    {
        process->write(QByteArray(command) + '\n');
        return readLine(30000);
    }
    QByteArray readLine(int ms)
    {
        while (!process->canReadLine() && process->waitForReadyRead(ms)) {
        }
        return process->readLine().trimmed();
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("cli"), QStringLiteral("Path of ravikhub-cli."), QStringLiteral("PATH")},
        {QStringLiteral("simulators"), QStringLiteral("Child processes serving the miners."), QStringLiteral("K"), QStringLiteral("1")},
        {QStringLiteral("miner-share"), QStringLiteral("(internal) Serve this share of the miners."), QStringLiteral("K")},
        {QStringLiteral("miners"), QStringLiteral("Monitored miners."), QStringLiteral("N"), QStringLiteral("1000")},
        {QStringLiteral("seconds"), QStringLiteral("Steady-state window."), QStringLiteral("S"), QStringLiteral("120")},
        {QStringLiteral("warmup"), QStringLiteral("Seconds after registration before measuring."), QStringLiteral("S"), QStringLiteral("40")},
        {QStringLiteral("monitor-port"), QStringLiteral("Port of the stand-in on 127.0.0.1."), QStringLiteral("P"), QStringLiteral("18700")},
        {QStringLiteral("connect-limit"), QStringLiteral("Seconds to wait for every connection."), QStringLiteral("S"), QStringLiteral("60")},
        {QStringLiteral("metrics-port"), QStringLiteral("Port of the agent's metrics endpoint on 127.0.0.1."), QStringLiteral("P"),
         QStringLiteral("18790")},
        {QStringLiteral("scrapes"), QStringLiteral("Scrapes of the metrics endpoint after the steady state."), QStringLiteral("N"),
         QStringLiteral("200")},
        {QStringLiteral("agent-open-files"), QStringLiteral("The agent's open-file limit (default: the hard limit found at start)."),
         QStringLiteral("N")},
    });
    parser.process(app);
    const QString cli = parser.value(QStringLiteral("cli"));
    const int count = parser.value(QStringLiteral("miners")).toInt();
    const int seconds = parser.value(QStringLiteral("seconds")).toInt();
    const int warmup = parser.value(QStringLiteral("warmup")).toInt();
    const quint16 port = quint16(parser.value(QStringLiteral("monitor-port")).toUInt());
    const quint16 metricsPort = quint16(parser.value(QStringLiteral("metrics-port")).toUInt());
    const int scrapes = std::max(0, parser.value(QStringLiteral("scrapes")).toInt());
    const int simulators = std::clamp(parser.value(QStringLiteral("simulators")).toInt(), 1, std::max(1, count));
    if (parser.isSet(QStringLiteral("miner-share")))
        return runMiners(parser.value(QStringLiteral("miner-share")).toInt(), simulators, count);
    if (cli.isEmpty() || count < 1 || count > 60000) {
        std::fprintf(stderr, "usage: bench-agent --cli PATH [--miners N] [--seconds S] [--simulators K]\n");
        return 2;
    }
    // The agent gets the limit found here, not the raised one.
    rlimit found{};
    getrlimit(RLIMIT_NOFILE, &found);
    const rlim_t agentOpenFiles =
        parser.isSet(QStringLiteral("agent-open-files")) ? rlim_t(parser.value(QStringLiteral("agent-open-files")).toULongLong()) : found.rlim_max;
    FleetSim::raiseOpenFileLimit(kOpenFiles);

    // The stand-in: answers heartbeats, counts messages, keeps no texts.
    SimMonitoringServer server;
    server.setRecordMessages(false);
    server.setAnswerHeartbeats(true);
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), port)) {
        say(QStringLiteral("stand-in: ") + server.errorString());
        return 1;
    }

    std::vector<MinerProcess> shares(static_cast<size_t>(simulators));
    for (int part = 0; part < simulators; ++part)
        if (!shares[size_t(part)].start(part, simulators, count)) {
            say(QStringLiteral("miner share %1 did not start").arg(part));
            return 1;
        }
    QStringList addresses;
    for (int i = 0; i < count; ++i)
        addresses << minerAddress(i).toString();

    // Per connection: heartbeat times, data messages, whether identification came first.
    QElapsedTimer clock;
    clock.start();
    std::map<int, std::vector<qint64>> beats;
    std::map<int, int> messagesOn;
    std::vector<qint64> identifiedAt;
    qint64 dataMessages = 0, infoForwards = 0, logsMessages = 0, identifications = 0, notIdentifiedFirst = 0;
    QObject::connect(&server, &SimMonitoringServer::messageReceived, &app, [&](int id, const QString &text) {
        const bool first = messagesOn[id]++ == 0;
        if (text.startsWith(QLatin1String("{\"command\":\"heartbeat\"}")))
            beats[id].push_back(clock.elapsed());
        else if (text.contains(QLatin1String("\"data\":"))) {
            ++dataMessages;
            infoForwards += text.contains(QLatin1String("\"data\":{\"model\":"));
        }
        else if (text.contains(QLatin1String("\"logs\":")))
            ++logsMessages;
        else if (text.startsWith(QLatin1String("{\"api_key\":"))) {
            ++identifications;
            identifiedAt.push_back(clock.elapsed());
        }
        if (first && !text.startsWith(QLatin1String("{\"api_key\":")) )
            ++notIdentifiedFirst;
    });

    QTemporaryDir config;
    QProcess agent;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    agent.setProcessEnvironment(env);
    const QString agentOut = config.filePath(QStringLiteral("agent.out"));
    agent.setStandardOutputFile(agentOut);
    agent.setStandardErrorFile(config.filePath(QStringLiteral("agent.err")));
    agent.setChildProcessModifier([agentOpenFiles] {
        const rlimit limit{agentOpenFiles, agentOpenFiles};
        setrlimit(RLIMIT_NOFILE, &limit);
    });
    agent.start(cli, QStringList{QStringLiteral("monitor"), QStringLiteral("--metrics"), QString::number(metricsPort)} + addresses);
    if (!agent.waitForStarted(10000)) {
        say(QStringLiteral("agent: ") + agent.errorString());
        return 1;
    }
    const qint64 pid = agent.processId();
    const qint64 agentStarted = clock.elapsed();
    say(QStringLiteral("agent pid %1, %2 miners, open-file limit %3").arg(QString::number(pid), QString::number(count), QString::number(qulonglong(agentOpenFiles))));

    const int connectLimitMs = parser.value(QStringLiteral("connect-limit")).toInt() * 1000;
    if (!waitUntil([&] { return server.openConnectionCount() == count; }, connectLimitMs)) {
        say(QStringLiteral("only %1 connections opened").arg(server.openConnectionCount()));
        return 1;
    }
    say(QStringLiteral("all %1 connections open after %2 ms").arg(QString::number(count), QString::number(clock.elapsed() - agentStarted)));
    if (!waitUntil([&] { return qsizetype(identifiedAt.size()) >= count; }, 30000)) {
        say(QStringLiteral("only %1 identifications").arg(identifiedAt.size()));
        return 1;
    }
    {
        // The start's arrival as the stand-in saw it: the most identifications in any one second.
        qsizetype mostInASecond = 0;
        for (size_t i = 0, j = 0; i < size_t(count); ++i) {
            while (identifiedAt[i] - identifiedAt[j] >= 1000)
                ++j;
            mostInASecond = std::max(mostInASecond, qsizetype(i - j + 1));
        }
        say(QStringLiteral("all %1 identified %2 ms after the agent started; at most %3 identifications in one second")
                .arg(QString::number(count), QString::number(identifiedAt[size_t(count) - 1] - agentStarted), QString::number(mostInASecond)));
    }
    wait(warmup * 1000);
    {
        // The agent beats for every miner at once, a burst the stand-in takes in over some
        // hundreds of milliseconds: the windows start 4 s after the latest beat, between two
        // bursts, so that no window's edge cuts through one.
        qint64 latest = 0;
        for (const auto &[id, times] : beats)
            if (!times.empty())
                latest = std::max(latest, times.back());
        const qint64 startAt = latest + 4000;
        if (startAt > clock.elapsed())
            wait(int(startAt - clock.elapsed()));
    }

    // Steady state.
    const ProcessSample start = sample(pid);
    const qint64 t0 = clock.elapsed();
    long peakRss = start.rssKb;
    for (int s = 0; s < seconds; ++s) {
        wait(1000);
        peakRss = std::max(peakRss, sample(pid).rssKb);
    }
    const qint64 t1 = clock.elapsed();
    const ProcessSample end = sample(pid);
    const double cpuShare = (end.cpuSeconds - start.cpuSeconds) / (double(t1 - t0) / 1000.0);

    // Scrapes one after another, as fast as they are answered. The agent's CPU over them, less
    // what its steady state takes in the same time, is what the scrapes cost.
    int scraped = 0;
    qint64 scrapedBytes = 0, ageSeries = 0;
    const ProcessSample beforeScrapes = sample(pid);
    const qint64 s0 = clock.elapsed();
    for (int i = 0; i < scrapes; ++i) {
        const QByteArray body = scrapeMetrics(metricsPort);
        if (body.isEmpty())
            continue;
        ++scraped;
        scrapedBytes += body.size();
        if (i == 0)
            ageSeries = body.count("\nravikhub_miner_answer_age_seconds{");
    }
    const qint64 s1 = clock.elapsed();
    const double scrapeCpu = sample(pid).cpuSeconds - beforeScrapes.cpuSeconds;
    const double steadyCpu = cpuShare * double(s1 - s0) / 1000.0;
    // From here the miners refuse logins, info and summary, so that every answer counted has
    // had its chance to be forwarded: the totals of the whole run must then match exactly.
    qint64 answeredInfo = 0, answeredOther = 0;
    for (MinerProcess &share : shares) {
        const QList<QByteArray> answered = share.ask("over").split(' ');
        answeredInfo += answered.value(1).toLongLong();
        answeredOther += answered.value(2).toLongLong();
    }
    wait(3000);
    for (MinerProcess &share : shares)
        share.ask("clear");

    // Heartbeats per 10-second window and each device's spacing.
    int fullWindows = 0, windowsWithAll = 0;
    for (qint64 w = t0; w + 10000 <= t1; w += 10000) {
        ++fullWindows;
        int devicesWithOne = 0;
        for (const auto &[id, times] : beats) {
            const auto n = std::count_if(times.begin(), times.end(), [&](qint64 t) { return t >= w && t < w + 10000; });
            devicesWithOne += n == 1;
        }
        windowsWithAll += devicesWithOne == count;
    }
    qint64 worstSpacingError = 0;
    for (const auto &[id, times] : beats)
        for (size_t i = 1; i < times.size(); ++i)
            if (times[i - 1] >= t0 && times[i] <= t1)
                worstSpacingError = std::max(worstSpacingError, std::abs(times[i] - times[i - 1] - 10000));

    say(QStringLiteral("steady state %1 s: CPU %2 % of one core, RSS %3 MB at start, peak %4 MB")
            .arg(QString::number(double(t1 - t0) / 1000.0, 'f', 1), QString::number(cpuShare * 100.0, 'f', 2),
                 QString::number(double(start.rssKb) / 1024.0, 'f', 1), QString::number(double(peakRss) / 1024.0, 'f', 1)));
    say(QStringLiteral("heartbeats: %1 of %2 ten-second windows had exactly one beat from each of the %3 devices; "
                       "worst deviation of a device's beat from 10 s: %4 ms")
            .arg(QString::number(windowsWithAll), QString::number(fullWindows), QString::number(count), QString::number(worstSpacingError)));
    say(QStringLiteral("forwarding (whole run): %1 info answers, %2 info data messages; %3 login and summary answers, "
                       "%4 summary data messages; %5 logs messages")
            .arg(QString::number(answeredInfo), QString::number(infoForwards), QString::number(answeredOther), QString::number(dataMessages - infoForwards),
                 QString::number(logsMessages)));
    say(QStringLiteral("metrics: %1 of %2 scrapes answered in %3 s, %4 KB each, %5 answer-age series; agent CPU %6 ms a scrape "
                       "(%7 ms with its steady-state work in that time)")
            .arg(QString::number(scraped), QString::number(scrapes), QString::number(double(s1 - s0) / 1000.0, 'f', 2),
                 QString::number(scraped ? double(scrapedBytes) / scraped / 1024.0 : 0.0, 'f', 1), QString::number(ageSeries),
                 QString::number(scraped ? (scrapeCpu - steadyCpu) * 1000.0 / scraped : 0.0, 'f', 2),
                 QString::number(scraped ? scrapeCpu * 1000.0 / scraped : 0.0, 'f', 2)));

    // Restart storms: the stand-in goes away under all connections and comes back at once.
    // A second storm shows whether memory keeps growing or has settled.
    bool back = true;
    for (int round = 1; round <= 2; ++round) {
        const long rssBeforeStorm = sample(pid).rssKb;
        const qint64 identificationsBefore = identifications, misorderedBefore = notIdentifiedFirst;
        const qint64 storm = clock.elapsed();
        server.restart();
        back = waitUntil([&] { return server.openConnectionCount() == count; }, 600000) && back;
        const qint64 reconnectedAfter = clock.elapsed() - storm;
        wait(30000);
        say(QStringLiteral("restart storm %1: %2 of %3 devices reconnected after %4 ms; %5 new identifications; "
                           "%6 connections whose first message was not the identification")
                .arg(QString::number(round), QString::number(server.openConnectionCount()), QString::number(count), QString::number(reconnectedAfter),
                     QString::number(identifications - identificationsBefore), QString::number(notIdentifiedFirst - misorderedBefore)));
        say(QStringLiteral("memory: %1 MB before storm %2, %3 MB 30 s after; agent still running: %4")
                .arg(QString::number(double(rssBeforeStorm) / 1024.0, 'f', 1), QString::number(round),
                     QString::number(double(sample(pid).rssKb) / 1024.0, 'f', 1),
                     agent.state() == QProcess::Running ? QStringLiteral("yes") : QStringLiteral("no")));
    }

    ::kill(pid_t(pid), SIGTERM);
    const bool ended = agent.waitForFinished(20000);
    {
        // What the agent said of its descriptors.
        QFile out(agentOut);
        qint64 shortage = 0, tooMany = 0;
        if (out.open(QIODevice::ReadOnly))
            while (!out.atEnd()) {
                const QByteArray line = out.readLine();
                shortage += line.startsWith("Open files:");
                tooMany += line.contains("Too many open files");
            }
        say(QStringLiteral("agent output: %1 open-file shortage lines, %2 lines naming \"Too many open files\"")
                .arg(QString::number(shortage), QString::number(tooMany)));
    }
    say(QStringLiteral("agent ended on SIGTERM: %1, exit code %2").arg(ended ? QStringLiteral("yes") : QStringLiteral("no"), QString::number(agent.exitCode())));
    return back && ended && agent.exitCode() == 0 ? 0 : 1;
}
