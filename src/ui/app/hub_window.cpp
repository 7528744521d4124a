#include "ui/app/hub_window.h"

#include "core/app_core.h"
#include "core/async/background.h"
#include "core/async/failure.h"
#include "core/log/event_log.h"
#include "core/miner/miner_manager.h"
#include "core/monitor/device_monitor.h"
#include "core/ravik/cloud_endpoints.h"
#include "core/ravik/update_check.h"
#include "core/settings/preferences_store.h"
#include "ui/app/page_factory.h"
#include "ui/style/label_direction.h"
#include "ui/style/theme.h"
#include "ui/widgets/fade_overlay.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/navigation_drawer.h"
#include "ui/l10n/fleet_view_texts.h"
#include "ui/widgets/overlay_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QNetworkRequest>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace ravikhub {

namespace {

// One row feeds both the bar and the drawer, so a page has the same text and glyph in each.
struct Destination {
    // Looked up in the localised texts at every `retranslate`, so it must be a key known there.
    const char *key;
    MaterialIcon::Glyph glyph;
    // Completes the object names: "Home" gives `navHome` in the bar and `drawerHome` in the
    // drawer.
    const char *objectSuffix;
};

// The five pages, in the order of the navigation bar and of the drawer.
const Destination kDestinations[PageFactory::kPageCount] = {
    {"home", MaterialIcon::Home, "Home"},
    {"manageDevice", MaterialIcon::Hub, "ManageDevice"},
    {"networkSettings", MaterialIcon::Router, "NetworkSettings"},
    {"pingTool", MaterialIcon::Assessment, "PingTool"},
    {"eventLog", MaterialIcon::EventNote, "EventLog"},
};

// The language dialog names each language in itself.
struct LanguageName {
    // Serves as the locale handed to `changeLanguage` and as the end of the button's object name,
    // such as `language_ru`.
    const char *code;
    const char16_t *name;
};
const LanguageName kLanguageNames[] = {
    {"en", u"English"},
    {"ru", u"\u0420\u0443\u0441\u0441\u043a\u0438\u0439"},
    {"fa", u"\u0641\u0627\u0631\u0633\u06cc"},
    {"zh", u"\u4e2d\u570b\u4eba"},
    {"es", u"Espa\u00f1ola"},
};

} // namespace

HubWindow::HubWindow(AppCore &core, UrlLauncher launchUrl, QWidget *parent)
    : QMainWindow(parent), m_core(core), m_log(core.eventLog()), m_launchUrl(std::move(launchUrl))
{
    setObjectName(QStringLiteral("hubWindow"));
    // An empty launcher is replaced once here, so later calls need not test it.
    if (!m_launchUrl)
        m_launchUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };

    // Start-up: none of these is awaited.
    m_log.info(QStringLiteral("Application started."));
    m_core.followRefreshInterval();
    // With false, the start-up check opens no dialog when the installed version is the latest.
    startBackground(checkForUpdates(false));
    m_core.deviceMonitor();

    // Every label of the application, the pages' and dialogs' included, follows its layout
    // direction whatever its text starts with.
    QCoreApplication::instance()->installEventFilter(new LabelDirection(this));
    // The order matters from here on: the widgets must exist before texts and icons are set on
    // them, and the first page comes last so that it is created with the stored language and the
    // current look in place.
    buildWindow();
    // The preferences are loaded before the window exists: the stored language is in force
    // from the first paint.
    applyLocale(m_core.preferences().getString(languageKey).value_or(m_currentLocale));
    applyTheme();
    showPage(0);
}

HubWindow::~HubWindow()
{
    // Pages use the shared objects: they go first.
    delete m_page.data();
    // The context holds callbacks that capture this window, so it goes after the page that uses
    // them and before the window's other members.
    m_context.reset();
    if (m_translatorInstalled)
        QCoreApplication::removeTranslator(&m_toolkitTranslator);
}

MinerManager &HubWindow::minerManager()
{
    return m_core.minerManager();
}

DeviceMonitor &HubWindow::deviceMonitor()
{
    return m_core.deviceMonitor();
}

