#include "cli_command.h"
#include "signal_pipe.h"

#include "core/log/visible_text.h"
#include "core/monitor/device_monitor.h"
#include "core/monitor/monitored_list.h"
#include "core/net/metrics_listener.h"
#include "core/platform/systemd_notifier.h"
#include "core/settings/credentials_directory.h"
#include "core/settings/preferences_store.h"
#include "core/settings/settings.h"

#include "core/async/background.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace ravikhub::cli {

namespace {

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

// A secret found nowhere is named, with the ways to give it; the agent goes on with the
// settings' default (an empty API key, the default miner password).
void reportMissingSecrets(const PreferencesStore &store)
{
    if (!store.contains(Settings::Key::apiKey))
        agentPrint(QStringLiteral("No API key: put it in the file api_key of the service's credentials "
                                  "(LoadCredential=api_key:/path) or save it in the application's settings. "
                                  "The agent connects without one."));
    if (!store.contains(Settings::Key::minerPassword))
        agentPrint(QStringLiteral("No miner password: put it in the file miner_password of the service's credentials "
                                  "(LoadCredential=miner_password:/path) or save it in the application's settings. "
                                  "The agent logs in with the default password."));
}

// At 5,000 miners the agent prints a few thousand lines a second, and a write per line cost
// more than making them. Its lines gather in standard output's buffer instead and go out
// whenever the loop is about to wait, at the latest a quarter of a second later (a busy loop
// does not wait), or when 64 KiB have gathered.
void printLinesInBatches()
{
    std::setvbuf(stdout, nullptr, _IOFBF, 64 * 1024);
    const auto write = [](const QString &line) {
        const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    };
    setAgentOutputSink(write);
    setUnhandledErrorSink(write);
    const auto flush = [] { std::fflush(stdout); };
    QObject::connect(QCoreApplication::eventDispatcher(), &QAbstractEventDispatcher::aboutToBlock, qApp, flush);
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, qApp, flush);
    timer->start(std::chrono::milliseconds(250));
}

} // namespace

QCoro::Task<int> runMonitor(AppCore &core, QStringList arguments)
{
    ArgumentError error;
    const std::optional<MonitorArguments> read = readMonitorArguments(arguments, &error);
    if (!read) {
        reportArgumentError(QStringLiteral("monitor"), error);
        co_return 2;
    }

    arguments = read->addresses;

    PreferencesStore *store = &core.preferences();
    if (!arguments.isEmpty()) {
        // The same stored form as "Add to Monitoring", under the lock `devices` takes.
        const MonitoredListLock lock(store->fileName());
        if (!lock.isLocked()) {
            printError(QStringLiteral("ravikhub-cli monitor: the monitored miners are locked by another process (")
                       + lock.fileName() + QLatin1Char(')'));
            co_return 1;
        }
        QCoro::Task<bool> write = store->setString(DeviceMonitor::monitoredMinersKey, monitoredListText(arguments));
        if (!co_await std::move(write)) {
            printError(QStringLiteral("ravikhub-cli monitor: the monitored miners could not be stored"));
            co_return 1;
        }
    }

    // The signals are read on the event loop; the pipe lives as long as the program.
    auto *signalPipe = new SignalPipe({SIGINT, SIGTERM, SIGHUP}, qApp);
    if (!signalPipe->isListening()) {
        printError(QStringLiteral("ravikhub-cli monitor: cannot create the signal socket pair"));
        co_return 1;
    }
    if (read->metrics) {
        // The text is made from the agent at each scrape; the agent is there by then.
        AppCore *owner = &core;
        auto *listener = new MetricsListener([owner] { return owner->deviceMonitor().renderMetrics(); }, kMetricsContentType,
                                             MetricsListener::Limits{}, qApp);
        const QHostAddress address(read->metrics->address);
        QString reason;
        if (!listener->listen(address, read->metrics->port, &reason)) {
            printError(QStringLiteral("ravikhub-cli monitor: cannot serve the metrics on ") + address.toString() + QLatin1Char(':')
                       + QString::number(read->metrics->port) + QStringLiteral(": ") + reason);
            co_return 1;
        }
        agentPrint(QStringLiteral("Serving metrics on http://") + address.toString() + QLatin1Char(':')
                   + QString::number(listener->port()) + QStringLiteral("/metrics"));
    }
    printLinesInBatches();
    reportUnusableCredentials();
    reportMissingSecrets(*store);
    DeviceMonitor *monitor = &core.deviceMonitor();
    // Under systemd (Type=notify): ready once the stored miners are registered; the watchdog
    // pings come from this event loop, so a hung loop gets the service restarted.
    auto *systemd = new SystemdNotifier(QProcessEnvironment::systemEnvironment(), qApp);
    if (monitor->isStarted())
        systemd->notifyReady();
    else
        QObject::connect(monitor, &DeviceMonitor::started, systemd, [systemd] { systemd->notifyReady(); });
    QObject::connect(signalPipe, &SignalPipe::received, qApp, [signalPipe, monitor, systemd](int signal) {
        if (signal != SIGHUP) {
            signalPipe->disconnect();
            systemd->notifyStopping();
            monitor->dispose();
            QCoreApplication::exit(0);
        } else {
            // `ravikhub-cli devices` (or "Add to Monitoring") changed the stored set.
            agentPrint(QStringLiteral("SIGHUP: reloading the monitored miners"));
            monitor->reload();
        }
    });
    std::signal(SIGPIPE, SIG_IGN);
    // Runs until a signal ends the event loop; the exit code comes from there.
    co_return -1;
}

} // namespace ravikhub::cli
