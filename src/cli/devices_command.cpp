#include "cli_command.h"

#include "core/monitor/device_monitor.h"
#include "core/monitor/monitored_list.h"
#include "core/settings/preferences_store.h"

#include <algorithm>

namespace ravikhub::cli {

namespace {

const QString kCommand = QStringLiteral("ravikhub-cli devices: ");

// The stored list, read from the file under the lock; none (after the error) when it cannot be
// used. An absent entry is an empty list.
std::optional<QStringList> readStored(PreferencesStore &store)
{
    const std::optional<QString> stored = store.reread(DeviceMonitor::monitoredMinersKey);
    if (!stored)
        return QStringList();
    QString error;
    std::optional<QStringList> list = parseMonitoredList(stored->toUtf8(), &error);
    if (!list)
        printError(kCommand + error + QStringLiteral(": correct or remove the entry monitored_miners in ")
                   + store.fileName());
    return list;
}

} // namespace

QCoro::Task<int> runDevices(AppCore &core, QStringList arguments)
{
    ArgumentError error;
    const std::optional<DevicesArguments> parsed = readDevicesArguments(arguments, &error);
    if (!parsed) {
        reportArgumentError(QStringLiteral("devices"), error);
        co_return 2;
    }
    const QString &action = parsed->action;
    const QStringList &addresses = parsed->addresses;
    const bool isChange = action != QLatin1String("list");

    // Only the preferences file is needed: neither the secrets nor the agent.
    PreferencesStore &store = core.preferences();
    const MonitoredListLock lock(store.fileName());
    if (!lock.isLocked()) {
        printError(kCommand + QStringLiteral("the monitored miners are locked by another process (")
                   + lock.fileName() + QLatin1Char(')'));
        co_return 1;
    }
    const std::optional<QStringList> stored = readStored(store);
    if (!stored)
        co_return 1;

    if (!isChange) {
        QString text;
        for (const QString &address : *stored)
            text += printable(address) + QLatin1Char('\n');
        printOut(text);
        co_return 0;
    }

    const bool adding = action == QLatin1String("add");
    QStringList list = *stored;
    // "A.B.C.D" and "A.B.C.D:80" are one miner: monitored once, removed by either spelling.
    const auto holds = [&list](const QString &key) { return listsMiner(list, key); };
    QString report;
    bool changed = false;
    for (const QString &address : addresses) {
        const QString key = monitoredMinerKey(address);
        if (adding && !holds(key)) {
            list << address;
            report += QStringLiteral("added ") + address + QLatin1Char('\n');
            changed = true;
        } else if (!adding && holds(key)) {
            list.removeIf([&key](const QString &entry) { return monitoredMinerKey(entry) == key; });
            report += QStringLiteral("removed ") + address + QLatin1Char('\n');
            changed = true;
        } else {
            report += (adding ? QStringLiteral("already monitored ") : QStringLiteral("not monitored "))
                      + address + QLatin1Char('\n');
        }
    }
    if (changed) {
        QCoro::Task<bool> write = store.setString(DeviceMonitor::monitoredMinersKey, monitoredListText(list));
        if (!co_await std::move(write)) {
            printError(kCommand + QStringLiteral("the monitored miners could not be stored in ") + store.fileName());
            co_return 1;
        }
        report += QStringLiteral("A running agent takes the change on SIGHUP (systemctl reload ravikhub-agent).\n");
    }
    printOut(report);
    co_return 0;
}

} // namespace ravikhub::cli
