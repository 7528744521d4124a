#include "screenshot_tour.h"

#include "core/app_core.h"
#include "core/async/background.h"
#include "core/miner/miner_manager.h"
#include "core/settings/preferences_store.h"
#include "ui/app/hub_window.h"
#include "ui/pages/page_factory.h"
#include "ui/widgets/navigation_drawer.h"

#include <QApplication>
#include <QCoroTimer>
#include <QDir>
#include <QHostAddress>
#include <QPointer>

#include <chrono>
#include <cstdio>

namespace ravikhub {

namespace {

using namespace std::chrono_literals;

QCoro::Task<void> tour(AppCore &core, QPointer<HubWindow> window, QString directory)
{
    QDir().mkpath(directory);
    PreferencesStore *store = &core.preferences();
    co_await QCoro::sleepFor(800ms); // the stored language is in force by now
    if (!window)
        co_return;

    const QHostAddress first(store->getString(QStringLiteral("scan_interval_first")).value_or(QString()));
    const QHostAddress last(store->getString(QStringLiteral("scan_interval_last")).value_or(QString()));
    // Only loopback ranges: a tour never probes a real network.
    if (!first.isNull() && !last.isNull() && first.isLoopback() && last.isLoopback()) {
        co_await window->minerManager().findMiners(MinerScanRange::fromInterval(first, last));
        if (!window)
            co_return;
    }

    const QString language = window->l10n().languageCode();
    int saved = 0;
    for (const bool dark : {false, true}) {
        if (window->isDarkTheme() != dark)
            window->toggleTheme();
        const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (int page = 0; page < PageFactory::kPageCount; ++page) {
            window->navigateToPage(page);
            co_await QCoro::sleepFor(400ms);
            if (!window)
                co_return;
            const QString name = QStringLiteral("%1/%2-%3-%4-%5.png")
                                     .arg(directory, language, look)
                                     .arg(page)
                                     .arg(PageFactory::name(page));
            saved += window->grab().save(name);
        }
        window->drawer()->openDrawer();
        co_await QCoro::sleepFor(500ms);
        if (!window)
            co_return;
        saved += window->grab().save(QStringLiteral("%1/%2-%3-drawer.png").arg(directory, language, look));
        window->drawer()->closeDrawer();
        co_await QCoro::sleepFor(300ms);
        if (!window)
            co_return;
    }
    std::fprintf(stderr, "screenshots: %d saved in %s\n", saved, qPrintable(directory));
    QApplication::quit();
}

} // namespace

void startScreenshotTour(AppCore &core, HubWindow &window, const QString &directory)
{
    startBackground(tour(core, QPointer<HubWindow>(&window), directory));
}

} // namespace ravikhub
