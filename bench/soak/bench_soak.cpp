// bench-soak: the monitoring agent for half an hour of product periods among hostile peers.
//
//   bench-soak [--miners N] [--minutes M] [--restart-minutes R] [--stall-every K]
//              [--monitor-port P] [--csv FILE]
//
// 1,000 simulated miners on port 80 of 127.3.x.y (--network): 5 % accept a request and never answer, 5 %
// reset the connection halfway through the answer, 5 % answer garbage (bytes that are not
// HTTP, a body that is not JSON, JSON nested 100,000 deep), 5 % answer info and summary with
// 4 MiB of empty lists (a million values when decoded), 5 % refuse every settings change
// quoting it back, secrets and all; the rest are healthy. The monitoring server stand-in
// (127.0.0.1:P) answers heartbeats, asks each echoing miner for a password and a pools change
// every minute, restarts every R minutes and leaves every K-th opening handshake unanswered.
//
// The agent is this program again (`--agent`), in a child process: the application core the
// CLI's `monitor` builds, with the product's periods and a memory credential store, and
// endpoints on loopback only. Every 10 s the parent samples the child's open files
// (/proc/PID/fd) and resident memory, and the child reports the texts waiting in its
// connections to the server. Printed at the end: those three against their level after the
// first five minutes, each healthy device's heartbeats against the 10-s period, and whether
// the agent is still running.

#include "fleet_sim.h"
#include "sim_agent_endpoints.h"
#include "sim_miner.h"
#include "sim_monitoring_server.h"

#include "core/app_core.h"
#include "core/log/visible_text.h"
#include "core/platform/epoll_event_dispatcher.h"
#include "core/async/background.h"
#include "core/monitor/device_monitor.h"
#include "core/monitor/device_record.h"
#include "core/monitor/monitored_list.h"
#include "core/monitor/server_channel.h"
#include "core/settings/memory_credential_store.h"
#include "core/settings/preferences_store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <malloc.h>
#ifdef RAVIKHUB_JEMALLOC
#include <jemalloc/jemalloc.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

using namespace fleetsim;

