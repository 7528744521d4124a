// RavikHUB: the desktop application.

#include "core/app_core.h"
#include "core/app_version.h"
#include "core/log/event_log.h"
#include "core/platform/resource_limits.h"
#include "screenshot_tour.h"
#include "ui/app/hub_window.h"
#include "ui/style/hub_style.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>

using namespace ravikhub;

namespace {

void reportRegistrationFailure(const char *service, const QString &error)
{
    std::printf("Failed to register %s: %s\n", service, qPrintable(error));
    std::fflush(stdout);
}

// The services the application relies on, set up before the window exists. A failure is
// reported and start-up goes on.
void registerPlatformServices()
{
    // The application's cache directory, where the firmware cache lives.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache))
        reportRegistrationFailure("the application directory service", QStringLiteral("cannot create %1").arg(cache));
}

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    raiseOpenFileLimit();

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Ravik"));
    QApplication::setApplicationName(QStringLiteral("RavikHUB"));
    QApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));
    // Ties the windows to the installed desktop entry (its name and icon under Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral("com.ravikos.RavikHUB"));
    QApplication::setStyle(new HubStyle); // the application owns it

    registerPlatformServices();

    // The preferences are in memory before the first window exists: no page waits for them.
    AppCore core;
    QCoro::waitFor(core.load());

    HubWindow window(core);
    window.show();

    // RAVIKHUB_TRACE_STARTUP: reports when the window was first on screen (bench/ui).
    if (qEnvironmentVariableIsSet("RAVIKHUB_TRACE_STARTUP")) {
        QTimer::singleShot(0, &window, [&sinceStart] {
            std::fprintf(stderr, "startup: main window shown after %lld ms\n", static_cast<long long>(sinceStart.elapsed()));
            std::fflush(stderr);
        });
    }
    // RAVIKHUB_SCREENSHOT_DIR: photographs every page and quits (scripts/screenshots).
    const QString screenshotDir = qEnvironmentVariable("RAVIKHUB_SCREENSHOT_DIR");
    if (!screenshotDir.isEmpty())
        startScreenshotTour(core, window, screenshotDir);

    return app.exec();
}
