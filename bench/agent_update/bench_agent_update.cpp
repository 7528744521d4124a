// bench-agent-update: the agent's resident memory around remote firmware updates.
//
//   bench-agent-update --cli PATH [--rounds R] [--image-mib M] [--restart-ms T] [--settle S]
//                      [--after S1,S2] [--shared-network] [--wrapper CMD] [--end term|kill]
//
// In this process: 12 simulated miners of 6 models (two of each) on port 80 of 127.3.0.1 to
// 127.3.0.12, each restarting into the uploaded version after T ms; the update service on
// 127.0.0.1:18080 (the catalogue and the images, M MiB each, new ones every round); the
// monitoring server stand-in on 127.0.0.1:18081. The agent is `ravikhub-cli monitor` over the
// 12 miners, a child process with a throwaway configuration and cache, from a build whose
// service endpoints are those loopback ports (sim or release-test).
//
// After S seconds of settling, each round: the stand-in sends every device "update_firmware"
// with the round's version; the agent asks the catalogue, downloads each model's image once into
// its cache, uploads it and waits for the miner to report the version. The agent's VmRSS is
// sampled every 100 ms: before the round (the mean of its last 10 s), peak during it, and
// S1 and S2 seconds after the last update completed (RssAnon and RssFile beside it).
//
// The ports are fixed by the build, so by default the driver runs in a network namespace of its
// own (unshare -n, only its loopback up; root needed): nothing leaves it and nothing else on the
// machine can hold the ports. --shared-network runs on the machine's loopback instead.
//
// --wrapper runs the agent under a profiler ("heaptrack -o FILE"): the process measured is then
// the wrapper's child running the CLI. --end kill ends the agent with SIGKILL rather than SIGTERM,
// so that what it still held is what a heap profiler reports as not freed.

#include "fleet_sim.h"
#include "sim_agent_endpoints.h"
#include "sim_firmware.h"
#include "sim_monitoring_server.h"

#include "bench_process.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace fleetsim;
using bench::mb;
using bench::say;
using bench::wait;
using bench::waitUntil;

namespace {

constexpr int kModels = 6;
constexpr int kMiners = 12;
constexpr quint16 kUpdatePort = 18080;  // the build's update service
constexpr quint16 kMonitorPort = 18081; // the build's monitoring server

QHostAddress minerAddress(int i)
{
    return QHostAddress((quint32(127) << 24) | (quint32(3) << 16) | quint32(i + 1));
}

QString modelName(int i)
{
    return QStringLiteral("Bench M%1").arg(i % kModels + 1);
}

QString roundVersion(int round)
{
    return QStringLiteral("2026.%1.0").arg(round + 1, 2, 10, QLatin1Char('0'));
}

// Samples of the agent, one every 100 ms, with the time they were taken.
struct Sampler {
    qint64 pid = 0;
    QElapsedTimer clock;
    struct Point {
        qint64 at;
        bench::ProcessSample s;
    };
    std::vector<Point> points;

    void take() { points.push_back({clock.elapsed(), bench::sample(pid)}); }
    // Waits `ms`, sampling.
    void run(int ms)
    {
        const qint64 end = clock.elapsed() + ms;
        while (clock.elapsed() < end) {
            take();
            wait(int(std::min<qint64>(100, std::max<qint64>(1, end - clock.elapsed()))));
        }
        take();
    }
    template <class Done>
    bool runUntil(Done done, int limitMs)
    {
        const qint64 end = clock.elapsed() + limitMs;
        while (!done()) {
            if (clock.elapsed() > end)
                return false;
            take();
            wait(100);
        }
        take();
        return true;
    }
    // The mean VmRSS of the samples in [from, to).
    double meanRssKb(qint64 from, qint64 to) const
    {
        double sum = 0;
        int n = 0;
        for (const Point &p : points)
            if (p.at >= from && p.at < to) {
                sum += double(p.s.rssKb);
                ++n;
            }
        return n ? sum / n : 0.0;
    }
    long peakRssKb(qint64 from, qint64 to) const
    {
        long peak = 0;
        for (const Point &p : points)
            if (p.at >= from && p.at <= to)
                peak = std::max(peak, p.s.rssKb);
        return peak;
    }
};

// The process running `exe` among `root` and its descendants (the newest when several); 0 when none.
qint64 processRunning(qint64 root, const QString &exe)
{
    const QString wanted = QFileInfo(exe).canonicalFilePath();
    std::map<qint64, qint64> parentOf;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const QByteArray stat = bench::procFile(pid, "stat");
        parentOf[pid] = stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
    }
    qint64 found = 0;
    for (const auto &[pid, parent] : parentOf) {
        qint64 up = pid;
        for (int depth = 0; depth < 8 && up != root && up > 1; ++depth)
            up = parentOf.count(up) ? parentOf[up] : 0;
        if (up == root && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() == wanted)
            found = std::max(found, pid);
    }
    return found;
}

