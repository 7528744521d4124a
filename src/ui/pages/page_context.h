#pragma once

#include <QUrl>

#include <functional>

namespace ravikhub {

class AppCore;
class AppLocalizations;
class DeviceMonitor;
class EventLog;
class MinerManager;

/// What the shell hands to every page: the shared objects that outlive a visit, the
/// catalogue of the language in force and the shell's services.
struct PageContext {
    AppCore &core;
    MinerManager &minerManager;
    DeviceMonitor &deviceMonitor;
    EventLog &eventLog;
    const AppLocalizations &l10n;
    /// Opens an address in the user's browser; fails with "Could not launch " + address.
    std::function<bool(const QUrl &)> launchUrl;
};

} // namespace ravikhub
