#include "cli_command.h"

#include "core/json/json_text.h"
#include "core/monitor/agent_output.h"
#include "core/monitor/device_monitor.h"
#include "core/platform/systemd_notifier.h"
#include "core/settings/credentials_directory.h"
#include "core/settings/preferences_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace ravikhub::cli {

namespace {

int signalSockets[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalSockets[0], &byte, 1);
}

// A credential systemd handed over that cannot be used is named, never quoted; the store's
// value (or the default) is used instead.
void reportUnusableCredentials()
{
    const auto credentials = CredentialsDirectory::fromEnvironment(QProcessEnvironment::systemEnvironment());
    if (!credentials.isAvailable())
        return;
    for (const QString &name : {CredentialsDirectory::apiKeyName, CredentialsDirectory::minerPasswordName}) {
        QString error;
        if (!credentials.read(name, &error) && QFile::exists(credentials.path() + QLatin1Char('/') + name))
            agentPrint(error);
    }
}

} // namespace

QCoro::Task<int> runMonitor(AppCore &core, QStringList arguments)
{
    for (const QString &argument : std::as_const(arguments)) {
        if (argument.startsWith(QLatin1Char('-'))) {
            printError(QStringLiteral("ravikhub-cli monitor: unknown option ") + printable(argument));
            co_return 2;
        }
    }

    PreferencesStore *store = &core.preferences();
    if (!arguments.isEmpty()) {
        // The same stored form as "Add to Monitoring": a compact JSON array of the addresses.
        Json list = Json::array();
        for (const QString &address : std::as_const(arguments))
            list.push_back(address.toStdString());
        if (!co_await store->setString(DeviceMonitor::monitoredMinersKey, QString::fromUtf8(toCompactJson(list)))) {
            printError(QStringLiteral("ravikhub-cli monitor: the monitored miners could not be stored"));
            co_return 1;
        }
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0) {
        printError(QStringLiteral("ravikhub-cli monitor: cannot create the signal socket pair"));
        co_return 1;
    }
    auto *notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, qApp);
    reportUnusableCredentials();
    DeviceMonitor *monitor = &core.deviceMonitor();
    // Under systemd (Type=notify): ready once the stored miners are registered; the watchdog
    // pings come from this event loop, so a hung loop gets the service restarted.
    auto *systemd = new SystemdNotifier(qApp);
    if (monitor->isStarted())
        systemd->notifyReady();
    else
        QObject::connect(monitor, &DeviceMonitor::started, systemd, [systemd] { systemd->notifyReady(); });
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [notifier, monitor, systemd] {
        char byte;
        [[maybe_unused]] const auto n = ::read(signalSockets[1], &byte, 1);
        notifier->setEnabled(false);
        systemd->notifyStopping();
        monitor->dispose();
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Runs until a signal ends the event loop; the exit code comes from there.
    co_return -1;
}

} // namespace ravikhub::cli