PageContext &HubWindow::pageContext()
{
    // Built on the first request and then shared by every page the window creates, until the
    // destructor drops it.
    if (!m_context)
        m_context.emplace(PageContext{m_core, minerManager(), deviceMonitor(), m_log, m_l10n,
                                      [this](const QUrl &url) { return m_launchUrl(url); },
                                      [this](const QString &title, const QString &message) {
                                          // The signal goes out before the page gets the dialog
                                          // back, so listeners see it without whatever the page
                                          // adds afterwards. The window's own dialogs are
                                          // announced only after `open`.
                                          OverlayDialog *dialog = openDialog(title, message);
                                          emit dialogOpened(dialog);
                                          return dialog;
                                      }});
    return *m_context;
}

// ---- Building ---------------------------------------------------------------------------

void HubWindow::buildWindow()
{
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Title bar: drawer button at the leading end, the title centred, the theme button at the
    // trailing end. Both buttons have the same width, so the title sits in the middle.
    auto *titleBar = m_titleBar = new QWidget(central);
    titleBar->setObjectName(QStringLiteral("titleBar"));
    titleBar->setAttribute(Qt::WA_StyledBackground);
    auto *titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(8, 6, 8, 6);
    m_drawerButton = new QToolButton(titleBar);
    m_drawerButton->setObjectName(QStringLiteral("drawerButton"));
    m_themeButton = new QToolButton(titleBar);
    m_themeButton->setObjectName(QStringLiteral("themeButton"));
    for (QToolButton *button : {m_drawerButton, m_themeButton}) {
        button->setFixedSize(40, 40);
        button->setIconSize(QSize(24, 24));
        button->setAutoRaise(true);
    }
    m_title = new QLabel(titleBar);
    m_title->setObjectName(QStringLiteral("titleLabel"));
    m_title->setAlignment(Qt::AlignCenter);
    titleLayout->addWidget(m_drawerButton);
    titleLayout->addWidget(m_title, 1);
    titleLayout->addWidget(m_themeButton);
    layout->addWidget(titleBar);

    // The stretch of 1 gives this area all the height that the two bars leave. `showPage` keeps a
    // single page in its layout.
    m_pageArea = new QWidget(central);
    m_pageArea->setObjectName(QStringLiteral("pageArea"));
    auto *pageLayout = new QVBoxLayout(m_pageArea);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pageArea, 1);

    auto *bottomNav = m_bottomNav = new QWidget(central);
    bottomNav->setObjectName(QStringLiteral("bottomNav"));
    bottomNav->setAttribute(Qt::WA_StyledBackground);
    auto *navLayout = new QHBoxLayout(bottomNav);
    navLayout->setContentsMargins(8, 4, 8, 4);
    m_navGroup = new QButtonGroup(this);
    m_navGroup->setExclusive(true);
    for (int i = 0; i < PageFactory::kPageCount; ++i) {
        auto *button = new QToolButton(bottomNav);
        button->setObjectName(QStringLiteral("nav") + QLatin1String(kDestinations[i].objectSuffix));
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(24, 24));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        button->setMinimumHeight(56);
        // The button's id is its page index, which is what `idToggled` delivers and what
        // `showPage` looks the button up by.
        m_navGroup->addButton(button, i);
        navLayout->addWidget(button);
        m_navButtons << button;
    }
    layout->addWidget(bottomNav);
    setCentralWidget(central);

    // The drawer lies over everything else in the window.
    m_drawer = new NavigationDrawer(central);
    auto *drawerLayout = m_drawer->panelLayout();
    m_drawerHeader = new QLabel(m_drawer->panel());
    m_drawerHeader->setObjectName(QStringLiteral("drawerHeader"));
    m_drawerHeader->setFixedSize(145, 290);
    m_drawerHeader->setAlignment(Qt::AlignCenter);
    const QPixmap header(QStringLiteral(":/assets/icons/hub.png"));
    // Without the image the label stays blank but keeps its fixed size, so the entries below do
    // not move. The aspect ratio is kept: a 290 by 290 image would be drawn at 145 by 145.
    if (!header.isNull())
        m_drawerHeader->setPixmap(header.scaled(m_drawerHeader->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    drawerLayout->addWidget(m_drawerHeader, 0, Qt::AlignHCenter);

    // The order of the calls fixes each entry's place in `m_drawerEntries`: the pages take 0 to 4,
    // then come 5 for the language, 6 for how to connect and 7 for the update check. `retranslate`
    // and `applyTheme` use these numbers, so a new or moved entry must be matched in both.
    auto addEntry = [&](const QString &objectName) {
        auto *entry = new QPushButton(m_drawer->panel());
        entry->setObjectName(objectName);
        entry->setFlat(true);
        entry->setIconSize(QSize(22, 22));
        entry->setMinimumHeight(40);
        drawerLayout->addWidget(entry);
        m_drawerEntries << entry;
        return entry;
    };
    for (int i = 0; i < PageFactory::kPageCount; ++i) {
        QPushButton *entry = addEntry(QStringLiteral("drawer") + QLatin1String(kDestinations[i].objectSuffix));
        connect(entry, &QPushButton::clicked, this, [this, i] {
            navigateToPage(i);
            m_drawer->closeDrawer();
        });
    }
    QPushButton *language = addEntry(QStringLiteral("drawerChangeLanguage"));
    connect(language, &QPushButton::clicked, this, &HubWindow::openLanguageDialog);
    // The stretch takes the spare height, which pushes the entries and the version label added
    // after it to the bottom of the panel.
    drawerLayout->addStretch(1);
    QPushButton *howToConnect = addEntry(QStringLiteral("drawerHowToConnect"));
    connect(howToConnect, &QPushButton::clicked, this, [this] { launch(m_core.endpoints().connectPageUrl()); });
    QPushButton *checkUpdates = addEntry(QStringLiteral("drawerCheckForUpdates"));
    connect(checkUpdates, &QPushButton::clicked, this, [this] {
        m_log.info(QStringLiteral("Checked For Update Manually"));
        // True makes the check answer with a dialog even when there is nothing newer, since the
        // operator asked for it.
        startBackground(checkForUpdates(true));
        m_drawer->closeDrawer();
    });
    m_versionLabel = new QLabel(QStringLiteral("App Version: ") + UpdateCheck::installedVersion, m_drawer->panel());
    m_versionLabel->setObjectName(QStringLiteral("drawerVersion"));
    drawerLayout->addWidget(m_versionLabel);

    connect(m_drawerButton, &QToolButton::clicked, m_drawer, &NavigationDrawer::openDrawer);
    connect(m_themeButton, &QToolButton::clicked, this, &HubWindow::toggleTheme);
    // Toggled, not clicked: an assistive tool's toggle checks the button without a click.
    connect(m_navGroup, &QButtonGroup::idToggled, this, [this](int index, bool checked) {
        // A page change toggles two buttons, the old one off and the new one on, and only the
        // second counts. The `setChecked` in `showPage` arrives here as well; `navigateToPage`
        // then returns early because that page is already on view.
        if (checked)
            navigateToPage(index);
    });

    setMinimumSize(900, 720);
    resize(1280, 800);
}

void HubWindow::retranslate()
{
    const auto label = [](QAbstractButton *button, const QString &text) {
        button->setText(text);
        button->setAccessibleName(text);
    };
    m_title->setText(m_l10n.appTitle());
    for (int i = 0; i < PageFactory::kPageCount; ++i) {
        // Bar button and drawer entry share the index, so one text serves both.
        const QString text = m_l10n.text(kDestinations[i].key);
        label(m_navButtons[i], text);
        label(m_drawerEntries[i], text);
    }
    // Numbers 5 to 7 follow the order in which `buildWindow` added the entries after the five
    // pages.
    label(m_drawerEntries[5], m_l10n.changeLanguage());
    label(m_drawerEntries[6], m_l10n.HowToConnect());
    label(m_drawerEntries[7], m_l10n.checkForUpdates());
    // Icon-only buttons: named for assistive tools in the language in force.
    const FleetViewTexts texts(m_l10n);
    m_drawerButton->setAccessibleName(texts.menu());
    m_drawerButton->setToolTip(texts.menu());
    // This name depends on both the language and the look, so `applyTheme` refreshes it too.
    nameThemeButton();
}

void HubWindow::applyTheme()
{
    // The palette carries the look to the pages. The style sheet dresses only the shell's own
    // parts: a style sheet over the pages would pin each page widget to the palette it had
    // when first styled.
    setPalette(Theme::palette(m_isDarkTheme));
    const QString sheet = Theme::styleSheet(m_isDarkTheme);
    // The cast gives the list a single element type, as the drawer is held by its own class.
    for (QWidget *part : {m_titleBar, m_bottomNav, static_cast<QWidget *>(m_drawer)})
        part->setStyleSheet(sheet);
    // Dialogs already on view are restyled here; those created later get the current sheet in
    // `openDialog`.
    for (OverlayDialog *dialog : centralWidget()->findChildren<OverlayDialog *>(Qt::FindDirectChildrenOnly))
        dialog->setStyleSheet(sheet);
    const QColor iconColor = Theme::iconColor(m_isDarkTheme);
    const QColor accent = Theme::accentColor(m_isDarkTheme);

    auto setGlyph = [](QAbstractButton *button, MaterialIcon::Glyph glyph, const QColor &color) {
        const QIcon icon = MaterialIcon::icon(glyph, color, 24);
        button->setIcon(icon);
        // When no icon could be made, a tool button without text shows the glyph's fallback text
        // instead, so that it is not left blank. Buttons that already have a label keep it.
        if (icon.isNull() && qobject_cast<QToolButton *>(button) && button->text().isEmpty())
            button->setText(MaterialIcon::fallbackText(glyph));
    };
    m_drawerButton->setText({});
    setGlyph(m_drawerButton, MaterialIcon::Menu, iconColor);
    // A sun while dark, a moon while light.
    const auto themeGlyph = m_isDarkTheme ? MaterialIcon::LightMode : MaterialIcon::DarkMode;
    // Cleared first because `setGlyph` fills in fallback text only when there is none: the sun's
    // text would otherwise stay after a switch to the light look.
    m_themeButton->setText({});
    setGlyph(m_themeButton, themeGlyph, iconColor);
    // Tells which glyph is on the button, which cannot be read back from the icon itself.
    m_themeButton->setProperty("glyph", m_isDarkTheme ? QStringLiteral("sun") : QStringLiteral("moon"));
    nameThemeButton();

    for (int i = 0; i < PageFactory::kPageCount; ++i) {
        QIcon icon;
        const QIcon normal = MaterialIcon::icon(kDestinations[i].glyph, iconColor, 24);
        const QIcon checked = MaterialIcon::icon(kDestinations[i].glyph, accent, 24);
        // The accent version is shown while a bar button is checked. Drawer entries are not
        // checkable and take the normal icon alone. When no icon could be made, an empty one is
        // set and the label remains.
        if (!normal.isNull()) {
            icon.addPixmap(normal.pixmap(24, 24), QIcon::Normal, QIcon::Off);
            icon.addPixmap(checked.pixmap(24, 24), QIcon::Normal, QIcon::On);
        }
        m_navButtons[i]->setIcon(icon);
        m_drawerEntries[i]->setIcon(normal);
    }
    m_drawerEntries[5]->setIcon(MaterialIcon::icon(MaterialIcon::Language, iconColor, 22));
    m_drawerEntries[6]->setIcon(MaterialIcon::icon(MaterialIcon::Hub, iconColor, 22));
    m_drawerEntries[7]->setIcon(MaterialIcon::icon(MaterialIcon::Update, iconColor, 22));
}

void HubWindow::nameThemeButton()
{
    // Named after the look it switches to.
    const FleetViewTexts texts(m_l10n);
    const QString name = m_isDarkTheme ? texts.lightLook() : texts.darkLook();
    m_themeButton->setAccessibleName(name);
    m_themeButton->setToolTip(name);
}

// ---- Navigation, look and language --------------------------------------------------------

void HubWindow::navigateToPage(int index)
{
    // An index outside the table is ignored, which protects the array and button lookups that use
    // it.
    if (index < 0 || index >= PageFactory::kPageCount)
        return;
    // Choosing the page on view again keeps it, since showing it anew would discard its state. If
    // the page object is gone, the same index does create it again.
    if (index == m_selectedPageIndex && m_page)
        return;
    // Set before `showPage`, which checks the bar button and so re-enters this method. With the
    // old index still in place, that inner call would create the page a second time.
    m_selectedPageIndex = index;
    showPage(index);
    emit pageChanged(index);
}

void HubWindow::showPage(int index)
{
    // There is no old page on the first call, made by the constructor.
    if (QWidget *old = m_page.data()) {
        // Leaving a page discards it and all its state. Deleted on the next turn of the event
        // loop, in case the page itself asked for the change.
        m_pageArea->layout()->removeWidget(old);
        old->hide();
        // Taken out of the page area at once, so that during the wait for its deletion the old
        // page is no longer among the window's children.
        old->setParent(nullptr);
        old->deleteLater();
    }
    QWidget *page = PageFactory::create(index, pageContext(), m_pageArea);
    page->setProperty("pageIndex", index);
    m_pageArea->layout()->addWidget(page);
    page->show();
    // Must come before the button is checked below: the early return in `navigateToPage` needs the
    // new page to be set as well as the index.
    m_page = page;
    if (QAbstractButton *button = m_navGroup->button(index))
        button->setChecked(true);
    m_log.navigation(QStringLiteral("Page %1: %2").arg(index).arg(PageFactory::name(index)));
}

void HubWindow::toggleTheme()
{
    // The new look fades in over the old one.
    FadeOverlay::cover(centralWidget(), std::chrono::milliseconds(200));
    // Flipped only after the cover is up, because the cover has to show the old look.
    m_isDarkTheme = !m_isDarkTheme;
    applyTheme();
    emit themeChanged(m_isDarkTheme);
}

void HubWindow::changeLanguage(const QString &locale)
{
    // The language is applied first and saved in the background, so the window does not wait for
    // the disk and a failed save leaves the choice in force for this run.
    applyLocale(locale);
    // Only the language part is stored: "zh_CN" and "zh-CN" both become "zh".
    startBackground(saveLanguage(m_core.preferences(), locale.section(u'_', 0, 0).section(u'-', 0, 0)));
}

void HubWindow::applyLocale(const QString &locale)
{
    // Read before `m_l10n` is replaced below, as it decides whether the translator and the page
    // need a change.
    const QString previousLanguage = m_l10n.languageCode();
    // The title has no text until the first `retranslate`, so an empty one marks the first call.
    // The translator must then be installed even if the language equals the initial one.
    const bool firstTime = m_title->text().isEmpty();
    m_currentLocale = locale;
    m_l10n = AppLocalizations(locale);
    const QString language = m_l10n.languageCode();
    const Qt::LayoutDirection direction = m_l10n.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    // Set on the application for windows and widgets that have no direction of their own, and on
    // this window so that its children follow.
    QGuiApplication::setLayoutDirection(direction);
    setLayoutDirection(direction);
    setLocale(QLocale(language));
    if (firstTime || language != previousLanguage)
        installToolkitTranslation(language);
    retranslate();
    // The page on view keeps its widgets and its state (an update or a ping in progress,
    // what was typed) and re-sets its own texts. Sent here, at once: the toolkit announces
    // a new translator later, or not at all when no translator changes.
    if (m_page && language != previousLanguage) {
        // `sendEvent` returns only after the page has handled the event, so the event can live on
        // the stack.
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(m_page, &change);
    }
    emit localeChanged(locale);
}

void HubWindow::installToolkitTranslation(const QString &language)
{
    // One translator object is used again for every language, so it leaves the application before
    // `load` replaces its content.
    if (m_translatorInstalled) {
        QCoreApplication::removeTranslator(&m_toolkitTranslator);
        m_translatorInstalled = false;
    }
    // Qt's built-in texts are English already, so with no translator installed they are right.
    if (language == QLatin1String("en"))
        return;
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Chinese is served by the simplified-script translation.
    const QLocale qtLocale(language == QLatin1String("zh") ? QStringLiteral("zh_CN") : language);
    // For "ru" this looks for `qtbase_ru` in Qt's translations directory. If nothing can be loaded
    // the flag stays false, and the toolkit's own texts appear in English while the application's
    // follow the chosen language.
    if (m_toolkitTranslator.load(qtLocale, QStringLiteral("qtbase"), QStringLiteral("_"), directory))
        m_translatorInstalled = QCoreApplication::installTranslator(&m_toolkitTranslator);
}

// `language` is taken by value so that the coroutine keeps its own copy while suspended. `store`
// is a reference and must outlive the task.
QCoro::Task<void> HubWindow::saveLanguage(PreferencesStore &store, QString language)
{
    QCoro::Task<bool> write = store.setString(languageKey, language);
    // A false result becomes an exception, so the failure reaches whoever runs the task rather
    // than being dropped with the result.
    if (!co_await std::move(write))
        throw Failure::exception(QStringLiteral("The language could not be stored"));
}

// ---- Dialogs --------------------------------------------------------------------------------

OverlayDialog *HubWindow::openDialog(const QString &title, const QString &message)
{
    // The dialog is only prepared here. Callers add their buttons and then call `open` themselves.
    OverlayDialog *dialog = openRecordedDialog(centralWidget(), m_log, title, message);
    dialog->setStyleSheet(Theme::styleSheet(m_isDarkTheme));
    return dialog;
}

void HubWindow::openLanguageDialog()
{
    OverlayDialog *dialog = openDialog(m_l10n.selectLanguage(), {});
    dialog->setObjectName(QStringLiteral("languageDialog"));
    for (const LanguageName &language : kLanguageNames) {
        auto *entry = new QPushButton(QString::fromUtf16(language.name), dialog->card());
        entry->setObjectName(QStringLiteral("language_") + QLatin1String(language.code));
        entry->setFlat(true);
        entry->setMinimumHeight(36);
        dialog->contentLayout()->addWidget(entry);
        // The click handler captures this copy, as it runs long after the loop has ended.
        const QString code = QLatin1String(language.code);
        // Qt calls the slots in the order they were connected, so the dialog closes before the
        // language changes.
        connect(entry, &QPushButton::clicked, dialog, &QWidget::close);
        connect(entry, &QPushButton::clicked, this, [this, code] { changeLanguage(code); });
    }
    dialog->open();
    emit dialogOpened(dialog);
}

void HubWindow::showUpdateNotification()
{
    // `m_latestVersion` goes into the message, so `checkForUpdates` stores it before calling this.
    OverlayDialog *dialog = openDialog(m_l10n.updateAvailable(), m_l10n.newVersionAvailable(m_latestVersion));
    dialog->setObjectName(QStringLiteral("updateDialog"));
    QPushButton *download = dialog->addButton(m_l10n.download(), QStringLiteral("downloadButton"));
    dialog->addButton(m_l10n.cancel(), QStringLiteral("cancelButton"));
    connect(download, &QPushButton::clicked, this, [this] { launch(m_core.endpoints().releaseArchiveUrl()); });
    dialog->open();
    emit dialogOpened(dialog);
}

void HubWindow::showNoUpdateNotification()
{
    OverlayDialog *dialog = openDialog(m_l10n.noUpdateAvailable(), m_l10n.usingLatestVersion());
    dialog->setObjectName(QStringLiteral("noUpdateDialog"));
    dialog->addButton(m_l10n.ok(), QStringLiteral("okButton"));
    dialog->open();
    emit dialogOpened(dialog);
}

void HubWindow::launch(const QUrl &url)
{
    // A failure to open is not reported anywhere: the operator simply sees no browser.
    m_launchUrl(url);
}

// ---- Update check ----------------------------------------------------------------------------

QCoro::Task<void> HubWindow::checkForUpdates(bool showNoUpdateNotification)
{
    // The window may be closed while the request is under way. The guarded pointer turns null
    // then, and after the wait the window is reached only through it.
    QPointer<HubWindow> self(this);
    EventLog &log = m_log; // outlives the window
    try {
        // The members are read here, before the first suspension, while the window is sure to
        // exist.
        QCoro::Task<std::optional<QString>> check = UpdateCheck::latestVersion(m_core.http(), m_core.endpoints(), log,
                                                                                m_core.timings().minerRequestLimit);
        const std::optional<QString> latest = co_await std::move(check);
        // No version means no dialog, even for a check the operator started.
        if (latest) {
            const QString version = *latest;
            if (self) {
                self->m_latestVersion = version;
                // The texts are compared for equality, not ordered: with "1.2" installed, any
                // answer other than "1.2" opens the update dialog.
                if (version != UpdateCheck::installedVersion)
                    self->showUpdateNotification();
                else if (showNoUpdateNotification)
                    self->showNoUpdateNotification();
            }
        }
    } catch (...) {
        // A failed check goes to the event log alone. Catching everything also lets the code below
        // run after a failure.
        log.error(QStringLiteral("Error checking for updates: ") + failureText(std::current_exception()));
    }
    // Emitted after success and failure alike, so a listener can rely on it to know that the check
    // has ended, provided the window still exists.
    if (self)
        emit self->updateCheckFinished();
}

} // namespace ravikhub
