#include "cli_command.h"

#include "core/monitor/device_monitor.h"
#include "core/monitor/monitored_list.h"
#include "core/settings/preferences_store.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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

// An installed agent keeps its list in its unit's state directory, which from the unit's first
// start belongs to the unit's dynamic user (each instance its own) and lies in a folder that
// only root may enter (/var/lib/private). The command, run as root, shows itself that one
// directory in a mount namespace of its own, as systemd shows it to the service, and takes the
// identity of its owner before it opens anything there: what it writes belongs to the service,
// and a link that a service taken over left in its directory gives root's rights to no one.
// Before the first start the directory is root's and root edits it; systemd hands it to the
// service's user when it starts. The preferences folder is the directory itself, as the unit's
// XDG_CONFIG_HOME. Empty when done, else why not.
QString enterServiceDirectory(const QString &directory, const QString &unit)
{
    if (::geteuid() != 0)
        return unit + QStringLiteral(" keeps its miners in ") + directory
               + QStringLiteral(", which only root may change: run the command as root (sudo)");
    ::umask(077); // as the unit's UMask=
    const QByteArray path = QFile::encodeName(directory);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("cannot create ") + directory;
    struct stat status {};
    if (::stat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return directory + QStringLiteral(" is not a directory");
    const QString real = QFileInfo(directory).canonicalFilePath();
    if (status.st_uid != 0) {
        const QByteArray realPath = QFile::encodeName(real);
        const QByteArray parent = QFile::encodeName(QFileInfo(real).path());
        // The directory becomes a mount of this namespace, then the folder above an empty one
        // that anyone may pass, holding the directory alone. Only the calling thread enters the
        // namespace: the main thread, which alone opens the preferences file.
        bool shown = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                     && ::mount(realPath.constData(), realPath.constData(), nullptr, MS_BIND, nullptr) == 0;
        const int fd = shown ? ::open(realPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
        const QByteArray fdPath = "/proc/self/fd/" + QByteArray::number(fd);
        shown = fd >= 0 && ::mount("tmpfs", parent.constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755") == 0
                && ::mkdir(realPath.constData(), 0700) == 0 && ::mount(fdPath.constData(), realPath.constData(), nullptr, MS_BIND, nullptr) == 0;
        const int why = errno;
        if (fd >= 0)
            ::close(fd);
        if (!shown)
            return QStringLiteral("cannot enter ") + directory + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(why));
        if (::setgroups(0, nullptr) != 0 || ::setgid(status.st_gid) != 0 || ::setuid(status.st_uid) != 0)
            return QStringLiteral("cannot take the identity of the owner of ") + directory;
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, real);
    return QString();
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
    const std::optional<QString> &instance = parsed->serviceInstance;
    const QString unit = QStringLiteral("ravikhub-agent") + (instance && !instance->isEmpty() ? QLatin1Char('@') + *instance : QString());
    if (instance) {
        const QString why = enterServiceDirectory(agentStateDirectory(*instance), unit + QStringLiteral(".service"));
        if (!why.isEmpty()) {
            printError(kCommand + why);
            co_return 1;
        }
    }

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
        report += QStringLiteral("A running agent takes the change on SIGHUP (systemctl reload ") + unit + QStringLiteral(").\n");
    }
    printOut(report);
    co_return 0;
}

} // namespace ravikhub::cli
