// bench-ui-storm: the miner list under a redraw storm.
//
// The whole window (HubWindow, on the miner-list page) runs in this process over its real
// MinerManager. Simulated miners listen on port 80 of addresses spread over 127.6.0.0/18,
// served by child processes of this program (at most 5,000 miners each, so that no process
// runs out of descriptors); a scan of the /18 through MinerManager::findMiners lists them and
// starts their first refreshes, as the scan button does. Then, for --seconds, every listed
// miner's status changes --rate times a second through the calls a bulk update makes
// (MinerStatus::enter, then notify), while a second thread posts a key press to the table every
// --input-ms and an event filter on the table times its arrival.
//
//   bench-ui-storm [--miners 10000] [--seconds 10] [--rate 5] [--input-ms 50] [--port 80] [--refresh-s S]
//                  [--filter TEXT]
//
// Before the storm, with every miner listed: select all and deselect all through the page's
// select-all box and through the table header's box, each timed from the choice until the
// table has been drawn anew; then typing in the search box, key by key (the characters of
// "miner-777", then as many backspaces), each key timed the same way. With --filter, the
// search box holds TEXT during the storm, so the shown rows go through the search and the
// model's changes through the filter.
//
// Goals: the table model (and, under a filter, the shown rows' model) emits at most 60
// dataChanged in any second, and every key press is handled within 100 ms; select all,
// deselect all and each typed key within 50 ms. Exit status 0 when all are met and at
// least 95 % of the asked status changes were made.
// Run it with QT_QPA_PLATFORM=offscreen or under xvfb-run, as root for port 80.

#include "bench_process.h"
#include "fleet_sim.h"

#include "core/app_core.h"
#include "core/log/event_log.h"
#include "core/miner/miner_manager.h"
#include "core/platform/resource_limits.h"
#include "core/ravik/cloud_endpoints.h"
#include "core/settings/memory_credential_store.h"
#include "core/settings/preferences_store.h"
#include "core/settings/settings.h"
#include "ui/app/hub_window.h"
#include "ui/miner/miner_filter_model.h"
#include "ui/miner/miner_manager_view.h"
#include "ui/miner/miner_table_model.h"
#include "ui/widgets/check_header_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDevice>
#include <QKeyEvent>
#include <QProcess>
#include <QSocketNotifier>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace ravikhub;
using namespace fleetsim;
using namespace std::chrono_literals;

namespace {

constexpr int kMinersPerSimulator = 5000;
constexpr int kMaxDataChangedPerSecond = 60;
constexpr double kMaxInputDelayMs = 100.0;
constexpr double kMaxSelectionMs = 50.0;
constexpr double kMaxKeyMs = 50.0;
// The miners are spread over the /18; the scan covers all of it.
const QHostAddress kScanFirst(QStringLiteral("127.6.0.0"));
const QHostAddress kScanLast(QStringLiteral("127.6.63.255"));

struct Options {
    int miners = 10000;
    int seconds = 10;
    int rate = 5;      // status changes per miner per second
    int inputMs = 50;  // spacing of the posted key presses
    int port = 80;
    int refreshS = -1; // period of the periodic refresh; the product's default when negative, 0 = none
    QString filter;    // search text in force during the storm
    // Child process only: the miners [from, from + count) and whether it runs the update service.
    int from = -1;
    int count = 0;
    bool updateService = false;
};

Options parse(const QStringList &args)
{
    Options o;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--update-service")) o.updateService = true;
        else if (!hasValue) break;
        else if (a == QLatin1String("--miners")) o.miners = args[++i].toInt();
        else if (a == QLatin1String("--seconds")) o.seconds = args[++i].toInt();
        else if (a == QLatin1String("--rate")) o.rate = args[++i].toInt();
        else if (a == QLatin1String("--input-ms")) o.inputMs = args[++i].toInt();
        else if (a == QLatin1String("--port")) o.port = args[++i].toInt();
        else if (a == QLatin1String("--refresh-s")) o.refreshS = args[++i].toInt();
        else if (a == QLatin1String("--filter")) o.filter = args[++i];
        else if (a == QLatin1String("--simulate")) o.from = args[++i].toInt();
        else if (a == QLatin1String("--count")) o.count = args[++i].toInt();
    }
    return o;
}

// Miner `index` of `total`, evenly over 127.6.0.1 - 127.6.63.254.
QHostAddress minerAddress(int index, int total)
{
    const quint64 first = kScanFirst.toIPv4Address() + 1, last = kScanLast.toIPv4Address() - 1;
    const quint64 offset = total <= 1 ? 0 : quint64(index) * (last - first) / quint64(total - 1);
    return QHostAddress(quint32(first + offset));
}

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// ---- the simulator side -----------------------------------------------------------------

