// The main window offscreen: navigation, the look, the language and its storage, and the
// application update check against the simulator's update service on loopback.

#include "core/log/event_log.h"
#include "core/miner/miner_manager.h"
#include "core/ravik/cloud_endpoints.h"
#include "core/settings/memory_credential_store.h"
#include "core/settings/preferences_store.h"
#include "support/test_support.h"
#include "core/diagnostics/system_tool.h"
#include "core/settings/settings.h"
#include "ui/app/hub_window.h"
#include "ui/debug/debug_view.h"
#include "ui/debug/event_log_model.h"
#include "ui/l10n/fleet_view_texts.h"
#include "ui/diagnostics/ping_page.h"
#include "ui/miner/miner_manager_view.h"
#include "ui/miner/miner_table_model.h"
#include "ui/settings/settings_view.h"
#include "ui/style/hub_style.h"
#include "ui/style/theme.h"
#include "ui/widgets/check_header_view.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/navigation_drawer.h"
#include "ui/widgets/overlay_dialog.h"
#include "wait_for_task.h"

#include "sim_firmware.h"
#include "sim_update_service.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyleOption>
#include <QTableView>
#include <QTemporaryDir>
#include <QStyleOptionButton>
#include <QTest>
#include <QStyleOptionViewItem>
#include <QTextDocument>
#include <QToolButton>

#include <cmath>
#include <memory>

using namespace ravikhub;
using namespace fleetsim;
using ravikhub::testing::waitForTask;

namespace {

// The position in both arrays is the page index, so entry 3 is the same page in the bar and in the
// drawer. A page added or moved must be placed alike in both.
const char *const kNavNames[] = {"navHome", "navManageDevice", "navNetworkSettings", "navPingTool", "navEventLog"};
const char *const kDrawerNames[] = {"drawerHome", "drawerManageDevice", "drawerNetworkSettings", "drawerPingTool", "drawerEventLog"};

// The name assistive technology reads for a widget: its own accessible name, or what the
// toolkit derives (a button's text, a buddy label's text).
QString accessibleName(QWidget *widget)
{
    // A null widget or one without an accessible interface gives an empty name, which the checks
    // then report as unnamed instead of crashing here.
    QAccessibleInterface *iface = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    return iface ? iface->text(QAccessible::Name) : QString();
}

// The controls under `root` that assistive technology would read without a name. Parts that
// a composite widget draws for itself (a line edit's clear button, a table's corner) are
// named by their owner.
QStringList unnamedControls(QWidget *root)
{
    // Hidden widgets are searched as well, so a control that appears later is covered too. The
    // result lists class and object name, so that a failure says which control to look for.
    QStringList out;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w)
                             || qobject_cast<QPlainTextEdit *>(w);
        QWidget *parent = w->parentWidget();
        // Only the direct parent is looked at. The clear button inside a line edit is skipped,
        // while a button placed in a plain container still counts.
        const bool part = parent && (qobject_cast<QLineEdit *>(parent) || qobject_cast<QAbstractItemView *>(parent)
                                     || qobject_cast<QComboBox *>(parent));
        if (control && !part && accessibleName(w).isEmpty())
            out << w->metaObject()->className() + QStringLiteral(" ") + w->objectName();
    }
    return out;
}

// The colour an icon is drawn in: its most opaque pixel.
QColor iconColour(const QAbstractButton *button)
{
    const QImage image = button->icon().pixmap(QSize(20, 20)).toImage();
    // The search starts fully transparent, and a pixel must be more opaque than the best so far to
    // replace it. Edge pixels are blended, so the most opaque one carries the true colour. An
    // empty icon ends as opaque black.
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > best.alpha())
                best = image.pixelColor(x, y);
    // Palette colours are opaque, so the alpha is set to full to let the two compare equal.
    best.setAlpha(255);
    return best;
}

// The columns where `widget` draws something other than its background (the colour of its
// first pixel) within `area`: {first, last}, or {-1, -1} when nothing is drawn.
QPair<int, int> inkColumns(QWidget *widget, QRect area = {})
{
    // The widget is painted into an image, so it is tested as drawn and not by its properties.
    const QImage image = widget->grab().toImage();
    if (area.isNull())
        area = image.rect();
    // The top left pixel of the area is taken as the background; if something were drawn in that
    // very pixel, the result would be turned around.
    const QColor background = image.pixelColor(area.topLeft());
    int first = -1, last = -1;
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (image.pixelColor(x, y) != background) {
                // The columns are walked from left to right, so the first hit fixes the left end
                // and each later one moves the right end. One differing pixel settles a column,
                // hence the break. Ink in columns 5 to 40 gives {5, 40}.
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return {first, last};
}

// Keeps the order of the log, so callers can check what was written first or last among the
// records of one kind.
QStringList recordTexts(const EventLog &log, LogRecord::Kind kind)
{
    QStringList out;
    for (const auto &r : log.records())
        if (r.kind == kind)
            out << r.text;
    return out;
}

} // namespace

// Lets a whole response be a column of a test table; Qt Test can store and fetch only types known
// to its meta-type system.
Q_DECLARE_METATYPE(fleetsim::SimResponse)

class TestHubWindow : public QObject {
    Q_OBJECT

    EventLog m_log{1000};
    SimUpdateService m_service;
    // The system tools the diagnostics page runs come from here only.
    QTemporaryDir m_tools;
    // The addresses the window asked to open. They are noted here instead of starting a browser,
    // and a test can compare the list.
    QList<QUrl> m_launched;
    CloudEndpoints m_endpoints;
    // Declared before the window, which holds a reference to the core. Members are destroyed from
    // the last to the first, so the window goes before what it refers to.
    std::unique_ptr<AppCore> m_core;
    std::unique_ptr<HubWindow> m_window;

    // Handed to each new core. A test that shortens a limit must put the defaults back, since init
    // does not.
    Timings m_timings;
    void answerVersion(const SimResponse &response) { m_service.setRoute("GET", QStringLiteral("/updater/version.php"), response); }

    PreferencesStore *store() { return m_core ? &m_core->preferences() : nullptr; }

    // A fresh run: the preferences are read from disk again, as after a restart.
    HubWindow *startWindow(bool waitForCheck = true)
    {
        // The old window goes before its core for the same reason, and both go before the new core
        // opens the same stored preferences.
        m_window.reset();
        m_core.reset();
        m_core = testsupport::makeCore({.timings = m_timings, .endpoints = m_endpoints, .eventLog = &m_log});
        // Stands in for the browser: it notes the address and returns true, which tells the window
        // that opening worked.
        m_window = std::make_unique<HubWindow>(*m_core, [this](const QUrl &url) {
            m_launched << url;
            return true;
        });
        if (waitForCheck) {
            // The spy is set up before the event loop runs again, so the end of the check made at
            // start cannot slip past it.
            QSignalSpy finished(m_window.get(), &HubWindow::updateCheckFinished);
            // A failing QVERIFY returns from the function it stands in with no value, which this
            // function cannot do as it returns a pointer. Inside a lambda it returns from there,
            // so the test is marked as failed but the window is still shown and returned.
            [&] { QVERIFY(finished.wait(5000)); }();
            // The language read has ended too.
            [&] { QVERIFY(store()); }();
        }
        m_window->show();
        return m_window.get();
    }

    QList<OverlayDialog *> openDialogs() const
    {
        QList<OverlayDialog *> out;
        // A dialog that has been dismissed can still be a child of the window for a moment, so
        // only the visible ones count as open.
        for (OverlayDialog *d : m_window->findChildren<OverlayDialog *>())
            if (d->isVisible())
                out << d;
        return out;
    }

    template<typename T = QWidget>
    T *child(const QString &name) const
    {
        // A wrong name gives null, and callers use the result directly; the warning puts the name
        // into the output before the test goes down.
        T *w = m_window->findChild<T *>(name);
        if (!w)
            qWarning("no child %s", qPrintable(name));
        return w;
    }

