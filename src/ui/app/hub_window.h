#pragma once

#include "ui/l10n/app_localizations.h"
#include "ui/pages/page_context.h"

#include <QCoroTask>
#include <QMainWindow>
#include <QPointer>
#include <QTranslator>

#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QLabel;
class QPushButton;
class QToolButton;

namespace ravikhub {

class AppCore;
class DeviceMonitor;
class EventLog;
class MinerManager;
class NavigationDrawer;
class OverlayDialog;
class PreferencesStore;

/// The main window (`HUB`): title bar, navigation drawer, the page on view and the bottom
/// navigation bar. It shows the core it is given, and owns the look, the interface language
/// and the application update dialogs.
class HubWindow : public QMainWindow {
    Q_OBJECT
public:
    using UrlLauncher = std::function<bool(const QUrl &)>;

    /// The window over `core`, which must outlive it. `launchUrl` opens an address in the
    /// user's browser (QDesktopServices when empty).
    explicit HubWindow(AppCore &core, UrlLauncher launchUrl = {}, QWidget *parent = nullptr);
    ~HubWindow() override;

    int selectedPageIndex() const { return m_selectedPageIndex; }
    bool isDarkTheme() const { return m_isDarkTheme; }
    const QString &currentLocale() const { return m_currentLocale; }
    const QString &latestVersion() const { return m_latestVersion; }
    const AppLocalizations &l10n() const { return m_l10n; }
    /// The page on view; the only page that exists.
    QWidget *currentPage() const { return m_page; }
    NavigationDrawer *drawer() const { return m_drawer; }

    MinerManager &minerManager();
    DeviceMonitor &deviceMonitor();

    void navigateToPage(int index);
    void toggleTheme();
    /// Puts `locale` in force at once and stores its language code under `language`.
    void changeLanguage(const QString &locale);
    void openLanguageDialog();
    /// Asks the update service for the current version. Never fails; failures become error
    /// records. The update dialog opens when the version differs from ours; the no-update
    /// dialog only when `showNoUpdateNotification` is set.
    QCoro::Task<void> checkForUpdates(bool showNoUpdateNotification = false);

    static inline const QString languageKey = QStringLiteral("language");

signals:
    void pageChanged(int index);
    void localeChanged(const QString &locale);
    void themeChanged(bool dark);
    /// Emitted whenever an update check has ended, with or without a dialog.
    void updateCheckFinished();
    void dialogOpened(ravikhub::OverlayDialog *dialog);

private:
    void buildWindow();
    void retranslate();
    void nameThemeButton();
    void applyTheme();
    void applyLocale(const QString &locale);
    void installToolkitTranslation(const QString &language);
    void showPage(int index);
    PageContext &pageContext();
    OverlayDialog *openDialog(const QString &title, const QString &message);
    void showUpdateNotification();
    void showNoUpdateNotification();
    void launch(const QUrl &url);
    static QCoro::Task<void> saveLanguage(PreferencesStore &store, QString language);

    AppCore &m_core;
    EventLog &m_log;
    UrlLauncher m_launchUrl;
    int m_selectedPageIndex = 0;
    bool m_isDarkTheme = false;
    QString m_currentLocale = QStringLiteral("en");
    QString m_latestVersion;
    AppLocalizations m_l10n;
    QTranslator m_toolkitTranslator;
    bool m_translatorInstalled = false;

    std::optional<PageContext> m_context;

    QWidget *m_titleBar = nullptr;
    QWidget *m_bottomNav = nullptr;
    QWidget *m_pageArea = nullptr;
    QPointer<QWidget> m_page;
    QLabel *m_title = nullptr;
    QToolButton *m_drawerButton = nullptr;
    QToolButton *m_themeButton = nullptr;
    QButtonGroup *m_navGroup = nullptr;
    QList<QToolButton *> m_navButtons;
    NavigationDrawer *m_drawer = nullptr;
    QList<QPushButton *> m_drawerEntries;
    QLabel *m_drawerHeader = nullptr;
    QLabel *m_versionLabel = nullptr;
};

} // namespace ravikhub
