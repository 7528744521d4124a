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

class DeviceMonitor;
class EventLog;
class MinerManager;
class NavigationDrawer;
class OverlayDialog;

/// The main window (`HUB`): title bar, navigation drawer, the page on view and the bottom
/// navigation bar. It owns the two shared objects of the screens, the look, the interface
/// language and the application update check.
class HubWindow : public QMainWindow {
    Q_OBJECT
public:
    using UrlLauncher = std::function<bool(const QUrl &)>;

    /// `launchUrl` opens an address in the user's browser (QDesktopServices when empty).
    explicit HubWindow(EventLog &log, UrlLauncher launchUrl = {}, QWidget *parent = nullptr);
    ~HubWindow() override;

    int selectedPageIndex() const { return m_selectedPageIndex; }
    bool isDarkTheme() const { return m_isDarkTheme; }
    const QString &currentLocale() const { return m_currentLocale; }
    const QString &latestVersion() const { return m_latestVersion; }
    const AppLocalizations &l10n() const { return m_l10n; }
    /// The page on view; the only page that exists.
    QWidget *currentPage() const { return m_page; }
    NavigationDrawer *drawer() const { return m_drawer; }

    /// The miner collection, created the first time it is asked for.
    MinerManager &minerManager();
    DeviceMonitor &deviceMonitor() { return *m_deviceMonitor; }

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
    void applyTheme();
    void applyLocale(const QString &locale);
    void installToolkitTranslation(const QString &language);
    void showPage(int index);
    PageContext &pageContext();
    OverlayDialog *openDialog(const QString &title, const QString &message);
    void showUpdateNotification();
    void showNoUpdateNotification();
    void launch(const QUrl &url);
    QCoro::Task<void> loadSavedLanguage();
    static QCoro::Task<void> saveLanguage(QString language);

    EventLog &m_log;
    UrlLauncher m_launchUrl;
    int m_selectedPageIndex = 0;
    bool m_isDarkTheme = false;
    QString m_currentLocale = QStringLiteral("en");
    QString m_latestVersion;
    bool m_languageChosen = false;
    AppLocalizations m_l10n;
    QTranslator m_toolkitTranslator;
    bool m_translatorInstalled = false;

    DeviceMonitor *m_deviceMonitor = nullptr;
    std::unique_ptr<MinerManager> m_minerManager;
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