int runSimulator(const Options &o)
{
    FleetSim::raiseOpenFileLimit();
    auto *fleet = new FleetSim(qApp);
    QString updateUrl = QStringLiteral("-");
    if (o.updateService) {
        if (!fleet->startUpdateService(QHostAddress(QStringLiteral("127.0.0.1")), 0)) {
            std::fprintf(stderr, "simulator: update service: %s\n", qPrintable(fleet->errorString()));
            return 1;
        }
        updateUrl = fleet->updateService().baseUrl();
    }
    for (int i = o.from; i < o.from + o.count; ++i) {
        const QHostAddress address = minerAddress(i, o.miners);
        if (!fleet->addMiner(address, quint16(o.port), FleetSim::defaultIdentity(i, address))) {
            std::fprintf(stderr, "simulator: %s:%d: %s\n", qPrintable(address.toString()), o.port,
                         qPrintable(fleet->errorString()));
            return 1;
        }
    }
    std::printf("ready %s\n", qPrintable(updateUrl));
    std::fflush(stdout);
    // Ends when the benchmark closes our standard input (or dies).
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
    QObject::connect(input, &QSocketNotifier::activated, qApp, [] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}

// ---- the application side ---------------------------------------------------------------

/// A key press that carries the time it was posted.
class StampedKey : public QKeyEvent {
public:
    StampedKey(int key, qint64 postedNs) : QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier), postedNs(postedNs) {}
    const qint64 postedNs;
};

/// On the table: the delay of every stamped key press until it reaches the table.
class InputProbe : public QObject {
public:
    std::vector<qint64> delaysNs;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress)
            if (const auto *key = dynamic_cast<StampedKey *>(event))
                delaysNs.push_back(nowNs() - key->postedNs);
        return QObject::eventFilter(watched, event);
    }
};

/// One step of an installation's progress, through the calls MinerRavikOS::update makes:
/// start (spinning), the download filling the first half, the upload waiting on the miner
/// (spinning at 3/4), then success.
void advance(MinerRavikOS &miner, qint64 step)
{
    MinerStatus &status = miner.status();
    const int phase = int(step % 20);
    if (phase == 0)
        status.enter(UpdatePhase::LoggingIn, 0.0);
    else if (phase <= 10)
        status.enter(UpdatePhase::Downloading, phase / 20.0);
    else if (phase <= 18)
        status.enter(UpdatePhase::Uploading, 0.75);
    else
        status.enter(UpdatePhase::Updated, 1.0);
    miner.notify();
}

double percentile(std::vector<double> sorted, double p)
{
    if (sorted.empty())
        return 0;
    std::sort(sorted.begin(), sorted.end());
    const size_t rank = std::max<size_t>(1, size_t(std::ceil(p * double(sorted.size())))); // nearest rank
    return sorted[std::min(rank, sorted.size()) - 1];
}

struct Simulators {
    std::vector<std::unique_ptr<QProcess>> processes;
    QString updateUrl;

    ~Simulators()
    {
        for (auto &p : processes) {
            p->closeWriteChannel();
            if (!p->waitForFinished(5000))
                p->kill();
        }
    }
};

bool startSimulators(const Options &o, Simulators &sims)
{
    for (int from = 0; from < o.miners; from += kMinersPerSimulator) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{QStringLiteral("--simulate"), QString::number(from),
                         QStringLiteral("--count"), QString::number(std::min(kMinersPerSimulator, o.miners - from)),
                         QStringLiteral("--miners"), QString::number(o.miners), QStringLiteral("--port"), QString::number(o.port)};
        if (from == 0)
            args << QStringLiteral("--update-service");
        process->start(QCoreApplication::applicationFilePath(), args);
        if (!process->waitForStarted(5000))
            return false;
        sims.processes.push_back(std::move(process));
    }
    for (auto &process : sims.processes) {
        QByteArray line;
        while (!line.contains('\n')) {
            if (!process->waitForReadyRead(120000))
                return false;
            line += process->readAll();
        }
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() != 2 || parts[0] != "ready")
            return false;
        if (parts[1] != "-")
            sims.updateUrl = QString::fromLatin1(parts[1]);
    }
    return !sims.updateUrl.isEmpty();
}

QCoro::Task<bool> waitUntil(std::function<bool()> condition, std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limit.count())
            co_return false;
        co_await QCoro::sleepFor(10ms);
    }
    co_return true;
}

