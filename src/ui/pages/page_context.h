#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

namespace ravikhub {

class AppCore;
class AppLocalizations;
class DeviceMonitor;
class EventLog;
class MinerManager;
class OverlayDialog;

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
    /// A new dialog drawn in the window, in the look in force, its opening and closing
    /// recorded like the window's own; the page fills and opens it. Empty for a page shown
    /// alone: `openPageDialog` then draws it over the page itself.
    std::function<OverlayDialog *(const QString &title, const QString &message)> openDialog = {};
};

/// A dialog for `page`: through the context's `openDialog`, else over the page's own window.
OverlayDialog *openPageDialog(const PageContext &context, QWidget *page, const QString &title, const QString &message = {});

} // namespace ravikhub