namespace {

constexpr int kSampleMs = 10000;
constexpr qint64 kBeatMs = 10000;
// A beat later than this after the one before (or after its connection opened) is late.
constexpr qint64 kLateMs = kBeatMs + 1000;

void say(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// Bytes the agent's allocator holds for it: blocks in use, not the pages kept around them.
qulonglong heapInUse()
{
#ifdef RAVIKHUB_JEMALLOC
    // jemalloc's statistics are a snapshot, taken anew by advancing its epoch.
    uint64_t epoch = 1;
    size_t size = sizeof epoch;
    mallctl("epoch", &epoch, &size, &epoch, size);
    size_t allocated = 0;
    size = sizeof allocated;
    if (mallctl("stats.allocated", &allocated, &size, nullptr, 0) != 0)
        return 0;
    return allocated;
#else
    const struct mallinfo2 heap = ::mallinfo2();
    return qulonglong(heap.uordblks + heap.hblkhd);
#endif
}

// The allocator settings in force in the agent (its program's, or MALLOC_CONF's), for the record.
QString allocatorSettings()
{
#ifdef RAVIKHUB_JEMALLOC
    ssize_t decay = -1;
    bool background = false;
    size_t size = sizeof decay;
    mallctl("opt.dirty_decay_ms", &decay, &size, nullptr, 0);
    size = sizeof background;
    mallctl("background_thread", &background, &size, nullptr, 0);
    return QStringLiteral("jemalloc, dirty_decay_ms %1, background thread %2")
        .arg(QString::number(decay), background ? QStringLiteral("on") : QStringLiteral("off"));
#else
    return QStringLiteral("glibc");
#endif
}

void wait(int ms)
{
    QEventLoop loop;
    // Precise: a coarse timer may fire up to 5 % early, and the sample loop would then take
    // two samples a moment apart.
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

QHostAddress minerAddress(quint32 network, int i)
{
    return QHostAddress((quint32(127) << 24) | (network << 16) | quint32(i / 250) << 8 | quint32(i % 250 + 1));
}

QString macOf(int i)
{
    return QStringLiteral("02:00:00:%1:%2:%3")
        .arg(QString::number(i >> 16 & 255, 16).rightJustified(2, u'0'), QString::number(i >> 8 & 255, 16).rightJustified(2, u'0'),
             QString::number(i & 255, 16).rightJustified(2, u'0'));
}

enum class Kind { healthy, hangs, resets, garbage, amplifies, echoes };

Kind kindOf(int i)
{
    switch (i % 20) {
    case 0: return Kind::hangs;
    case 1: return Kind::resets;
    case 2: return Kind::garbage;
    case 3: return Kind::amplifies;
    case 4: return Kind::echoes;
    default: return Kind::healthy;
    }
}

// What the stand-in sends to the echoing miners' devices; no line of the agent may show it.
const QByteArray kSecretMark = "SoakSecret";
QByteArray passwordChange()
{
    return R"({"command":"change_password","current_password":"SoakSecret-old","new_password":"SoakSecret-new"})";
}
QByteArray poolsChange()
{
    return R"({"command":"change_pools","pools":{"pool1":{"url":"stratum+tcp://127.0.0.1:3333","user":"w","pass":"SoakSecret-pool"},"pool2":{"url":"u2"},"pool3":{"url":"u3"}}})";
}

// ---- the agent (child process) -------------------------------------------------------------

// As `ravikhub-cli monitor ADDRESS...` starts: the stored set replaced, then the agent.
QCoro::Task<void> startAgent(ravikhub::AppCore &core, QStringList addresses)
{
    QCoro::Task<void> load = core.load();
    co_await std::move(load);
    QCoro::Task<bool> write =
        core.preferences().setString(ravikhub::DeviceMonitor::monitoredMinersKey, ravikhub::monitoredListText(addresses));
    if (!co_await std::move(write)) {
        say(QStringLiteral("agent: the monitored miners could not be stored"));
        QCoreApplication::exit(1);
        co_return;
    }
    core.deviceMonitor();
}

int runAgent(QCoreApplication &app, const QStringList &addresses, quint16 monitorPort)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Ravik"));
    QCoreApplication::setApplicationName(QStringLiteral("RavikHUB"));
    std::signal(SIGPIPE, SIG_IGN);

    qint64 lines = 0, unhandled = 0, leaks = 0;
    ravikhub::setAgentOutputSink([&](const QString &line) {
        ++lines;
        leaks += line.contains(QLatin1String(kSecretMark));
    });
    // Each distinct unhandled error once on standard error (the driver shows them at the end).
    QSet<QString> seen;
    ravikhub::setUnhandledErrorSink([&](const QString &line) {
        ++unhandled;
        if (seen.size() < 50 && !seen.contains(line)) {
            seen.insert(line);
            std::fprintf(stderr, "%s\n", qPrintable(line));
        }
    });

    say(QStringLiteral("soak-allocator ") + allocatorSettings());
    ravikhub::CoreOptions options;
    options.credentials = std::make_shared<ravikhub::MemoryCredentialStore>();
    // Loopback only: the stand-in, and closed ports for the services this run never needs.
    options.endpoints.monitoring = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(monitorPort));
    options.endpoints.updateService = QUrl(QStringLiteral("http://127.0.0.1:9"));
    options.endpoints.download = QUrl(QStringLiteral("http://127.0.0.1:9"));
    ravikhub::AppCore core(options);

    QTimer::singleShot(0, &app, [&core, addresses] { ravikhub::startBackground(startAgent(core, addresses)); });

    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &app, [&] {
        qint64 queued = 0;
        int open = 0, records = 0;
        if (core.hasDeviceMonitor()) {
            for (ravikhub::DeviceRecord *record : core.deviceMonitor().devices()) {
                ++records;
                if (const ravikhub::ServerChannel *channel = record->channel()) {
                    queued += channel->pendingCount();
                    open += channel->isOpen();
                }
            }
        }
        // What the heap holds, against the resident size the driver reads: a leak grows both,
        // memory the allocator keeps after a burst grows only the latter.
        say(QStringLiteral("soak-sample queued=%1 open=%2 records=%3 lines=%4 unhandled=%5 heap=%6 leaks=%7")
                .arg(QString::number(queued), QString::number(open), QString::number(records), QString::number(lines),
                     QString::number(unhandled), QString::number(heapInUse() / 1024), QString::number(leaks)));
    });
    sampler.start(kSampleMs / 2);
    return app.exec();
}

