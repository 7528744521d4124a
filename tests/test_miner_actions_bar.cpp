// The Home page's action buttons over simulated miners on loopback: names in the language in
// force, the confirmation of disruptive actions, the pools dialog and the rings' reasons.

#include "support/test_support.h"
#include "support/widget_test_main.h"

#include "core/log/visible_text.h"
#include "core/miner/address_ranges.h"
#include "core/miner/miner_manager.h"
#include "core/monitor/device_monitor.h"
#include "ui/l10n/app_localizations.h"
#include "ui/l10n/fleet_action_texts.h"
#include "ui/miner/miner_actions_bar.h"
#include "ui/miner/miner_table_model.h"
#include "ui/pages/page_context.h"
#include "ui/widgets/overlay_dialog.h"

#include "sim_agent_endpoints.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

using namespace ravikhub;
using namespace fleetsim;
using Kind = LogRecord::Kind;

// Clicks the buttons of a MinerActionsBar in a real window and checks the dialogs, the requests
// that reach the simulated miners and the texts shown. init builds a core, manager and monitor for
// each test; selectMiners starts miners, finds them by a scan and selects them, and startBar puts
// the bar in a window over the same manager. The two may come in either order. After a click the
// tests wait until isRunning is false before they count requests or read the miners' status. The
// last two tests need no miners and look only at the texts for a language.
Q_DECLARE_METATYPE(ravikhub::StatusFailure)

namespace {
// One pool typed and two left empty: the untouched rows are sent as entries with null members, so
// the body has three entries.
const QByteArray kTypedPoolsBody = R"({"miner":{"pools":[{"url":"stratum+tcp://127.0.0.1:3333","user":"rig","pass":"typed-secret"},)"
                                   R"({"url":null,"user":null,"pass":null},{"url":null,"user":null,"pass":null}]}})";
}

class TestMinerActionsBar : public QObject {
    Q_OBJECT

    FleetSim *m_sim = nullptr;
    EventLog m_log{5000};
    std::unique_ptr<AppCore> m_core;
    std::unique_ptr<MinerManager> m_manager;
    std::unique_ptr<DeviceMonitor> m_monitor;
    std::unique_ptr<AppLocalizations> m_l10n;
    std::unique_ptr<PageContext> m_context;
    std::unique_ptr<QMainWindow> m_window;
    // The window owns the bar as its central widget, so this pointer is valid only from startBar
    // until cleanup destroys the window.
    MinerActionsBar *m_bar = nullptr;
    // In the order of their addresses; the first is the one that selectMiners can make refuse the
    // password.
    QList<SimMiner *> m_miners;

