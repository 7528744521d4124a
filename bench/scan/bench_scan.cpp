// Scan benchmark: scans an address range with the product's MinerManager, waits for every
// found miner's first refresh, then times whole periodic-refresh passes over the list.
// Prints one "key=value" line per figure. Run it through bench/scan/run.sh, which starts
// the simulated fleet on loopback first.

#include "core/app_core.h"
#include "core/log/event_log.h"
#include "core/miner/miner_manager.h"
#include "core/platform/resource_limits.h"
#include "core/settings/memory_credential_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTimer>

#include <QCoroSignal>

#include <cstdio>
#include <exception>
#include <sys/resource.h>

using namespace ravikhub;

namespace {

long peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB, so 204800 becomes 200 MiB. It is the high-water mark of the
    // whole process, not current use.
    return usage.ru_maxrss / 1024;
}

QCoro::Task<void> waitForFirstRefresh(MinerPtr miner)
{
    // A miner that has already refreshed is skipped, since waiting for the signal then would last
    // until some later refresh.
    if (miner->completedRefreshes() == 0)
        co_await qCoro(miner.get(), &MinerRavikOS::refreshFinished);
}

QCoro::Task<void> run(QHostAddress first, QHostAddress last, int window, int passes)
{
    AppCore core({.credentials = std::make_shared<MemoryCredentialStore>()});
    core.eventLog().setEchoToStdout(false);
    MinerManager &manager = core.minerManager();
    if (window > 0)
        manager.setMaxProbesInFlight(window);

    QElapsedTimer clock;
    clock.start();
    // A failed scan is reported but does not end the run, so the miners in the manager's list are
    // still waited for and timed.
    try {
        auto scan = manager.findMiners(MinerScanRange::fromInterval(first, last));
        co_await scan;
    } catch (const std::exception &e) {
        std::printf("scan_failed=%s\n", e.what()); // addresses that could not be probed
    }
    const qint64 scanMs = clock.elapsed();
    for (const MinerPtr &miner : manager.miners())
        co_await waitForFirstRefresh(miner);
    // The clock has not been restarted, so this figure includes the scan time. Waiting for the
    // miners one by one still ends only when the slowest is done.
    const qint64 scanAndRefreshMs = clock.elapsed();

    int refreshed = 0;
    // The comparison adds 1 for a miner with exactly five info fields and 0 for any other count.
    for (const MinerPtr &miner : manager.miners())
        refreshed += miner->infoFields().size() == 5;

    std::printf("addresses=%llu\nwindow=%d\nfound=%d\nrefreshed=%d\nscan_ms=%lld\nscan_and_first_refresh_ms=%lld\n",
                static_cast<unsigned long long>(MinerScanRange::fromInterval(first, last).size()),
                manager.maxProbesInFlight(), manager.size(), refreshed, scanMs, scanAndRefreshMs);
    for (int i = 0; i < passes; ++i) {
        // Restarted for each pass, so every printed figure covers one pass alone.
        clock.restart();
        co_await manager.refreshAll();
        std::printf("refresh_pass_ms=%lld\n", clock.elapsed());
    }
    int errors = 0;
    for (const auto &record : core.eventLog().records())
        errors += record.kind == LogRecord::Kind::Error;
    std::printf("error_records=%d\npeak_rss_mib=%ld\n", errors, peakRssMiB());
    std::fflush(stdout);
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: bench_scan FIRST LAST [WINDOW] [REFRESH_PASSES]\n");
        return 2;
    }
    const QHostAddress first(args[1]), last(args[2]);
    for (const QHostAddress &a : {first, last}) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol || (a.toIPv4Address() >> 24) != 127) {
            std::fprintf(stderr, "bench_scan: only 127.0.0.0/8 may be scanned\n");
            return 2;
        }
    }
    std::printf("open_files_limit=%ld\n", raiseOpenFileLimit());
    const int window = args.size() > 3 ? args[3].toInt() : 0;
    // Left out, this means 3 passes; text that is not a number gives 0, which skips the refresh
    // loop.
    const int passes = args.size() > 4 ? args[4].toInt() : 3;
    // Started from the event loop because exit() has no effect before exec() is running. The
    // coroutine keeps its own copies of the arguments, so it can outlive the lambda.
    QTimer::singleShot(0, &app, [=] { run(first, last, window, passes); });
    return app.exec();
}