QString memoryText(const bench::ProcessSample &s)
{
    return QStringLiteral("%1 MB (anon %2, file %3)")
        .arg(mb(s.rssKb), 0, 'f', 1)
        .arg(mb(s.anonKb), 0, 'f', 1)
        .arg(mb(s.fileKb), 0, 'f', 1);
}

QString percent(double value, double base)
{
    return QStringLiteral("%1%2 %").arg(value >= base ? QStringLiteral("+") : QString()).arg((value / base - 1.0) * 100.0, 0, 'f', 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("cli"), QStringLiteral("Path of ravikhub-cli (sim or release-test build)."), QStringLiteral("PATH")},
        {QStringLiteral("rounds"), QStringLiteral("Updates in a row, each with new images."), QStringLiteral("R"), QStringLiteral("3")},
        {QStringLiteral("image-mib"), QStringLiteral("Size of every image."), QStringLiteral("M"), QStringLiteral("20")},
        {QStringLiteral("restart-ms"), QStringLiteral("Time a miner answers nothing after its upload."), QStringLiteral("T"),
         QStringLiteral("3000")},
        {QStringLiteral("settle"), QStringLiteral("Seconds after start before the first round."), QStringLiteral("S"),
         QStringLiteral("50")},
        {QStringLiteral("after"), QStringLiteral("Seconds after a round's end at which memory is read."), QStringLiteral("S1,S2"),
         QStringLiteral("60,180")},
        {QStringLiteral("shared-network"), QStringLiteral("Run on the machine's loopback, not in a namespace of its own.")},
        {QStringLiteral("wrapper"), QStringLiteral("Command the agent runs under (a profiler)."), QStringLiteral("CMD")},
        {QStringLiteral("end"), QStringLiteral("How the agent is ended: term or kill."), QStringLiteral("HOW"), QStringLiteral("term")},
        {QStringLiteral("in-namespace"), QStringLiteral("(internal) Already in its own namespace.")},
    });
    parser.process(app);
    const QString cli = parser.value(QStringLiteral("cli"));
    const int rounds = parser.value(QStringLiteral("rounds")).toInt();
    const int imageMib = parser.value(QStringLiteral("image-mib")).toInt();
    const int restartMs = parser.value(QStringLiteral("restart-ms")).toInt();
    const int settle = parser.value(QStringLiteral("settle")).toInt();
    std::vector<int> after;
    for (const QString &s : parser.value(QStringLiteral("after")).split(u','))
        after.push_back(s.toInt());
    std::sort(after.begin(), after.end());
    if (cli.isEmpty() || rounds < 0 || rounds > 50 || imageMib < 1 || imageMib > 1024 || restartMs < 0 || settle < 10
        || after.empty() || after.front() < 1) {
        std::fprintf(stderr, "usage: bench-agent-update --cli PATH [--rounds R] [--image-mib M] [--restart-ms T] [--settle S] "
                             "[--after S1,S2] [--shared-network]\n");
        return 2;
    }
    if (!parser.isSet(QStringLiteral("shared-network")) && !parser.isSet(QStringLiteral("in-namespace"))) {
        // Again, in a network namespace whose only interface is its own loopback.
        QStringList args{QStringLiteral("-n"), QCoreApplication::applicationFilePath()};
        args += QCoreApplication::arguments().mid(1);
        args << QStringLiteral("--in-namespace");
        QProcess again;
        again.setProcessChannelMode(QProcess::ForwardedChannels);
        again.start(QStringLiteral("unshare"), args);
        if (!again.waitForStarted(10000)) {
            say(QStringLiteral("unshare: ") + again.errorString() + QStringLiteral(" (root needed, or --shared-network)"));
            return 1;
        }
        again.waitForFinished(-1);
        return again.exitStatus() == QProcess::NormalExit ? again.exitCode() : 1;
    }
    if (parser.isSet(QStringLiteral("in-namespace"))
        && QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}) != 0) {
        say(QStringLiteral("ip link set lo up failed"));
        return 1;
    }
    FleetSim::raiseOpenFileLimit();

    // The update service: the catalogue the agent asks ("/updater/hub.php") and the images.
    FleetSim fleet;
    SimUpdateService &service = fleet.updateService();
    if (!fleet.startUpdateService(QHostAddress(QHostAddress::LocalHost), kUpdatePort)) {
        say(QStringLiteral("update service: ") + fleet.errorString());
        return 1;
    }
    installFirmwareAddressEndpoint(service);
    // The stand-in: answers heartbeats, counts messages, keeps no texts.
    SimMonitoringServer server;
    server.setRecordMessages(false);
    server.setAnswerHeartbeats(true);
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), kMonitorPort)) {
        say(QStringLiteral("stand-in: ") + server.errorString());
        return 1;
    }

    QStringList addresses;
    for (int i = 0; i < kMiners; ++i) {
        MinerIdentity id;
        id.model = modelName(i);
        id.platform = QStringLiteral("xil");
        id.installType = QStringLiteral("nand");
        id.buildName = QStringLiteral("stock");
        id.hostname = QStringLiteral("bench-%1").arg(i + 1);
        id.fwVersion = QStringLiteral("2026.00.0");
        SimMiner *miner = fleet.addMiner(minerAddress(i), 80, id);
        if (!miner) {
            say(QStringLiteral("miner: ") + fleet.errorString());
            return 1;
        }
        SimAgentEndpoints::install(*miner);
        // The uploads' bodies are read, never kept.
        miner->server().setMaxRecordedBody(64 * 1024);
        SimFirmwareUpdate &upload = SimFirmwareUpdate::of(*miner);
        upload.setHashImages(false);
        upload.setFileNameExpected(true); // the agent names the image
        upload.setRestartTime(restartMs);
        upload.setRestart(SimFirmwareUpdate::Restart::intoUploadedVersion);
        upload.setVersionOf([&service](QByteArrayView image) { return service.versionOfImage(image); });
        addresses << minerAddress(i).toString();
    }

    QTemporaryDir home;
    QProcess agent;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    agent.setProcessEnvironment(env);
    agent.setStandardErrorFile(home.filePath(QStringLiteral("agent.err")));
    // The agent (or its wrapper) goes with the driver, however the driver ends.
    agent.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Its lines: what each update did.
    int completed = 0, failed = 0;
    QByteArray pending;
    QStringList failures;
    QObject::connect(&agent, &QProcess::readyReadStandardOutput, &app, [&] {
        pending += agent.readAllStandardOutput();
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.contains("Firmware update process completed for "))
                ++completed;
            else if (line.contains("Error updating firmware for ") || line.contains("Failed to retrieve firmware URL for ")) {
                ++failed;
                failures << QString::fromUtf8(line);
            }
        }
    });
    QStringList command = QProcess::splitCommand(parser.value(QStringLiteral("wrapper")));
    command << cli << QStringLiteral("monitor") << addresses;
    agent.start(command.takeFirst(), command);
    if (!agent.waitForStarted(10000)) {
        say(QStringLiteral("agent: ") + agent.errorString());
        return 1;
    }
    Sampler sampler;
    sampler.pid = agent.processId();
    if (parser.isSet(QStringLiteral("wrapper")))
        waitUntil([&] { return (sampler.pid = processRunning(agent.processId(), cli)) != 0; }, 30000);
    sampler.clock.start();
    say(QStringLiteral("agent pid %1, %2 miners of %3 models, images of %4 MiB, restart %5 ms")
            .arg(QString::number(sampler.pid), QString::number(kMiners), QString::number(kModels), QString::number(imageMib),
                 QString::number(restartMs)));
    if (!sampler.runUntil([&] { return server.openConnectionCount() == kMiners; }, 60000)) {
        say(QStringLiteral("only %1 connections opened").arg(server.openConnectionCount()));
        return 1;
    }
    // An update needs the miner's model: from its first info answer.
    const auto infoAnswered = [&] {
        for (SimMiner *miner : fleet.miners())
            if (std::none_of(miner->requests().begin(), miner->requests().end(),
                             [](const RecordedRequest &r) { return r.path == u"/api/v1/info"; }))
                return false;
        return true;
    };
    if (!sampler.runUntil(infoAnswered, 120000)) {
        say(QStringLiteral("not every miner was asked for its info"));
        return 1;
    }
    say(QStringLiteral("every miner's info read after %1 ms").arg(sampler.clock.elapsed()));
    sampler.run(settle * 1000);

    bool ok = true;
    QStringList paths;
    const double baseline = sampler.meanRssKb(sampler.clock.elapsed() - 10000, sampler.clock.elapsed() + 1);
    const long baselineAnon = sampler.points.back().s.anonKb;
    if (baseline <= 0) {
        say(QStringLiteral("no sample of the agent's memory"));
        return 1;
    }
    for (int round = 0; round < rounds && ok; ++round) {
        // New images for the round, one per model; the previous round's are dropped.
        const QString version = roundVersion(round);
        for (const QString &path : paths)
            service.clearRoute("GET", path);
        paths.clear();
        service.clearUpdates();
        for (int m = 0; m < kModels; ++m) {
            const QString file = QStringLiteral("bench-m") + QString::number(m + 1) + QLatin1Char('-') + version + QStringLiteral(".tar");
            const QString path = QStringLiteral("/firmware/") + file;
            const QString url = serveFirmwareImage(service, path, simImageBytes(qsizetype(imageMib) << 20, quint32(round * kModels + m + 1)));
            service.setUpdates({modelName(m), QStringLiteral("xil"), QStringLiteral("nand")},
                               {{version, QStringLiteral("Bench"), url}});
            paths << path;
        }
        service.clearRequests();

        // The level before: the 10 s before the command, once the images are ready.
        sampler.run(10000);
        const double before = sampler.meanRssKb(sampler.clock.elapsed() - 10000, sampler.clock.elapsed() + 1);
        const bench::ProcessSample beforeSample = sampler.points.back().s;
        const std::map<QByteArray, long> mappingsBefore = bench::residentByMapping(sampler.pid);
        const int completedBefore = completed, failedBefore = failed;
        const qint64 start = sampler.clock.elapsed();
        const QByteArray command = R"({"command":"update_firmware","firmware_version":")" + version.toUtf8() + R"(","keep_settings":true})";
        const int sent = server.sendToAll(command);
        const bool done = sampler.runUntil([&] { return completed + failed - completedBefore - failedBefore >= kMiners; }, 600000);
        const qint64 end = sampler.clock.elapsed();
        int downloads = 0, imagesOnce = 0;
        for (const QString &path : paths) {
            const int n = firmwareDownloads(service, path);
            downloads += n;
            imagesOnce += n == 1;
        }
        const long peak = sampler.peakRssKb(start, end);
        say(QStringLiteral("round %1 (%2): command sent to %3 devices; %4 completed, %5 failed in %6 s; %7 downloads, %8 of %9 images "
                           "downloaded exactly once")
                .arg(QString::number(round + 1), version, QString::number(sent), QString::number(completed - completedBefore),
                     QString::number(failed - failedBefore), QString::number(double(end - start) / 1000.0, 'f', 1),
                     QString::number(downloads), QString::number(imagesOnce), QString::number(kModels)));
        say(QStringLiteral("  before: %1 MB (mean of 10 s; last sample %2); peak during: %3 MB (%4)")
                .arg(QString::number(mb(long(before)), 'f', 1), memoryText(beforeSample), QString::number(mb(peak), 'f', 1),
                     percent(peak, before)));
        ok = done && sent == kMiners && completed - completedBefore == kMiners && failed == failedBefore && imagesOnce == kModels;
        if (!ok) {
            for (const QString &f : failures)
                say(QStringLiteral("  ") + f);
            break;
        }
        int waited = 0;
        for (int seconds : after) {
            sampler.run((seconds - waited) * 1000);
            waited = seconds;
            const bench::ProcessSample now = sampler.points.back().s;
            say(QStringLiteral("  %1 s after: %2; %3 against this round's before, %4 against the first round's; "
                               "anon %5 against the first round's")
                    .arg(QString::number(seconds), memoryText(now), percent(now.rssKb, before), percent(now.rssKb, baseline),
                         percent(now.anonKb, baselineAnon)));
        }
        // Where the resident memory changed, mapping by mapping (64 KiB or more).
        const std::map<QByteArray, long> mappingsAfter = bench::residentByMapping(sampler.pid);
        std::map<QByteArray, long> change;
        for (const auto &[name, kb] : mappingsAfter)
            change[name] += kb;
        for (const auto &[name, kb] : mappingsBefore)
            change[name] -= kb;
        for (const auto &[name, kb] : change)
            if (std::abs(kb) >= 64)
                say(QStringLiteral("  mapping %1: %2%3 KiB").arg(QString::fromUtf8(name), kb > 0 ? QStringLiteral("+") : QString()).arg(kb));
        if (agent.state() != QProcess::Running) {
            say(QStringLiteral("agent ended"));
            ok = false;
        }
    }

    const bool killed = parser.value(QStringLiteral("end")) == u"kill";
    ::kill(pid_t(sampler.pid), killed ? SIGKILL : SIGTERM);
    const bool ended = agent.waitForFinished(120000);
    if (killed) {
        say(QStringLiteral("agent killed"));
        return ok && ended ? 0 : 1;
    }
    say(QStringLiteral("agent ended on SIGTERM: %1, exit code %2").arg(ended ? QStringLiteral("yes") : QStringLiteral("no")).arg(agent.exitCode()));
    return ok && ended && agent.exitCode() == 0 ? 0 : 1;
}
