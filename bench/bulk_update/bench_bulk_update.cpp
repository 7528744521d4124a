// bench_bulk_update: installs one firmware version on 100 simulated miners, 10 at a time.
//
// The simulator (update service and miners, all on 127.0.0.0/8) runs in child processes (10 by
// default, the miners interleaved over them), so the memory figures are those of the application
// side alone and no miner waits for another's upload to be read. Figures printed:
//   downloads   requests for the image that reached the update service (goal: exactly 1)
//   wall        time of the bulk update against the ideal: the download, then 10 rounds of
//               the miners' 0.5 s plus the measured upload transfer (goal: at most 1.1x)
//   hand-over   longest time from a finished installation to the next one starting (goal: 100 ms)
//   memory      peak resident size during the update against idle + 2x the image
//
//   bench_bulk_update [--miners N] [--image-mib M] [--parallel P] [--upload-ms T] [--simulators S] [--canary C]
//
// With a canary, the ideal counts the canary's own round before the rest's.

#include "bench_process.h"
#include "fleet_sim.h"
#include "sim_firmware.h"

#include "core/app_core.h"
#include "core/log/event_log.h"
#include "core/miner/miner_manager.h"
#include "core/ravik/cloud_endpoints.h"
#include "core/ravik/ravik_update_cache.h"
#include "core/settings/memory_credential_store.h"
#include "core/settings/preferences_store.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace ravikhub;
using namespace fleetsim;

namespace {

struct Options {
    int miners = 100;
    int imageMib = 64;
    int parallel = 10;
    int uploadMs = 500;
    int simulators = 10; // processes serving the miners
    int canary = 0;      // miners of a canary stage before the rest
    // One simulator process's share: miners `part`, `part + simulators`, ... on `port`; the
    // first process also serves the update service and picks the port.
    int part = 0;
    quint16 port = 0;
};

const QString kVersion = QStringLiteral("2025.01.2");
const QString kImagePath = QStringLiteral("/firmware/bench-image.tar");

Options parse(const QStringList &args)
{
    Options o;
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--miners")) o.miners = args[++i].toInt();
        else if (args[i] == QLatin1String("--image-mib")) o.imageMib = args[++i].toInt();
        else if (args[i] == QLatin1String("--parallel")) o.parallel = args[++i].toInt();
        else if (args[i] == QLatin1String("--upload-ms")) o.uploadMs = args[++i].toInt();
        else if (args[i] == QLatin1String("--simulators")) o.simulators = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--canary")) o.canary = std::max(0, args[++i].toInt());
        else if (args[i] == QLatin1String("--part")) o.part = args[++i].toInt();
        else if (args[i] == QLatin1String("--port")) o.port = quint16(args[++i].toUInt());
    }
    return o;
}

MinerIdentity benchIdentity()
{
    MinerIdentity id;
    id.model = QStringLiteral("Bench S1");
    id.platform = QStringLiteral("am2");
    id.installType = QStringLiteral("nand");
    id.buildName = QStringLiteral("stock");
    id.hostname = QStringLiteral("bench");
    id.fwVersion = QStringLiteral("2024.09.0");
    return id;
}

qint64 procStatusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// ---- the simulator side -----------------------------------------------------------------

int runSimulator(const Options &o)
{
    FleetSim::raiseOpenFileLimit();
    auto *fleet = new FleetSim(qApp);
    SimUpdateService *service = nullptr;
    const MinerIdentity id = benchIdentity();
    if (o.part == 0) {
        if (!fleet->startUpdateService(QHostAddress(QStringLiteral("127.0.0.1")), 0))
            return 1;
        service = &fleet->updateService();
        const QString url = serveFirmwareImage(*service, kImagePath, simImageBytes(qsizetype(o.imageMib) * 1024 * 1024));
        service->setUpdates({*id.model, *id.platform, *id.installType}, {{kVersion, QStringLiteral("Bench"), url}});
    }

    // This process's miners, interleaved with the other processes' so that the installations
    // running at once are spread over them: one process's loop, busy reading an upload, would
    // otherwise keep the next miner's login waiting, which no real miner does.
    const QHostAddress first(QStringLiteral("127.0.5.1"));
    quint16 port = o.port;
    for (int i = o.part; i < o.miners; i += o.simulators) {
        SimMiner *miner = fleet->addMiner(QHostAddress(first.toIPv4Address() + quint32(i)), port, id);
        if (!miner)
            return 1;
        port = miner->port();
    }
    for (SimMiner *miner : fleet->miners()) {
        SimFirmwareUpdate &upload = SimFirmwareUpdate::of(*miner);
        upload.setUploadTime(o.uploadMs);
        upload.setHashImages(false);
        // The one image of the bench installs its version, whichever process the miner is in.
        upload.setVersionOf([](QByteArrayView) { return std::optional<QString>(kVersion); });
    }
    const QHostAddress last(first.toIPv4Address() + quint32(o.miners - 1));
    std::printf("ready %s %s %s %u\n", service ? qPrintable(service->baseUrl()) : "-", qPrintable(first.toString()),
                qPrintable(last.toString()), port);
    std::fflush(stdout);

    // "stats" on standard input: downloads of the image and uploads received.
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
    QObject::connect(input, &QSocketNotifier::activated, qApp, [fleet, service] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        int uploads = 0;
        for (SimMiner *miner : fleet->miners())
            uploads += SimFirmwareUpdate::of(*miner).uploads();
        std::printf("%d %d\n", service ? firmwareDownloads(*service, kImagePath) : 0, uploads);
        std::fflush(stdout);
    });
    return QCoreApplication::exec();
}

