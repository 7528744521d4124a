#include "screenshot_tour.h"

#include "core/app_core.h"
#include "core/async/background.h"
#include "core/miner/miner_manager.h"
#include "core/miner/miner_ravikos.h"
#include "core/monitor/device_monitor.h"
#include "core/monitor/device_record.h"
#include "core/net/ipv4_address.h"
#include "core/settings/preferences_store.h"
#include "core/settings/settings.h"
#include "ui/app/hub_window.h"
#include "ui/miner/miner_actions_bar.h"
#include "ui/miner/miner_manager_view.h"
#include "ui/monitor/device_manager_page.h"
#include "ui/app/page_factory.h"
#include "ui/widgets/navigation_drawer.h"
#include "ui/widgets/overlay_dialog.h"

#include <QApplication>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace ravikhub {

namespace {

using namespace std::chrono_literals;

// The tour's camera: one name per picture, the count of those saved.
struct Camera {
    // Becomes null when the window is destroyed. look() and shoot() use it untested, so a caller
    // checks the window after its last wait and before the picture.
    QPointer<HubWindow> window;
    QString directory;
    // Read once when the camera is made, so all files of one tour carry the same language prefix.
    QString language;
    int saved = 0;

    QString look() const { return window->isDarkTheme() ? QStringLiteral("dark") : QStringLiteral("light"); }
    void shoot(const QString &scene)
    {
        // save() returns a bool that counts as 0 or 1: a picture that could not be written is left
        // out of the total and the tour goes on. With language "en", the dark look and the scene
        // "drawer", the file is en-dark-drawer.png.
        saved += window->grab().save(directory + QLatin1Char('/') + language + QLatin1Char('-') + look() + QLatin1Char('-')
                                     + scene + QStringLiteral(".png"));
    }
    /// The scene in both looks, the current one first; the look is as it was afterwards.
    QCoro::Task<bool> shootBothLooks(QString scene)
    {
        // Two passes make two toggles, which cancel out: from light it shoots light, toggles to
        // dark, shoots dark and toggles back. The wait after the second toggle keeps the fade out
        // of the next scene.
        for (int i = 0; i < 2; ++i) {
            if (!window)
                co_return false;
            shoot(scene);
            window->toggleTheme();
            co_await QCoro::sleepFor(800ms); // past the fade from the old look
        }
        // The window may have gone during the last wait, so the answer is taken after it. On false
        // the caller must leave without touching the window.
        co_return bool(window);
    }
};

// Waits up to `limit` for `done`, checking every 100 ms; false when the window went away.
QCoro::Task<bool> waitUntil(QPointer<HubWindow> window, std::function<bool()> done, std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    // The window is tested before done() is called, so a condition may dereference the window
    // without a test of its own. Pages are not covered by this: conditions that use one test it
    // themselves.
    while (window && !done() && clock.elapsed() < limit.count())
        co_await QCoro::sleepFor(100ms);
    // Running out of time also gives true. The caller then carries on with whatever the screen
    // shows, so a slow step costs a less complete picture and not the rest of the tour.
    co_return bool(window);
}

// Closes what dialogs are open (the update dialog of the start-up check, say).
void closeDialogs(HubWindow &window)
{
    for (OverlayDialog *dialog : window.findChildren<OverlayDialog *>())
        dialog->dismiss();
}

// Null when there is no dialog of that name. The tour takes that as a scene that did not come up
// and passes over it.
OverlayDialog *openDialogNamed(HubWindow &window, const QString &name)
{
    return window.findChild<OverlayDialog *>(name);
}

// Selects `miners`, presses the page's button `button`, shoots the question `dialog` it asks
// in both looks and dismisses it (nothing runs), then deselects the miners. False when the
// window went away.
QCoro::Task<bool> shootQuestion(Camera &camera, QPointer<MinerManagerView> view, std::vector<MinerPtr> miners, QString button,
                                QString dialog, QString scene)
{
    QPointer<HubWindow> window = camera.window;
    if (!window || !view)
        co_return bool(window);
    window->minerManager().select(miners);
    co_await QCoro::sleepFor(300ms);
    if (!window || !view)
        co_return bool(window);
    if (auto *press = view->findChild<QPushButton *>(button); press && press->isEnabled()) {
        press->click();
        co_await QCoro::sleepFor(300ms);
        if (!window)
            co_return false;
        if (OverlayDialog *question = openDialogNamed(*window, dialog)) {
            QPointer<OverlayDialog> shown(question);
            QCoro::Task<bool> shots = camera.shootBothLooks(scene);
            if (!co_await std::move(shots))
                co_return false;
            if (shown)
                shown->dismiss();
        }
    }
    if (window)
        window->minerManager().deselect(miners);
    co_return bool(window);
}

QCoro::Task<void> tour(AppCore &core, QPointer<HubWindow> window, QString directory)
{
    QDir().mkpath(directory);
    PreferencesStore *store = &core.preferences();
    co_await QCoro::sleepFor(800ms); // the stored language is in force by now
    if (!window)
        co_return;
    Camera camera{window, directory, window->l10n().languageCode()};

    const std::optional<quint32> first = parseIpv4(store->getString(QStringLiteral("scan_interval_first")).value_or(QString()));
    const std::optional<quint32> last = parseIpv4(store->getString(QStringLiteral("scan_interval_last")).value_or(QString()));
    // Only loopback ranges: a tour never probes a real network.
    const bool loopback = first && last && *first >> 24 == 127 && *last >> 24 == 127;
    if (loopback) {
        // The first launch's empty list, with the hint of what a scan searches.
        window->navigateToPage(0);
        co_await QCoro::sleepFor(400ms);
        if (!window)
            co_return;
        camera.shoot(QStringLiteral("empty-list"));
        QCoro::Task<void> scan = window->minerManager().findMiners(
            std::vector<Ipv4Interval>{{*first, std::max(*first, *last)}});
        co_await std::move(scan);
        if (!window)
            co_return;
        // A few miners under monitoring, early: their first summary comes one period later.
        QStringList monitored;
        for (const MinerPtr &miner : window->minerManager()) {
            if (monitored.size() == 6)
                break;
            monitored << miner->name();
        }
        QCoro::Task<void> replace = window->deviceMonitor().replaceMonitoredSet(monitored);
        co_await std::move(replace);
        if (!window)
            co_return;
    }

    for (const bool dark : {false, true}) {
        if (window->isDarkTheme() != dark) {
            window->toggleTheme();
            co_await QCoro::sleepFor(800ms); // past the fade from the old look
            if (!window)
                co_return;
        }
        for (int page = 0; page < PageFactory::kPageCount; ++page) {
            closeDialogs(*window);
            window->navigateToPage(page);
            co_await QCoro::sleepFor(400ms);
            if (!window)
                co_return;
            camera.shoot(QString::number(page) + QLatin1Char('-') + PageFactory::name(page));
        }
        window->drawer()->openDrawer();
        co_await QCoro::sleepFor(500ms);
        if (!window)
            co_return;
        camera.shoot(QStringLiteral("drawer"));
        window->drawer()->closeDrawer();
        co_await QCoro::sleepFor(300ms);
        if (!window)
            co_return;
    }
    if (window->isDarkTheme())
        window->toggleTheme();

    // The update dialog: the simulated update service offers another version.
    {
        closeDialogs(*window);
        QCoro::Task<void> check = window->checkForUpdates(true);
        co_await std::move(check);
        co_await QCoro::sleepFor(300ms);
        if (!window)
            co_return;
        if (OverlayDialog *dialog = openDialogNamed(*window, QStringLiteral("updateDialog"))) {
            QCoro::Task<bool> shots = camera.shootBothLooks(QStringLiteral("update-available"));
            if (!co_await std::move(shots))
                co_return;
            dialog->dismiss();
        } else if (OverlayDialog *none = openDialogNamed(*window, QStringLiteral("noUpdateDialog"))) {
            none->dismiss();
        }
        co_await QCoro::sleepFor(300ms);
    }

    // A bulk update of a dozen miners, some with another password: rings at every stage,
    // then the wrong-password report.
    if (loopback && window && window->minerManager().miners().size() >= 4) {
        QCoro::Task<bool> parallel = core.settings().setMaxParallelUpdates(4);
        co_await std::move(parallel);
        if (!window)
            co_return;
        window->navigateToPage(0);
        QPointer<MinerManagerView> view = qobject_cast<MinerManagerView *>(window->currentPage());
        QCoro::Task<bool> loaded = waitUntil(window, [&] { return !view || view->isLoaded(); }, 5s);
        if (!co_await std::move(loaded) || !view)
            co_return;
        MinerManager &manager = window->minerManager();
        int chosen = 0;
        for (const MinerPtr &miner : manager) {
            if (chosen++ == 12)
                break;
            manager.select(miner);
        }
        co_await QCoro::sleepFor(300ms);
        if (auto *update = view->findChild<QPushButton *>(QStringLiteral("updateButton")); update && update->isEnabled())
            update->click();
        // The question before the update, answered as the operator would.
        if (auto *question = window->findChild<OverlayDialog *>(QStringLiteral("updateConfirmDialog")))
            if (auto *ok = question->findChild<QPushButton *>(QStringLiteral("okButton")))
                ok->click();
        // Once the first rows are done, the rest are at other stages.
        const auto someDone = [&] {
            for (const MinerPtr &miner : window->minerManager())
                if (const auto *ravik = dynamic_cast<const MinerRavikOS *>(miner.get()))
                    if (ravik->status().hasSuccess() || ravik->status().hasError())
                        return true;
            return false;
        };
        QCoro::Task<bool> started = waitUntil(window, someDone, 30s);
        if (!co_await std::move(started))
            co_return;
        QCoro::Task<bool> underWay = camera.shootBothLooks(QStringLiteral("bulk-update"));
        if (!co_await std::move(underWay))
            co_return;
        QCoro::Task<bool> ended = waitUntil(window, [&] { return !view || !view->isUpdating(); }, 60s);
        if (!co_await std::move(ended) || !view)
            co_return;
        co_await QCoro::sleepFor(400ms);
        if (!window)
            co_return;
        if (OverlayDialog *dialog = openDialogNamed(*window, QStringLiteral("wrongPasswordDialog"))) {
            QCoro::Task<bool> shots = camera.shootBothLooks(QStringLiteral("wrong-password"));
            if (!co_await std::move(shots))
                co_return;
            dialog->dismiss();
        }
        co_await QCoro::sleepFor(300ms);
    }

    // HUB List with the monitored miners and the details of the first, once it has its summary.
    if (loopback && window) {
        window->navigateToPage(1);
        QPointer<DeviceManagerPage> page = qobject_cast<DeviceManagerPage *>(window->currentPage());
        if (!page)
            co_return;
        co_await QCoro::sleepFor(300ms);
        if (!window || !page)
            co_return;
        QCoro::Task<bool> listed = waitUntil(window, [&] { return !page || page->table()->model()->rowCount() > 0; }, 10s);
        if (!co_await std::move(listed) || !page)
            co_return;
        page->chooseRow(0);
        const auto summarised = [&] {
            const QList<DeviceRecord *> devices = window->deviceMonitor().devices();
            return !devices.isEmpty() && !devices.first()->summary().empty();
        };
        QCoro::Task<bool> answered = waitUntil(window, summarised, 40s);
        if (!co_await std::move(answered))
            co_return;
        co_await QCoro::sleepFor(300ms);
        QCoro::Task<bool> shots = camera.shootBothLooks(QStringLiteral("hub-list-details"));
        if (!co_await std::move(shots))
            co_return;
    }

    // A search under way on Home, then the question a disruptive action asks first.
    if (loopback && window) {
        window->navigateToPage(0);
        QPointer<MinerManagerView> view = qobject_cast<MinerManagerView *>(window->currentPage());
        QCoro::Task<bool> loaded = waitUntil(window, [&] { return !view || view->isLoaded(); }, 5s);
        if (!co_await std::move(loaded) || !view)
            co_return;
        if (auto *search = view->findChild<QLineEdit *>(QStringLiteral("searchBox"))) {
            search->setText(QStringLiteral("S19"));
            co_await QCoro::sleepFor(400ms);
            QCoro::Task<bool> shots = camera.shootBothLooks(QStringLiteral("search"));
            if (!co_await std::move(shots) || !view)
                co_return;
            search->clear();
        }
        MinerManager &manager = window->minerManager();
        std::vector<MinerPtr> chosen;
        for (const MinerPtr &miner : manager) {
            if (chosen.size() == 5)
                break;
            chosen.push_back(miner);
        }
        manager.deselectAll(); // the bulk update's choice goes; the question names these five
        QCoro::Task<bool> reboot = shootQuestion(camera, view, chosen, MinerActionsBar::objectNameOf(MinerActionKind::Reboot),
                                                 QStringLiteral("actionConfirmDialog"), QStringLiteral("action-confirmation"));
        if (!co_await std::move(reboot))
            co_return;

        // The question "Add to Monitoring" asks when miners not selected would be dropped: five
        // miners that are not monitored.
        std::vector<MinerPtr> unmonitored;
        int skipped = 0;
        for (const MinerPtr &miner : window->minerManager()) {
            if (skipped++ < 6)
                continue;
            if (unmonitored.size() == 5)
                break;
            unmonitored.push_back(miner);
        }
        QCoro::Task<bool> monitoring = shootQuestion(camera, view, unmonitored, QStringLiteral("monitorButton"),
                                                     QStringLiteral("monitoringQuestionDialog"), QStringLiteral("monitoring-question"));
        if (!co_await std::move(monitoring))
            co_return;
    }

    std::fprintf(stderr, "screenshots: %d saved in %s\n", camera.saved, qPrintable(directory));
    QApplication::quit();
}

} // namespace

void startScreenshotTour(AppCore &core, HubWindow &window, const QString &directory)
{
    // A QCoro task starts at once, so the tour runs up to its first sleep inside this call. The
    // rest needs the event loop, which main enters afterwards.
    startBackground(tour(core, QPointer<HubWindow>(&window), directory));
}

} // namespace ravikhub