// ---- the driver ----------------------------------------------------------------------------

struct Sample {
    qint64 ms = 0;
    int fds = 0;
    long rssKb = 0;
    qint64 queued = 0;
    int openAtServer = 0;
    qint64 heapKb = 0;
};

int openFiles(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size());
}

long residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

struct ConnectionBeats {
    qint64 opened = 0;
    qint64 closed = -1;
    int device = -1; // from the first message that names the MAC
    std::vector<qint64> beats;
};

QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

void installFaults(SimMiner &miner, Kind kind, int i)
{
    static const QStringList paths{QStringLiteral("/api/v1/unlock"),      QStringLiteral("/api/v1/info"),
                                   QStringLiteral("/api/v1/summary"),     QStringLiteral("/api/v1/settings"),
                                   QStringLiteral("/api/v1/logs/status"), QStringLiteral("/api/v1/logs/miner"),
                                   QStringLiteral("/api/v1/logs/autotune")};
    EndpointFault fault;
    switch (kind) {
    case Kind::healthy: return;
    case Kind::amplifies: {
        // One text shared by every such miner.
        static const QByteArray answer = FleetSim::amplifyingAnswer(4 * 1024 * 1024 / 3);
        fault.status = 200;
        fault.body = answer;
        miner.setFault(QStringLiteral("/api/v1/info"), fault);
        miner.setFault(QStringLiteral("/api/v1/summary"), fault);
        return;
    }
    case Kind::echoes:
        // The refusal quotes the request, the way some firmware reports a bad one: in free
        // text, or inside a JSON answer.
        miner.setRoute("POST", QStringLiteral("/api/v1/settings"),
                       i / 20 % 2 ? SimResponse::text(R"(bad request: {"password":{"current":"SoakSecret-old","pw":"SoakSecret-new"}})", 400)
                                  : SimResponse::json({{"error", "bad request"},
                                                       {"request", {{"password", {{"current", "SoakSecret-old"}, {"pw", "SoakSecret-new"}}},
                                                                    {"miner", {{"pools", {{{"pass", "SoakSecret-pool"}}}}}}}}},
                                                      400));
        return;
    case Kind::hangs: fault.fault = SimFault::neverAnswer; break;
    case Kind::resets: fault.fault = SimFault::resetMidBody; break;
    case Kind::garbage:
        switch (i / 20 % 3) {
        case 0: fault.raw = QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 not HTTP\r\n\r\n", 31); break;
        case 1: fault.status = 200; fault.body = QByteArray("<html>{\"status\": not json"); break;
        default: fault.status = 200; fault.body = nested(100000); break;
        }
        break;
    }
    for (const QString &path : paths)
        miner.setFault(path, fault);
}

QString percent(double value, double level)
{
    return level > 0 ? QString::number((value - level) / level * 100.0, 'f', 1) + QStringLiteral(" %") : QStringLiteral("-");
}

} // namespace