    // Goes the way a user does, by the button in the title bar and then the entry, so it needs a
    // closed drawer at the start. A check that fails here ends only this helper, and the calling
    // test runs on.
    void clickDrawerEntry(const QString &name)
    {
        QTest::mouseClick(child<QToolButton>(QStringLiteral("drawerButton")), Qt::LeftButton);
        QVERIFY(m_window->drawer()->isOpen());
        QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton);
    }

    // Checks once more, from the drawer, and waits for the answer.
    void checkManually()
    {
        // The spy must exist before the click, or a quick answer could be missed.
        QSignalSpy finished(m_window.get(), &HubWindow::updateCheckFinished);
        clickDrawerEntry(QStringLiteral("drawerCheckForUpdates"));
        // The drawer closes before the answer has come.
        QVERIFY(!m_window->drawer()->isOpen());
        // The answer arrives through the event loop, which has not run since the click, so the
        // count is still zero. This proves that closing the drawer does not wait for the network.
        QCOMPARE(finished.size(), 0);
        QVERIFY(finished.wait(5000));
    }

    // A tool script on the temporary PATH.
    void writeTool(const QString &name, const QByteArray &script)
    {
        QFile file(m_tools.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The shell is named by its full path because PATH holds only the temporary directory. For
        // the same reason a script must call other programs by their full path.
        file.write("#!/bin/sh\n" + script);
        file.close();
        // Without the right to execute, the file would be found but could not be started.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    void setStored(const QString &key, const QString &value)
    {
        // Waits until the value has been written. A write that fails or does not end in time
        // counts as false, so the window started next can rely on the value being there.
        QVERIFY(waitForTask(store()->setString(key, value)).value_or(false));
    }

private slots:
    // Runs once, before the first test. The update service starts here because its port is not
    // known until it listens, and the endpoints are built from its address.
    void initTestCase()
    {
        QVERIFY(m_tools.isValid());
        // Replaces the whole search path instead of adding to it, so that a tool without a script
        // in this directory is not found, rather than the one of the machine being run.
        qputenv("PATH", QFile::encodeName(m_tools.path()));
        // Port 0 lets the system choose a free port, so two runs at the same time do not clash.
        QVERIFY(m_service.listen(QHostAddress::LocalHost, 0));
        m_endpoints = testsupport::loopbackEndpoints(m_service.baseUrl().chopped(1));
        m_log.setEchoToStdout(false);
    }

    void init()
    {
        // Runs before each test and each row of a table. The default answer is the version the
        // application itself has, so a test that sets nothing gets a check without a dialog.
        answerVersion(SimResponse::json({{"version", "0.1.1"}}));
        m_log.clear();
        m_launched.clear();
        m_window.reset();
        m_core.reset();
        m_core = testsupport::makeCore({.timings = m_timings, .endpoints = m_endpoints, .eventLog = &m_log});
        // A core is made just to clear the stored language; startWindow then makes another that
        // reads the preferences afresh. Other keys are not cleared here, so a test must set those
        // it depends on.
        QVERIFY(waitForTask(store()->remove(HubWindow::languageKey)).value_or(false));
    }

    void cleanup()
    {
        // Runs after a failed test too, so a window left open by an early return does not stay for
        // the next one.
        m_window.reset();
        m_core.reset();
    }

    // ---- Start-up and navigation -----------------------------------------------------------

    void firstRun()
    {
        HubWindow *w = startWindow();
        QCOMPARE(w->currentLocale(), QStringLiteral("en"));
        QVERIFY(!w->isDarkTheme());
        QCOMPARE(w->selectedPageIndex(), 0);
        QVERIFY(child<QToolButton>(kNavNames[0])->isChecked());
        QCOMPARE(child<QLabel>(QStringLiteral("titleLabel"))->text(), QStringLiteral("RavikHUB Monitoring EcoSystem"));
        QCOMPARE(child<QLabel>(QStringLiteral("drawerVersion"))->text(), QStringLiteral("App Version: 0.1.1"));
        QCOMPARE(child<QToolButton>(QStringLiteral("themeButton"))->property("glyph").toString(), QStringLiteral("moon"));
        QVERIFY(!child<QLabel>(QStringLiteral("drawerHeader"))->pixmap().isNull());
        QCOMPARE(w->layoutDirection(), Qt::LeftToRight);
        // "Application started." comes before anything of the update check.
        const QStringList infos = recordTexts(m_log, LogRecord::Kind::Info);
        QCOMPARE(infos.value(0), QStringLiteral("Application started."));
        // The check at start writes two records, the status and the body as received, and they
        // follow the start message. The order proves that the log is working before the first
        // request.
        QCOMPARE(infos.mid(1), (QStringList{"Response code: 200", R"(Response body: {"version":"0.1.1"})"}));
        QVERIFY(openDialogs().isEmpty());
        QVERIFY(recordTexts(m_log, LogRecord::Kind::Error).isEmpty());
        // Drawer entries in order, with the free space before the last two.
        const QStringList labels{"Home", "HUB List", "Network Settings", "Ping", "Event Log", "Change Language", "How to Connect", "Check for Updates"};
        const QStringList names{"drawerHome", "drawerManageDevice", "drawerNetworkSettings", "drawerPingTool", "drawerEventLog",
                                "drawerChangeLanguage", "drawerHowToConnect", "drawerCheckForUpdates"};
        // The first five labels serve twice, for the drawer and, in the loop below, for the bar,
        // since both lead to the same pages.
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(child<QPushButton>(names[i])->text(), labels[i]);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(child<QToolButton>(kNavNames[i])->text(), labels[i]);
    }

    // On a 1366x768 screen the miner table shows its columns without a horizontal scroll bar
    // in every language, and at least 16 rows (13 before the chosen version's column went
    // narrow and the rows lost 6 pixels); the chosen version is shown once above the table.
    void minerTableFitsALaptopScreen_data()
    {
        QTest::addColumn<QString>("language");
        // The rows come from the list of supported languages, so a language added there is tested
        // without a change here. This matters because the width of the headings depends on their
        // language.
        for (const QString &language : AppLocalizations::supportedLocales())
            QTest::newRow(qPrintable(language)) << language;
    }
    void minerTableFitsALaptopScreen()
    {
        QFETCH(QString, language);
        // Stored before the window starts, through the core made by init. The new core reads it
        // from disk, so the version is there when the page is built.
        setStored(Settings::Key::softwareVersion, QStringLiteral("2025.01.2"));
        setStored(HubWindow::languageKey, language);
        HubWindow *w = startWindow();
        w->resize(1366, 768);
        auto *page = qobject_cast<MinerManagerView *>(w->currentPage());
        QVERIFY(page);
        // The page reads its settings after it has been built, so measuring before it is loaded
        // would find a table that is not yet complete.
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), 5000);
        auto *table = child<QTableView>(QStringLiteral("minerTable"));
        // Gives the layout time to settle after the change of size; measured at once, the columns
        // and the viewport could still have their old sizes.
        QTest::qWait(50);
        // Whole-number division counts only rows that fit completely: a viewport of 500 pixels
        // with rows of 30 gives 16, and the rest of 20 pixels does not count.
        const int rows = table->viewport()->height() / table->verticalHeader()->defaultSectionSize();
        qInfo("%s: %d rows fit, horizontal scroll bar %s, Selected Version column %d px", qPrintable(language), rows,
              table->horizontalScrollBar()->isVisible() ? "shown" : "hidden",
              table->columnWidth(MinerTableModel::SelectedVersionColumn));
        QVERIFY(!table->horizontalScrollBar()->isVisible());
        QVERIFY2(rows >= 16, qPrintable(QString::number(rows)));
        auto *version = child<QLabel>(QStringLiteral("selectedVersionLabel"));
        QVERIFY(version->isVisible());
        QVERIFY(version->text().contains(QStringLiteral("2025.01.2")));
        // Its column is narrow, yet wide enough for the version itself.
        QVERIFY(table->fontMetrics().horizontalAdvance(QStringLiteral("2025.01.2")) + 8
                <= table->columnWidth(MinerTableModel::SelectedVersionColumn));
    }

    void navigation_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("pageName");
        QTest::newRow("miner list") << 0 << "MinerRavikOSView";
        QTest::newRow("monitored devices") << 1 << "DeviceManagerPage";
        QTest::newRow("settings") << 2 << "SettingsView";
        QTest::newRow("diagnostics") << 3 << "PingPage";
        QTest::newRow("event log") << 4 << "DebugView";
    }
    void navigation()
    {
        QFETCH(int, page);
        QFETCH(QString, pageName);
        HubWindow *w = startWindow();
        // Two places on, starting again after the last: 0 gives 2, 3 gives 0, 4 gives 1. It never
        // equals the page itself, so each click really changes the page.
        const int other = (page + 2) % 5;

        // By the bar.
        QTest::mouseClick(child<QToolButton>(kNavNames[other]), Qt::LeftButton);
        QTest::mouseClick(child<QToolButton>(kNavNames[page]), Qt::LeftButton);
        QCOMPARE(w->selectedPageIndex(), page);
        // The index of the selection and the page on view are checked apart, as one could change
        // without the other.
        QCOMPARE(w->currentPage()->property("pageIndex").toInt(), page);
        // Kept to compare with the page opened later from the drawer. By then the first page may
        // be deleted, so the pointer is compared and not followed.
        QWidget *byBar = w->currentPage();
        QCOMPARE(recordTexts(m_log, LogRecord::Kind::Navigation).last(), QStringLiteral("Page %1: %2").arg(page).arg(pageName));

        // Somewhere else, then the same page by the drawer: same page, same highlight.
        QTest::mouseClick(child<QToolButton>(kNavNames[other]), Qt::LeftButton);
        clickDrawerEntry(QString::fromLatin1(kDrawerNames[page]));
        QVERIFY(!w->drawer()->isOpen());
        QCOMPARE(w->selectedPageIndex(), page);
        QCOMPARE(w->currentPage()->property("pageIndex").toInt(), page);
        // Walks through the whole bar, so that exactly one destination is highlighted even when
        // the page was chosen in the drawer.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(child<QToolButton>(kNavNames[i])->isChecked(), i == page);
        QVERIFY(w->currentPage() != byBar);
    }

    void leavingAPageDiscardsIt()
    {
        HubWindow *w = startWindow();
        MinerManager *manager = &w->minerManager();
        w->navigateToPage(3);
        // A QPointer turns null when its object is deleted, so the test can watch the page die
        // without touching freed memory.
        QPointer<QWidget> page = w->currentPage();
        QPointer<QLineEdit> field = page->findChild<QLineEdit *>(QStringLiteral("customAddress"));
        QVERIFY(field);
        QTest::keyClicks(field, QStringLiteral("pool.example"));
        QCOMPARE(field->text(), QStringLiteral("pool.example"));
        w->navigateToPage(1);
        // The old page may still exist right after the switch and be deleted by the event loop
        // later, so the test polls instead of checking once.
        QTRY_VERIFY_WITH_TIMEOUT(page.isNull(), 2000);
        // Only the page on view exists.
        QCOMPARE(child(QStringLiteral("pageArea"))->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).size(), 1);
        w->navigateToPage(3);
        QVERIFY(field.isNull());
        // The field is found again by name because the second visit builds a new page; the text
        // typed before the switch must not come back.
        QVERIFY(w->currentPage()->findChild<QLineEdit *>(QStringLiteral("customAddress"))->text().isEmpty());
        // The shared objects outlive the visits.
        QCOMPARE(&w->minerManager(), manager);
    }

    void themeTwiceIsLightAgain()
    {
        HubWindow *w = startWindow();
        auto *button = child<QToolButton>(QStringLiteral("themeButton"));
        // The expected colours come from the theme itself, so a new shade does not break the test,
        // but a part that misses the change does.
        const QColor light = Theme::palette(false).color(QPalette::Window);
        const QColor dark = Theme::palette(true).color(QPalette::Window);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(w->isDarkTheme());
        QCOMPARE(w->palette().color(QPalette::Window), dark);
        QCOMPARE(w->currentPage()->palette().color(QPalette::Window), dark);
        // The glyph shows the look that the button leads to: a sun while it is dark, a moon while
        // it is light.
        QCOMPARE(button->property("glyph").toString(), QStringLiteral("sun"));
        // HUB List's table, with the rounded border of its own, takes the new look too: its
        // rows are painted on the dark base, not the light one it was first styled with.
        w->navigateToPage(1);
        auto *deviceTable = child<QTableView>(QStringLiteral("deviceTable"));
        QCOMPARE(deviceTable->palette().color(QPalette::Base), Theme::palette(true).color(QPalette::Base));
        const QImage table = deviceTable->grab().toImage();
        // The pixel in the middle is read because the palette alone does not prove what gets
        // painted. Lightness goes from 0 to 255, so below 80 is clearly dark.
        QVERIFY(table.pixelColor(table.width() / 2, table.height() / 2).lightness() < 80);
        w->navigateToPage(0);
        // The new look fades in over the old one, which is then gone.
        QVERIFY(w->findChild<QWidget *>(QStringLiteral("fadeOverlay")));
        // The overlay covers the window while it fades; if it stayed, it would lie over the page
        // for good.
        QTRY_VERIFY_WITH_TIMEOUT(!w->findChild<QWidget *>(QStringLiteral("fadeOverlay")), 2000);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!w->isDarkTheme());
        QCOMPARE(w->palette().color(QPalette::Window), light);
        QCOMPARE(button->property("glyph").toString(), QStringLiteral("moon"));

        // The look is never stored: dark before a restart, light after it.
        QTest::mouseClick(button, Qt::LeftButton);
        // The look is dark when this restart happens, so a stored look would show itself by the
        // window coming up dark.
        w = startWindow();
        QVERIFY(!w->isDarkTheme());
        QCOMPARE(w->palette().color(QPalette::Window), light);
    }

    // The event-log page takes the look and the reading direction of the window; its texts
    // stay English, and right to left its placeholder sits at the right, its full stop last.
    void eventLogPageFollowsLookAndDirection_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("dark");
        QTest::newRow("fa, dark") << "fa" << true;
        QTest::newRow("zh, dark") << "zh" << true;
        QTest::newRow("en, light") << "en" << false;
    }
    void eventLogPageFollowsLookAndDirection()
    {
        QFETCH(QString, language);
        QFETCH(bool, dark);
        // Language and look are changed before the page is opened, so here a page has to take them
        // over while it is built; other tests change them with the page already on view.
        HubWindow *w = startWindow();
        w->changeLanguage(language);
        if (dark)
            w->toggleTheme();
        w->navigateToPage(4);
        auto *view = qobject_cast<DebugView *>(w->currentPage());
        QVERIFY(view);
        for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Text, QPalette::AlternateBase})
            QCOMPARE(view->palette().color(role), Theme::palette(dark).color(role));
        auto *detail = view->findChild<QPlainTextEdit *>(QStringLiteral("recordDetail"));
        QVERIFY(detail);
        QCOMPARE(detail->palette().color(QPalette::Base), Theme::palette(dark).color(QPalette::Base));
        const bool rightToLeft = language == QLatin1String("fa");
        QCOMPARE(view->layoutDirection(), rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        QCOMPARE(view->locale().language(), QLocale::English);
        const QString placeholder = QStringLiteral("Choose a record to see it in full.");
        // U+200E is an invisible left-to-right mark. A full stop has no direction of its own, and
        // at the end of an English sentence in a right-to-left paragraph it would jump to the
        // other side; the mark after it holds it in place.
        QCOMPARE(detail->placeholderText(), rightToLeft ? placeholder + QChar(0x200E) : placeholder);
        // Properties cannot show where text ends up, so the drawn placeholder is measured: right
        // to left it must begin past the middle and end near the right edge, left to right the
        // reverse.
        const QPair<int, int> ink = inkColumns(detail->viewport());
        const int width = detail->viewport()->width();
        QVERIFY(ink.first >= 0);
        if (rightToLeft)
            QVERIFY2(ink.first > width / 2 && ink.second > width - 40, qPrintable(QString::number(ink.first) + QStringLiteral("..") + QString::number(ink.second) + QStringLiteral(" of ") + QString::number(width)));
        else
            QVERIFY2(ink.first < 40 && ink.second < width / 2, qPrintable(QString::number(ink.first) + QStringLiteral("..") + QString::number(ink.second) + QStringLiteral(" of ") + QString::number(width)));

        // A record's cells read as written in either direction: drawn right to left, the text
        // is the same picture as drawn left to right (a full stop or a time not reordered).
        auto *table = view->findChild<QTableView *>(QStringLiteral("recordTable"));
        QVERIFY(table && table->model()->rowCount() > 0);
        // Draws one cell through the delegate of the table into an image of its own, with black
        // text on white, and cuts the image to the columns that hold ink. Where the text is
        // aligned then no longer matters, and only the order and shape of the glyphs are left to
        // compare.
        const auto cellInk = [&](const QModelIndex &index, Qt::LayoutDirection direction) {
            QImage image(600, 30, QImage::Format_ARGB32);
            image.fill(Qt::white);
            QStyleOptionViewItem option;
            option.initFrom(table);
            option.rect = image.rect();
            option.direction = direction;
            option.palette.setColor(QPalette::Text, Qt::black);
            option.features |= QStyleOptionViewItem::HasDisplay;
            {
                QPainter painter(&image);
                table->itemDelegate()->paint(&painter, option, index);
            }
            // The limits start beyond the opposite edges, so the first ink pixel sets all of them,
            // and a right limit still at -1 means that nothing was drawn.
            int left = image.width(), right = -1, top = image.height(), bottom = -1;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixel(x, y) != image.pixel(0, 0)) {
                        left = qMin(left, x), right = qMax(right, x), top = qMin(top, y), bottom = qMax(bottom, y);
                    }
            // The cut is made in width only. The height stays whole, so both images have the same
            // number of rows and text that moved up or down would still count as a difference.
            return right < 0 ? QImage() : image.copy(left, 0, right - left + 1, image.height());
        };
        for (int column : {int(EventLogModel::TimeColumn), int(EventLogModel::SummaryColumn)}) {
            const QModelIndex index = table->model()->index(0, column);
            const QImage asWritten = cellInk(index, Qt::LeftToRight);
            // A null image means an empty cell, and two empty cells would compare as equal without
            // proving anything.
            QVERIFY(!asWritten.isNull());
            const QImage drawn = cellInk(index, Qt::RightToLeft);
            // The same glyphs in the same places, up to a pixel of a fractional offset and its
            // smoothing (a full stop or a date moved elsewhere differs by twice the bound).
            QVERIFY(qAbs(drawn.width() - asWritten.width()) <= 1);
            // Compares only the width both images have, so no pixel outside the narrower one is
            // read.
            const int width = qMin(drawn.width(), asWritten.width());
            double mean = 1e9;
            // Tries the narrower image at each place where it fits in the wider one and keeps the
            // best match. The widths differ by at most 1, so that is one place or two.
            for (int shift = 0; shift <= qAbs(drawn.width() - asWritten.width()); ++shift) {
                const QImage &wider = drawn.width() > asWritten.width() ? drawn : asWritten;
                const QImage &narrower = drawn.width() > asWritten.width() ? asWritten : drawn;
                qint64 difference = 0;
                for (int y = 0; y < drawn.height(); ++y)
                    for (int x = 0; x < width; ++x)
                        difference += qAbs(qGray(wider.pixel(x + shift, y)) - qGray(narrower.pixel(x, y)));
                // The sum is divided by the number of pixels compared, which gives the mean
                // difference in grey per pixel, from 0 to 255, whatever the length of the text.
                mean = qMin(mean, double(difference) / (width * drawn.height()));
            }
            QVERIFY2(mean < 12, qPrintable(QStringLiteral("column %1: mean difference %2").arg(column).arg(mean)));
        }
        QCOMPARE(detail->document()->defaultTextOption().textDirection(), Qt::LeftToRight);

        // The kinds' colours read on the look's table: a navigation record's text reaches
        // 4.5:1 against the row (WCAG AA), at the ink's strongest pixel.
        int navigation = -1;
        // Takes the first navigation record; opening this page has written one, so a missing row
        // means a fault and not an empty log.
        for (int row = 0; row < table->model()->rowCount() && navigation < 0; ++row)
            if (table->model()->index(row, 0).data(EventLogModel::KindRole).toInt() == int(LogRecord::Kind::Navigation))
                navigation = row;
        QVERIFY(navigation >= 0);
        QImage cell(300, 30, QImage::Format_ARGB32);
        const QColor row = table->palette().color(QPalette::Base);
        // The image is filled with the base colour of the table, so text is drawn on the
        // background it is measured against.
        cell.fill(row);
        QStyleOptionViewItem option;
        option.initFrom(table);
        option.rect = cell.rect();
        {
            QPainter painter(&cell);
            table->itemDelegate()->paint(&painter, option, table->model()->index(navigation, EventLogModel::SummaryColumn));
        }
        // Relative luminance as the WCAG defines it: each channel is first made linear, then
        // weighted, green the most. Black gives 0 and white 1.
        const auto luminance = [](const QColor &c) {
            const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        // A contrast of 1 means equal colours, the lowest value there can be, so an empty cell
        // fails the check below.
        double best = 1;
        for (int y = 0; y < cell.height(); ++y)
            for (int x = 0; x < cell.width(); ++x) {
                const double a = luminance(cell.pixelColor(x, y)), b = luminance(row);
                // The lighter luminance goes on top, so the ratio is never below 1 and the formula
                // serves both looks. White on black gives 1.05 / 0.05 = 21. The highest value is
                // kept because blended edge pixels have less contrast than the ink itself.
                best = std::max(best, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
            }
        QVERIFY2(best >= 4.5, qPrintable(QStringLiteral("contrast %1").arg(best)));
    }

    // ---- Language --------------------------------------------------------------------------

    void languageDialogNamesEachLanguageInItself()
    {
        HubWindow *w = startWindow();
        clickDrawerEntry(QStringLiteral("drawerChangeLanguage"));
        QVERIFY(w->drawer()->isOpen()); // stays open under the dialog
        const auto dialogs = openDialogs();
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs[0]->title(), QStringLiteral("Select Language"));
        // The order of the buttons is part of the check. Each name is in its own language, so
        // users can find theirs whatever language is in force.
        QStringList names;
        for (QPushButton *b : dialogs[0]->findChildren<QPushButton *>())
            if (b->objectName().startsWith(QLatin1String("language_")))
                names << b->text();
        QCOMPARE(names, (QStringList{"English", QStringLiteral(u"\u0420\u0443\u0441\u0441\u043a\u0438\u0439"), QStringLiteral(u"\u0641\u0627\u0631\u0633\u06cc"),
                                     QStringLiteral(u"\u4e2d\u570b\u4eba"), QStringLiteral(u"Espa\u00f1ola")}));
        // Closing it beside the card changes nothing.
        QTest::mouseClick(dialogs[0], Qt::LeftButton, {}, QPoint(3, 3));
        // The click at (3, 3) lands beside the card. The dialog may take a moment to go, so its
        // end is waited for.
        QTRY_VERIFY_WITH_TIMEOUT(openDialogs().isEmpty(), 2000);
        QCOMPARE(w->currentLocale(), QStringLiteral("en"));
        // The first record was written before the dialog opened, so it is skipped. The two that
        // follow show that a dialog closed without a choice is recorded like any other.
        QCOMPARE(recordTexts(m_log, LogRecord::Kind::Navigation).mid(1),
                 (QStringList{"Dialog opened: Select Language", "Dialog closed: Select Language"}));
    }

    void languageIsStoredAndRestored_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("home");
        QTest::addColumn<bool>("rightToLeft");
        QTest::newRow("ru") << "ru" << QStringLiteral(u"\u0413\u043b\u0430\u0432\u043d\u0430\u044f") << false;
        QTest::newRow("fa") << "fa" << QStringLiteral(u"\u062e\u0627\u0646\u0647") << true;
        QTest::newRow("zh") << "zh" << QStringLiteral(u"\u9996\u9875") << false;
        QTest::newRow("es") << "es" << QStringLiteral("Inicio") << false;
        QTest::newRow("en") << "en" << QStringLiteral("Home") << false;
    }
    void languageIsStoredAndRestored()
    {
        QFETCH(QString, code);
        QFETCH(QString, home);
        QFETCH(bool, rightToLeft);
        HubWindow *w = startWindow();
        // A page other than the first is opened, so that a change of language that jumped back to
        // the start page would be noticed below.
        w->navigateToPage(2);
        clickDrawerEntry(QStringLiteral("drawerChangeLanguage"));
        QTest::mouseClick(openDialogs().at(0)->findChild<QPushButton *>(QStringLiteral("language_") + code), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(openDialogs().isEmpty(), 2000);
        QCOMPARE(w->currentLocale(), code);
        QCOMPARE(child<QToolButton>(kNavNames[0])->text(), home);
        QCOMPARE(child<QPushButton>(kDrawerNames[0])->text(), home);
        QCOMPARE(w->selectedPageIndex(), 2);
        QCOMPARE(w->layoutDirection() == Qt::RightToLeft, rightToLeft);
        // The drawer button sits at the leading end of the title bar.
        QTRY_COMPARE_WITH_TIMEOUT(child(QStringLiteral("drawerButton"))->x() > child(QStringLiteral("themeButton"))->x(), rightToLeft, 2000);
        // The window changes first and the value is written in the background, so the store is
        // polled until it holds the code.
        QTRY_COMPARE_WITH_TIMEOUT(store()->getString(HubWindow::languageKey).value_or(QString()), code, 2000);

        // Next run: the preferences are read before the window exists, so the stored
        // language is in force from its first paint.
        w = startWindow(false);
        // The restart above did not wait for the update check, and no event loop is run before
        // this line. The stored language must therefore be in force as soon as the window exists.
        QCOMPARE(w->currentLocale(), code);
        QCOMPARE(child<QToolButton>(kNavNames[0])->text(), home);
        QCOMPARE(w->layoutDirection() == Qt::RightToLeft, rightToLeft);
        // The direction of the whole application is checked as well as that of the window, since a
        // top-level widget without a parent takes it from there.
        QCOMPARE(QApplication::layoutDirection() == Qt::RightToLeft, rightToLeft);
    }

    void toolkitTextsFollowTheLanguage()
    {
        HubWindow *w = startWindow();
        // Qt brings its own texts, such as those of the context menu of a line edit. They need a
        // translator of their own, which must be put in place by the change and taken out again by
        // the return to English.
        w->changeLanguage(QStringLiteral("ru"));
        // A standard text of the toolkit, from Qt's own Russian translation.
        QCOMPARE(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral(u"&\u041a\u043e\u043f\u0438\u0440\u043e\u0432\u0430\u0442\u044c"));
        w->changeLanguage(QStringLiteral("en"));
        QCOMPARE(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("&Copy"));
    }

    void unknownStoredLanguageShowsEnglish()
    {
        QVERIFY(waitForTask(store()->setString(HubWindow::languageKey, QStringLiteral("de"))).value_or(false));
        HubWindow *w = startWindow();
        // An unknown code is kept as the current one although the texts fall back to English. The
        // stored value is not replaced either, so it survives the run unchanged.
        QTRY_COMPARE_WITH_TIMEOUT(w->currentLocale(), QStringLiteral("de"), 5000);
        QCOMPARE(child<QToolButton>(kNavNames[0])->text(), QStringLiteral("Home"));
        QCOMPARE(w->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(store()->getString(HubWindow::languageKey).value_or(QString()), QStringLiteral("de"));
    }

    // ---- Language and look change in place ---------------------------------------------------

    // The page on view re-sets its texts and recolours itself; its widgets and its state stay:
    // a bulk update in progress goes on, and still ends in the wrong-password dialog.
    void languageAndLookKeepABulkUpdate()
    {
        std::vector<std::unique_ptr<SimMiner>> miners;
        // The first miner gets a free port from the system, and the others then use the same one
        // on their own loopback addresses. This is needed because a scan tries a single port on
        // all addresses.
        quint16 port = 0;
        for (int i = 1; i <= 3; ++i) {
            MinerIdentity id;
            id.model = QStringLiteral("S19");
            id.platform = QStringLiteral("am2");
            id.installType = QStringLiteral("nand");
            id.hostname = QStringLiteral("rig-%1").arg(i);
            // The third miner has another password, so its update must fail and bring up the
            // dialog at the end while the first two go through.
            id.password = i == 3 ? QStringLiteral("another secret") : QStringLiteral("tegul");
            id.fwVersion = QStringLiteral("3.0");
            auto miner = std::make_unique<SimMiner>(id);
            QVERIFY(miner->listen(QHostAddress(QStringLiteral("127.4.0.%1").arg(i)), port));
            port = miner->port();
            // Makes each upload last long enough for the changes of language and look to fall in
            // the middle of the update.
            SimFirmwareUpdate::of(*miner).setUploadTime(700);
            // Restarts into the one image it is given.
            SimFirmwareUpdate::of(*miner).setVersionOf([](QByteArrayView) { return std::optional<QString>(QStringLiteral("3.1")); });
            miners.push_back(std::move(miner));
        }
        const QString url = serveFirmwareImage(m_service, QStringLiteral("/fw/s19-3.1.tar"), simImageBytes(64 * 1024));
        // Model, platform and installation type must be the same as those given to the miners
        // above, or the service would have no image to offer them.
        m_service.setUpdates({QStringLiteral("S19"), QStringLiteral("am2"), QStringLiteral("nand")},
                             {{QStringLiteral("3.1"), QStringLiteral("Stock"), url}});

        HubWindow *w = startWindow();
        // The range covers just the three simulated miners, so the row count checked after the
        // scan is exact.
        setStored(Settings::Key::scanIntervalFirst, QStringLiteral("127.4.0.1"));
        setStored(Settings::Key::scanIntervalLast, QStringLiteral("127.4.0.3"));
        setStored(Settings::Key::softwareVersion, QStringLiteral("3.1"));
        w->minerManager().setScanPort(port);
        auto *page = qobject_cast<MinerManagerView *>(w->currentPage());
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), 5000);
        QTest::mouseClick(child<QPushButton>(QStringLiteral("scanButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!page->isScanning(), 8000);
        QTRY_COMPARE_WITH_TIMEOUT(page->model()->rowCount(), 3, 2000);
        // A row can appear before its miner has been read. Waiting for one finished refresh each
        // makes sure that the update starts from known data.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(w->minerManager().begin(), w->minerManager().end(),
                                             [](const MinerPtr &m) { return m->completedRefreshes() >= 1; }),
                                 5000);
        QTest::mouseClick(child<QCheckBox>(QStringLiteral("selectAllBox")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(QStringLiteral("updateButton"))->isEnabled(), 1000);
        QTest::mouseClick(child<QPushButton>(QStringLiteral("updateButton")), Qt::LeftButton);
        auto *question = w->findChild<OverlayDialog *>(QStringLiteral("updateConfirmDialog"));
        QVERIFY(question);
        QTest::mouseClick(question->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
        QVERIFY(page->isUpdating());
        // While the update runs, the rows offer no check box at all: the model gives an invalid
        // value for the check state, which is not the same as unchecked.
        QTRY_VERIFY_WITH_TIMEOUT(!page->model()->index(0, 0).data(Qt::CheckStateRole).isValid(), 1000);

        // Turns null if the page is rebuilt. Comparing the plain address alone could be fooled by
        // a new page at the same place in memory.
        const QPointer<QWidget> before = page;
        w->changeLanguage(QStringLiteral("ru"));
        w->toggleTheme();
        QTest::qWait(20); // a page thrown away would be gone by now
        QVERIFY(before);
        QCOMPARE(w->currentPage(), before.data());
        // The expected texts are taken from the translation itself, so the test checks that they
        // were set again and not how they are worded.
        const AppLocalizations ru(QStringLiteral("ru"));
        QVERIFY(page->isUpdating());
        auto *update = child<QPushButton>(QStringLiteral("updateButton"));
        QCOMPARE(update->text(), ru.updateSelectedMiners());
        // A new caption must not enable the button, or a second update could be started while the
        // first is running.
        QVERIFY(!update->isEnabled());
        QCOMPARE(accessibleName(update), ru.updateSelectedMiners());
        QCOMPARE(accessibleName(child<QPushButton>(QStringLiteral("scanButton"))), ru.scanNetwork());
        QCOMPARE(accessibleName(child<QCheckBox>(QStringLiteral("selectAllBox"))), ru.selectAll());
        QCOMPARE(page->model()->headerData(MinerTableModel::HostNameColumn, Qt::Horizontal).toString(), ru.hostName());
        QVERIFY(child<QLabel>(QStringLiteral("selectAllLabel"))->text().endsWith(ru.selectAll()));
        // The state of the update is checked again after the change, in the rows and then in the
        // header, because setting texts and colours anew could have reset it.
        QVERIFY(!page->model()->index(0, 0).data(Qt::CheckStateRole).isValid());
        QVERIFY(!child<CheckHeaderView>(QStringLiteral("minerTableHeader"))->isBoxVisible());
        QCOMPARE(page->palette().color(QPalette::Window), Theme::palette(true).color(QPalette::Window));

        QTRY_VERIFY_WITH_TIMEOUT(!page->isUpdating(), 20000);
        QVERIFY(page->model()->index(0, 0).data(Qt::CheckStateRole).isValid());
        // One upload on the first miner shows that the change neither broke the transfer off nor
        // made it start again.
        QCOMPARE(SimFirmwareUpdate::of(*miners[0]).uploads(), 1);
        auto *box = w->findChild<OverlayDialog *>(QStringLiteral("wrongPasswordDialog"));
        QVERIFY(box);
        QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), 1000);
        QCOMPARE(box->title(), ru.wrongMinerPassword());
        // Drawn in the window in the look in force, and recorded like the window's dialogs.
        QCOMPARE(box->parentWidget(), w->centralWidget());
        // Reads a pixel at the top of the card, in the middle of its width, to see the background
        // and not the text. It must be dark although the window was built in the light look.
        QVERIFY(box->card()->grab().toImage().pixelColor(box->card()->width() / 2, 4).lightness() < 80);
        QVERIFY(recordTexts(m_log, LogRecord::Kind::Navigation).contains(QStringLiteral("Dialog opened: ") + ru.wrongMinerPassword()));
        // The open dialog follows a further change too.
        w->changeLanguage(QStringLiteral("es"));
        // The open dialog is changed once more, so it has to set its title and the name of its
        // button again itself; it cannot rely on being made in the right language.
        const AppLocalizations es(QStringLiteral("es"));
        QCOMPARE(box->title(), es.wrongMinerPassword());
        QCOMPARE(accessibleName(box->findChild<QPushButton *>(QStringLiteral("okButton"))), es.ok());
        box->close();
    }

    // Typed text, a running tool and its output stay on the page through a change of
    // language and look; the captions change language.
    void languageAndLookKeepTypedTextAndARunningTool()
    {
        // The delay keeps the tool running while the language and look change. sleep needs its
        // full path, while echo is part of the shell.
        writeTool(QStringLiteral("nslookup"), "/bin/sleep 0.8\necho looked-up\n");
        // The name of the program is asked for instead of written out, so the script always stands
        // in for the one the page will start.
        writeTool(SystemTool::flushDns().program, "echo flushed\n");
        HubWindow *w = startWindow();
        w->navigateToPage(3);
        auto *ping = qobject_cast<PingPage *>(w->currentPage());
        QVERIFY(ping);
        QTest::keyClicks(child<QLineEdit>(QStringLiteral("customAddress")), QStringLiteral("pool.invalid"));
        child<QRadioButton>(QStringLiteral("nslookupMode"))->setChecked(true);
        QTest::mouseClick(child<QPushButton>(QStringLiteral("pingButton")), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(QStringLiteral("flushButton")), Qt::LeftButton);
        // Flushing ends while the lookup is still asleep, so its output is there first and the
        // line after it can show that the lookup goes on.
        QTRY_COMPARE_WITH_TIMEOUT(ping->outputLines(), QStringList{"Flush DNS result:\nflushed\n"}, 2000);
        QVERIFY(ping->isPinging());

        // Checks that the page survives, because the running tool and the collected output belong
        // to it and would go with it.
        const QPointer<PingPage> pingKept = ping;
        w->changeLanguage(QStringLiteral("fa"));
        w->toggleTheme();
        QTest::qWait(20);
        QVERIFY(pingKept);
        QCOMPARE(w->currentPage(), ping);
        QVERIFY(ping->isPinging());
        // This caption is English in the Persian interface too. It also shows that the button is
        // still in its running state and was not put back to its idle caption.
        QCOMPARE(child<QPushButton>(QStringLiteral("pingButton"))->text(), QStringLiteral("Pinging..."));
        QCOMPARE(child<QLineEdit>(QStringLiteral("customAddress"))->text(), QStringLiteral("pool.invalid"));
        QCOMPARE(ping->outputLines(), QStringList{"Flush DNS result:\nflushed\n"});
        QCOMPARE(ping->layoutDirection(), Qt::RightToLeft);
        QTRY_VERIFY_WITH_TIMEOUT(!ping->isPinging(), 5000);
        // The result of the lookup is added after the one already shown. It could not arrive here
        // if the change had cut the page off from its running process.
        QCOMPARE(ping->outputLines(), (QStringList{"Flush DNS result:\nflushed\n", "nslookup Result:\nlooked-up\n"}));

        // The settings form: what was typed and not saved stays; captions and names follow.
        w->navigateToPage(2);
        auto *settings = qobject_cast<SettingsView *>(w->currentPage());
        QVERIFY(settings);
        QTRY_VERIFY_WITH_TIMEOUT(settings->isLoaded(), 5000);
        const QString first = SettingsView::fieldName(SettingsView::Field::IntervalFirst);
        const QString apiKey = SettingsView::fieldName(SettingsView::Field::ApiKey);
        // The field may hold a stored range, left by an earlier test for example, so it is emptied
        // before typing.
        child<QLineEdit>(first)->clear();
        QTest::keyClicks(child<QLineEdit>(first), QStringLiteral("10.0.0.7"));
        QTest::keyClicks(child<QLineEdit>(apiKey), QStringLiteral("typed-key"));
        const QPointer<SettingsView> settingsKept = settings;
        w->changeLanguage(QStringLiteral("zh"));
        w->toggleTheme();
        QTest::qWait(20);
        QVERIFY(settingsKept);
        QCOMPARE(w->currentPage(), settings);
        QCOMPARE(child<QLineEdit>(first)->text(), QStringLiteral("10.0.0.7"));
        QCOMPARE(child<QLineEdit>(apiKey)->text(), QStringLiteral("typed-key"));
        const AppLocalizations zh(QStringLiteral("zh"));
        // A caption is found by the name of its field with _caption added, so renaming one means
        // renaming the other.
        QCOMPARE(child<QLabel>(first + QStringLiteral("_caption"))->text(), zh.ipRangeFirstAddress());
        QCOMPARE(accessibleName(child<QLineEdit>(first)), zh.ipRangeFirstAddress());
        QCOMPARE(child<QCheckBox>(SettingsView::fieldName(SettingsView::Field::KeepSettings))->text(), zh.keepSettings());
        QCOMPARE(child<QPushButton>(QStringLiteral("saveButton"))->text(), zh.settingsSaved());
        // The page before was Persian, so this also checks the way back from right to left.
        QCOMPARE(w->layoutDirection(), Qt::LeftToRight);
    }

    // Right to left, every label sits at the start edge of its layout, whatever its text
    // starts with: the settings' captions, the drawer's version line.
    void rightToLeftLabelsFollowTheLayout_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("Persian") << "fa";
        QTest::newRow("English") << "en";
    }
    void rightToLeftLabelsFollowTheLayout()
    {
        QFETCH(QString, locale);
        HubWindow *w = startWindow();
        w->changeLanguage(locale);
        const bool rtl = locale == QLatin1String("fa");
        w->navigateToPage(2);
        auto *settings = qobject_cast<SettingsView *>(w->currentPage());
        QTRY_VERIFY_WITH_TIMEOUT(settings->isLoaded(), 5000);
        // A label in a closed drawer is not laid out, so the drawer is opened before the version
        // line is measured.
        w->drawer()->openDrawer();
        const QString apiKey = SettingsView::fieldName(SettingsView::Field::ApiKey) + QStringLiteral("_caption");
        for (const QString &name : {apiKey, QStringLiteral("drawerVersion")}) {
            auto *label = child<QLabel>(name);
            // Waits until the label has a real width; the bounds below are fractions of that width
            // and mean nothing while it is small.
            QTRY_VERIFY_WITH_TIMEOUT(label->isVisible() && label->width() > 200, 2000);
            // Both texts begin with a Latin letter, in Persian too. That is the hard case, as a
            // label that took its side from its first letter would stay on the left.
            QVERIFY2(label->text().at(0).isLetter() && label->text().at(0).unicode() < 0x80, qPrintable(label->text()));
            // With a label 300 pixels wide, right to left needs ink that begins after 100 and
            // reaches at least 270; left to right needs it to begin by 30 and end before 200.
            const auto [first, last] = inkColumns(label);
            QVERIFY(first >= 0);
            // The text's far edge is near the start edge; its other edge well inside.
            if (rtl)
                QVERIFY2(last >= label->width() - 30 && first > label->width() / 3, qPrintable(name));
            else
                QVERIFY2(first <= 30 && last < label->width() * 2 / 3, qPrintable(name));
        }
        // Back to left to right: the same labels return to the left edge.
        if (rtl) {
            // Changing back with the page still on view catches an alignment that is set for right
            // to left but never undone.
            w->changeLanguage(QStringLiteral("en"));
            const auto [first, last] = inkColumns(child<QLabel>(apiKey));
            QVERIFY(first >= 0 && first <= 30);
        }
    }

    // A push button's caption (and icon) keeps clear of its border, in both directions.
    void buttonCaptionsKeepClearOfTheirBorder_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("English") << "en";
        QTest::newRow("Persian") << "fa";
    }
    void buttonCaptionsKeepClearOfTheirBorder()
    {
        QFETCH(QString, locale);
        const AppLocalizations l10n(locale);
        // A widget does not own the style it is given. The style is declared outside the loop, so
        // it outlives the buttons.
        HubStyle style;
        for (const QString &caption : {l10n.updateSelectedMiners(), l10n.scanNetwork(), QStringLiteral("Export CSV")}) {
            QPushButton button(caption);
            button.setStyle(&style);
            button.setPalette(Theme::palette(false));
            button.setLayoutDirection(l10n.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
            button.setIcon(MaterialIcon::icon(MaterialIcon::Upload, Theme::palette(false).color(QPalette::ButtonText), 20));
            // The preferred size is the tightest case: if the style leaves out the padding or the
            // icon when it works out this size, the caption runs into the border.
            button.resize(button.sizeHint());
            const QImage image = button.grab().toImage();
            // The caption and icon: the dark pixels; the frame is lighter.
            int first = -1, last = -1;
            // Lightness below 100 picks out the dark caption and icon in the light look and leaves
            // out the paler frame, which would otherwise count as ink at both edges.
            for (int x = 0; x < image.width(); ++x)
                for (int y = 0; y < image.height(); ++y)
                    if (image.pixelColor(x, y).lightness() < 100) {
                        if (first < 0)
                            first = x;
                        last = x;
                        break;
                    }
            QVERIFY2(first >= 0, qPrintable(caption));
            // Leaves at least 8 free columns on both sides. In a button 120 pixels wide the ink
            // must lie between 8 and 111, so that columns 112 to 119 stay clear.
            QVERIFY2(first >= 8 && last <= image.width() - 9,
                     qPrintable(QStringLiteral("%1: ink %2..%3 of %4").arg(caption, QString::number(first), QString::number(last), QString::number(image.width()))));
        }
    }

    // On the dark look, the header's check box is drawn in the look in force.
    void headerBoxFollowsTheLook()
    {
        HubWindow *w = startWindow();
        w->toggleTheme();
        auto *page = qobject_cast<MinerManagerView *>(w->currentPage());
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), 5000);
        auto *header = child<CheckHeaderView>(QStringLiteral("minerTableHeader"));
        QVERIFY(header->isBoxVisible());
        QCheckBox *box = header->box();
        QStyleOptionButton option;
        option.initFrom(box);
        // The style is asked where it draws the square, because the place depends on size and
        // direction. The centre of an unchecked square shows its fill, which must be dark.
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        const QImage drawn = box->grab().toImage();
        QVERIFY(drawn.pixelColor(indicator.center()).lightness() < 80);
    }

    // The page on view takes the new look's colours for its icons, without being rebuilt.
    void lookRecoloursThePageIcons()
    {
        // Without the font there are no glyphs to read a colour from, so the test is skipped
        // rather than failed on such a machine.
        if (!MaterialIcon::isAvailable())
            QSKIP("the icon font is not installed");
        HubWindow *w = startWindow();
        auto *page = qobject_cast<MinerManagerView *>(w->currentPage());
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), 5000);
        auto *exportButton = child<QPushButton>(QStringLiteral("exportButton"));
        QCOMPARE(iconColour(exportButton), Theme::palette(false).color(QPalette::ButtonText));
        w->toggleTheme();
        // The page must be the same object. A rebuilt one would have the right colours too, but
        // would have lost its state, and the button used on the next line with it.
        QCOMPARE(w->currentPage(), page);
        QCOMPARE(iconColour(exportButton), Theme::palette(true).color(QPalette::ButtonText));
        w->navigateToPage(2);
        auto *settings = qobject_cast<SettingsView *>(w->currentPage());
        QTRY_VERIFY_WITH_TIMEOUT(settings->isLoaded(), 5000);
        // The second switch brings back the light look, so the icon is compared with the light
        // palette. Dark to light is thus covered on another page.
        w->toggleTheme();
        QCOMPARE(iconColour(child<QPushButton>(QStringLiteral("saveButton"))), Theme::palette(false).color(QPalette::ButtonText));
    }

    // Every control of the window and of each page has a name that assistive technology
    // reads, in the language in force after a change made with the page on view.
    void everyControlIsNamed_data()
    {
        QTest::addColumn<QString>("code");
        for (const QString &code : AppLocalizations::supportedLocales())
            QTest::newRow(qPrintable(code)) << code;
    }
    void everyControlIsNamed()
    {
        QFETCH(QString, code);
        const AppLocalizations l10n(code);
        HubWindow *w = startWindow();
        for (int page = 0; page < 5; ++page) {
            // Each round goes back to English first, so each page is built in English and then
            // changed. A name set just once, when the page is built, would then still be English.
            w->changeLanguage(QStringLiteral("en"));
            w->navigateToPage(page);
            // Built in English, then changed in place.
            if (auto *miners = qobject_cast<MinerManagerView *>(w->currentPage()))
                QTRY_VERIFY_WITH_TIMEOUT(miners->isLoaded(), 5000);
            if (auto *settings = qobject_cast<SettingsView *>(w->currentPage()))
                QTRY_VERIFY_WITH_TIMEOUT(settings->isLoaded(), 5000);
            w->changeLanguage(code);
            // The search covers the whole window, so the title bar, the bar and the drawer are
            // checked again with each page. The message gives the page and the controls found.
            QVERIFY2(unnamedControls(w).isEmpty(), qPrintable(QString::number(page) + QStringLiteral(": ") + unnamedControls(w).join(u',')));
            for (int i = 0; i < 5; ++i) {
                // A name must be the same as the text on view; a separate name that was not
                // changed with the language would pass a check for being empty but fail here.
                QCOMPARE(accessibleName(child<QToolButton>(kNavNames[i])), child<QToolButton>(kNavNames[i])->text());
                QCOMPARE(accessibleName(child<QPushButton>(kDrawerNames[i])), child<QPushButton>(kDrawerNames[i])->text());
            }
        }
        QCOMPARE(accessibleName(child<QToolButton>(kNavNames[0])), l10n.home());
        QCOMPARE(accessibleName(child<QPushButton>(QStringLiteral("drawerChangeLanguage"))), l10n.changeLanguage());
    }

    // The title bar's icon buttons are named in the language in force, after the look they
    // switch to; the bar's destinations and the look button work through their accessible
    // actions alone (a toggle checks a destination without any click).
    void titleBarAndBarThroughAssistiveTools_data()
    {
        QTest::addColumn<QString>("code");
        for (const QString &code : AppLocalizations::supportedLocales())
            QTest::newRow(qPrintable(code)) << code;
    }
    void titleBarAndBarThroughAssistiveTools()
    {
        QFETCH(QString, code);
        const AppLocalizations l10n(code);
        const FleetViewTexts texts(l10n);
        HubWindow *w = startWindow();
        w->changeLanguage(code);
        QAccessibleInterface *menu = QAccessible::queryAccessibleInterface(child<QToolButton>(QStringLiteral("drawerButton")));
        QAccessibleInterface *look = QAccessible::queryAccessibleInterface(child<QToolButton>(QStringLiteral("themeButton")));
        QCOMPARE(menu->text(QAccessible::Name), texts.menu());
        // The name says what a press will do, so in the light look it offers the dark one and
        // after the press it offers the light one.
        QCOMPARE(look->text(QAccessible::Name), texts.darkLook());

        // The press is sent through the accessibility interface, without the mouse. It may take
        // effect later through the event loop, so the result is waited for.
        look->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY_WITH_TIMEOUT(w->isDarkTheme(), 2000);
        QCOMPARE(look->text(QAccessible::Name), texts.lightLook());

        // The window starts on page 0, so this order makes each step a real change, and the last
        // one comes back to the start.
        for (int page : {4, 1, 0}) {
            QAccessibleInterface *destination = QAccessible::queryAccessibleInterface(child<QToolButton>(kNavNames[page]));
            // A destination is a button that can be checked, so tools offer toggle for it. A bar
            // that reacted to clicks alone would show the highlight here without changing the
            // page.
            QVERIFY(destination->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
            destination->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            QCOMPARE(w->selectedPageIndex(), page);
            QCOMPARE(w->currentPage()->property("pageIndex").toInt(), page);
            QVERIFY(destination->state().checked);
        }

        menu->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY_WITH_TIMEOUT(w->drawer()->isOpen(), 2000);
    }

    // ---- Update check ----------------------------------------------------------------------

    void updateCheck_data()
    {
        QTest::addColumn<SimResponse>("answer");
        QTest::addColumn<QString>("reported");   // empty: no valid answer
        QTest::addColumn<QString>("errorStart"); // empty: no error record
        QTest::addColumn<bool>("bodyRecorded");  // false: the body cannot be decoded
        // Builds answers that the JSON helper cannot make: another status, another type, or bytes
        // that are not valid text.
        const auto body = [](const QByteArray &text, int status = 200, const QByteArray &type = "application/json") {
            return SimResponse::text(text, status, type);
        };
        QTest::newRow("same version") << SimResponse::json({{"version", "0.1.1"}}) << "0.1.1" << "" << true;
        QTest::newRow("newer") << SimResponse::json({{"version", "0.1.2"}, {"notes", "x"}}) << "0.1.2" << "" << true;
        // An older version is reported like a newer one, because the check asks whether the
        // version differs and not which of the two is higher.
        QTest::newRow("older") << SimResponse::json({{"version", "0.1.0"}}) << "0.1.0" << "" << true;
        // Versions are compared as plain text. The extra space, like the leading v in the next
        // row, makes a different version and brings up the dialog.
        QTest::newRow("trailing space") << SimResponse::json({{"version", "0.1.1 "}}) << "0.1.1 " << "" << true;
        QTest::newRow("leading v") << SimResponse::json({{"version", "v0.1.1"}}) << "v0.1.1" << "" << true;
        QTest::newRow("latin-1 text") << body("{\"version\":\"0.1.1\"}", 200, "text/plain") << "0.1.1" << "" << true;
        // The answer is well-formed JSON but the version is a number, so it counts as an error and
        // not as version 11.
        QTest::newRow("numeric version") << SimResponse::json({{"version", 11}}) << "" << "Error checking for updates: " << true;
        QTest::newRow("no version") << SimResponse::json({{"name", "hub"}}) << "" << "Error checking for updates: " << true;
        QTest::newRow("array") << SimResponse::json(nlohmann::ordered_json::array({"0.1.2"})) << "" << "Error checking for updates: " << true;
        QTest::newRow("not JSON") << body("<html>busy</html>", 200, "text/html") << "" << "Error checking for updates: " << true;
        // The byte ff can occur nowhere in UTF-8, and the type names that encoding, so the body
        // cannot be turned into text.
        QTest::newRow("bad UTF-8") << body("{\"version\":\"0.1.\xff\"}", 200, "application/json; charset=utf-8") << "" << "Error checking for updates: " << false;
        // The body holds a usable version, but with a status other than 200 it is not read. The
        // check ends without a version, a dialog or an error record; the status in the log is the
        // only trace.
        QTest::newRow("404") << body("{\"version\":\"0.1.2\"}", 404) << "" << "" << true;
        QTest::newRow("500") << body("oops", 500, "text/plain") << "" << "" << true;
    }
    void updateCheck()
    {
        QFETCH(SimResponse, answer);
        QFETCH(QString, reported);
        QFETCH(QString, errorStart);
        QFETCH(bool, bodyRecorded);
        answerVersion(answer);
        // An empty text means that there was no valid answer, which must not be taken for a
        // different version.
        const bool differs = !reported.isEmpty() && reported != QStringLiteral("0.1.1");

        // At start: silent unless the version differs.
        HubWindow *w = startWindow();
        QCOMPARE(w->latestVersion(), reported);
        // Entry 0 is the start message, so the status is entry 1 and the body entry 2. Without a
        // readable body only the first two exist.
        QStringList infos = recordTexts(m_log, LogRecord::Kind::Info);
        QCOMPARE(infos.value(1), QStringLiteral("Response code: %1").arg(answer.status));
        // A body that cannot be decoded is not written; the check fails instead.
        if (bodyRecorded)
            QCOMPARE(infos.value(2), QStringLiteral("Response body: ") + QString::fromLatin1(answer.body));
        else
            QCOMPARE(infos.size(), 2);
        if (differs) {
            QCOMPARE(openDialogs().size(), 1);
            QCOMPARE(openDialogs()[0]->objectName(), QStringLiteral("updateDialog"));
            QCOMPARE(openDialogs()[0]->message(), QStringLiteral("New version %1 is now available. Click to download.").arg(reported));
            // Dismissed through its button so that the check made from the drawer below starts
            // with no dialog open.
            openDialogs()[0]->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
            QTRY_VERIFY_WITH_TIMEOUT(openDialogs().isEmpty(), 2000);
        } else {
            QVERIFY(openDialogs().isEmpty());
        }

        // From the drawer: the no-update dialog too, and nothing at all without a valid answer.
        m_log.clear();
        // The same answer is asked for again by hand. The log was cleared just before, so the
        // records counted below belong to this check alone.
        checkManually();
        infos = recordTexts(m_log, LogRecord::Kind::Info);
        QCOMPARE(infos.value(0), QStringLiteral("Checked For Update Manually"));
        QCOMPARE(infos.value(1), QStringLiteral("Response code: %1").arg(answer.status));
        const auto dialogs = openDialogs();
        if (reported.isEmpty()) {
            QVERIFY(dialogs.isEmpty());
        } else {
            QCOMPARE(dialogs.size(), 1);
            // The one difference from the start: when the versions are equal, a check by hand says
            // so instead of staying silent, since the user is waiting for an answer.
            QCOMPARE(dialogs[0]->objectName(), differs ? QStringLiteral("updateDialog") : QStringLiteral("noUpdateDialog"));
            if (!differs) {
                QCOMPARE(dialogs[0]->title(), QStringLiteral("No Update Available"));
                QCOMPARE(dialogs[0]->message(), QStringLiteral("You are already using the latest Version."));
            }
        }
        const QStringList errors = recordTexts(m_log, LogRecord::Kind::Error);
        if (errorStart.isEmpty()) {
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
        } else {
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors[0].startsWith(errorStart), qPrintable(errors[0]));
            // The error must go on after the fixed words, so that the log gives a reason and not
            // just the fact.
            QVERIFY(errors[0].size() > errorStart.size());
        }
        QCOMPARE(child<QLabel>(QStringLiteral("drawerVersion"))->text(), QStringLiteral("App Version: 0.1.1"));
        // Showing a dialog opens no address by itself; that takes a press of the download button.
        QVERIFY(m_launched.isEmpty());
    }

    void updateDialogInTheLanguageInForce_data()
    {
        QTest::addColumn<QString>("code");
        for (const char *code : {"ru", "fa", "zh", "es"})
            QTest::newRow(code) << code;
    }
    void updateDialogInTheLanguageInForce()
    {
        QFETCH(QString, code);
        HubWindow *w = startWindow();
        w->changeLanguage(code);
        // The newer version is offered only after the window has started, so the first check is
        // silent and the dialog below comes from the check by hand in the chosen language.
        answerVersion(SimResponse::json({{"version", "0.1.2"}}));
        checkManually();
        QCOMPARE(openDialogs().size(), 1);
        OverlayDialog *dialog = openDialogs()[0];
        const AppLocalizations l10n(code);
        QCOMPARE(dialog->title(), l10n.updateAvailable());
        QCOMPARE(dialog->message(), l10n.newVersionAvailable(QStringLiteral("0.1.2")));
        // The Russian text names no version while the other three do. The row holds this as it is,
        // so a change to that translation has to be made here too.
        QCOMPARE(dialog->message().contains(QStringLiteral("0.1.2")), code != QStringLiteral("ru"));
        QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("downloadButton"))->text(), l10n.download());
        QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->text(), l10n.cancel());
        QCOMPARE(dialog->layoutDirection() == Qt::RightToLeft, code == QStringLiteral("fa"));
    }

    void downloadHandsTheArchiveToTheBrowser()
    {
        answerVersion(SimResponse::json({{"version", "0.2.0"}}));
        // The check at start already finds version 0.2.0, so the dialog is open when this returns.
        startWindow();
        QCOMPARE(openDialogs().size(), 1);
        QTest::mouseClick(openDialogs()[0]->findChild<QPushButton *>(QStringLiteral("downloadButton")), Qt::LeftButton);
        // The application hands the address of the archive over and downloads nothing itself; one
        // entry in the list shows that one press opens it once.
        QCOMPARE(m_launched, (QList<QUrl>{m_endpoints.releaseArchiveUrl()}));
        QTRY_VERIFY_WITH_TIMEOUT(openDialogs().isEmpty(), 2000);
        QCOMPARE(recordTexts(m_log, LogRecord::Kind::Navigation).mid(1),
                 (QStringList{"Dialog opened: Update Available", "Dialog closed: Update Available"}));
    }

    void twoChecksTwoDialogs()
    {
        answerVersion(SimResponse::json({{"version", "0.1.2"}}));
        HubWindow *w = startWindow();
        // The dialog of the check at start is put away first, or it would be counted with the two
        // expected below.
        openDialogs()[0]->dismiss();
        QTRY_VERIFY_WITH_TIMEOUT(openDialogs().isEmpty(), 2000);
        QSignalSpy finished(w, &HubWindow::updateCheckFinished);
        // The second check is asked for before the first has been answered. Both must finish, and
        // each brings its own dialog; they are not joined into one.
        clickDrawerEntry(QStringLiteral("drawerCheckForUpdates"));
        clickDrawerEntry(QStringLiteral("drawerCheckForUpdates"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 5000);
        QCOMPARE(openDialogs().size(), 2);
    }

    void noUpdateServiceAtStart()
    {
        // The window reads the endpoints while it starts, so the good ones can be put back as soon
        // as it has. This is done before any check that could return early, and the next test is
        // not affected.
        const CloudEndpoints saved = m_endpoints;
        m_endpoints.updateService = QUrl(QStringLiteral("http://127.0.0.1:9")); // nothing listens there
        HubWindow *w = startWindow();
        m_endpoints = saved;
        const QStringList errors = recordTexts(m_log, LogRecord::Kind::Error);
        // One record means that the failed request is reported once and not tried again and again.
        // The user sees no dialog, because nobody asked for this check.
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors[0].startsWith(QStringLiteral("Error checking for updates: ")));
        QVERIFY(openDialogs().isEmpty());
        QVERIFY(w->latestVersion().isEmpty());
        w->navigateToPage(4); // the rest of the application goes on
        QCOMPARE(w->selectedPageIndex(), 4);
    }

    // A service that takes the request and never answers ends the check at the request's limit.
    void silentUpdateServiceEndsTheCheck()
    {
        SimResponse silent = SimResponse::json({{"version", "0.2.0"}});
        silent.fault = SimFault::neverAnswer;
        answerVersion(silent);
        // Far below the five seconds that startWindow waits, so the check ends by its own limit
        // and not by the patience of the test.
        m_timings.minerRequestLimit = std::chrono::milliseconds(300);
        // A check that fails returns at once. The guard still runs then, so the short limit and
        // the silent service do not spread to the tests that follow.
        const auto restore = qScopeGuard([this] {
            m_timings = Timings();
            answerVersion(SimResponse::json({{"version", "0.1.1"}}));
        });
        HubWindow *w = startWindow();
        const QStringList errors = recordTexts(m_log, LogRecord::Kind::Error);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].startsWith(QStringLiteral("Error checking for updates: ")), qPrintable(errors[0]));
        // The service was set up with a version that it never sends, so an empty value shows that
        // nothing was taken for an answer.
        QVERIFY(w->latestVersion().isEmpty());
        QVERIFY(openDialogs().isEmpty());
    }

    void howToConnectKeepsTheDrawerOpen()
    {
        HubWindow *w = startWindow();
        clickDrawerEntry(QStringLiteral("drawerHowToConnect"));
        QCOMPARE(m_launched, (QList<QUrl>{m_endpoints.connectPageUrl()}));
        // Like the language entry and unlike a page or the update check, this entry leaves the
        // drawer open.
        QVERIFY(w->drawer()->isOpen());
        QVERIFY(recordTexts(m_log, LogRecord::Kind::Error).isEmpty());
    }
};

// Written out instead of using the macro of Qt Test, because the directories for settings and
// cache have to be set before the application object exists. The tests therefore write to
// temporary directories and leave the preferences of the user alone. Both directories are declared
// before the application, so they are removed after it has gone.
int main(int argc, char **argv)
{
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    QTemporaryDir cacheHome;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path()));
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Ravik"));
    QApplication::setApplicationName(QStringLiteral("RavikHUB"));
    // A fixed style, so that sizes and pixels do not depend on the desktop the tests run on.
    QApplication::setStyle(QStringLiteral("Fusion"));
    // Created after the application and so destroyed before it; the widgets it holds must not
    // outlive the application object.
    TestHubWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_hub_window.moc"