// A simulator process: started with its share, ready once it has printed its line.
struct SimulatorProcess {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();

    QList<QByteArray> start(const Options &o, int part, quint16 port)
    {
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--simulator"), QStringLiteral("--miners"), QString::number(o.miners),
                        QStringLiteral("--image-mib"), QString::number(o.imageMib), QStringLiteral("--upload-ms"),
                        QString::number(o.uploadMs), QStringLiteral("--simulators"), QString::number(o.simulators),
                        QStringLiteral("--part"), QString::number(part), QStringLiteral("--port"), QString::number(port)});
        if (!process->waitForStarted(5000))
            return {};
        return readLine(60000).split(' ');
    }
    QByteArray readLine(int ms)
    {
        QByteArray line;
        while (!line.contains('\n') && process->waitForReadyRead(ms))
            line += process->readAll();
        return line.trimmed();
    }
};

// ---- the application side ---------------------------------------------------------------

struct Timeline {
    QList<qint64> started;   // row 1, ms since the bulk began
    QList<qint64> finished;  // row 5 or failure
    QList<qint64> uploadAt;  // row 4
    QHash<const MinerRavikOS *, qint64> startedAt;
    QHash<const MinerRavikOS *, qint64> uploadStart;
    QList<qint64> toImage;      // start of an installation to its image ready (login and fetch)
    QList<qint64> beforeUpload; // start of an installation to the start of its upload
    QList<qint64> whole;        // start of an installation to its end
    QList<qint64> transfer;  // upload start to confirmation, minus the miner's time
    qint64 downloadDone = -1;
};