int main(int argc, char **argv)
{
    // The agent child runs on the loop `ravikhub-cli monitor` runs on.
    if (std::find_if(argv + 1, argv + argc, [](const char *a) { return qstrcmp(a, "--agent") == 0; }) != argv + argc)
        ravikhub::installAgentEventLoop();
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("agent"), QStringLiteral("Run as the agent (internal).")},
        {QStringLiteral("miners"), QStringLiteral("Simulated miners."), QStringLiteral("N"), QStringLiteral("1000")},
        {QStringLiteral("minutes"), QStringLiteral("Length of the run."), QStringLiteral("M"), QStringLiteral("30")},
        {QStringLiteral("restart-minutes"), QStringLiteral("Minutes between server restarts."), QStringLiteral("R"), QStringLiteral("5")},
        {QStringLiteral("stall-every"), QStringLiteral("Every K-th handshake stalls."), QStringLiteral("K"), QStringLiteral("10")},
        {QStringLiteral("monitor-port"), QStringLiteral("Port of the stand-in on 127.0.0.1."), QStringLiteral("P"), QStringLiteral("18781")},
        {QStringLiteral("csv"), QStringLiteral("Write every sample here."), QStringLiteral("FILE")},
        {QStringLiteral("network"), QStringLiteral("Miners on 127.NETWORK.x.y."), QStringLiteral("NETWORK"), QStringLiteral("3")},
    });
    parser.process(app);
    const quint16 port = quint16(parser.value(QStringLiteral("monitor-port")).toUInt());
    if (parser.isSet(QStringLiteral("agent")))
        return runAgent(app, parser.positionalArguments(), port);

    const int count = parser.value(QStringLiteral("miners")).toInt();
    const qint64 runMs = parser.value(QStringLiteral("minutes")).toLongLong() * 60000;
    const qint64 restartMs = parser.value(QStringLiteral("restart-minutes")).toLongLong() * 60000;
    const int stallEvery = parser.value(QStringLiteral("stall-every")).toInt();
    const quint32 network = parser.value(QStringLiteral("network")).toUInt();
    if (count < 20 || count > 60000 || runMs < 6 * 60000 || restartMs < 60000 || network < 1 || network > 254) {
        std::fprintf(stderr, "usage: bench-soak [--miners N>=20] [--minutes M>=6] [--restart-minutes R>=1]\n");
        return 2;
    }

    // One process serves every miner and the server (a listening socket, the agent's kept-alive
    // connection and its log reads per miner): 5,000 miners need more than a usual hard limit of
    // 20,000. Raised for the agent too, which inherits it.
    FleetSim::raiseOpenFileLimit(131072);

    SimMonitoringServer server;
    server.setRecordMessages(false);
    server.setAnswerHeartbeats(true);
    server.setStallHandshakes(stallEvery);
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), port)) {
        say(QStringLiteral("stand-in: ") + server.errorString());
        return 1;
    }

    std::vector<std::unique_ptr<SimMiner>> miners;
    QStringList addresses;
    std::map<QString, int> deviceOfMac;
    int healthy = 0;
    for (int i = 0; i < count; ++i) {
        MinerIdentity id;
        id.model = QStringLiteral("Ravik R1");
        id.platform = QStringLiteral("cvi");
        id.installType = QStringLiteral("nand");
        id.buildName = QStringLiteral("build-1");
        id.hostname = QStringLiteral("rig-") + QString::number(i + 1);
        id.mac = macOf(i);
        deviceOfMac[*id.mac] = i;
        auto miner = std::make_unique<SimMiner>(id);
        const QHostAddress address = minerAddress(network, i);
        if (!miner->listen(address, 80)) {
            say(QStringLiteral("miner ") + address.toString() + QStringLiteral(": ") + miner->errorString());
            return 1;
        }
        miner->server().setMaxRecordedBody(0);
        SimAgentEndpoints::install(*miner);
        installFaults(*miner, kindOf(i), i);
        healthy += kindOf(i) == Kind::healthy;
        addresses << address.toString();
        miners.push_back(std::move(miner));
    }
    // The miners' servers keep every request they answered; half an hour of them is not needed.
    QTimer forget;
    QObject::connect(&forget, &QTimer::timeout, &app, [&] {
        for (const auto &miner : miners)
            miner->clearRequests();
    });
    forget.start(60000);

    QElapsedTimer clock;
    clock.start();
    std::map<int, ConnectionBeats> connections;
    QObject::connect(&server, &SimMonitoringServer::connectionOpened, &app,
                     [&](int id) { connections[id].opened = clock.elapsed(); });
    QObject::connect(&server, &SimMonitoringServer::connectionClosed, &app,
                     [&](int id) { connections[id].closed = clock.elapsed(); });
    QObject::connect(&server, &SimMonitoringServer::messageReceived, &app, [&](int id, const QString &text) {
        ConnectionBeats &c = connections[id];
        if (text == QLatin1String("{\"command\":\"heartbeat\"}")) {
            c.beats.push_back(clock.elapsed());
            return;
        }
        if (c.device >= 0)
            return;
        static const QString key = QStringLiteral("\"mac_address\":\"");
        const qsizetype at = text.indexOf(key);
        if (at >= 0)
            c.device = deviceOfMac.count(text.mid(at + key.size(), 17)) ? deviceOfMac[text.mid(at + key.size(), 17)] : -1;
    });

    QTemporaryDir config;
    QProcess agent;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), config.filePath(QStringLiteral("cache")));
    agent.setProcessEnvironment(env);
    agent.setStandardErrorFile(config.filePath(QStringLiteral("agent.err")));
    qint64 queued = 0, agentLines = 0, agentUnhandled = 0, heapKb = 0, agentLeaks = 0;
    QObject::connect(&agent, &QProcess::readyReadStandardOutput, &app, [&] {
        while (agent.canReadLine()) {
            const QByteArray line = agent.readLine().trimmed();
            if (line.startsWith("soak-allocator ")) {
                say(QStringLiteral("agent's allocator: ") + QString::fromUtf8(line.mid(15)));
                continue;
            }
            if (!line.startsWith("soak-sample "))
                continue;
            for (const QByteArray &field : line.mid(12).split(' ')) {
                const QList<QByteArray> pair = field.split('=');
                if (pair.value(0) == "queued")
                    queued = pair.value(1).toLongLong();
                else if (pair.value(0) == "lines")
                    agentLines = pair.value(1).toLongLong();
                else if (pair.value(0) == "unhandled")
                    agentUnhandled = pair.value(1).toLongLong();
                else if (pair.value(0) == "heap")
                    heapKb = pair.value(1).toLongLong();
                else if (pair.value(0) == "leaks")
                    agentLeaks = pair.value(1).toLongLong();
            }
        }
    });
    agent.start(QCoreApplication::applicationFilePath(),
                QStringList{QStringLiteral("--agent"), QStringLiteral("--monitor-port"), QString::number(port)} + addresses);
    if (!agent.waitForStarted(10000)) {
        say(QStringLiteral("agent: ") + agent.errorString());
        return 1;
    }
    const qint64 pid = agent.processId();
    // Every minute each echoing miner's device is asked for a password and a pools change.
    QTimer echoes;
    qint64 changesSent = 0;
    QObject::connect(&echoes, &QTimer::timeout, &app, [&] {
        for (const auto &[id, c] : connections) {
            if (c.closed < 0 && c.device >= 0 && kindOf(c.device) == Kind::echoes) {
                changesSent += server.send(id, passwordChange()) ? 1 : 0;
                changesSent += server.send(id, poolsChange()) ? 1 : 0;
            }
        }
    });
    echoes.start(60000);

    say(QStringLiteral("agent pid %1; %2 miners (%3 healthy, %4 hang, %4 reset mid-answer, %4 answer garbage, "
                       "%4 amplify, %4 echo secrets); "
                       "server restarts every %5 min, stalls every %6th handshake; %7 min")
            .arg(QString::number(pid), QString::number(count), QString::number(healthy), QString::number(count / 20),
                 QString::number(restartMs / 60000), QString::number(stallEvery), QString::number(runMs / 60000)));

    std::vector<Sample> samples;
    std::vector<qint64> restarts;
    QFile csv(parser.value(QStringLiteral("csv")));
    if (!csv.fileName().isEmpty() && csv.open(QIODevice::WriteOnly | QIODevice::Truncate))
        csv.write("seconds,open_files,rss_kb,heap_kb,queued,open_at_server,stalled,agent_lines,unhandled\n");
    qint64 nextRestart = restartMs;
    bool crashed = false;
    while (clock.elapsed() < runMs) {
        wait(kSampleMs - int(clock.elapsed() % kSampleMs));
        if (agent.state() != QProcess::Running) {
            crashed = true;
            break;
        }
        Sample s{clock.elapsed(), openFiles(pid), residentKb(pid), queued, server.openConnectionCount(), heapKb};
        samples.push_back(s);
        if (csv.isOpen()) {
            csv.write(QStringLiteral("%1,%2,%3,%9,%4,%5,%6,%7,%8\n")
                          .arg(QString::number(s.ms / 1000), QString::number(s.fds), QString::number(s.rssKb),
                               QString::number(s.queued), QString::number(s.openAtServer),
                               QString::number(server.stalledHandshakes()), QString::number(agentLines),
                               QString::number(agentUnhandled), QString::number(s.heapKb))
                          .toUtf8());
            csv.flush();
        }
        if (s.ms / 1000 % 60 < kSampleMs / 1000)
            say(QStringLiteral("%1 min: open files %2, RSS %3 MB (heap in use %7 MB), queued %4, connections at the server %5, stalled %6")
                    .arg(QString::number(s.ms / 60000), QString::number(s.fds), QString::number(double(s.rssKb) / 1024, 'f', 1),
                         QString::number(s.queued), QString::number(s.openAtServer), QString::number(server.stalledHandshakes()),
                         QString::number(double(s.heapKb) / 1024, 'f', 1)));
        if (s.ms >= nextRestart && s.ms + kSampleMs < runMs) {
            restarts.push_back(clock.elapsed());
            server.restart();
            nextRestart += restartMs;
        }
    }
    const qint64 endMs = clock.elapsed();

    // Flatness: every sample after the first five minutes against the level there (the mean
    // of the minute before the first restart's samples settle: 5:00 to 6:00).
    const auto levelOf = [&](auto field) {
        double sum = 0;
        int n = 0;
        for (const Sample &s : samples)
            if (s.ms >= 300000 && s.ms < 360000)
                sum += double(field(s)), ++n;
        return n ? sum / n : 0.0;
    };
    const auto rangeOf = [&](auto field) {
        double lo = 1e300, hi = -1e300;
        for (const Sample &s : samples)
            if (s.ms >= 300000)
                lo = std::min(lo, double(field(s))), hi = std::max(hi, double(field(s)));
        return std::pair{lo, hi};
    };
    const auto fds = [](const Sample &s) { return s.fds; };
    const auto rss = [](const Sample &s) { return s.rssKb; };
    const auto waiting = [](const Sample &s) { return s.queued; };
    const auto heap = [](const Sample &s) { return s.heapKb; };
    for (const auto &[name, field] : std::vector<std::pair<QString, std::function<double(const Sample &)>>>{
             {QStringLiteral("open files"), fds}, {QStringLiteral("resident memory (kB)"), rss},
             {QStringLiteral("heap in use (kB)"), heap}, {QStringLiteral("queued messages"), waiting}}) {
        const double level = levelOf(field);
        const auto [lo, hi] = rangeOf(field);
        // The level just before each restart, when every device has settled again.
        QStringList before;
        for (qint64 r : restarts) {
            const auto it = std::find_if(samples.rbegin(), samples.rend(), [&](const Sample &s) { return s.ms < r - 1000; });
            if (it != samples.rend())
                before << QString::number(field(*it), 'f', 0);
        }
        if (!samples.empty())
            before << QString::number(field(samples.back()), 'f', 0) + QStringLiteral(" (end)");
        say(QStringLiteral("%1: level after 5 min %2; from then on %3 .. %4 (%5 .. %6); before each restart: %7")
                .arg(name, QString::number(level, 'f', 1), QString::number(lo, 'f', 0), QString::number(hi, 'f', 0),
                     percent(lo, level), percent(hi, level), before.join(QStringLiteral(", "))));
    }

    // Heartbeats of the healthy devices, per connection: the first within a period of the
    // opening, each next within a period of the one before, the last within a period of the close.
    std::map<int, std::vector<const ConnectionBeats *>> byDevice;
    int unnamed = 0;
    for (const auto &[id, c] : connections) {
        if (c.device < 0)
            ++unnamed;
        else
            byDevice[c.device].push_back(&c);
    }
    int healthySeen = 0, healthyOnTime = 0;
    qint64 lateBeats = 0, beatsCounted = 0, worstSpacing = 0;
    for (const auto &[device, list] : byDevice) {
        if (kindOf(device) != Kind::healthy)
            continue;
        ++healthySeen;
        bool onTime = true;
        for (const ConnectionBeats *c : list) {
            qint64 previous = c->opened;
            const qint64 end = c->closed >= 0 ? c->closed : endMs;
            for (qint64 beat : c->beats) {
                ++beatsCounted;
                const qint64 gap = beat - previous;
                if (previous != c->opened)
                    worstSpacing = std::max(worstSpacing, std::abs(gap - kBeatMs));
                if (gap > kLateMs)
                    ++lateBeats, onTime = false;
                previous = beat;
            }
            if (end - previous > kLateMs)
                ++lateBeats, onTime = false;
        }
        healthyOnTime += onTime;
    }
    say(QStringLiteral("heartbeats: %1 of %2 healthy devices named by the server had every beat on time on every connection "
                       "(%3 beats; %4 late by more than %5 ms; worst deviation of a spacing from 10 s: %6 ms); "
                       "%7 connections never named a device (miners that never answered their info)")
            .arg(QString::number(healthyOnTime), QString::number(healthySeen), QString::number(beatsCounted),
                 QString::number(lateBeats), QString::number(kLateMs - kBeatMs), QString::number(worstSpacing),
                 QString::number(unnamed)));
    say(QStringLiteral("server: %1 connections, %2 handshakes stalled, %3 restarts; agent printed %4 lines, %5 unhandled errors")
            .arg(QString::number(connections.size()), QString::number(server.stalledHandshakes()), QString::number(restarts.size()),
                 QString::number(agentLines), QString::number(agentUnhandled)));
    say(QStringLiteral("secrets: %1 changes carrying secrets sent to echoing miners; %2 agent lines showed one")
            .arg(QString::number(changesSent), QString::number(agentLeaks)));

    {
        QFile errors(config.filePath(QStringLiteral("agent.err")));
        if (errors.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> lines = errors.readAll().split('\n');
            for (qsizetype i = 0; i < std::min<qsizetype>(lines.size(), 50); ++i)
                if (!lines[i].isEmpty())
                    say(QStringLiteral("agent stderr: ") + QString::fromUtf8(lines[i]));
        }
    }
    if (crashed) {
        QObject::disconnect(&server, nullptr, &app, nullptr);
        QObject::disconnect(&agent, nullptr, &app, nullptr);
        say(QStringLiteral("agent ended during the run: exit status %1, code %2; see %3")
                .arg(QString::number(int(agent.exitStatus())), QString::number(agent.exitCode()), config.filePath(QStringLiteral("agent.err"))));
        config.setAutoRemove(false);
        return 1;
    }
    // The handlers above write to locals that go before the server and the agent do.
    QObject::disconnect(&server, nullptr, &app, nullptr);
    QObject::disconnect(&agent, nullptr, &app, nullptr);
    ::kill(pid_t(pid), SIGKILL);
    agent.waitForFinished(20000);
    say(QStringLiteral("agent ran the whole %1 min: yes").arg(QString::number(runMs / 60000)));
    return healthyOnTime == healthySeen && agentLeaks == 0 ? 0 : 1;
}
