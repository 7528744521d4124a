// bench_bulk_update: installs one firmware version on 100 simulated miners, 10 at a time.
//
// The simulator (update service and miners, all on 127.0.0.0/8) runs in a child process, so
// the memory figures are those of the application side alone. Figures printed:
//   downloads   requests for the image that reached the update service (goal: exactly 1)
//   wall        time of the bulk update against the ideal: the download, then 10 rounds of
//               the miners' 0.5 s plus the measured upload transfer (goal: at most 1.2x)
//   hand-over   longest time from a finished installation to the next one starting (goal: 100 ms)
//   memory      peak resident size during the update against idle + 2x the image
//
//   bench_bulk_update [--miners N] [--image-mib M] [--parallel P] [--upload-ms T]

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
    if (!fleet->startUpdateService(QHostAddress(QStringLiteral("127.0.0.1")), 0))
        return 1;
    SimUpdateService &service = fleet->updateService();
    const QString url = serveFirmwareImage(service, kImagePath, simImageBytes(qsizetype(o.imageMib) * 1024 * 1024));
    const MinerIdentity id = benchIdentity();
    service.setUpdates({*id.model, *id.platform, *id.installType}, {{kVersion, QStringLiteral("Bench"), url}});

    const QHostAddress first(QStringLiteral("127.0.5.1"));
    SimMiner *firstMiner = fleet->addMiner(first, 0, id);
    if (!firstMiner)
        return 1;
    const quint16 port = firstMiner->port();
    for (int i = 1; i < o.miners; ++i)
        if (!fleet->addMiner(QHostAddress(first.toIPv4Address() + quint32(i)), port, id))
            return 1;
    for (SimMiner *miner : fleet->miners()) {
        SimFirmwareUpdate &upload = SimFirmwareUpdate::of(*miner);
        upload.setUploadTime(o.uploadMs);
        upload.setHashImages(false);
    }
    const QHostAddress last(first.toIPv4Address() + quint32(o.miners - 1));
    std::printf("ready %s %s %s %u\n", qPrintable(service.baseUrl()), qPrintable(first.toString()),
                qPrintable(last.toString()), port);
    std::fflush(stdout);

    // "stats" on standard input: downloads of the image and uploads received.
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
    QObject::connect(input, &QSocketNotifier::activated, qApp, [fleet, &service] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        int uploads = 0;
        for (SimMiner *miner : fleet->miners())
            uploads += SimFirmwareUpdate::of(*miner).uploads();
        std::printf("downloads=%d uploads=%d\n", firmwareDownloads(service, kImagePath), uploads);
        std::fflush(stdout);
    });
    return QCoreApplication::exec();
}

// ---- the application side ---------------------------------------------------------------

struct Timeline {
    QList<qint64> started;   // row 1, ms since the bulk began
    QList<qint64> finished;  // row 5 or failure
    QList<qint64> uploadAt;  // row 4
    QHash<const MinerRavikOS *, qint64> uploadStart;
    QList<qint64> transfer;  // upload start to confirmation, minus the miner's time
    qint64 downloadDone = -1;
};

QCoro::Task<int> runBench(Options o)
{
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--simulator"), QStringLiteral("--miners"), QString::number(o.miners),
               QStringLiteral("--image-mib"), QString::number(o.imageMib), QStringLiteral("--upload-ms"),
               QString::number(o.uploadMs)});
    if (!sim.waitForStarted(5000))
        co_return 1;
    QByteArray ready;
    while (!ready.contains('\n')) {
        if (!sim.waitForReadyRead(60000))
            co_return 1;
        ready += sim.readAll();
    }
    const QList<QByteArray> parts = ready.trimmed().split(' ');
    if (parts.size() != 5 || parts[0] != "ready")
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
            if (!s.determinate && s.progress == 0.0 && !s.hasSuccess && !s.hasError)
                timeline.started << now;
            else if (s.determinate && s.progress == 0.5 && timeline.downloadDone < 0)
                timeline.downloadDone = now;
            else if (!s.determinate && s.progress == 0.75)
                timeline.uploadStart.insert(m, now);
            else if (s.hasSuccess || s.hasError) {
                timeline.finished << now;
                if (s.hasSuccess)
                    timeline.transfer << now - timeline.uploadStart.value(m) - o.uploadMs;
            }
        });
    }
    clock.start();
    const BulkUpdateResult result = co_await manager.updateSelection(QStringLiteral("tegul"), kVersion, o.parallel);
    const qint64 wallMs = clock.elapsed();
    const qint64 peakKiB = procStatusKiB("VmHWM:");

    sim.write("stats\n");
    QByteArray stats;
    while (!stats.contains('\n') && sim.waitForReadyRead(10000))
        stats += sim.readAll();
    sim.closeWriteChannel();
    sim.waitForFinished(10000);

    // Hand-over: for each finished installation while others still waited, the time until
    // the next one started.
    std::sort(timeline.started.begin(), timeline.started.end());
    std::sort(timeline.finished.begin(), timeline.finished.end());
    qint64 worstHandOver = 0;
    const int initial = std::min<int>(o.parallel, o.miners);
    for (int i = 0; i + initial < timeline.started.size() && i < timeline.finished.size(); ++i)
        worstHandOver = std::max(worstHandOver, timeline.started[i + initial] - timeline.finished[i]);

    double meanTransfer = 0;
    for (qint64 t : timeline.transfer)
        meanTransfer += double(t);
    meanTransfer = timeline.transfer.isEmpty() ? 0 : meanTransfer / timeline.transfer.size();
    const int rounds = (o.miners + o.parallel - 1) / o.parallel;
    const double idealMs = double(timeline.downloadDone) + rounds * (o.uploadMs + meanTransfer);
    const qint64 imageKiB = qint64(o.imageMib) * 1024;

    std::printf("miners %d, image %d MiB, parallel %d, miner time %d ms\n", o.miners, o.imageMib, o.parallel, o.uploadMs);
    std::printf("all succeeded: %s; simulator: %s\n", result.allSucceeded ? "yes" : "no", stats.trimmed().constData());
    std::printf("download: %lld ms; mean upload transfer: %.0f ms\n", timeline.downloadDone, meanTransfer);
    std::printf("wall: %lld ms; ideal: %.0f ms; ratio %.3f (goal <= 1.2)\n", wallMs, idealMs, double(wallMs) / idealMs);
    std::printf("hand-over: worst %lld ms (goal <= 100)\n", worstHandOver);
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
    int code = 1;
    QTimer::singleShot(0, &app, [&] {
        runBench(options).then([&](int c) {
            code = c;
            QCoreApplication::exit(c);
        });
    });
    app.exec();
    return code;
}