QCoro::Task<int> runBench(Options o)
{
    Simulators sims;
    if (!startSimulators(o, sims)) {
        std::fprintf(stderr, "bench-ui-storm: the simulated miners did not start (port %d needs root)\n", o.port);
        co_return 1;
    }
    CloudEndpoints endpoints;
    endpoints.updateService = QUrl(sims.updateUrl);
    endpoints.monitoring = QUrl(QStringLiteral("http://127.0.0.1:9"));
    endpoints.download = QUrl(QStringLiteral("http://127.0.0.1:9"));
    EventLog log;
    log.setEchoToStdout(false);
    AppCore core({.endpoints = endpoints, .credentials = std::make_shared<MemoryCredentialStore>(), .eventLog = &log});
    co_await core.load();
    if (o.refreshS >= 0)
        co_await core.settings().setSelfRefreshInterval(std::chrono::seconds(o.refreshS));

    int errors = 0; // error records: refreshes that failed, mostly
    QObject::connect(&log, &EventLog::recordAdded, &log, [&errors](const LogRecord &record) {
        errors += record.kind == LogRecord::Kind::Error;
    });
    HubWindow window(core, [](const QUrl &) { return true; });
    window.resize(1280, 800);
    window.show();
    auto *page = qobject_cast<MinerManagerView *>(window.currentPage());
    if (!page || !co_await waitUntil([page] { return page->isLoaded(); }, 10s)) {
        std::fprintf(stderr, "bench-ui-storm: the miner list did not load\n");
        co_return 1;
    }
    auto *table = page->findChild<QTableView *>(QStringLiteral("minerTable"));
    MinerTableModel *model = page->model();

    // Listing: the scan, then every miner's first refresh.
    MinerManager &manager = window.minerManager();
    if (o.port != 80)
        manager.setScanPort(quint16(o.port));
    QElapsedTimer clock;
    clock.start();
    co_await manager.findMiners(MinerScanRange::fromInterval(kScanFirst, kScanLast));
    const qint64 scanMs = clock.elapsed();
    co_await waitUntil([&] {
        return std::all_of(manager.begin(), manager.end(), [](const MinerPtr &m) { return m->completedRefreshes() > 0; });
    }, 300s);
    const qint64 listedMs = clock.elapsed();
    co_await waitUntil([&] { return model->rowCount() == manager.size(); }, 5s);
    std::printf("miners listed: %d of %d in %.1f s (scan of %llu addresses %.1f s, then first refreshes); %d error records\n",
                model->rowCount(), o.miners, listedMs / 1000.0,
                static_cast<unsigned long long>(MinerScanRange::fromInterval(kScanFirst, kScanLast).size()), scanMs / 1000.0,
                errors);
    std::fflush(stdout);
    if (model->rowCount() != o.miners)
        co_return 1;
    co_await QCoro::sleepFor(1s);

    // Select all and deselect all: from the choice until the page has its counts and the
    // table has been drawn with the new boxes.
    auto *selectAllBox = page->findChild<QCheckBox *>(QStringLiteral("selectAllBox"));
    auto *header = page->findChild<CheckHeaderView *>(QStringLiteral("minerTableHeader"));
    auto *search = page->findChild<QLineEdit *>(QStringLiteral("searchBox"));
    MinerFilterModel *shown = page->shownModel();
    const auto settle = [&] {
        model->syncNow();
        table->viewport()->repaint();
    };
    const auto timedMs = [&](const std::function<void()> &action) {
        QElapsedTimer t;
        t.start();
        action();
        settle();
        return double(t.nsecsElapsed()) / 1e6;
    };
    std::vector<double> selectMs, deselectMs;
    bool selectionRight = true;
    for (int round = 0; round < 5; ++round) {
        QAbstractButton *box = round % 2 ? static_cast<QAbstractButton *>(header->box()) : selectAllBox;
        selectMs.push_back(timedMs([&] { box->click(); }));
        selectionRight = selectionRight && manager.isSelectionFull() && model->selectedCount() == model->rowCount();
        deselectMs.push_back(timedMs([&] { box->click(); }));
        selectionRight = selectionRight && manager.isSelectionEmpty() && model->selectedCount() == 0;
        co_await QCoro::sleepFor(50ms);
    }
    const double selectMax = *std::max_element(selectMs.begin(), selectMs.end());
    const double deselectMax = *std::max_element(deselectMs.begin(), deselectMs.end());
    std::printf("select all: median %.1f ms, max %.1f ms; deselect all: median %.1f ms, max %.1f ms (goal <= %.0f); %s\n",
                percentile(selectMs, 0.5), selectMax, percentile(deselectMs, 0.5), deselectMax, kMaxSelectionMs,
                selectionRight ? "selection right" : "SELECTION WRONG");

    // Typing in the search box, key by key, then erasing it.
    std::vector<double> keyMs;
    std::vector<int> shownAfterKey;
    const QString typed = QStringLiteral("miner-777");
    for (QChar c : typed) {
        keyMs.push_back(timedMs([&] {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(search, &press);
        }));
        shownAfterKey.push_back(shown->rowCount());
    }
    for (qsizetype i = 0; i < typed.size(); ++i) {
        keyMs.push_back(timedMs([&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
            QCoreApplication::sendEvent(search, &press);
        }));
        shownAfterKey.push_back(shown->rowCount());
    }
    const double keyMax = *std::max_element(keyMs.begin(), keyMs.end());
    std::printf("search typing: %zu keys, median %.1f ms, p99 %.1f ms, max %.1f ms per key (goal <= %.0f); rows shown:",
                keyMs.size(), percentile(keyMs, 0.5), percentile(keyMs, 0.99), keyMax, kMaxKeyMs);
    for (int n : shownAfterKey)
        std::printf(" %d", n);
    std::printf("\n");
    const bool typingRight = search->text().isEmpty() && shown->rowCount() == model->rowCount();
    if (!o.filter.isEmpty()) {
        search->setText(o.filter);
        std::printf("storm under the search \"%s\": %d of %d rows shown\n", qPrintable(o.filter), shown->rowCount(),
                    model->rowCount());
    }
    std::fflush(stdout);
    co_await QCoro::sleepFor(500ms);

    // Measured: dataChanged of the model, and the arrival of the posted key presses.
    std::vector<qint64> emissions; // ms since the storm began
    QElapsedTimer stormClock;
    QObject scope;
    QObject::connect(model, &QAbstractItemModel::dataChanged, &scope, [&] { emissions.push_back(stormClock.elapsed()); });
    // What the table itself receives: the shown rows' changes and re-orderings.
    std::vector<qint64> shownEmissions;
    QObject::connect(shown, &QAbstractItemModel::dataChanged, &scope, [&] { shownEmissions.push_back(stormClock.elapsed()); });
    QObject::connect(shown, &QAbstractItemModel::layoutChanged, &scope, [&] { shownEmissions.push_back(stormClock.elapsed()); });
    InputProbe probe;
    table->installEventFilter(&probe);
    table->setFocus();

    // The storm: every miner in turn, at the asked rate; a late tick catches up by at most
    // 50 ms' worth, so a stall shows as load not applied rather than as one huge burst.
    const std::vector<MinerPtr> miners = manager.miners();
    const qint64 total = qint64(miners.size());
    const qint64 perSecond = total * o.rate;
    const qint64 asked = perSecond * o.seconds;
    qint64 made = 0;
    bool refreshPassSeen = false;
    QTimer driver;
    driver.setTimerType(Qt::PreciseTimer);
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, &scope, [&] {
        const qint64 due = std::min({stormClock.elapsed() * perSecond / 1000, made + perSecond / 20, asked});
        for (; made < due; ++made) {
            const qint64 i = made % total;
            advance(*miners[size_t(i)], made / total + i);
        }
        refreshPassSeen = refreshPassSeen || manager.refreshTimer().isPassRunning();
    });

    // The key events name the primary keyboard; it is made here, in the thread that owns it.
    QInputDevice::primaryKeyboard();
    std::atomic<bool> posting{true};
    std::atomic<int> posted{0};
    const int errorsBefore = errors;
    const double cpuBefore = cpuSeconds();
    stormClock.start();
    driver.start();
    std::thread poster([&, period = std::chrono::milliseconds(o.inputMs)] {
        auto next = std::chrono::steady_clock::now();
        for (int n = 0; posting.load(); ++n) {
            next += period;
            std::this_thread::sleep_until(next);
            if (!posting.load())
                break;
            QCoreApplication::postEvent(table, new StampedKey(n % 2 ? Qt::Key_PageUp : Qt::Key_PageDown, nowNs()));
            posted.fetch_add(1);
        }
    });
    co_await waitUntil([&] { return made >= asked || stormClock.elapsed() >= o.seconds * 1000 + 500; }, 1h);
    const qint64 stormMs = stormClock.elapsed();
    driver.stop();
    posting = false;
    poster.join();
    const double cpu = cpuSeconds() - cpuBefore;
    // Key presses still queued are delivered now; any left after a second count as missed.
    co_await waitUntil([&] { return int(probe.delaysNs.size()) >= posted.load(); }, 1s);
    table->removeEventFilter(&probe);
    QObject::disconnect(model, nullptr, &scope, nullptr);
    QObject::disconnect(shown, nullptr, &scope, nullptr);

    // dataChanged per second: fixed one-second windows, and the most in any one-second span.
    std::vector<int> windows(size_t(std::max<qint64>(1, stormMs / 1000)), 0);
    for (qint64 t : emissions)
        if (size_t(t / 1000) < windows.size())
            ++windows[size_t(t / 1000)];
    const int windowMax = *std::max_element(windows.begin(), windows.end());
    const double windowMean = double(std::accumulate(windows.begin(), windows.end(), 0)) / double(windows.size());
    const auto mostInASecond = [](const std::vector<qint64> &times) {
        int most = 0;
        for (size_t a = 0, b = 0; b < times.size(); ++b) {
            while (times[b] - times[a] >= 1000)
                ++a;
            most = std::max(most, int(b - a + 1));
        }
        return most;
    };
    const int spanMax = mostInASecond(emissions);
    const int shownSpanMax = mostInASecond(shownEmissions);
    std::vector<double> delaysMs;
    for (qint64 ns : probe.delaysNs)
        delaysMs.push_back(double(ns) / 1e6);
    const int missed = posted.load() - int(delaysMs.size());
    const double delayMax = delaysMs.empty() ? 0 : *std::max_element(delaysMs.begin(), delaysMs.end());

    const double applied = double(made) / double(asked);
    const bool rateMet = spanMax <= kMaxDataChangedPerSecond && shownSpanMax <= kMaxDataChangedPerSecond;
    const bool selectionMet = selectionRight && selectMax <= kMaxSelectionMs && deselectMax <= kMaxSelectionMs;
    const bool typingMet = typingRight && keyMax <= kMaxKeyMs;
    const bool inputMet = missed == 0 && !delaysMs.empty() && delayMax <= kMaxInputDelayMs;
    const bool loadMet = applied >= 0.95;

    std::printf("storm: %.1f s, %d miners x %d status changes per second asked (%lld)\n", stormMs / 1000.0,
                int(total), o.rate, static_cast<long long>(asked));
    std::printf("status changes made: %lld (%.0f per second, %.0f %% of the asked load)\n", static_cast<long long>(made),
                double(made) * 1000.0 / double(stormMs), applied * 100.0);
    std::printf("dataChanged emitted: %zu; per 1-s window max %d, mean %.1f; most in any 1-s span %d (goal <= %d)\n",
                emissions.size(), windowMax, windowMean, spanMax, kMaxDataChangedPerSecond);
    std::printf("shown rows' model: %zu dataChanged and layoutChanged; most in any 1-s span %d (goal <= %d)\n",
                shownEmissions.size(), shownSpanMax, kMaxDataChangedPerSecond);
    std::printf("coalescing: %.0f status changes per dataChanged\n",
                emissions.empty() ? 0.0 : double(made) / double(emissions.size()));
    std::printf("key presses: %d posted every %d ms, %zu handled, %d missed\n", posted.load(), o.inputMs,
                delaysMs.size(), missed);
    std::printf("input delay: median %.2f ms, p99 %.2f ms, max %.2f ms (goal <= %.0f)\n", percentile(delaysMs, 0.5),
                percentile(delaysMs, 0.99), delayMax, kMaxInputDelayMs);
    std::printf("process CPU during the storm: %.0f %% of one core; periodic refresh pass during the storm: %s; %d error records\n",
                cpu * 100'000.0 / double(stormMs), refreshPassSeen ? "yes" : "no", errors - errorsBefore);
    std::printf("goals: dataChanged %s, input %s, load %s, select all %s, typing %s\n", rateMet ? "met" : "NOT met",
                inputMet ? "met" : "NOT met", loadMet ? "applied" : "NOT applied", selectionMet ? "met" : "NOT met",
                typingMet ? "met" : "NOT met");
    std::fflush(stdout);
    co_return rateMet && inputMet && loadMet && selectionMet && typingMet ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const Options options = parse(args);
    if (options.from >= 0) {
        QCoreApplication app(argc, argv);
        return runSimulator(options);
    }

    // The application side keeps its preferences and caches in a throw-away directory.
    QTemporaryDir profile;
    if (!profile.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(profile.path() + QStringLiteral("/config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(profile.path() + QStringLiteral("/cache")));
    raiseOpenFileLimit();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Ravik"));
    QApplication::setApplicationName(QStringLiteral("RavikHUB"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    return bench::runToExit(app, [&] { return runBench(options); });
}
