// The settings form, the monitored devices page and the diagnostics page, offscreen, with
// the update service on loopback and the system tools replaced by scripts.

#include "support/test_support.h"
#include "support/widget_test_main.h"

#include "core/diagnostics/system_tool.h"
#include "core/log/visible_text.h"
#include "core/miner/miner_manager.h"
#include "core/monitor/device_monitor.h"
#include "core/monitor/monitored_list.h"
#include "core/settings/memory_credential_store.h"
#include "core/settings/preferences_store.h"
#include "core/settings/settings.h"
#include "ui/diagnostics/ping_page.h"
#include "ui/l10n/app_localizations.h"
#include "ui/l10n/fleet_action_texts.h"
#include "ui/l10n/fleet_view_texts.h"
#include "ui/monitor/device_details_pane.h"
#include "ui/monitor/device_manager_page.h"
#include "ui/monitor/monitored_device_model.h"
#include "ui/pages/page_context.h"
#include "ui/settings/miner_fields_editor.h"
#include "ui/settings/settings_view.h"
#include "ui/widgets/json_tree_model.h"
#include "ui/widgets/overlay_dialog.h"

#include "sim_agent_endpoints.h"
#include "sim_miner.h"
#include "sim_monitoring_server.h"
#include "sim_update_service.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTcpServer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeView>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

using namespace ravikhub;
using namespace fleetsim;
using Kind = LogRecord::Kind;
using Field = SettingsView::Field;
using testsupport::texts;

namespace {
// The order matters. The first entry is what the form shows and stores on an empty store, and the
// entry at index 1 is what settingsSaveOutcomes picks in the version box. "1.0.0" must stay out of
// this list, because settingsVersions uses it as a stored version that is no longer offered.
const QStringList kVersions{QStringLiteral("3.1.0"), QStringLiteral("3.0.0")};
}

// The simulated services and the tool directory live for the whole run, while init builds a new
// credential store, core, miner manager, agent and page context for each case and cleanup takes
// them down. A case opens one page into m_page, reaches its widgets by object name through child,
// and checks what the page shows against the store, the log and the simulated peers. What outlives
// a case (log, offered versions, faults, timings) is put back by startCore, and the language by
// cleanup.
class TestPages : public QObject {
    Q_OBJECT

    EventLog m_log{5000};
    // The cases assign another language to this same object while a page may be open and expect
    // the page to follow, so the page context has to refer to it and not hold a copy.
    AppLocalizations m_l10n{QStringLiteral("en")};
    std::unique_ptr<SimUpdateService> m_updateService;
    std::unique_ptr<SimMonitoringServer> m_monitoringServer;
    // Shared with the core, so that a case can look behind it: peek reads a stored secret
    // directly, setAvailable makes the store refuse, and writeCount tells whether a save reached
    // it at all.
    std::shared_ptr<MemoryCredentialStore> m_credentials;
    CloudEndpoints m_endpoints;
    // Cases change this and put the defaults back on their last line. A failed check returns
    // before that line, which is why startCore resets it as well. A new heartbeat period takes
    // effect only through restartAgent.
    Timings m_timings;
    std::unique_ptr<AppCore> m_core;
    std::unique_ptr<MinerManager> m_manager;
    std::unique_ptr<DeviceMonitor> m_monitor;
    std::unique_ptr<PageContext> m_context;
    // Owns the page under test. Opening another page deletes the previous one, and every widget
    // pointer taken from it goes stale, so widgets must be looked up again after a second opening.
    std::unique_ptr<QWidget> m_page;
    // Becomes the whole PATH for the run. A tool exists for the pages only if the running case
    // wrote a script of that name here.
    QTemporaryDir m_tools;
    QByteArray m_path;