    void startBar(const QString &language = QStringLiteral("en"))
    {
        m_l10n = std::make_unique<AppLocalizations>(language);
        // The callback ignores its address and answers true, so no link is really opened during a
        // test.
        m_context.reset(new PageContext{*m_core, *m_manager, *m_monitor, m_log, *m_l10n, [](const QUrl &) { return true; }});
        m_window = std::make_unique<QMainWindow>();
        m_window->resize(900, 600);
        m_bar = new MinerActionsBar(*m_context);
        m_window->setCentralWidget(m_bar);
        // A dialog inside the window counts as visible only when the window itself is shown, and
        // the reboot test waits for that.
        m_window->show();
    }
    // Starts count miners and brings them into the selection the way the program does, by a scan.
    // If a password is given in refusing, only the first miner gets it, so one miner fails and the
    // others show the normal case.
    void selectMiners(int count, const QString &refusing = {})
    {
        quint16 port = 0;
        for (int i = 1; i <= count; ++i) {
            MinerIdentity id;
            id.model = QStringLiteral("S19");
            id.password = i == 1 && !refusing.isEmpty() ? refusing : QStringLiteral("tegul");
            SimMiner *sim = m_sim->addMiner(QHostAddress(QStringLiteral("127.5.0.%1").arg(i)), port, id);
            // A failed check leaves this helper only. The calling test goes on, already marked as
            // failed, and will probably fail again.
            QVERIFY(sim);
            // A scan looks at one port for the whole range. The first miner gets a free port from
            // the system, and the others must use the same one on their own addresses.
            port = sim->port();
            SimAgentEndpoints::install(*sim)->setRequireToken(true);
            m_miners << sim;
        }
        m_manager->setScanPort(port);
        auto scan = m_manager->findMiners(MinerScanRange::fromInterval(QHostAddress(QStringLiteral("127.5.0.1")),
                                                                       QHostAddress(QStringLiteral("127.5.0.%1").arg(count))));
        testsupport::await(scan);
        QCOMPARE(m_manager->size(), count);
        m_manager->selectAll();
    }
    // Finds a dialog by its object name inside the window, or gives null when there is none. A
    // dialog outside the window would not be found.
    OverlayDialog *dialog(const QString &name) const { return m_window->findChild<OverlayDialog *>(name); }
    // Counts POST requests only, so reads of the same path, such as the settings, do not add to
    // the number.
    static int posts(SimMiner *sim, const QString &path)
    {
        int n = 0;
        for (const RecordedRequest &r : sim->requests())
            n += r.method == "POST" && r.path == path;
        return n;
    }

private slots:
    void initTestCase()
    {
        m_log.setEchoToStdout(false);
        setAgentOutputSink([](const QString &) {});
        m_sim = new FleetSim(this);
    }
    void init()
    {
        m_core = testsupport::makeCore({.timings = testsupport::fastTimings(), .endpoints = testsupport::loopbackEndpoints(), .eventLog = &m_log});
        m_manager = std::make_unique<MinerManager>(m_core->minerServices());
        m_monitor = std::make_unique<DeviceMonitor>(AgentServices{m_core->preferences(), m_core->http(), m_core->endpoints(), m_core->timings(), m_core->updateCache()});
        // The monitor has to be started before the log is cleared, or the records of its start
        // would land in the log of the test.
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor->isStarted(), 5000);
        m_log.clear();
    }
    // Takes things apart from the outside in: the window with its bar before what the bar works
    // on, and the manager and monitor before the core whose services they use. The pointers to the
    // simulated miners are dropped before the miners are cleared.
    void cleanup()
    {
        m_window.reset();
        m_monitor->dispose();
        m_monitor.reset();
        m_manager.reset();
        m_context.reset();
        m_core.reset();
        m_miners.clear();
        m_sim->clearMiners();
    }

    // Every button is named in the language in force, also after a change of language, and
    // is usable only with a selection.
    void namesInTheLanguageInForce_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"en", "ru", "fa", "zh", "es"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }
    void namesInTheLanguageInForce()
    {
        QFETCH(QString, language);
        startBar(QStringLiteral("en"));
        // Nothing is selected yet. The bar exists before the miners do, so the check after
        // selectMiners also shows that it follows a change of selection by itself.
        for (MinerActionKind kind : {MinerActionKind::Restart, MinerActionKind::Reboot, MinerActionKind::ChangePools})
            QVERIFY(!m_bar->button(kind)->isEnabled());
        selectMiners(1);
        QVERIFY(m_bar->button(MinerActionKind::Locate)->isEnabled());

        // The shell swaps the catalogue in place and sends a language change.
        *m_l10n = AppLocalizations(language);
        QEvent change(QEvent::LanguageChange);
        // The event is delivered before the call returns, so the new names can be checked without
        // waiting.
        QCoreApplication::sendEvent(m_bar, &change);
        // The expected names come from the same catalogue as the bar's, so this checks that the
        // bar shows them and not how well they are translated.
        const FleetActionTexts texts(*m_l10n);
        QCOMPARE(m_bar->accessibleName(), texts.actionsBar());
        QSet<QString> names;
        for (MinerActionKind kind : {MinerActionKind::Restart, MinerActionKind::Pause, MinerActionKind::Resume, MinerActionKind::Start,
                                     MinerActionKind::Reboot, MinerActionKind::Locate, MinerActionKind::ChangePools,
                                     MinerActionKind::ChangePassword}) {
            QCOMPARE(m_bar->button(kind)->accessibleName(), texts.actionName(kind));
            QCOMPARE(m_bar->button(kind)->text(), texts.actionName(kind));
            names.insert(texts.actionName(kind));
        }
        // The names are collected in a set: if two actions had the same name in a language, only 7
        // would be left.
        QCOMPARE(names.size(), 8);
    }

    // Reboot asks first, naming how many miners and the first few addresses; Cancel sends
    // nothing, OK reboots every selected miner and turns its ring green.
    void rebootAsksFirst()
    {
        selectMiners(4);
        startBar();
        QTest::mouseClick(m_bar->button(MinerActionKind::Reboot), Qt::LeftButton);
        OverlayDialog *ask = dialog(QStringLiteral("actionConfirmDialog"));
        QVERIFY(ask);
        QCOMPARE(ask->title(), QStringLiteral("Reboot"));
        const QString port = QString::number(m_miners.first()->port());
        QCOMPARE(ask->message(), QStringLiteral("This affects 4 miner(s): 127.5.0.1:%1, 127.5.0.2:%1, 127.5.0.3:%1 and 1 more").arg(port));
        QTest::mouseClick(ask->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        QTest::qWait(100);
        for (SimMiner *sim : m_miners)
            QCOMPARE(posts(sim, QStringLiteral("/api/v1/system/reboot")), 0);

        QTest::mouseClick(m_bar->button(MinerActionKind::Reboot), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(dialog(QStringLiteral("actionConfirmDialog")) && dialog(QStringLiteral("actionConfirmDialog"))->isVisible(), 2000);
        QTest::mouseClick(dialog(QStringLiteral("actionConfirmDialog"))->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
        QVERIFY(m_bar->isRunning());
        QVERIFY(!m_bar->button(MinerActionKind::Locate)->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!m_bar->isRunning(), 10000);
        for (SimMiner *sim : m_miners)
            QCOMPARE(posts(sim, QStringLiteral("/api/v1/system/reboot")), 1);
        for (const MinerPtr &miner : m_manager->selection())
            QVERIFY(miner->status().hasSuccess() && !miner->status().hasError());
    }

    // The pools are typed in the window's own dialog, the password hidden; after the
    // confirmation they go to every miner in the agent's body and nowhere into the log.
    void poolsTypedInTheDialog()
    {
        selectMiners(2);
        startBar();
        QTest::mouseClick(m_bar->button(MinerActionKind::ChangePools), Qt::LeftButton);
        OverlayDialog *pools = dialog(QStringLiteral("poolsDialog"));
        QVERIFY(pools);
        auto *password = pools->findChild<QLineEdit *>(QStringLiteral("poolPassword1"));
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(pools->findChild<QLineEdit *>(QStringLiteral("poolUrl2"))->accessibleName(), QStringLiteral("Pool 2 URL"));
        // Only the first pool is filled in. Its three texts are those of the first entry in
        // kTypedPoolsBody.
        QTest::keyClicks(pools->findChild<QLineEdit *>(QStringLiteral("poolUrl1")), QStringLiteral("stratum+tcp://127.0.0.1:3333"));
        QTest::keyClicks(pools->findChild<QLineEdit *>(QStringLiteral("poolUser1")), QStringLiteral("rig"));
        QTest::keyClicks(password, QStringLiteral("typed-secret"));
        QTest::mouseClick(pools->findChild<QPushButton *>(QStringLiteral("applyButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(dialog(QStringLiteral("actionConfirmDialog")), 2000);
        QTest::mouseClick(dialog(QStringLiteral("actionConfirmDialog"))->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
        // The run starts within the click on OK, as rebootAsksFirst checks, so this wait cannot
        // end before the run has begun.
        QTRY_VERIFY_WITH_TIMEOUT(!m_bar->isRunning(), 10000);
        for (SimMiner *sim : m_miners) {
            QCOMPARE(posts(sim, QStringLiteral("/api/v1/settings")), 1);
            const auto sent = std::find_if(sim->requests().begin(), sim->requests().end(),
                                           [](const RecordedRequest &r) { return r.path == QLatin1String("/api/v1/settings"); });
            QCOMPARE(sent->body, kTypedPoolsBody);
        }
        for (const LogRecord &record : m_log.records())
            QVERIFY2(!record.text.contains(QLatin1String("typed-secret")) && !record.body.contains(QLatin1String("typed-secret")),
                     qPrintable(record.text + record.body));
    }

    // A refused password is said once, in the window's own dialog, and the ring of the miner
    // that refused it is red with the reason in its tooltip.
    void wrongPasswordSaidOnce()
    {
        selectMiners(2, QStringLiteral("other"));
        startBar();
        QTest::mouseClick(m_bar->button(MinerActionKind::Locate), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!m_bar->isRunning(), 10000);
        QCOMPARE(m_window->findChildren<OverlayDialog *>(QStringLiteral("actionWrongPasswordDialog")).size(), 1);
        QCOMPARE(dialog(QStringLiteral("actionWrongPasswordDialog"))->title(), m_l10n->wrongMinerPassword());

        MinerTableModel model(*m_manager, *m_l10n, [] { return QString(); });
        QCOMPARE(model.rowCount(), 2);
        QVERIFY(m_manager->miners().front()->status().hasError());
        QCOMPARE(model.index(0, MinerTableModel::ProgressColumn).data(Qt::ToolTipRole).toString(), m_l10n->wrongMinerPassword());
        QCOMPARE(model.index(1, MinerTableModel::ProgressColumn).data(Qt::ToolTipRole).toString(), QStringLiteral("100%"));
    }

    // The reasons a ring gives, in each language's words where the core's reason is typed.
    void ringReasons_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<StatusFailure>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("old version, en") << "en" << StatusFailure::OldVersionAfterRestart
                                         << "The miner came back with its old firmware version.";
        QTest::newRow("not back, es") << "es" << StatusFailure::NoAnswerAfterRestart
                                      << QStringLiteral(u"El minero no volvió a responder tras la actualización.");
        QTest::newRow("not back, zh") << "zh" << StatusFailure::NoAnswerAfterRestart << QStringLiteral(u"矿机更新后未恢复响应。");
        // A failure without a type has no words in the catalogue, so even in Russian the core's
        // English text is shown as it is.
        QTest::newRow("other, its own text") << "ru" << StatusFailure::Other << "The miner answered with status 500";
    }
    void ringReasons()
    {
        QFETCH(QString, language);
        QFETCH(StatusFailure, failure);
        QFETCH(QString, text);
        const AppLocalizations l10n(language);
        // Each row passes the same core text. The typed failures must ignore it and use the words
        // of their language; only Other may return it.
        QCOMPARE(FleetActionTexts(l10n).failure(failure, QStringLiteral("The miner answered with status 500")), text);
    }

    // The addresses named in the question: right to left, each one is isolated left to right,
    // so that the digit groups of two addresses are not drawn in each other's place.
    void confirmationNamesAddressesInTheirOwnDirection_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("named");
        QTest::newRow("en") << "en" << "127.0.0.1, 127.0.0.12, 127.0.0.23";
        // U+2066 opens a left-to-right isolate and U+2069 closes it, once around each address and
        // not around the commas.
        QTest::newRow("fa") << "fa" << QStringLiteral(u"\u2066127.0.0.1\u2069, \u2066127.0.0.12\u2069, \u2066127.0.0.23\u2069");
    }
    void confirmationNamesAddressesInTheirOwnDirection()
    {
        QFETCH(QString, language);
        QFETCH(QString, named);
        const AppLocalizations l10n(language);
        // Four addresses go in, but the expected text names three, as the question stops there.
        // The rest of the sentence differs between languages, so the check only asks that it
        // contains the names.
        const QString text = FleetActionTexts(l10n).confirmation({"127.0.0.1", "127.0.0.12", "127.0.0.23", "127.0.0.34"});
        QVERIFY2(text.contains(named), qPrintable(text));
    }
};

RAVIKHUB_WIDGET_TEST_MAIN(TestMinerActionsBar)
#include "test_miner_actions_bar.moc"