QCoro::Task<int> runBench(Options o)
{
    o.simulators = std::clamp(o.simulators, 1, o.miners);
    std::vector<SimulatorProcess> sims(size_t(o.simulators));
    const QList<QByteArray> parts = sims[0].start(o, 0, 0);
    if (parts.size() != 5 || parts[0] != "ready")
        co_return 1;
    for (int part = 1; part < o.simulators; ++part)
        if (sims[size_t(part)].start(o, part, quint16(parts[4].toUInt())).value(0) != "ready")
            co_return 1;

    CloudEndpoints endpoints;
    endpoints.updateService = QUrl(QString::fromLatin1(parts[1]));
    endpoints.monitoring = QUrl(QStringLiteral("http://127.0.0.1:9"));
    endpoints.download = QUrl(QStringLiteral("http://127.0.0.1:9"));
    QTemporaryDir cacheDir;
    RavikUpdateCache::Config config;
    config.directory = cacheDir.path();
    EventLog log;
    log.setEchoToStdout(false);
    AppCore core({.endpoints = endpoints,
                  .credentials = std::make_shared<MemoryCredentialStore>(),
                  .updateCache = config,
                  .eventLog = &log});
    co_await core.load();
    MinerManager &manager = core.minerManager();
    manager.setScanPort(quint16(parts[4].toUInt()));
    co_await manager.findMiners(MinerScanRange::fromInterval(QHostAddress(QString::fromLatin1(parts[2])),
                                                             QHostAddress(QString::fromLatin1(parts[3]))));
    for (const MinerPtr &miner : manager.miners())
        while (miner->completedRefreshes() == 0)
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    if (manager.size() != o.miners) {
        std::fprintf(stderr, "found %d miners of %d\n", manager.size(), o.miners);
        co_return 1;
    }
    manager.selectAll();
    co_await QCoro::sleepFor(std::chrono::milliseconds(500));

    const qint64 idleKiB = procStatusKiB("VmRSS:");
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5"); // resets the peak (VmHWM) to the present size
    clear.close();

    Timeline timeline;
    QElapsedTimer clock;
    QObject scope;
    for (const MinerPtr &miner : manager.miners()) {
        QObject::connect(miner.get(), &Miner::changed, &scope, [&, m = miner.get()] {
            const MinerStatus &s = m->status();
            const qint64 now = clock.elapsed();
            if (!s.determinate() && s.progress == 0.0 && !s.hasSuccess() && !s.hasError()) {
                timeline.started << now;
                timeline.startedAt.insert(m, now);
            }
            else if (s.determinate() && s.progress == 0.5) {
                if (timeline.downloadDone < 0)
                    timeline.downloadDone = now;
                timeline.toImage << now - timeline.startedAt.value(m);
            }
            else if (!s.determinate() && s.progress == 0.75) {
                timeline.uploadStart.insert(m, now);
                timeline.beforeUpload << now - timeline.startedAt.value(m);
            } else if (s.hasSuccess() || s.hasError()) {
                timeline.finished << now;
                timeline.whole << now - timeline.startedAt.value(m);
                if (s.hasSuccess())
                    timeline.transfer << now - timeline.uploadStart.value(m) - o.uploadMs;
            }
        });
    }
    clock.start();
    RunOptions staged;
    staged.stages.canary = o.canary;
    QCoro::Task<BulkUpdateResult> update = manager.updateSelection(QStringLiteral("tegul"), kVersion, o.parallel, staged);
    const BulkUpdateResult result = co_await std::move(update);
    const qint64 wallMs = clock.elapsed();
    const qint64 peakKiB = procStatusKiB("VmHWM:");

    int downloads = 0, uploads = 0;
    for (SimulatorProcess &sim : sims) {
        sim.process->write("stats\n");
        const QList<QByteArray> counts = sim.readLine(10000).split(' ');
        downloads += counts.value(0).toInt();
        uploads += counts.value(1).toInt();
        sim.process->closeWriteChannel();
    }
    for (SimulatorProcess &sim : sims)
        sim.process->waitForFinished(10000);

    // Hand-over: for each finished installation while others still waited, the time until
    // the next one started.
    std::sort(timeline.started.begin(), timeline.started.end());
    std::sort(timeline.finished.begin(), timeline.finished.end());
    qint64 worstHandOver = 0;
    const int initial = std::min<int>(o.parallel, o.miners);
    for (int i = 0; i + initial < timeline.started.size() && i < timeline.finished.size(); ++i)
        worstHandOver = std::max(worstHandOver, timeline.started[i + initial] - timeline.finished[i]);

    const auto mean = [](const QList<qint64> &values) {
        double sum = 0;
        for (qint64 v : values)
            sum += double(v);
        return values.isEmpty() ? 0.0 : sum / double(values.size());
    };
    const double meanTransfer = mean(timeline.transfer);
    // A canary stage is a round of its own before the rest.
    const int rest = o.miners - std::min(o.canary, o.miners);
    const int rounds = (o.canary > 0 ? 1 : 0) + (rest + o.parallel - 1) / o.parallel;
    const double idealMs = double(timeline.downloadDone) + rounds * (o.uploadMs + meanTransfer);
    const qint64 imageKiB = qint64(o.imageMib) * 1024;

    std::printf("miners %d, image %d MiB, parallel %d, canary %d, miner time %d ms\n", o.miners, o.imageMib, o.parallel, o.canary,
                o.uploadMs);
    std::printf("all succeeded: %s; simulators: %d processes, downloads=%d uploads=%d\n", result.allSucceeded ? "yes" : "no",
                o.simulators, downloads, uploads);
    std::printf("download: %lld ms; mean upload transfer: %.0f ms\n", timeline.downloadDone, meanTransfer);
    std::printf("wall: %lld ms; ideal: %.0f ms; ratio %.3f (goal <= 1.1)\n", wallMs, idealMs, double(wallMs) / idealMs);
    std::printf("hand-over: worst %lld ms (goal <= 100)\n", worstHandOver);
    // Where the wall goes beyond the ideal: the steps before each upload, and the places left
    // idle (the bound's places times the wall, against the installations' summed time).
    std::printf("per installation: %.0f ms from its start to its image, %.0f ms to its upload, %.0f ms in all; "
                "places busy %.1f %% of the wall\n",
                mean(timeline.toImage), mean(timeline.beforeUpload), mean(timeline.whole),
                100.0 * mean(timeline.whole) * double(timeline.whole.size()) / (double(wallMs) * o.parallel));
    std::printf("memory: idle %lld KiB, peak %lld KiB, peak - idle %lld KiB = %.2f x image (goal <= 2)\n", idleKiB,
                peakKiB, peakKiB - idleKiB, double(peakKiB - idleKiB) / double(imageKiB));
    std::fflush(stdout);
    co_return result.allSucceeded ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Ravik"));
    QCoreApplication::setApplicationName(QStringLiteral("RavikHUB-bench"));
    const QStringList args = app.arguments();
    const Options options = parse(args);
    if (args.contains(QStringLiteral("--simulator")))
        return runSimulator(options);
    return bench::runToExit(app, [&] { return runBench(options); });
}