    // Goes through m_core on each call, so it must be called again after the core is rebuilt. A
    // pointer kept from before cleanup would dangle.
    PreferencesStore *store() { return &m_core->preferences(); }
    // Finds a descendant of the open page by object name and exact kind. A wrong name or type
    // gives null, and most callers use the result at once, so the warning is what names the
    // missing widget if the test then crashes.
    template <class T>
    T *child(const QString &name) const
    {
        T *found = m_page->findChild<T *>(name);
        if (!found)
            qWarning("no child %s", qPrintable(name));
        return found;
    }
    // Gives the view to m_page, which deletes the page opened before, and waits until the form has
    // finished loading. It returns null if that takes more than 5 seconds, so callers check the
    // result before typing. The view stays owned by m_page.
    SettingsView *openSettings()
    {
        auto *view = new SettingsView(*m_context);
        m_page.reset(view);
        view->show();
        if (!QTest::qWaitFor([&] { return view->isLoaded(); }, 5000))
            return nullptr;
        return view;
    }
    // Reads a field whatever its widget is, so that a loop over the Field values can collect the
    // entire form as text. A check box reads as "on" or "off", and a widget of any other kind
    // reads as an empty string.
    QString fieldText(Field field) const
    {
        QWidget *input = child<QWidget>(SettingsView::fieldName(field));
        if (auto *edit = qobject_cast<QLineEdit *>(input))
            return edit->text();
        if (auto *combo = qobject_cast<QComboBox *>(input))
            return combo->currentText();
        if (auto *box = qobject_cast<QCheckBox *>(input))
            return box->isChecked() ? QStringLiteral("on") : QStringLiteral("off");
        return {};
    }
    QString errorText(Field field) const
    {
        // The message label is named after its field with "_error" added. A hidden label counts as
        // no error even if it still holds an old text. isVisible is also false while a parent is
        // hidden, so the form must have been shown first.
        auto *label = child<QLabel>(SettingsView::fieldName(field) + QStringLiteral("_error"));
        return label->isVisible() ? label->text() : QString();
    }
    // For line edits only; boxes and check boxes are set directly by the cases. setText replaces
    // the whole content and emits textChanged but not textEdited, unlike real key presses.
    void type(Field field, const QString &text) { child<QLineEdit>(SettingsView::fieldName(field))->setText(text); }
    // Clicks Save and runs the event loop until the save has ended, accepted or refused. If the
    // wait times out, the macro returns from this helper only, so the calling case goes on after
    // the recorded failure.
    void pressSave(SettingsView *view)
    {
        QTest::mouseClick(child<QPushButton>(QStringLiteral("saveButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!view->isSaving(), 5000);
    }

    // The nine stored values, as text.
    QStringList storedValues()
    {
        QStringList out;
        for (const QString &key : {Settings::Key::minerPassword, Settings::Key::scanIntervalFirst, Settings::Key::scanIntervalLast,
                                   Settings::Key::selfRefreshInterval, Settings::Key::softwareVersion, Settings::Key::keepSettings,
                                   Settings::Key::maxParallelUpdates, Settings::Key::apiKey, Settings::Key::monitoringServer})
            out << store()->getString(key).value_or(QStringLiteral("<none>"));
        return out;
    }

    // The monitored miner that answers in the HUB List cases.
    static MinerIdentity rig1()
    {
        // These values are what the table checks expect to read back: hostname "rig-1", model
        // "Ravik R1", build "build-7" and the MAC under the address. The platform "cvi" is read by
        // hubListFieldColumns through the info answer. Change a value here and those expectations
        // must change too.
        MinerIdentity id;
        id.model = QStringLiteral("Ravik R1");
        id.platform = QStringLiteral("cvi");
        id.installType = QStringLiteral("sd");
        id.buildName = QStringLiteral("build-7");
        id.hostname = QStringLiteral("rig-1");
        id.mac = QStringLiteral("02:00:00:00:00:01");
        return id;
    }
    // An address on loopback where nothing listens.
    static QString silentAddress()
    {
        // Listening without naming a port makes the system pick a free one. The server closes when
        // this function returns, so a later connection to that port is refused at once instead of
        // waiting for a timeout. Failure to listen gives an empty string, which callers check.
        QTcpServer closed;
        if (!closed.listen(QHostAddress(QStringLiteral("127.0.0.1"))))
            return {};
        return QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
    }
    // The agent and the pages' context again: the agent reads `m_timings` when it starts.
    void restartAgent()
    {
        // The old agent is stopped before its successor exists. The assignment below builds the
        // new monitor first and destroys the old one afterwards, so without this call two agents
        // would work over the same preferences for a moment.
        m_monitor->dispose();
        m_monitor = std::make_unique<DeviceMonitor>(AgentServices{m_core->preferences(), m_core->http(), m_endpoints, m_timings, m_core->updateCache()});
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor->isStarted(), 5000);
        // The previous context refers to the monitor that was just destroyed. It has to be rebuilt
        // before a page is opened, which is why cases call restartAgent first and create their
        // page afterwards. The callback accepts any URL and opens nothing.
        m_context.reset(new PageContext{*m_core, *m_manager, *m_monitor, m_log, m_l10n, [](const QUrl &) { return true; }});
    }

    // A tool script on the temporary PATH.
    void writeTool(const QString &name, const QByteArray &script)
    {
        // Writes one executable script that stands in for a system tool. The checks in here return
        // from the helper only, so after a failed write the case continues and fails later, when
        // the tool is missing.
        QFile file(m_tools.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("#!/bin/sh\n" + script);
        // Closing writes out the buffered script before anything starts it. Linux also refuses to
        // execute a file that is still open for writing.
        file.close();
        // Without the execute permission the script would not be found as a program on PATH. It is
        // limited to the owner, who is also the one running the tests.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    // Unlike openSettings there is nothing to wait for: the page can be used as soon as it is
    // shown. m_page owns it and deletes the page opened before.
    PingPage *openPing()
    {
        auto *page = new PingPage(*m_context);
        m_page.reset(page);
        page->show();
        return page;
    }
    // One button serves both modes, so this helper runs a Stratum ping or an nslookup depending on
    // the radio button chosen before. It returns when the page reports that the run has ended, so
    // the output and log are complete for the checks that follow.
    void pressPing(PingPage *page)
    {
        QTest::mouseClick(child<QPushButton>(QStringLiteral("pingButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!page->isPinging(), 5000);
    }

private slots:
    // Runs once, before the first init. The endpoints must be filled in here because startCore
    // hands them to the core and to the agent of each case.
    void initTestCase()
    {
        m_log.setEchoToStdout(false);
        setAgentOutputSink([](const QString &) {});
        m_updateService = std::make_unique<SimUpdateService>();
        QVERIFY(m_updateService->listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        m_monitoringServer = std::make_unique<SimMonitoringServer>();
        QVERIFY(m_monitoringServer->listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        // The servers listen on ports picked by the system, so their URLs are known only after
        // listen has succeeded.
        m_endpoints.updateService = QUrl(m_updateService->baseUrl());
        m_endpoints.monitoring = m_monitoringServer->hostUrl();
        m_endpoints.download = QUrl(QStringLiteral("http://127.0.0.1:9"));
        // The tools come from this directory only: no test ever looks up a real name.
        QVERIFY(m_tools.isValid());
        // Saved before the variable is overwritten, so that cleanupTestCase can put the original
        // search path back.
        m_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_tools.path()));
    }
    void cleanupTestCase()
    {
        qputenv("PATH", m_path);
    }
    void init()
    {
        // Every case starts from an empty store.
        QFile::remove(QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ravik"), QStringLiteral("RavikHUB")).fileName());
        // The settings file is removed above before the core is made, so the core cannot start
        // from the values of the case before. A new credential store also starts its write count
        // at zero, which the checks on writeCount rely on.
        m_credentials = std::make_shared<MemoryCredentialStore>();
        startCore();
        // Scripts of the previous case are deleted but the directory stays, since PATH points at
        // it. toolsAndMissingTool depends on this: a tool left behind by another case would be
        // found there.
        for (const QString &name : QDir(m_tools.path()).entryList(QDir::Files))
            QFile::remove(m_tools.filePath(name));
    }
    // The core and the pages' context over `m_credentials`, as the application starts.
    void startCore()
    {
        // Reset before the agent is created further down, because the agent takes its heartbeat
        // period at the start. This also undoes the short periods of a case that failed halfway.
        m_timings = Timings();
        m_core = testsupport::makeCore({.endpoints = m_endpoints, .credentials = m_credentials, .eventLog = &m_log});
        // The update service is shared by all cases, and settingsVersions leaves it answering with
        // status 500. The list and the fault are therefore put back for each new core.
        m_updateService->setVersions(kVersions);
        m_updateService->clearFault(SimUpdateService::Endpoint::versions);
        // Many cases compare the complete list of records of a kind, so records from the last case
        // or from building the core would make them fail.
        m_log.clear();
        m_manager = std::make_unique<MinerManager>(m_core->minerServices());
        m_monitor = std::make_unique<DeviceMonitor>(AgentServices{m_core->preferences(), m_core->http(), m_endpoints, m_timings, m_core->updateCache()});
        // The cases replace the monitored set and open pages right away, so they get an agent that
        // is already running.
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor->isStarted(), 5000);
        m_context.reset(new PageContext{*m_core, *m_manager, *m_monitor, m_log, m_l10n, [](const QUrl &) { return true; }});
    }
    // Takes things down in the reverse order of use: the page first, since its widgets work
    // through the context, then the agent and the manager, and the core last because both were
    // built on its services. settingsWithUnreadableSecrets also calls this in the middle of a
    // case, followed by startCore, so the two must stay a matching pair.
    void cleanup()
    {
        m_page.reset();
        // Keeps a case that failed while another language was in force from changing the texts
        // that the next case expects.
        m_l10n = AppLocalizations(QStringLiteral("en"));
        m_monitor->dispose();
        m_monitor.reset();
        m_manager.reset();
        m_context.reset();
        m_core.reset();
    }

    // ---- Settings ----

    // An empty store: the defaults, the first offered version stored at once, and Save
    // refused until an API key is given.
    void settingsFirstOpening()
    {
        SettingsView *view = openSettings();
        QVERIFY(view);
        QStringList shown;
        // Walks the Field values as integers, so the list below must follow the order of that
        // enumeration: addresses, password, API key, server, version, keep settings, refresh
        // interval and parallel updates. A field added in between changes both.
        for (int i = int(Field::IntervalFirst); i <= int(Field::MaxParallelUpdates); ++i)
            shown << fieldText(Field(i));
        QCOMPARE(shown, (QStringList{"192.168.1.2", "192.168.1.254", "tegul", "", "EU Server", "3.1.0", "on", "30", "2"}));
        // The one value written by merely opening the form. All other defaults are only shown: the
        // check on the refresh interval below still finds nothing stored although the form
        // displays 30.
        QCOMPARE(store()->getString(Settings::Key::softwareVersion), std::optional<QString>(QStringLiteral("3.1.0")));
        QCOMPARE(texts(m_log, Kind::Info), (QStringList{"Settings loaded."}));

        pressSave(view);
        QCOMPARE(errorText(Field::ApiKey), QStringLiteral("This field cannot be empty."));
        // The refusal came from the form itself, before the credential store was asked to take
        // anything.
        QCOMPARE(m_credentials->writeCount(), 0);
        QCOMPARE(store()->getString(Settings::Key::selfRefreshInterval), std::nullopt);
        QVERIFY(child<QPushButton>(QStringLiteral("saveButton"))->isEnabled());
    }

    void settingsChecks_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message"); // empty: accepted
        // The fields are passed as plain integers, which lets the test compare them with its loop
        // index and turn them back into a Field for the helpers.
        const int first = int(Field::IntervalFirst), last = int(Field::IntervalLast), refresh = int(Field::SelfRefreshInterval),
                  parallel = int(Field::MaxParallelUpdates), password = int(Field::Password);
        const QString ip = QStringLiteral("This field requires a valid IP.");
        QTest::newRow("ip group above 255") << first << "192.168.1.256" << ip;
        QTest::newRow("ip of three groups") << last << "10.0.0" << ip;
        QTest::newRow("ip with a blank") << first << "10.0. 0.1" << ip;
        QTest::newRow("ip empty") << last << "" << "This field cannot be empty.";
        // A message of its own and not the general one: some address parsers read a group such as
        // 010 as octal, that is 8, so the text would be ambiguous even though its groups are in
        // range.
        QTest::newRow("ip leading zeros") << first << "010.0.0.1" << "An IP address cannot have leading zeros.";
        // The counterpart of the refused rows: a group of zero is a valid number, and only extra
        // zeros in front of a digit are refused.
        QTest::newRow("ip zero group") << last << "10.0.0.0" << "";
        // Blanks alone count as no password, so the row expects the message for an empty field.
        QTest::newRow("password blanks") << password << "   " << "This field cannot be empty.";
        // The numeric fields have no separate message for being empty. An empty text is reported
        // as not numeric, unlike the address and password rows.
        QTest::newRow("refresh empty") << refresh << "" << "Value must be numeric.";
        QTest::newRow("refresh text") << refresh << "abc" << "Value must be numeric.";
        QTest::newRow("refresh negative") << refresh << "-1" << "Value must be greater than or equal to 0.";
        QTest::newRow("refresh fraction") << refresh << "1.5" << "Value must be a whole number.";
        QTest::newRow("refresh zero") << refresh << "0" << "";
        // The first value whose milliseconds leave a signed 32-bit integer: 2147484 s are
        // 2147484000 ms, above 2147483647. One second less gives 2147483000 ms and still fits,
        // hence the limit in the message.
        QTest::newRow("refresh beyond a timer")
            << refresh << "2147484" << "Value must be less than or equal to 2147483.";
        QTest::newRow("parallel zero") << parallel << "0" << "Value must be greater than or equal to 1.";
        QTest::newRow("parallel fraction") << parallel << "2.5" << "Value must be a whole number.";
        // The text is read as the number 10000000000 and then refused by its size. The message is
        // about the upper limit and not about a non-numeric text, so the exponent form counts as a
        // number.
        QTest::newRow("parallel too large") << parallel << "1e10" << "Value must be less than or equal to 2147483647.";
    }
    // One field at a time; a refused form writes nothing at all.
    void settingsChecks()
    {
        QFETCH(int, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        SettingsView *view = openSettings();
        QVERIFY(view);
        // An empty store has no API key, and the form refuses to save without one. Filling it in
        // first leaves the field under test as the only possible cause of a refusal.
        type(Field::ApiKey, QStringLiteral("key-1"));
        type(Field(field), text);
        // Taken after the form has loaded, because loading already stores the first offered
        // version. A snapshot from before the opening would report that write as a change made by
        // Save.
        const QStringList before = storedValues();
        pressSave(view);
        QCOMPARE(errorText(Field(field)), message);
        // Exactly the tested field may complain. In an accepted row the expected message is empty,
        // so then the whole form must be free of errors.
        for (int i = int(Field::IntervalFirst); i <= int(Field::MaxParallelUpdates); ++i)
            if (i != field)
                QCOMPARE(errorText(Field(i)), QString());
        if (message.isEmpty()) {
            QCOMPARE(store()->getString(Settings::Key::apiKey), std::optional<QString>(QStringLiteral("key-1")));
        } else {
            // Two separate proofs: no secret was written, and none of the stored values differ.
            // The second also catches a form that stores its valid fields before it reaches the
            // bad one.
            QCOMPARE(m_credentials->writeCount(), 0);
            QCOMPARE(storedValues(), before);
            QVERIFY(!m_page->findChild<OverlayDialog *>(QStringLiteral("settingsSavedDialog")));
        }
    }

    // A refused save brings the first failing field into view, wherever the form was scrolled.
    void settingsScrollToFirstFailingField_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<bool>("scrolledDown");
        QTest::newRow("first field, form at its end") << int(Field::IntervalFirst) << true;
        QTest::newRow("last field, form at its start") << int(Field::MaxParallelUpdates) << false;
    }
    void settingsScrollToFirstFailingField()
    {
        QFETCH(int, field);
        QFETCH(bool, scrolledDown);
        SettingsView *view = openSettings();
        QVERIFY(view);
        // Small enough that the form cannot show all its fields, so there is something to scroll.
        view->resize(420, 260);
        type(Field::ApiKey, QStringLiteral("key-1"));
        // "x" is neither an address nor a number, so the same text is refused in both rows.
        type(Field(field), QStringLiteral("x"));
        auto *scroll = child<QScrollArea>(QStringLiteral("settingsForm"));
        QScrollBar *bar = scroll->verticalScrollBar();
        // The scroll range exists only after the layout has run. Setting the bar earlier would
        // leave it at 0 and the row that starts at the end would begin at the top.
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, 1000);
        // Each row starts at the end opposite to its field, so the field cannot be in view by
        // chance before Save is pressed.
        bar->setValue(scrolledDown ? bar->maximum() : 0);
        pressSave(view);
        // Converts the widget's top edge into viewport coordinates and requires both edges inside.
        // In a viewport 200 pixels high, a widget 24 high at y = 180 ends at 204 and does not
        // count as in view.
        const auto inView = [&](const QString &name) {
            QWidget *widget = child<QWidget>(name);
            // Top to bottom: a caption may be wider than this narrow form.
            const int top = widget->mapTo(scroll->viewport(), QPoint(0, 0)).y();
            return widget->isVisible() && top >= 0 && top + widget->height() <= scroll->viewport()->height();
        };
        const QString name = SettingsView::fieldName(Field(field));
        // Waits on the message because it appears only with the refusal, and showing it moves the
        // layout. Once it is in view, the caption and the input must be visible with it, without
        // further scrolling.
        QTRY_VERIFY_WITH_TIMEOUT(inView(name + QStringLiteral("_error")), 1000);
        QVERIFY(inView(name + QStringLiteral("_caption")));
        QVERIFY(inView(name));
        // focusWidget returns the child that last asked for the focus inside this view, so the
        // check also holds offscreen, where the window may never become the active one.
        QCOMPARE(view->focusWidget(), child<QWidget>(name));
    }

    // Follows one form through a complete save, a save that the credential store refuses, a change
    // of language while the failure is displayed, and a save that works again. The steps build on
    // each other: the later ones use the values typed in the first.
    void settingsSaveOutcomes()
    {
        SettingsView *view = openSettings();
        QVERIFY(view);
        type(Field::IntervalFirst, QStringLiteral("127.0.0.10"));
        type(Field::IntervalLast, QStringLiteral("127.0.0.20"));
        type(Field::Password, QStringLiteral("s3cret"));
        type(Field::ApiKey, QStringLiteral("key-2"));
        // The second entry of each box: it is stored as the code "us" for the server, not as the
        // caption, and as "3.0.0" for the version, taken from kVersions.
        child<QComboBox>(QStringLiteral("monitoring_server"))->setCurrentIndex(1);
        child<QComboBox>(QStringLiteral("software_version"))->setCurrentIndex(1);
        child<QCheckBox>(QStringLiteral("keep_settings"))->setChecked(false);
        type(Field::SelfRefreshInterval, QStringLiteral("0"));
        // A whole number written with a decimal point is accepted and stored as 4, whereas
        // settingsChecks shows 2.5 refused.
        type(Field::MaxParallelUpdates, QStringLiteral("4.0"));
        m_log.clear();
        pressSave(view);
        // Settings reads the store on each call. The same object is therefore used again after the
        // second save and must then give the new value.
        const Settings settings(*store());
        QCOMPARE(settings.scanIntervalFirst().toString(), QStringLiteral("127.0.0.10"));
        QCOMPARE(settings.scanIntervalLast().toString(), QStringLiteral("127.0.0.20"));
        QCOMPARE(m_credentials->peek(Settings::Key::minerPassword), std::optional<QString>(QStringLiteral("s3cret")));
        QCOMPARE(m_credentials->peek(Settings::Key::apiKey), std::optional<QString>(QStringLiteral("key-2")));
        QCOMPARE(settings.monitoringServer(), QStringLiteral("us"));
        QCOMPARE(settings.softwareVersion(), QStringLiteral("3.0.0"));
        QCOMPARE(settings.keepSettings(), false);
        QCOMPARE(settings.selfRefreshInterval(), std::chrono::seconds(0));
        QCOMPARE(settings.maxParallelUpdates(), 4);
        QCOMPARE(texts(m_log, Kind::Info), (QStringList{"Settings saved."}));
        auto *dialog = m_page->findChild<OverlayDialog *>(QStringLiteral("settingsSavedDialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), QStringLiteral("Settings Saved"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
        // The dialog goes away only after the event loop has run. The failure step below checks
        // that no dialog exists, so this one has to be gone before it starts.
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->findChild<OverlayDialog *>(QStringLiteral("settingsSavedDialog")), 1000);

        // The credential store refuses: only the failure is recorded, no dialog.
        m_credentials->setAvailable(false);
        m_log.clear();
        type(Field::MaxParallelUpdates, QStringLiteral("3"));
        pressSave(view);
        QCOMPARE(texts(m_log, Kind::Error), (QStringList{"Failed to save settings."}));
        QVERIFY(texts(m_log, Kind::Info).isEmpty());
        QVERIFY(!m_page->findChild<OverlayDialog *>(QStringLiteral("settingsSavedDialog")));
        QCOMPARE(settings.maxParallelUpdates(), 3); // what the store took stays taken
        // The form says why, under the Save button, in the language in force.
        auto *failure = child<QLabel>(QStringLiteral("saveFailure"));
        QVERIFY(failure->isVisible());
        // One line per refused secret, the password before the API key. The Russian check below
        // relies on that order, since it only compares the beginning of the text.
        QCOMPARE(failure->text(), QStringLiteral("Settings not saved: the credential store refused the miner password.\n"
                                                 "Settings not saved: the credential store refused the API key."));
        m_l10n = AppLocalizations(QStringLiteral("ru"));
        // Assigning m_l10n informs no widget, so the event a real language switch would bring is
        // sent by hand. sendEvent delivers it at once and leaves ownership here, which is why the
        // same object can be sent again for the way back.
        QEvent change(QEvent::LanguageChange);
        QApplication::sendEvent(view, &change);
        QVERIFY(failure->text().startsWith(QStringLiteral(u"Настройки не сохранены: хранилище учётных данных отклонило пароль майнера.")));
        QCOMPARE(failure->accessibleName(), failure->text());
        m_l10n = AppLocalizations(QStringLiteral("en"));
        QApplication::sendEvent(view, &change);

        // Taken again: the reason goes.
        m_credentials->setAvailable(true);
        // Nothing is typed in between, so a repeated save of the same form has to clear the
        // failure text by itself.
        pressSave(view);
        QVERIFY(!failure->isVisible());
        QVERIFY(m_page->findChild<OverlayDialog *>(QStringLiteral("settingsSavedDialog")));
    }

    // The credential store did not answer at start: the secrets are unknown, not their
    // defaults. The form says so, and a save leaves them alone unless the user typed one,
    // so that the defaults never overwrite the real secrets once the store answers.
    void settingsWithUnreadableSecrets_data()
    {
        // The rows differ only in whether the user types a password. An untouched field must keep
        // "real-pw", and a typed one must replace it.
        QTest::addColumn<QString>("typedPassword"); // empty: the field is left as shown
        QTest::addColumn<QString>("storedPassword");
        QTest::newRow("secrets left alone") << QString() << QStringLiteral("real-pw");
        QTest::newRow("new password typed") << QStringLiteral("pw-new") << QStringLiteral("pw-new");
    }
    void settingsWithUnreadableSecrets()
    {
        QFETCH(QString, typedPassword);
        QFETCH(QString, storedPassword);
        // init has already built a core whose credential store answered. That core is taken down
        // so that one can start over a store that is refusing from the beginning, which means the
        // secrets and the refusal are set up before startCore.
        cleanup();
        m_credentials = std::make_shared<MemoryCredentialStore>();
        m_credentials->preset(Settings::Key::minerPassword, QStringLiteral("real-pw"));
        m_credentials->preset(Settings::Key::apiKey, QStringLiteral("real-key"));
        m_credentials->setAvailable(false);
        startCore();
        // The agent and the CLI keep using the defaults meanwhile.
        QCOMPARE(m_core->settings().minerPassword(), QStringLiteral("tegul"));
        QCOMPARE(m_core->settings().apiKey(), QString());

        SettingsView *view = openSettings();
        QVERIFY(view);
        // Both fields are empty, with the reason as placeholder. Showing the default password
        // "tegul" here would make it look like the stored one, and Save could then write it.
        QCOMPARE(fieldText(Field::Password), QString());
        QCOMPARE(fieldText(Field::ApiKey), QString());
        QCOMPARE(child<QLineEdit>(SettingsView::fieldName(Field::Password))->placeholderText(),
                 QStringLiteral("Could not read the stored password"));
        QCOMPARE(child<QLineEdit>(SettingsView::fieldName(Field::ApiKey))->placeholderText(),
                 QStringLiteral("Could not read the stored API key"));

        // The store answers again while the form still shows empty secrets. This is the moment
        // when a careless save would replace the real values.
        m_credentials->setAvailable(true);
        if (!typedPassword.isEmpty())
            type(Field::Password, typedPassword);
        type(Field::MaxParallelUpdates, QStringLiteral("5"));
        m_log.clear();
        // The API key field is empty and Save still goes through, unlike in settingsFirstOpening.
        // Here empty means not known, not missing.
        pressSave(view);
        QCOMPARE(texts(m_log, Kind::Info), (QStringList{"Settings saved."}));
        QCOMPARE(m_core->settings().maxParallelUpdates(), 5);
        QCOMPARE(m_credentials->peek(Settings::Key::minerPassword), std::optional<QString>(storedPassword));
        QCOMPARE(m_credentials->peek(Settings::Key::apiKey), std::optional<QString>(QStringLiteral("real-key")));
        // Only the typed password is written. With no password typed the count stays 0 although
        // the save succeeded and stored the new number of parallel updates.
        QCOMPARE(m_credentials->writeCount(), typedPassword.isEmpty() ? 0 : 1);
    }

    void settingsVersions()
    {
        // A stored version the service no longer offers: the field shows the first offer,
        // and nothing is stored before Save.
        auto write = store()->setString(Settings::Key::softwareVersion, QStringLiteral("1.0.0"));
        // The write runs asynchronously. Opening the form before it has finished could find no
        // stored version, and the form would then store the first offer itself.
        QVERIFY(testsupport::await(write));
        QVERIFY(openSettings());
        QCOMPARE(fieldText(Field::SoftwareVersion), QStringLiteral("3.1.0"));
        QCOMPARE(store()->getString(Settings::Key::softwareVersion), std::optional<QString>(QStringLiteral("1.0.0")));

        // The service fails: recorded, the field stays empty and Save is refused there.
        EndpointFault fault;
        fault.status = 500;
        m_updateService->setFault(SimUpdateService::Endpoint::versions, fault);
        m_log.clear();
        // The form must report that it is loaded even when the version request fails. Otherwise
        // openSettings would time out and return null.
        SettingsView *view = openSettings();
        QVERIFY(view);
        QCOMPARE(texts(m_log, Kind::Error).size(), 1);
        QVERIFY(texts(m_log, Kind::Error)[0].startsWith(QStringLiteral("Failed to load versions: ")));
        QCOMPARE(fieldText(Field::SoftwareVersion), QString());
        // Leaves the empty version as the only reason to refuse. The expected message is the same
        // one that an empty API key would give, so the key has to be filled in.
        type(Field::ApiKey, QStringLiteral("key-3"));
        pressSave(view);
        QCOMPARE(errorText(Field::SoftwareVersion), QStringLiteral("This field cannot be empty."));
        QCOMPARE(m_credentials->writeCount(), 0);
    }

    // ---- Monitored devices ----

    void monitoredDevices()
    {
        auto *page = new DeviceManagerPage(*m_context);
        m_page.reset(page);
        page->show();
        // Checks the model's signals and indexes during every change below and reports an
        // inconsistency as a test failure. It is declared after the page, so it is gone before
        // cleanup deletes the model.
        QAbstractItemModelTester tester(page->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(child<QLabel>(QStringLiteral("pageTitle"))->text(), QStringLiteral("Device Monitoring"));
        // The page swaps between the empty label and the table inside one stacked widget. The
        // label's parent is that stack, which gives access to the page currently shown.
        auto *stack = child<QLabel>(QStringLiteral("emptyLabel"))->parentWidget();
        QCOMPARE(qobject_cast<QStackedWidget *>(stack)->currentWidget()->objectName(), QStringLiteral("emptyLabel"));
        QCOMPARE(child<QLabel>(QStringLiteral("emptyLabel"))->text(), QStringLiteral("No miners added yet"));

        // A miner that answers its info, and one address where nothing listens.
        SimMiner miner(rig1());
        QVERIFY(miner.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        SimAgentEndpoints::install(miner);
        const QString silent = silentAddress();
        QVERIFY(!silent.isEmpty());
        const QString live = QStringLiteral("127.0.0.1:%1").arg(miner.port());
        Timings t = m_timings;
        // Fractions of a second, so that the answers of the live miner and the failures of the
        // silent address both come well within the waits below.
        t.login = std::chrono::milliseconds(200);
        t.info = std::chrono::milliseconds(300);
        m_timings = t;

        auto replace = m_monitor->replaceMonitoredSet({silent, live});
        testsupport::await(replace);
        QTableView *table = child<QTableView>(QStringLiteral("deviceTable"));
        // The switch from the empty label to the table is the visible sign that the new set has
        // arrived, so the rows are read only after it.
        QTRY_COMPARE_WITH_TIMEOUT(qobject_cast<QStackedWidget *>(stack)->currentWidget(), static_cast<QWidget *>(table), 1000);
        QAbstractItemModel *model = table->model();
        QStringList headers;
        for (int c = 0; c < model->columnCount(); ++c)
            headers << model->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{"Number", "IP & MAC", "Hostname", "Miner Model", "Build Name"}));
        // Reads a row as the user sees it. Address and MAC share one cell, separated by a line
        // break, so the second column holds both.
        auto rowText = [&](int r) {
            QStringList out;
            for (int c = 0; c < model->columnCount(); ++c)
                out << model->index(r, c).data().toString();
            return out;
        };
        // Until a miner's first answer its MAC line says that it is awaited, its other cells
        // show a dash with that as their tooltip.
        const QString waiting = QStringLiteral("Waiting for the first answer");
        const QString dash(QChar(0x2014));
        QCOMPARE(rowText(0), (QStringList{"1", silent + "\n" + waiting, dash, dash, dash}));
        QCOMPARE(rowText(1), (QStringList{"2", live + "\n" + waiting, dash, dash, dash}));
        QCOMPARE(model->index(0, MonitoredDeviceModel::ModelColumn).data(Qt::ToolTipRole).toString(), waiting);
        // Only the row of the miner that answers is filled in. Its position follows the set
        // {silent, live}, which makes it number 2.
        QTRY_COMPARE_WITH_TIMEOUT(rowText(1), (QStringList{"2", live + "\n02:00:00:00:00:01", "rig-1", "Ravik R1", "build-7"}), 5000);

        // A new set renumbers from 1 in its own order.
        auto again = m_monitor->replaceMonitoredSet({live});
        testsupport::await(again);
        // The live miner was number 2 in the set before and is the only row now, so its number
        // must become 1.
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 1, 1000);
        QCOMPARE(rowText(0).value(0), QStringLiteral("1"));
        m_timings = Timings();
    }

    // HUB List follows the agent row by row. Heartbeat answers, and answers that read as the
    // last did, change no row and reset nothing, so the chosen row stays chosen without being
    // chosen again; a changed answer changes the cells that now read otherwise; a miner added
    // or dropped is one row in or out; only a replaced set resets the table.
    void hubListFollowsTheAgentRowByRow()
    {
        // Short periods let several heartbeats and reads pass within the quiet phase below. The
        // heartbeat period is the reason for restarting the agent, and the page is created after
        // that because the restart replaces the context.
        m_timings.heartbeat = std::chrono::milliseconds(100);
        m_timings.login = std::chrono::milliseconds(200);
        m_timings.info = std::chrono::milliseconds(150);
        m_timings.summary = std::chrono::milliseconds(150);
        restartAgent();
        m_monitoringServer->setAnswerHeartbeats(true);
        // The same miner with its own hostname and MAC. The number fills one digit of the MAC, so
        // rig(2) ends in 02 and only single digits give a well-formed address.
        const auto rig = [](int n) {
            MinerIdentity id = rig1();
            id.hostname = QStringLiteral("rig-%1").arg(n);
            id.mac = QStringLiteral("02:00:00:00:00:0%1").arg(n);
            return id;
        };
        SimMiner a(rig(1)), b(rig(2));
        QVERIFY(a.listen(QHostAddress(QStringLiteral("127.0.0.1"))) && b.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        SimAgentEndpoints *endpoints = SimAgentEndpoints::install(a);
        SimAgentEndpoints::install(b);
        const QString liveA = QStringLiteral("127.0.0.1:%1").arg(a.port()), liveB = QStringLiteral("127.0.0.1:%1").arg(b.port());
        auto saving = Settings(*store()).setMinerFields({{QStringLiteral("Rate"), QStringLiteral("/miner/average_hashrate"), MinerField::Source::summary}});
        QVERIFY(testsupport::await(saving));

        auto *page = new DeviceManagerPage(*m_context);
        m_page.reset(page);
        page->show();
        QAbstractItemModel *model = page->model();
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto replace = m_monitor->replaceMonitoredSet({liveA});
        testsupport::await(replace);
        const int rate = MonitoredDeviceModel::FieldColumn;
        // The rate comes from the summary and the hostname from the info answer. Waiting for both
        // ensures that the first cell changes have already happened before the spies start
        // counting.
        QTRY_COMPARE_WITH_TIMEOUT(model->index(0, rate).data().toString(), QStringLiteral("104.5"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(model->index(0, MonitoredDeviceModel::HostnameColumn).data().toString(), QStringLiteral("rig-1"), 5000);
        // Done before the spies exist, so this choice is not counted and any later change of the
        // current row is one that the model or page caused.
        page->chooseRow(0);

        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy cells(model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy layouts(model, &QAbstractItemModel::layoutChanged);
        QSignalSpy choices(page->table()->selectionModel(), &QItemSelectionModel::currentChanged);
        QSignalSpy agentChanges(m_monitor.get(), &DeviceMonitor::changed);
        // Counts the summary requests that reached the simulated miner. It shows that reads really
        // took place during a phase in which the table is expected to stay still.
        const auto summaryReads = [&] {
            int reads = 0;
            for (const RecordedRequest &request : a.requests())
                reads += request.path == QLatin1String("/api/v1/summary") ? 1 : 0;
            return reads;
        };
        const quint64 answered = m_monitor->metrics().heartbeatsAnswered;
        const int reads = summaryReads();
        // Five more heartbeats at 100 ms and three more reads at 150 ms take about half a second.
        // Without this proof of traffic, the zero counts below could simply mean that nothing had
        // arrived yet.
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor->metrics().heartbeatsAnswered >= answered + 5 && summaryReads() >= reads + 3, 5000);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(cells.count(), 0);
        QCOMPARE(layouts.count(), 0);
        QCOMPARE(choices.count(), 0);
        // The agent itself must stay quiet for unchanged answers. If only the model filtered them,
        // other listeners of the agent would still be woken each time.
        QCOMPARE(agentChanges.count(), 0);

        // A new rate: that cell of that row, nothing else.
        Json summary = endpoints->summary();
        summary["miner"]["average_hashrate"] = 99.5;
        endpoints->setSummary(summary);
        QTRY_COMPARE_WITH_TIMEOUT(model->index(0, rate).data().toString(), QStringLiteral("99.5"), 5000);
        QCOMPARE(cells.count(), 1);
        // dataChanged carries the first cell, the last cell and the roles. Equal corners at the
        // rate column mean that a single cell was announced, not the whole row.
        const QModelIndex from = cells.at(0).at(0).toModelIndex(), to = cells.at(0).at(1).toModelIndex();
        QCOMPARE(from, model->index(0, rate));
        QCOMPARE(to, model->index(0, rate));
        // Qt treats an empty list of roles as all roles. Requiring the display role by name makes
        // sure that the model says what changed.
        QVERIFY(cells.at(0).at(2).value<QList<int>>().contains(Qt::DisplayRole));

        // A miner added: one row in after the chosen one, which stays chosen.
        m_monitor->addDevice(liveB);
        // Checked without waiting: the row is inserted during the call to addDevice. The arguments
        // after the parent are the first and last new row, and 1 and 1 mean one row directly below
        // row 0.
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.at(0).at(1).toInt(), 1);
        QCOMPARE(inserted.at(0).at(2).toInt(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(model->index(1, MonitoredDeviceModel::HostnameColumn).data().toString(), QStringLiteral("rig-2"), 5000);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(choices.count(), 0);
        QCOMPARE(page->table()->currentIndex().row(), 0);
        QCOMPARE(page->details()->device(), liveA);

        // The last miner dropped by a reload: its row out. Then the chosen one, the last now:
        // the choice and the details go with its row.
        const auto reloadWith = [&](const QStringList &listed) {
            // reload takes its set from the stored list, so the write has to be complete before it
            // is called. Writing the key directly puts a list in place without going through the
            // agent.
            auto storing = store()->setString(DeviceMonitor::monitoredMinersKey, monitoredListText(listed));
            QVERIFY(testsupport::await(storing));
            m_monitor->reload();
        };
        reloadWith({liveA});
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.at(0).at(1).toInt(), 1);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(page->details()->device(), liveA);
        reloadWith({liveB});
        // The set goes from {liveA} to {liveB}: one row leaves and another comes in, so the row
        // count is still 1. The new row must not inherit the choice, which is why the details are
        // empty and there is no current index.
        QCOMPARE(removed.count(), 2);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->index(0, 0).data(MonitoredDeviceModel::IpRole).toString(), liveB);
        QCOMPARE(resets.count(), 0);
        QVERIFY(page->details()->device().isEmpty());
        QVERIFY(!page->table()->currentIndex().isValid());

        // A replaced set resets the table.
        auto again = m_monitor->replaceMonitoredSet({liveA, liveB});
        testsupport::await(again);
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model->rowCount(), 2);
        m_timings = Timings();
    }

    // The operator's fields as HUB List columns, read through the real widgets: values from
    // the summary and the info answers of a simulated miner, a dash for what is not there,
    // the columns following the setting as it changes.
    void hubListFieldColumns()
    {
        const Settings settings(*store());
        auto *page = new DeviceManagerPage(*m_context);
        m_page.reset(page);
        page->show();
        QAbstractItemModelTester tester(page->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        SimMiner miner(rig1());
        QVERIFY(miner.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        SimAgentEndpoints *endpoints = SimAgentEndpoints::install(miner);
        Json summary = endpoints->summary();
        summary["miner"]["note"] = "line\nbreak\u202e";
        summary["miner"]["pools"] = Json::array({{{"url", "u"}, {"pass", "pool-secret"}}});
        endpoints->setSummary(summary);
        const QString live = QStringLiteral("127.0.0.1:%1").arg(miner.port());
        Timings t = m_timings;
        t.login = std::chrono::milliseconds(200);
        t.info = std::chrono::milliseconds(300);
        t.summary = std::chrono::milliseconds(300);
        m_timings = t;
        auto replace = m_monitor->replaceMonitoredSet({live});
        testsupport::await(replace);

        // Stored while the page is open and the miner is already monitored, so the columns have to
        // appear without reopening the page. "Platform" is looked up in the info answer, the
        // others in the summary.
        auto saving = settings.setMinerFields({
            {QStringLiteral("Rate"), QStringLiteral("/miner/average_hashrate"), MinerField::Source::summary},
            {QStringLiteral("Chains"), QStringLiteral("/miner/chains"), MinerField::Source::summary},
            {QStringLiteral("Note"), QStringLiteral("/miner/note"), MinerField::Source::summary},
            {QStringLiteral("Pools"), QStringLiteral("/miner/pools"), MinerField::Source::summary},
            {QStringLiteral("Platform"), QStringLiteral("/platform"), MinerField::Source::info},
            {QStringLiteral("Absent"), QStringLiteral("/miner/chains/5"), MinerField::Source::summary},
        });
        QVERIFY(testsupport::await(saving));
        QTableView *table = child<QTableView>(QStringLiteral("deviceTable"));
        QAbstractItemModel *model = table->model();
        QTRY_COMPARE_WITH_TIMEOUT(model->columnCount(), MonitoredDeviceModel::FieldColumn + 6, 1000);
        QStringList headers;
        for (int c = MonitoredDeviceModel::FieldColumn; c < model->columnCount(); ++c)
            headers << model->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{"Rate", "Chains", "Note", "Pools", "Platform", "Absent"}));
        const auto fieldCells = [&] {
            QStringList out;
            for (int c = MonitoredDeviceModel::FieldColumn; c < model->columnCount(); ++c)
                out << model->index(0, c).data().toString();
            return out;
        };
        const QString dash(QChar(0x2014));
        // Objects and arrays are shown as compact JSON with their members in the order sent. The
        // pool password becomes eight asterisks whatever its length. "Absent" asks for index 5 of
        // an array with one element, so it resolves to nothing and shows the dash.
        QTRY_COMPARE_WITH_TIMEOUT(fieldCells(),
                                  (QStringList{"104.5", "[{\"id\":1,\"hashrate_ideal\":35.2}]", "line\\x0abreak\\u202e",
                                               "[{\"url\":\"u\",\"pass\":\"********\"}]", "cvi", dash}),
                                  5000);

        // No fields: the fixed columns only.
        auto clearing = settings.setMinerFields({});
        QVERIFY(testsupport::await(clearing));
        // FieldColumn is the index of the first operator column and therefore also the number of
        // fixed columns: with no fields the table ends just before it.
        QTRY_COMPARE_WITH_TIMEOUT(model->columnCount(), int(MonitoredDeviceModel::FieldColumn), 1000);
        m_timings = Timings();
    }

    // The fields' editor in the settings page: rows typed and stored, a bad pointer refused
    // with the reason in the language in force, every control named.
    void minerFieldsEditor()
    {
        SettingsView *view = openSettings();
        QVERIFY(view);
        auto *editor = child<MinerFieldsEditor>(QStringLiteral("minerFieldsEditor"));
        QVERIFY(editor);
        QTableWidget *table = editor->table();
        QCOMPARE(table->rowCount(), 0);
        QCOMPARE(table->accessibleName(), QStringLiteral("HUB List fields"));
        // With no rows there is nothing to remove, so the button must not invite a click.
        QVERIFY(!child<QPushButton>(QStringLiteral("removeMinerField"))->isEnabled());
        // No more rows than can be kept.
        for (qsizetype i = 0; i < kMaxMinerFields; ++i)
            editor->addRow();
        QVERIFY(!child<QPushButton>(QStringLiteral("addMinerField"))->isEnabled());
        // Each click removes one row without a row being chosen first, so the same number of
        // clicks empties the table and the step below starts from none.
        for (qsizetype i = 0; i < kMaxMinerFields; ++i)
            QTest::mouseClick(child<QPushButton>(QStringLiteral("removeMinerField")), Qt::LeftButton);
        QCOMPARE(table->rowCount(), 0);
        QTest::mouseClick(child<QPushButton>(QStringLiteral("addMinerField")), Qt::LeftButton);
        QCOMPARE(table->rowCount(), 1);
        table->item(0, 0)->setText(QStringLiteral("Rate"));
        // A JSON Pointer that is not empty has to begin with a slash. The same text with the slash
        // is accepted further down, so the missing character is the only reason for the refusal.
        table->item(0, 1)->setText(QStringLiteral("miner/average_hashrate"));
        auto *source = qobject_cast<QComboBox *>(table->cellWidget(0, 2));
        QVERIFY(source);
        QCOMPARE(source->accessibleName(), QStringLiteral("Answer"));
        // The second entry is the summary answer, as the expected field below shows.
        source->setCurrentIndex(1);
        auto *status = child<QLabel>(QStringLiteral("minerFieldsStatus"));
        QTest::mouseClick(child<QPushButton>(QStringLiteral("saveMinerFields")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(status->isVisible(), 1000);
        QVERIFY(status->text().startsWith(QStringLiteral("Not saved: ")));
        // A refused table leaves the key without a value. It does not store an empty list.
        QVERIFY(!store()->getString(Settings::Key::minerFields));

        table->item(0, 1)->setText(QStringLiteral("/miner/average_hashrate"));
        QTest::mouseClick(child<QPushButton>(QStringLiteral("saveMinerFields")), Qt::LeftButton);
        // Waits for the text and not for the label to appear, because the label is still visible
        // from the refusal.
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Fields saved"), 1000);
        const QList<MinerField> expected{{QStringLiteral("Rate"), QStringLiteral("/miner/average_hashrate"), MinerField::Source::summary}};
        QCOMPARE(Settings(*store()).minerFields(), expected);
        for (const char *name : {"addMinerField", "removeMinerField", "saveMinerFields"})
            QVERIFY(!child<QPushButton>(QString::fromLatin1(name))->accessibleName().isEmpty());

        // A page opened again shows the stored rows; removing the last and saving stores none.
        view = openSettings();
        QVERIFY(view);
        editor = child<MinerFieldsEditor>(QStringLiteral("minerFieldsEditor"));
        QCOMPARE(editor->fields(), expected);
        QTest::mouseClick(child<QPushButton>(QStringLiteral("removeMinerField")), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(QStringLiteral("saveMinerFields")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(QStringLiteral("minerFieldsStatus"))->text(), QStringLiteral("Fields saved"), 1000);
        QCOMPARE(Settings(*store()).minerFields(), QList<MinerField>{});
    }

    // HUB List in each translated language: no title, heading or caption is left in English
    // where the catalogues hold a translation, and none mixes English words into a translation.
    // The page title and the table's headings are the same in every language by design.
    void hubListInEveryLanguage_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"ru", "fa", "zh", "es"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }
    void hubListInEveryLanguage()
    {
        QFETCH(QString, language);
        // Texts that stay English in all languages. They are exempt only from the check for
        // untranslated entries, not from the one for mixed scripts.
        const QSet<QString> fixed{"Device Monitoring", "No miners added yet", "Number", "IP & MAC", "Hostname", "Miner Model", "Build Name"};
        // Every English text of the catalogues with its translation.
        const AppLocalizations english(QStringLiteral("en"));
        // Switched before the agent and the page are created, so that everything they produce is
        // in the tested language from the beginning.
        m_l10n = AppLocalizations(language);
        // Maps each English text to its translation. Two keys with the same English text share one
        // entry and the later one wins, which is enough here, since the map only has to tell
        // whether a text has a different translation.
        QHash<QString, QString> translation;
        for (const QString &key : AppLocalizations::keys())
            translation.insert(english.text(key.toLatin1().constData()), m_l10n.text(key.toLatin1().constData()));
        for (const QString &key : FleetActionTexts::keys())
            translation.insert(FleetActionTexts(english).text(key.toLatin1().constData()),
                               FleetActionTexts(m_l10n).text(key.toLatin1().constData()));
        for (int key = 0; key < FleetViewTexts::KeyCount; ++key)
            translation.insert(FleetViewTexts(english).text(FleetViewTexts::Key(key)),
                               FleetViewTexts(m_l10n).text(FleetViewTexts::Key(key)));

        SimMiner miner(rig1());
        QVERIFY(miner.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        SimAgentEndpoints::install(miner);
        const QString silent = silentAddress();
        QVERIFY(!silent.isEmpty());
        const QString live = QStringLiteral("127.0.0.1:%1").arg(miner.port());
        m_timings.login = std::chrono::milliseconds(200);
        m_timings.info = std::chrono::milliseconds(300);
        m_timings.summary = std::chrono::milliseconds(300);
        restartAgent();

        auto *page = new DeviceManagerPage(*m_context);
        m_page.reset(page);
        page->resize(1000, 700);
        page->show();
        auto replace = m_monitor->replaceMonitoredSet({live, silent});
        testsupport::await(replace);
        QTRY_COMPARE_WITH_TIMEOUT(page->model()->rowCount(), 2, 1000);
        // Choosing a miner fills the details pane, so its captions are part of the texts collected
        // below.
        page->table()->selectRow(0);
        QTRY_COMPARE_WITH_TIMEOUT(page->model()->index(0, MonitoredDeviceModel::HostnameColumn).data().toString(),
                                  QStringLiteral("rig-1"), 5000);
        // The silent miner is awaited, in the language in force.
        QCOMPARE(page->model()->index(1, MonitoredDeviceModel::AddressColumn).data(MonitoredDeviceModel::MacRole).toString(),
                 FleetActionTexts(m_l10n).text("waitingFirstAnswer"));

        QStringList shown;
        for (const QLabel *label : page->findChildren<QLabel *>())
            if (label->isVisible())
                shown << label->text();
        // Takes in every item view of the page, including the tree of answers. Only top-level rows
        // are read, because rowCount is asked without a parent. A cell is split at its line breaks
        // so that the MAC line can match a catalogue entry by itself.
        for (const QAbstractItemView *view : page->findChildren<QAbstractItemView *>()) {
            const QAbstractItemModel *model = view->model();
            for (int c = 0; c < model->columnCount(); ++c)
                shown << model->headerData(c, Qt::Horizontal).toString();
            for (int r = 0; r < model->rowCount(); ++r)
                for (int c = 0; c < model->columnCount(); ++c)
                    shown << model->index(r, c).data().toString().split(QLatin1Char('\n'));
        }
        // Proves that the collection really contains translated captions. If the details were
        // hidden, the search below would find nothing wrong simply because it saw too little.
        QVERIFY(shown.contains(m_l10n.lastHeartbeat()));
        // A translation holding an English word (four letters or more) beside its own script.
        static const QRegularExpression englishWord(QStringLiteral("[A-Za-z]{4,}"));
        // Cyrillic, Arabic and Chinese letters. Spanish uses Latin letters, so for "es" the
        // mixed-script check does not apply and only the catalogue comparison counts.
        static const QRegularExpression ownScript(QStringLiteral("[\\x{0400}-\\x{04FF}\\x{0600}-\\x{06FF}\\x{4E00}-\\x{9FFF}]"));
        QStringList english_;
        for (const QString &text : std::as_const(shown)) {
            // Three conditions make a text count as untranslated: it is an English catalogue
            // entry, its translation reads differently, and it is not one of the fixed texts. A
            // term that is the same in both languages passes.
            const auto it = translation.constFind(text);
            if (it != translation.cend() && *it != text && !fixed.contains(text))
                english_ << text;
            // Four letters or more in a row are required, so short terms such as "IP" or "MAC" may
            // stand inside a translation while a word like "Hostname" may not.
            if (text.contains(ownScript) && text.contains(englishWord))
                english_ << text;
        }
        QVERIFY2(english_.isEmpty(), qPrintable(english_.join(QStringLiteral(" | "))));
        m_timings = Timings();
        m_l10n = AppLocalizations(QStringLiteral("en"));
    }

    // The details of a monitored miner: its server connection, when the server and the
    // miner last answered, and the last answers as a tree, whatever JSON the miner sends.
    void monitoredDeviceDetails()
    {
        // A heartbeat every 200 ms: the agent reads the period when it starts.
        m_timings.heartbeat = std::chrono::milliseconds(200);
        m_timings.login = std::chrono::milliseconds(200);
        m_timings.info = std::chrono::milliseconds(300);
        m_timings.summary = std::chrono::milliseconds(300);
        restartAgent();
        m_monitoringServer->setAnswerHeartbeats(true);

        MinerIdentity id;
        id.model = QStringLiteral("Ravik R1");
        id.buildName = QStringLiteral("build-7");
        SimMiner miner(id);
        QVERIFY(miner.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        SimAgentEndpoints &endpoints = *SimAgentEndpoints::install(miner);
        // A hostile summary: a key that would drive a terminal, a nesting deeper than the tree
        // goes, a text longer than a cell shows and more items than the tree makes rows.
        Json deep = 1;
        // Wraps the number 1 in forty objects, {"d":{"d":...}}, which is further than the tree is
        // expected to go.
        for (int i = 0; i < 40; ++i)
            deep = Json{{"d", deep}};
        Json many = Json::array();
        for (int i = 0; i < 6000; ++i)
            many.push_back(i);
        // Replaces the entire summary, so exactly these four members are expected under the
        // summary row later on.
        endpoints.setSummary(Json{{"\x1b[31mred", "a\nb"}, {"deep", deep}, {"long", std::string(5000, 'x')}, {"many", many}});
        const QString live = QStringLiteral("127.0.0.1:%1").arg(miner.port());

        auto *page = new DeviceManagerPage(*m_context);
        m_page.reset(page);
        page->resize(1000, 700);
        page->show();
        auto replace = m_monitor->replaceMonitoredSet({live});
        testsupport::await(replace);
        QTRY_COMPARE_WITH_TIMEOUT(page->model()->rowCount(), 1, 1000);
        DeviceDetailsPane *details = page->details();
        QVERIFY(details->isVisible());
        QCOMPARE(child<QLabel>(QStringLiteral("detailsHint"))->text(), m_l10n.detailsHint());
        page->table()->selectRow(0);
        QCOMPARE(details->device(), live);
        JsonTreeModel *tree = details->answers();
        QAbstractItemModelTester tester(tree, QAbstractItemModelTester::FailureReportingMode::QtTest);

        const QString never(QChar(0x2014));
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(QStringLiteral("serverConnection"))->text(), m_l10n.serverConnected(), 5000);
        // The table was rebuilt on the way (the agent reconnecting); the chosen miner stays chosen.
        QCOMPARE(details->device(), live);
        // The facts show a dash until the first answer of their kind, and each one arrives on its
        // own. Waiting for all three also means that the agent has completed every kind of
        // exchange at least once.
        for (const char *fact : {"lastHeartbeat", "lastInfo", "lastSummary"})
            QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>(QString::fromLatin1(fact))->text() != never, 5000);
        const QTime heartbeat = QTime::fromString(child<QLabel>(QStringLiteral("lastHeartbeat"))->text(), QStringLiteral("HH:mm:ss"));
        QVERIFY(heartbeat.isValid());
        QVERIFY(qAbs(heartbeat.secsTo(QTime::currentTime())) <= 2);

        // Both answers, titled in the language in force; members as the miner sent them.
        auto find = [&](const QModelIndex &parent, const QString &key) {
            for (int r = 0; r < tree->rowCount(parent); ++r)
                if (tree->index(r, 0, parent).data().toString() == key)
                    return tree->index(r, 0, parent);
            return QModelIndex();
        };
        auto value = [&](const QModelIndex &key) { return key.siblingAtColumn(JsonTreeModel::ValueColumn).data().toString(); };
        QTRY_COMPARE_WITH_TIMEOUT(tree->rowCount(), 2, 5000);
        QCOMPARE(tree->index(0, 0).data().toString(), m_l10n.lastInfo());
        QCOMPARE(tree->index(1, 0).data().toString(), m_l10n.lastSummary());
        QTRY_COMPARE_WITH_TIMEOUT(value(find(tree->index(0, 0), QStringLiteral("model"))), QStringLiteral("Ravik R1"), 5000);
        QVERIFY(child<QTreeView>(QStringLiteral("answersTree"))->isExpanded(tree->index(1, 0)));
        QTRY_VERIFY_WITH_TIMEOUT(tree->rowCount(tree->index(1, 0)) == 4, 5000);
        const QModelIndex summary = tree->index(1, 0);
        // The escape character appears as the text \x1b, so a key from a miner cannot act as a
        // terminal command when it is shown or copied.
        const QModelIndex red = find(summary, QStringLiteral("\\x1b[31mred"));
        QVERIFY(red.isValid());
        QCOMPARE(value(red), QStringLiteral("a\\x0ab"));
        QCOMPARE(value(find(summary, QStringLiteral("long"))).size(), 201);
        // The nesting stops at the tree's depth; the last level shown is closed, with its size.
        QModelIndex level = find(summary, QStringLiteral("deep"));
        // Starts at 2 because the summary row is level 1 and its member "deep" is level 2. The
        // loop then follows the single child of each level until a row has no children.
        int depth = 2;
        while (tree->rowCount(level) > 0) {
            level = tree->index(0, 0, level);
            ++depth;
        }
        QCOMPARE(depth, JsonTreeModel::Limits{}.maxDepth + 1);
        // The last level is an object with one member that is not opened, written as {1}. If the
        // tree had reached the innermost value, the text would be the number instead.
        QCOMPARE(value(level), QStringLiteral("{1}"));
        // The items past the tree's bound are one row that says how many are left out.
        const QModelIndex many_ = find(summary, QStringLiteral("many"));
        QCOMPARE(value(many_), QStringLiteral("[6000]"));
        const int shownItems = tree->rowCount(many_);
        QVERIFY(shownItems < 6000);
        // The last row is the notice, so one row fewer than shownItems holds real items. With 1001
        // rows, for example, 1000 items would be shown and the notice would have to name 5000.
        QCOMPARE(value(tree->index(shownItems - 1, 0, many_)), m_l10n.moreNotShown(6000 - (shownItems - 1)));

        // The server goes away: the countdown to the next attempt, then connected again.
        m_monitoringServer->dropAll();
        // The countdown may already have gone from 2 to 1 before the label is first read, so
        // either text proves that the connection was lost.
        QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>(QStringLiteral("serverConnection"))->text() == m_l10n.serverReconnecting(2)
                                     || child<QLabel>(QStringLiteral("serverConnection"))->text() == m_l10n.serverReconnecting(1),
                                 5000);
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(QStringLiteral("serverConnection"))->text(), m_l10n.serverReconnecting(1), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(QStringLiteral("serverConnection"))->text(), m_l10n.serverConnected(), 5000);
        // The "IP & MAC" cell starts at the start edge of the reading direction.
        for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            page->setLayoutDirection(direction);
            QTableView *table = page->table();
            // Without a current row the cell is drawn without its selection colour, so the corner
            // pixel below is the plain background.
            table->setCurrentIndex(QModelIndex());
            const QRect cell = table->visualRect(page->model()->index(0, MonitoredDeviceModel::AddressColumn));
            const QImage image = table->viewport()->grab(cell).toImage();
            const QColor background = image.pixelColor(1, 1);
            int first = -1, last = -1;
            // Scans column by column for pixels that differ from the background and notes the
            // leftmost and rightmost one. A single differing pixel settles a column, so the inner
            // loop stops there.
            for (int x = 0; x < image.width(); ++x)
                for (int y = 0; y < image.height(); ++y)
                    if (image.pixelColor(x, y) != background) {
                        if (first < 0)
                            first = x;
                        last = x;
                        break;
                    }
            // Something has to be drawn at all. After that, the text must come within 14 pixels of
            // the right edge when reading right to left, or start within 12 pixels of the left
            // edge otherwise. The margins leave room for the cell's padding.
            QVERIFY(first >= 0);
            if (direction == Qt::RightToLeft)
                QVERIFY2(last >= image.width() - 14, qPrintable(QString::number(last)));
            else
                QVERIFY2(first <= 12, qPrintable(QString::number(first)));
        }
        page->setLayoutDirection(Qt::LeftToRight);

        // Right to left, a rebuilt table still shows the chosen miner chosen.
        page->setLayoutDirection(Qt::RightToLeft);
        // The drawing check cleared the choice, so the miner is chosen again before the set is
        // widened.
        page->table()->setCurrentIndex(page->model()->index(0, 0));
        QCOMPARE(details->device(), live);
        const QString silent = silentAddress();
        QVERIFY(!silent.isEmpty());
        // Replacing the set resets the model, which drops the view's selection. The page therefore
        // has to find the chosen miner again in the new rows, and the checks below look at the
        // details, the current row and the highlight separately.
        auto widen = m_monitor->replaceMonitoredSet({live, silent});
        testsupport::await(widen);
        QTRY_COMPARE_WITH_TIMEOUT(page->model()->rowCount(), 2, 1000);
        QCOMPARE(details->device(), live);
        QCOMPARE(page->table()->currentIndex().row(), 0);
        QVERIFY(page->table()->selectionModel()->isRowSelected(0));
        page->setLayoutDirection(Qt::LeftToRight);

        // The simulated server is shared by the whole run, so this setting would otherwise stay on
        // for later cases.
        m_monitoringServer->setAnswerHeartbeats(false);
        m_timings = Timings();
    }

    // ---- Diagnostics ----

    void pingDefaults()
    {
        openPing();
        // Index 6 of 7 entries is the last one. nslookupPassesOneArgument counts on this default
        // when it expects the last preset pool for an empty custom address.
        QCOMPARE(child<QComboBox>(QStringLiteral("poolBox"))->currentIndex(), 6);
        QCOMPARE(child<QComboBox>(QStringLiteral("poolBox"))->count(), 7);
        QCOMPARE(child<QComboBox>(QStringLiteral("portBox"))->currentText(), QStringLiteral("3333"));
        QVERIFY(child<QRadioButton>(QStringLiteral("stratumMode"))->isChecked());
        QCOMPARE(child<QPushButton>(QStringLiteral("pingButton"))->text(), QStringLiteral("Ping Stratum Address"));
        child<QRadioButton>(QStringLiteral("nslookupMode"))->setChecked(true);
        QCOMPARE(child<QPushButton>(QStringLiteral("pingButton"))->text(), QStringLiteral("Ping nslookup Address"));
        QCOMPARE(child<QPushButton>(QStringLiteral("flushButton"))->text(), QStringLiteral("Flush DNS"));
        QCOMPARE(child<QPushButton>(QStringLiteral("ipconfigButton"))->text(), QStringLiteral("IP Config"));
    }

    void stratumPingReplies()
    {
        // Listens but never sends anything. A completed connection is therefore all that a reply
        // line needs.
        QTcpServer pool;
        QVERIFY(pool.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        PingPage *page = openPing();
        child<QLineEdit>(QStringLiteral("customAddress"))->setText(QStringLiteral("127.0.0.1"));
        child<QLineEdit>(QStringLiteral("customPort"))->setText(QString::number(pool.serverPort()));
        pressPing(page);
        const QString target = QStringLiteral("127.0.0.1:%1").arg(pool.serverPort());
        QCOMPARE(page->outputLines().size(), 5);
        // The target is escaped because its dots would otherwise match any character. The measured
        // time varies, so only its digits are required.
        static const QRegularExpression reply(QStringLiteral("^Reply : \\*Pinging Stratum ") + QRegularExpression::escape(target) +
                                              QStringLiteral(" : Response Time=\\d+\\*ms$"));
        for (const QString &line : page->outputLines())
            QVERIFY2(reply.match(line).hasMatch(), qPrintable(line));
        const QStringList info = texts(m_log, Kind::Info);
        // Two records per attempt, one before and one after, make ten for five attempts. Attempt n
        // owns the entries 2(n - 1) and 2n - 1: attempt 1 has 0 and 1, attempt 5 has 8 and 9.
        QCOMPARE(info.size(), 10);
        for (int n = 1; n <= 5; ++n) {
            QCOMPARE(info[2 * (n - 1)], QStringLiteral("Pinging 127.0.0.1 on port %1 (Attempt %2)").arg(pool.serverPort()).arg(n));
            QVERIFY(info[2 * n - 1].startsWith(QStringLiteral("Successfully pinged %1. Response time: ").arg(target)));
            QVERIFY(info[2 * n - 1].endsWith(QStringLiteral(" ms (Attempt %1)").arg(n)));
        }
        QCOMPARE(child<QPushButton>(QStringLiteral("pingButton"))->text(), QStringLiteral("Ping Stratum Address"));
        QCOMPARE(child<QLabel>(QStringLiteral("outputLine"))->text(), page->outputLines().first());
    }

    void stratumPingFailures_data()
    {
        QTest::addColumn<QString>("port"); // "refused": a loopback port where nothing listens
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("record");
        // The number of attempts that got as far as a "Pinging" record. A port that cannot be used
        // fails before the first one, so those rows expect 0.
        QTest::addColumn<int>("attempts");
        QTest::newRow("refused port") << "refused" << "Failed to ping Stratum address: " << "SocketException: " << 1;
        QTest::newRow("port not a number") << "abc" << "Invalid port number: " << "FormatException: " << 0;
        // A valid number but above 65535, the highest port. It takes a different path from a text
        // that is no number, with its own line and record.
        QTest::newRow("port out of range") << "70000" << "An error occurred: " << "Unexpected error: " << 0;
    }
    void stratumPingFailures()
    {
        QFETCH(QString, port);
        QFETCH(QString, line);
        QFETCH(QString, record);
        QFETCH(int, attempts);
        // The marker is replaced by a real port at run time, since a free port is not known when
        // the rows are built. The server closes at the end of this block, before the page
        // connects.
        if (port == QLatin1String("refused")) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
            port = QString::number(closed.serverPort());
        }
        PingPage *page = openPing();
        child<QLineEdit>(QStringLiteral("customAddress"))->setText(QStringLiteral("127.0.0.1"));
        child<QLineEdit>(QStringLiteral("customPort"))->setText(port);
        pressPing(page);
        // A refused connection ends the run: one line and one attempt, where a successful run
        // makes five.
        QCOMPARE(page->outputLines().size(), 1);
        QVERIFY2(page->outputLines()[0].startsWith(line), qPrintable(page->outputLines()[0]));
        QCOMPARE(texts(m_log, Kind::Error).size(), 1);
        QVERIFY(texts(m_log, Kind::Error)[0].startsWith(record));
        QCOMPARE(texts(m_log, Kind::Info).filter(QRegularExpression(QStringLiteral("^Pinging "))).size(), attempts);
        QVERIFY(child<QPushButton>(QStringLiteral("pingButton"))->isEnabled());
    }

    void nslookupPassesOneArgument_data()
    {
        QTest::addColumn<QString>("custom");
        QTest::addColumn<QString>("host");
        QTest::newRow("preset") << "" << PingPage::presetPools().last();
        QTest::newRow("custom with a blank, as typed") << "pool.invalid x" << "pool.invalid x";
    }
    void nslookupPassesOneArgument()
    {
        // Reports how many arguments it received and what the first one was. If the host were
        // split at its blank, the output would say argc=2 and show only the first half.
        writeTool(QStringLiteral("nslookup"), "echo \"argc=$#\"\necho \"arg=[$1]\"\n");
        QFETCH(QString, custom);
        QFETCH(QString, host);
        PingPage *page = openPing();
        child<QRadioButton>(QStringLiteral("nslookupMode"))->setChecked(true);
        child<QLineEdit>(QStringLiteral("customAddress"))->setText(custom);
        pressPing(page);
        QCOMPARE(page->outputLines(), (QStringList{QStringLiteral("nslookup Result:\nargc=1\narg=[%1]\n").arg(host)}));
        QCOMPARE(texts(m_log, Kind::Info), (QStringList{QStringLiteral("Successfully performed nslookup on ") + host}));
    }

    void nslookupRefusesAnOption()
    {
        writeTool(QStringLiteral("nslookup"), QByteArray("touch ") + QFile::encodeName(m_tools.filePath(QStringLiteral("ran"))) + "\n");
        PingPage *page = openPing();
        child<QRadioButton>(QStringLiteral("nslookupMode"))->setChecked(true);
        // nslookup takes an argument with a leading dash as an option and not as a host name.
        // Passed on as typed, this text would alter the query instead of naming what to look up.
        child<QLineEdit>(QStringLiteral("customAddress"))->setText(QStringLiteral("-type=any"));
        pressPing(page);
        QCOMPARE(page->outputLines().size(), 1);
        QVERIFY(page->outputLines()[0].startsWith(QStringLiteral("An error occurred: ")));
        QVERIFY(texts(m_log, Kind::Error).value(0).startsWith(QStringLiteral("Unexpected error: ")));
        QVERIFY(!QFile::exists(m_tools.filePath(QStringLiteral("ran"))));
    }

    void toolsAndMissingTool()
    {
        // The program name and its arguments come from the same function that the application code
        // provides, so the test does not repeat the command and follows it if it changes.
        const ToolCommand flush = SystemTool::flushDns();
        writeTool(flush.program, "echo \"$@\"\n");
        PingPage *page = openPing();
        QTest::mouseClick(child<QPushButton>(QStringLiteral("flushButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!page->isFlushing(), 5000);
        // The script prints its arguments separated by blanks, so the expected text is the list
        // joined the same way plus the line break from echo. A lost or reordered argument would
        // show up here.
        QCOMPARE(page->outputLines(), (QStringList{QStringLiteral("Flush DNS result:\n") + flush.arguments.join(u' ') + "\n"}));
        QCOMPARE(texts(m_log, Kind::Info), (QStringList{"Successfully flushed DNS"}));

        // No ifconfig on the path.
        m_log.clear();
        // init emptied the tool directory and this case wrote only the flush script, so starting
        // the second tool has to fail. The page must report that and leave the button usable.
        QTest::mouseClick(child<QPushButton>(QStringLiteral("ipconfigButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!page->isRunningIpconfig(), 5000);
        // One line and not two: the new run replaced the output of the flush.
        QCOMPARE(page->outputLines().size(), 1);
        QVERIFY2(page->outputLines()[0].startsWith(QStringLiteral("An error occurred: ")), qPrintable(page->outputLines()[0]));
        QVERIFY(texts(m_log, Kind::Error).value(0).startsWith(QStringLiteral("Unexpected error: ")));
        QVERIFY(child<QPushButton>(QStringLiteral("ipconfigButton"))->isEnabled());
        QCOMPARE(child<QPushButton>(QStringLiteral("ipconfigButton"))->text(), QStringLiteral("IP Config"));
    }

    // A flush started during a look-up empties the output; both blocks then arrive in
    // the order they finish.
    void flushDuringLookup()
    {
        // The delay makes the look-up finish after the flush, although it starts first. sleep is
        // named with its full path because PATH holds nothing but the test's own scripts.
        writeTool(QStringLiteral("nslookup"), "/bin/sleep 0.6\necho looked-up\n");
        writeTool(SystemTool::flushDns().program, "echo flushed\n");
        PingPage *page = openPing();
        child<QRadioButton>(QStringLiteral("nslookupMode"))->setChecked(true);
        child<QLineEdit>(QStringLiteral("customAddress"))->setText(QStringLiteral("pool.invalid"));
        QTest::mouseClick(child<QPushButton>(QStringLiteral("pingButton")), Qt::LeftButton);
        // Checked without running the event loop: the click itself must set the state, the caption
        // and the disabled button, so that a second click cannot start another look-up.
        QVERIFY(page->isPinging());
        QCOMPARE(child<QPushButton>(QStringLiteral("pingButton"))->text(), QStringLiteral("Pinging..."));
        QVERIFY(!child<QPushButton>(QStringLiteral("pingButton"))->isEnabled());
        QTest::mouseClick(child<QPushButton>(QStringLiteral("flushButton")), Qt::LeftButton);
        // The two actions keep separate states. A running look-up does not block the flush, and
        // starting the flush does not end the look-up.
        QVERIFY(page->isFlushing() && page->isPinging());
        QTRY_VERIFY_WITH_TIMEOUT(!page->isPinging() && !page->isFlushing(), 5000);
        // The flush result comes first because it finished first. The look-up adds its block to
        // the output and does not replace what is there.
        QCOMPARE(page->outputLines(), (QStringList{"Flush DNS result:\nflushed\n", "nslookup Result:\nlooked-up\n"}));
    }
};

// Provides the program's entry point for this class. The generated moc source is included after it
// because Q_OBJECT is used in a .cpp file; without that include the class would have no slot table
// for the test runner and would not link.
RAVIKHUB_WIDGET_TEST_MAIN(TestPages)
#include "test_pages.moc"
