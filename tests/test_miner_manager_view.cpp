// The miner list page over simulated miners on loopback: scan, selection, the bulk update
// with its rings and dialog, the hand-over to monitoring and the model's frame coalescing.

#include "support/test_support.h"
#include "support/widget_test_main.h"

#include "core/async/background.h"
#include "core/log/visible_text.h"
#include "core/miner/miner_manager.h"
#include "core/monitor/device_monitor.h"
#include "core/monitor/device_record.h"
#include "core/monitor/monitored_list.h"
#include "core/ravik/ravik_update_cache.h"
#include "core/settings/memory_credential_store.h"
#include "core/settings/preferences_store.h"
#include "core/settings/settings.h"
#include "ui/l10n/app_localizations.h"
#include "ui/l10n/fleet_action_texts.h"
#include "ui/l10n/fleet_view_texts.h"
#include "ui/miner/miner_manager_view.h"
#include "ui/miner/miner_filter_model.h"
#include "ui/miner/miner_table_model.h"
#include "ui/miner/miner_table_view.h"
#include "ui/miner/progress_ring_delegate.h"
#include "ui/pages/page_context.h"
#include "ui/widgets/check_header_view.h"
#include "ui/widgets/overlay_dialog.h"
#include "ui/widgets/notice_bar.h"
#include "ui/widgets/progress_ring.h"

#include "sim_firmware.h"
#include "sim_monitoring_server.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmapCache>
#include <QPushButton>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QSettings>
#include <QTemporaryDir>

using namespace ravikhub;
using namespace fleetsim;
using Kind = LogRecord::Kind;
using testsupport::texts;

namespace {

// The one version the simulated update service offers. Miners made by identity() start on 1.4.0,
// so choosing this version means a real installation unless a case first changes a miner's
// identity, as bulkUpdateAsksAndCancels does for its first one.
const QString kVersion = QStringLiteral("2.0.0");
const QString kImagePath = QStringLiteral("/firmware/stock-2.0.0.tar");

MinerIdentity identity(int n, const QString &password = QStringLiteral("tegul"))
{
    MinerIdentity id;
    id.model = QStringLiteral("Antminer S19");
    id.platform = QStringLiteral("am2");
    id.installType = QStringLiteral("nand");
    id.buildName = QStringLiteral("stock");
    id.hostname = QStringLiteral("rig-%1").arg(n);
    id.fwVersion = QStringLiteral("1.4.0");
    id.password = password;
    return id;
}

// Unscoped on purpose of use: the values go into a QList<int> data column and are compared with
// its elements, which needs the implicit conversion to int.
enum Outcome { Untouched, Installed, Failed };

/// One status of a row as the model reported it.
struct Ring {
    // False means the ring spins without showing a percentage; progress then tells nothing about
    // what is drawn.
    bool determinate;
    double progress;
    bool hasSuccess;
    bool hasError;
    // Compares the four fields exactly. That is enough for the two final progress values expected
    // by bulkUpdate(), 0.0 and 1.0, which a double holds exactly, and it lets the recorder there
    // drop a status reported twice.
    bool operator==(const Ring &) const = default;
};

} // namespace

// Drives the real page with mouse, keyboard and accessibility calls against simulated miners. The
// simulator, the two services and the shared port live for the whole run; init() builds a fresh
// store, core, manager, monitor and context for each case and cleanup() takes them down again. A
// case usually starts its miners, stores the scan range, opens the page and scans, in that order,
// and then checks widgets, models, manager and log. Model changes arrive frame by frame, so most
// checks after a click wait for their value instead of reading it once.
class TestMinerManagerView : public QObject {
    Q_OBJECT

    FleetSim *m_sim = nullptr;
    std::unique_ptr<SimMonitoringServer> m_monitoringServer;
    // Shared by the core and the page. init() and several cases clear it just before the step they
    // examine, because the records are compared as exact lists.
    EventLog m_log{20000};
    // The page context refers to this object, so a case changes the language by assigning to it.
    // Before the page is opened that is enough; an open page must also get a LanguageChange event,
    // as in emptyListSaysWhatAScanSearches.
    AppLocalizations m_l10n{QStringLiteral("en")};
    // Zero until the first miner has started, which lets the system choose a free port. From then
    // on startMiner() asks for that same port on each address, because the manager scans a single
    // port.
    quint16 m_port = 0;
    std::unique_ptr<QTemporaryDir> m_cacheDir;
    CloudEndpoints m_endpoints;
    std::unique_ptr<AppCore> m_core;
    std::unique_ptr<MinerManager> m_manager;
    std::unique_ptr<DeviceMonitor> m_monitor;
    std::unique_ptr<PageContext> m_context;
    // Addresses the page asked to open. The handler given to the context in init() records them
    // here, so no browser is started.
    QList<QUrl> m_launched;
    // What that handler returns. False plays a system that could not open the address, which the
    // page reports as an unhandled error.
    bool m_launchAnswer = true;
    // Lines caught by the sink for unhandled errors that initTestCase() installs; init() empties
    // the list for each case.
    QStringList m_unhandled;
    std::unique_ptr<MinerManagerView> m_view;
    // One tester watches the page's own model and the other the filtered and sorted one. They
    // check the item model contract on the signals the models send, and a breach fails the case
    // that is running even if its own checks pass.
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    std::unique_ptr<QAbstractItemModelTester> m_shownTester;

    // Starts a miner on 127.3.0.lastByte and returns it; the simulator keeps it until the next
    // clearMiners(). Each miner has a loopback address of its own, which is what allows them all
    // to listen on the same port.
    SimMiner *startMiner(int lastByte, const QString &password = QStringLiteral("tegul"))
    {
        SimMiner *miner = m_sim->addMiner(QHostAddress(QStringLiteral("127.3.0.%1").arg(lastByte)), m_port,
                                          identity(lastByte, password));
        // Ends the whole run with the simulator's reason. The cases use the returned miner without
        // a check of their own, and without it nothing they test could work.
        if (!miner)
            qFatal("cannot start a simulated miner: %s", qPrintable(m_sim->errorString()));
        // Changes the member on the first start, when the port was still zero and the system chose
        // one; later starts get back the port they asked for.
        m_port = miner->port();
        return miner;
    }
    PreferencesStore *store() { return &m_core->preferences(); }
    // Stores a preference and waits until the write is done, so that a page opened next loads the
    // new value. A failed check here leaves this helper but not its caller, which is why some
    // callers also ask QTest::currentTestFailed().
    void setText(const QString &key, const QString &value)
    {
        auto task = store()->setString(key, value);
        QVERIFY(testsupport::await(task));
    }
    // Both ends belong to the range: 50 to 50 scans one address. The range may be wider than the
    // miners started, and the addresses without one then simply bring no row.
    void setRange(int first, int last)
    {
        setText(Settings::Key::scanIntervalFirst, QStringLiteral("127.3.0.%1").arg(first));
        setText(Settings::Key::scanIntervalLast, QStringLiteral("127.3.0.%1").arg(last));
    }

    // Shows the page at a fixed size, so that the cells and buttons the cases click are laid out
    // alike each time, and waits until it has loaded its settings. It returns null when that takes
    // over five seconds. The check macros cannot be used in a function that returns a value, so
    // the caller verifies the result.
    MinerManagerView *openPage()
    {
        m_view = std::make_unique<MinerManagerView>(*m_context);
        m_view->resize(1200, 600);
        m_view->show();
        if (!QTest::qWaitFor([&] { return m_view->isLoaded(); }, 5000))
            return nullptr;
        // Attached after loading, and dropped by cleanup() before the view whose models they
        // watch.
        m_tester = std::make_unique<QAbstractItemModelTester>(m_view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        m_shownTester = std::make_unique<QAbstractItemModelTester>(m_view->shownModel(),
                                                                   QAbstractItemModelTester::FailureReportingMode::QtTest);
        return m_view.get();
    }
    /// Answers the question the update button asks: OK, or Cancel.
    void answerUpdateQuestion(bool ok)
    {
        // The page has no parent in these tests, so window() is the view itself. The question does
        // not block: the click on the update button returns with the dialog open, and the next
        // statements of the case can look it up and answer it.
        auto *question = m_view->window()->findChild<OverlayDialog *>(QStringLiteral("updateConfirmDialog"));
        QVERIFY(question);
        QTest::mouseClick(question->findChild<QPushButton *>(ok ? "okButton" : "cancelButton"), Qt::LeftButton);
    }
    template <class T>
    T *child(const char *name) const
    {
        // Object names are the contract between the page and these cases; renaming a widget there
        // breaks the lookup here. The warning puts the missing name into the test output, which a
        // null result alone would not tell.
        T *found = m_view->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qWarning("no child %s", name);
        return found;
    }
    QTableView *table() const { return child<QTableView>("minerTable"); }
    QString selectAllText() const { return child<QLabel>("selectAllLabel")->text(); }
    Qt::CheckState selectAllState() const { return child<QCheckBox>("selectAllBox")->checkState(); }
    // The row counts the rows as shown, after search and order, not the miners of the manager. The
    // click goes to the viewport because an item view receives the mouse there, and visualRect()
    // is in the same coordinates.
    void clickCell(int row, int column)
    {
        QTableView *view = table();
        // The table shows the rows through the search and the order: its own model's index.
        const QRect cell = view->visualRect(view->model()->index(row, column));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    }
    // Scans by the button and returns when the rows can be relied on: first the scan ends, then
    // the expected number of rows is there, then each miner has finished a refresh. Without the
    // last wait the host names and versions could still be arriving while a case compares them.
    void scanFromPage(int expectedRows)
    {
        QTest::mouseClick(child<QPushButton>("scanButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!m_view->isScanning(), 8000);
        QTRY_COMPARE_WITH_TIMEOUT(m_view->model()->rowCount(), expectedRows, 2000);
        // Each record's first refresh brings its info and updates.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(m_manager->begin(), m_manager->end(),
                                             [](const MinerPtr &m) { return m->completedRefreshes() >= 1; }),
                                 5000);
    }

    /// The page over the miners 127.3.0.first to last, scanned, with the version chosen and
    /// one installation at a time; none when the page did not load.
    MinerManagerView *openScannedOneAtATime(int first, int last)
    {
        // The settings are stored before the page opens, so it loads with them.
        setRange(first, last);
        setText(Settings::Key::softwareVersion, kVersion);
        // With one installation at a time the order of events is fixed: while the first miner is
        // being updated, the others are certain to be waiting. The cases about cancelling and
        // about rows of a running update depend on this.
        auto bound = store()->setInt(Settings::Key::maxParallelUpdates, 1);
        if (!testsupport::await(bound))
            return nullptr;
        MinerManagerView *view = openPage();
        // The range is taken to be full, with one miner on each address: 13 to 15 expects 15 - 13
        // + 1 = 3 rows. A scan that fails only marks the case as failed and the view is still
        // returned, so callers check both.
        if (view)
            scanFromPage(last - first + 1);
        return view;
    }

private slots:
    // The ring sits beside the row's box inside the cell, whichever way the layout runs.
    void ringInsideItsCell_data()
    {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("left to right") << Qt::LeftToRight;
        QTest::newRow("right to left") << Qt::RightToLeft;
    }

    void ringInsideItsCell()
    {
        QFETCH(Qt::LayoutDirection, direction);
        // The delegate is tried on a plain item model with the check state and the two status
        // roles it needs here, so the case depends neither on the page nor on a miner.
        QStandardItemModel model(1, 1);
        QStandardItem *item = new QStandardItem;
        item->setCheckable(true);
        item->setCheckState(Qt::Unchecked);
        // Full progress in a finished phase gives a still, completely coloured gauge, the look
        // with the most green to count.
        item->setData(1.0, MinerTableModel::StatusProgressRole);
        item->setData(int(UpdatePhase::Updated), MinerTableModel::StatusPhaseRole);
        model.setItem(0, 0, item);

        // The image is exactly the cell. If the mirrored layout placed the ring beyond either
        // edge, its pixels would fall outside the image and the green count would drop.
        QImage cell(96, ProgressRing::kSize + 12, QImage::Format_ARGB32_Premultiplied);
        cell.fill(Qt::transparent);
        QStyleOptionViewItem option;
        option.rect = cell.rect();
        option.direction = direction;
        option.palette.setColor(QPalette::Text, Qt::black);
        ProgressRingDelegate delegate;
        {
            // The inner scope ends the painter before the image is read.
            QPainter painter(&cell);
            delegate.paint(&painter, option, model.index(0, 0));
        }
        // A finished installation draws a full green gauge; nothing else in the cell is green.
        int green = 0;
        for (int y = 0; y < cell.height(); ++y)
            for (int x = 0; x < cell.width(); ++x) {
                // A pixel counts when green exceeds both red and blue by more than 60. Greys and
                // the black of the text have equal channels, a difference of 0, so smoothed edges
                // of the box or the percentage do not count. The comparison yields 0 or 1, which
                // is added directly.
                const QColor c = cell.pixelColor(x, y);
                green += c.alpha() > 0 && c.green() > c.red() + 60 && c.green() > c.blue() + 60;
            }
        QVERIFY2(green > 50, qPrintable(QStringLiteral("%1 green pixels").arg(green)));
    }

    // Sets up what outlasts the single cases. The two services must be listening before their
    // addresses are copied into the endpoints, because their ports are chosen by the system at
    // that moment.
    void initTestCase()
    {
        m_log.setEchoToStdout(false);
        setAgentOutputSink([](const QString &) {});
        // The sink stays in place for the whole run and writes to a member, so each case sees only
        // the lines since init() emptied it.
        setUnhandledErrorSink([this](const QString &line) { m_unhandled << line; });
        // Owned by the test object through Qt's parent link; the miners in it are replaced from
        // case to case, the simulator is not.
        m_sim = new FleetSim(this);
        QVERIFY(m_sim->startUpdateService(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        m_monitoringServer = std::make_unique<SimMonitoringServer>();
        QVERIFY(m_monitoringServer->listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        m_endpoints.updateService = QUrl(m_sim->updateService().baseUrl());
        m_endpoints.monitoring = m_monitoringServer->hostUrl();
        m_endpoints.download = QUrl(QStringLiteral("http://127.0.0.1:9"));
        const QString imageUrl = serveFirmwareImage(m_sim->updateService(), kImagePath, simImageBytes(256 * 1024, 7));
        // The update is registered for exactly the model, platform and installation type that
        // identity() gives. The three strings must stay equal in both places, or the rows would
        // find no version to install.
        m_sim->updateService().setUpdates({QStringLiteral("Antminer S19"), QStringLiteral("am2"), QStringLiteral("nand")},
                                          {{kVersion, QStringLiteral("Stock"), imageUrl}});
        startMiner(1); // fixes the port all miners share
    }
    // Gives each case its own world, so that no selection, stored setting, cached update or log
    // record of one case can decide another. Things are built in the order of their needs: core,
    // manager, monitor, then the context that ties them together for the page.
    void init()
    {
        // A new directory each time, so updates cached by an earlier case are not found. The
        // assignment also deletes the directory of the case before, whose core cleanup() has
        // already destroyed.
        m_cacheDir = std::make_unique<QTemporaryDir>();
        RavikUpdateCache::Config config;
        config.directory = m_cacheDir->path();
        // Every case starts from an empty store.
        QFile::remove(QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ravik"), QStringLiteral("RavikHUB")).fileName());
        // Comes after the settings file is removed, so that the new store cannot start from the
        // values of the case before.
        m_core = testsupport::makeCore(
            {.timings = testsupport::fastTimings(), .endpoints = m_endpoints, .updateCache = config, .eventLog = &m_log});
        // Cleared once the core exists, which also drops whatever its construction may have
        // recorded.
        m_log.clear();
        // Stops offering the miners of the case before, including the one initTestCase() started
        // to fix the port. The port itself stays in m_port for the next ones.
        m_sim->clearMiners();
        m_launched.clear();
        m_unhandled.clear();
        // Restored here because scanSelectAndLink turns it off and does not turn it on again.
        m_launchAnswer = true;
        m_manager = std::make_unique<MinerManager>(m_core->minerServices());
        // Points the scans at the port the simulated miners share. It is known by now because
        // initTestCase() has already started one miner.
        m_manager->setScanPort(m_port);
        m_monitor = std::make_unique<DeviceMonitor>(
            AgentServices{m_core->preferences(), m_core->http(), m_core->endpoints(), m_core->timings(), m_core->updateCache()});
        // Cases talk to the monitor directly, for instance to set the monitored miners before the
        // page opens, so it has to be running first.
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor->isStarted(), 5000);
        // The context refers to the objects built above, so they must outlive the page that uses
        // it. The handler reads m_launchAnswer when it is called, which lets a case change the
        // answer between two clicks.
        m_context.reset(new PageContext{*m_core, *m_manager, *m_monitor, m_log, m_l10n, [this](const QUrl &url) {
                                            m_launched << url;
                                            return m_launchAnswer;
                                        }});
    }
    // Takes the case down from the outside in: the testers before the view, the view before the
    // monitor and manager it displays, and the core last, since the others were built from its
    // services.
    void cleanup()
    {
        // Cases that run in another language leave it set, so English is put back here for the
        // next one.
        m_l10n = AppLocalizations(QStringLiteral("en"));
        m_shownTester.reset();
        m_tester.reset();
        m_view.reset();
        // The monitor is told to stop while the core's services still exist, and destroyed only
        // after that.
        m_monitor->dispose();
        m_monitor.reset();
        m_manager.reset();
        m_context.reset();
        m_core.reset();
    }

    void ringTexts_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<UpdatePhase>("phase");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");
        // The ordinary colour of a gauge that has neither succeeded nor failed. ringTexts() passes
        // the same black to gaugeColour(), so these rows expect it to come back unchanged.
        const QColor text(Qt::black);
        QTest::newRow("just found") << 0.0 << UpdatePhase::Idle << "0%" << text;
        QTest::newRow("half") << 0.5 << UpdatePhase::Downloading << "50%" << text;
        // 0.499 is 49.9 percent and shows as 49, and 0.999 shows as 99. Cutting off the fraction
        // keeps "100%" for a progress of exactly 1.0, so a ring never looks finished before it is.
        QTest::newRow("truncated, not rounded") << 0.499 << UpdatePhase::Downloading << "49%" << text;
        QTest::newRow("almost done") << 0.999 << UpdatePhase::Downloading << "99%" << text;
        QTest::newRow("succeeded") << 1.0 << UpdatePhase::Updated << "100%" << ProgressRing::successColour();
        QTest::newRow("action done") << 1.0 << UpdatePhase::Done << "100%" << ProgressRing::successColour();
        QTest::newRow("already current") << 1.0 << UpdatePhase::AlreadyCurrent << "100%" << ProgressRing::successColour();
        // A failure keeps the percentage it had reached and changes the colour alone; even at 1.0
        // the phase decides for red, not the full ring.
        QTest::newRow("failed") << 0.5 << UpdatePhase::Failed << "50%" << ProgressRing::errorColour();
        QTest::newRow("failed when full") << 1.0 << UpdatePhase::Failed << "100%" << ProgressRing::errorColour();
    }
    void ringTexts()
    {
        QFETCH(double, progress);
        QFETCH(UpdatePhase, phase);
        QFETCH(QString, text);
        QFETCH(QColor, colour);
        QCOMPARE(ProgressRing::percentText(progress), text);
        MinerStatus status;
        status.progress = progress;
        status.phase = phase;
        QCOMPARE(ProgressRing::gaugeColour(status, Qt::black), colour);
    }

    // Gauges are drawn through a pixmap cache: with a warm cache, in any order, each look
    // must come out exactly as drawn fresh, so no two looks share an entry.
    void ringCacheKeepsLooksApart()
    {
        auto status = [](UpdatePhase phase, double progress) {
            MinerStatus s;
            s.phase = phase;
            s.progress = progress;
            return s;
        };
        // Everything that may change the picture of a gauge: phase and progress, the text colour,
        // and the angle at which a spinning ring stands.
        struct Look {
            MinerStatus status;
            QColor text;
            int angle;
        };
        // Neighbours in this list must look different, because each picture is compared below with
        // the one before it. The pair 0.5 and 0.504 is the subtle one: both read "50%", yet the
        // arcs span 180 and about 181.4 degrees, so a cache that went by the text would mix them
        // up.
        const QList<Look> looks = {
            {status(UpdatePhase::Downloading, 0.5), Qt::black, 0},
            {status(UpdatePhase::Downloading, 0.504), Qt::black, 0}, // same text, longer arc
            {status(UpdatePhase::Downloading, 0.5), Qt::blue, 0},
            {status(UpdatePhase::Updated, 0.5), Qt::black, 0},
            {status(UpdatePhase::Failed, 0.5), Qt::black, 0},
            {status(UpdatePhase::Uploading, 0.5), Qt::black, 0},
            {status(UpdatePhase::Uploading, 0.5), Qt::black, 12},
        };
        // Draws one look on a white image of its own, so two results are equal only when every
        // pixel is.
        auto render = [](const Look &look, const QPointF &offset) {
            QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            ProgressRing::paint(painter, QRectF(offset, QSizeF(ProgressRing::kSize, ProgressRing::kSize)), look.status,
                                look.text, look.angle);
            return image;
        };
        // The second offset lies half a pixel to the right. Smoothed edges then fall differently
        // on the pixel grid, so the same look has a different picture there.
        const QList<QPointF> offsets = {{4, 4}, {4.5, 4}};
        QList<QImage> fresh;
        for (const QPointF &offset : offsets)
            for (const Look &look : looks) {
                // Emptied before each drawing, so that every reference picture is truly drawn and
                // none is taken from an earlier one.
                QPixmapCache::clear();
                fresh << render(look, offset);
            }
        // Guards the real check below: if two looks had equal pictures, handing out the wrong
        // cache entry would go unnoticed.
        for (int i = 1; i < fresh.size(); ++i)
            QVERIFY2(fresh[i] != fresh[i - 1], qPrintable(QStringLiteral("look %1 drawn like the one before").arg(i)));
        QPixmapCache::clear();
        // The first round starts with an empty cache and fills it in reverse order, so an entry
        // shared by two looks would now hold the later one's picture and betray itself at the
        // earlier one. The second round meets a cache that is already warm. The index is offset
        // times 7 plus look: 9 is look 2 at the second offset.
        for (int round = 0; round < 2; ++round)
            for (int i = int(fresh.size()) - 1; i >= 0; --i)
                QVERIFY2(render(looks[i % looks.size()], offsets[i / looks.size()]) == fresh[i],
                         qPrintable(QStringLiteral("look %1, round %2").arg(i).arg(round)));
    }

    // Scan from the page, then every way of selecting, the address link and the export.
    void scanSelectAndLink()
    {
        // Started out of address order, so the rows checked below prove that the list sorts by
        // address and does not follow the order of starting. The range set next also covers two
        // addresses, 5 and 6, where nothing answers.
        startMiner(3);
        startMiner(2);
        startMiner(4);
        setRange(2, 6);
        setText(Settings::Key::softwareVersion, kVersion);
        MinerManagerView *view = openPage();
        QVERIFY(view);

        // Empty list: nothing to select, nothing to update or monitor.
        QCOMPARE(selectAllText(), QStringLiteral("( 0 / 0 ) Select All"));
        QVERIFY(!child<QPushButton>("updateButton")->isEnabled());
        QVERIFY(!child<QPushButton>("monitorButton")->isEnabled());
        // The click may flip the box before the page sets it back, hence the wait for the
        // unchecked state.
        QTest::mouseClick(child<QCheckBox>("selectAllBox"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllState(), Qt::Unchecked, 1000);
        QCOMPARE(selectAllText(), QStringLiteral("( 0 / 0 ) Select All"));

        // The records of this one scan are compared as a whole further down.
        m_log.clear();
        QTest::mouseClick(child<QPushButton>("scanButton"), Qt::LeftButton);
        QVERIFY(view->isScanning());
        QVERIFY(!child<QPushButton>("scanButton")->isEnabled());
        // The button is disabled while the scan started above runs, so the click inside this
        // helper has no effect and the helper merely waits. The log proves it: it must hold one
        // start and one end.
        scanFromPage(3);
        QVERIFY(child<QPushButton>("scanButton")->isEnabled());
        QCOMPARE(texts(m_log, Kind::Info).filter(QStringLiteral("Network scan")),
                 (QStringList{"Network scan started.", "Network scan ended successfully."}));

        // Cells of the first row, in address order.
        QAbstractItemModel *model = view->model();
        QTRY_COMPARE_WITH_TIMEOUT(model->index(0, MinerTableModel::HostNameColumn).data().toString(), QStringLiteral("rig-2"), 2000);
        QStringList row;
        // Begins at the address column, since the progress column before it draws a ring and has
        // no text to compare.
        for (int c = MinerTableModel::AddressColumn; c < MinerTableModel::ColumnCount; ++c)
            row << model->index(0, c).data().toString();
        QCOMPARE(row, (QStringList{QStringLiteral("127.3.0.2:%1").arg(m_port), "rig-2", "Antminer S19", "am2", "nand",
                                   "stock", "1.4.0", kVersion, "Answering"}));
        QStringList headers;
        for (int c = 0; c < MinerTableModel::ColumnCount; ++c)
            headers << model->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{"Progress", "IP Address", "Host Name", "Miner Model", "Platform", "Installation Type",
                                       "Build Name", "Current Version", "Selected Version", "Status"}));
        // The chosen version, the same on every row, is shown once in full above the table.
        QCOMPARE(child<QLabel>("selectedVersionLabel")->text(), QStringLiteral("Selected Version: ") + kVersion);

        // One row of three: mixed; the box then clears everything; then selects all.
        clickCell(1, MinerTableModel::ModelColumn);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 1 / 3 ) Select All"), 1000);
        QCOMPARE(selectAllState(), Qt::PartiallyChecked);
        // Without a sort or search the shown rows and the manager's miners have the same order, so
        // row 1 is miners()[1].
        QVERIFY(m_manager->isSelected(*m_manager->miners()[1]));
        QCOMPARE(model->index(1, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QVERIFY(child<QPushButton>("updateButton")->isEnabled());
        QVERIFY(child<QPushButton>("monitorButton")->isEnabled());
        QTest::mouseClick(child<QCheckBox>("selectAllBox"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 0 / 3 ) Select All"), 1000);
        QCOMPARE(selectAllState(), Qt::Unchecked);
        QTest::mouseClick(child<QCheckBox>("selectAllBox"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 3 / 3 ) Select All"), 1000);
        QCOMPARE(selectAllState(), Qt::Checked);

        // The header's box: every row selected, so it deselects each row.
        auto *header = child<CheckHeaderView>("minerTableHeader");
        QCOMPARE(header->checkState(), Qt::Checked);
        // The box is painted inside the header and is not a widget, so it is clicked through the
        // header's viewport at the place the header reports.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, header->boxRect().center());
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 0 / 3 ) Select All"), 1000);
        clickCell(0, MinerTableModel::ProgressColumn);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 1 / 3 ) Select All"), 1000);
        // With one row of three selected, the header's box completes the selection, while the
        // bar's box in the same state cleared it above. The two behave differently on a mixed
        // selection.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, header->boxRect().center());
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 3 / 3 ) Select All"), 1000);

        // The address opens the miner's page and does not toggle the row.
        clickCell(2, MinerTableModel::AddressColumn);
        QCOMPARE(m_launched, (QList<QUrl>{QUrl(QStringLiteral("http://127.3.0.4:%1").arg(m_port))}));
        // From here the handler reports failure. The error list below must hold exactly one line,
        // which also shows that the successful launch before it reported nothing.
        m_launchAnswer = false;
        clickCell(2, MinerTableModel::AddressColumn);
        QCOMPARE(m_unhandled, (QStringList{QStringLiteral("Unhandled error: Could not launch http://127.3.0.4:%1").arg(m_port)}));
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 3 / 3 ) Select All"), 1000);
    }

    void scanFailureIsRecorded()
    {
        // An IPv6 address as the first end makes the interval impossible, so the scan fails before
        // any miner is asked. The record must name both ends as they were stored, and the button
        // must be usable again afterwards.
        setText(Settings::Key::scanIntervalFirst, QStringLiteral("::1"));
        setText(Settings::Key::scanIntervalLast, QStringLiteral("127.3.0.9"));
        QVERIFY(openPage());
        QTest::mouseClick(child<QPushButton>("scanButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!m_view->isScanning(), 3000);
        QCOMPARE(texts(m_log, Kind::Error),
                 (QStringList{"Network scan failed: The scan range must run between two IPv4 addresses, not ::1 to 127.3.0.9."}));
        QVERIFY(child<QPushButton>("scanButton")->isEnabled());
    }

    // The third miner is the one that varies: with another password its login is refused while the
    // two others are installed. Without a stored version the run also ends with errors, yet no
    // miner is touched and no dialog appears, because the dialog belongs to the wrong password and
    // not to errors in general.
    void bulkUpdate_data()
    {
        QTest::addColumn<QString>("storedVersion"); // empty: none stored
        QTest::addColumn<QString>("thirdPassword");
        QTest::addColumn<QString>("endRecord");
        QTest::addColumn<bool>("dialog");
        QTest::addColumn<QList<int>>("outcome");
        QTest::newRow("all updated") << kVersion << "tegul" << "Bulk Update ended without errors." << false
                                     << QList<int>{Installed, Installed, Installed};
        QTest::newRow("one refuses the password") << kVersion << "secret" << "Bulk Update ended with errors." << true
                                                  << QList<int>{Installed, Installed, Failed};
        QTest::newRow("no version stored") << QString() << "tegul" << "Bulk Update ended with errors." << false
                                           << QList<int>{Untouched, Untouched, Untouched};
    }
    // No password is stored, so the page logs in with "tegul".
    void bulkUpdate()
    {
        QFETCH(QString, storedVersion);
        QFETCH(QString, thirdPassword);
        QFETCH(QList<int>, outcome);
        startMiner(10);
        startMiner(11);
        startMiner(12, thirdPassword);
        // Stretches the upload so that the spinning phase lasts long enough to reach the model as
        // a change of its own; the check for spinning below needs that.
        for (SimMiner *sim : m_sim->miners())
            SimFirmwareUpdate::of(*sim).setUploadTime(200);
        setRange(10, 12);
        // For the empty data value the setting is left absent, which is not the same as storing an
        // empty text.
        if (!storedVersion.isEmpty())
            setText(Settings::Key::softwareVersion, storedVersion);
        MinerManagerView *view = openPage();
        QVERIFY(view);
        scanFromPage(3);
        QTest::mouseClick(child<QCheckBox>("selectAllBox"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 3 / 3 ) Select All"), 1000);

        // For each row, the statuses it passed through in order, without repeats. A row that never
        // changed has no entries, so the final check asks for that first.
        QHash<int, QList<Ring>> rings;
        connect(view->model(), &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &from, const QModelIndex &to) {
            for (int r = from.row(); r <= to.row(); ++r) {
                const QModelIndex i = view->model()->index(r, 0);
                // The status is rebuilt from the phase alone, since spinning, success and failure
                // follow from it; the progress is read separately from its own role.
                MinerStatus shown;
                shown.phase = UpdatePhase(i.data(MinerTableModel::StatusPhaseRole).toInt());
                const Ring ring{shown.determinate(), i.data(MinerTableModel::StatusProgressRole).toDouble(),
                                shown.hasSuccess(), shown.hasError()};
                // A change that leaves the status as it was, such as a selection or a new host
                // name, adds nothing, so the list shows real steps only.
                if (rings[r].isEmpty() || rings[r].last() != ring)
                    rings[r] << ring;
            }
        });
        m_log.clear();
        QTest::mouseClick(child<QPushButton>("updateButton"), Qt::LeftButton);
        QVERIFY(!view->isUpdating()); // asked first
        answerUpdateQuestion(true);
        QVERIFY(view->isUpdating());
        QVERIFY(!child<QPushButton>("updateButton")->isEnabled());
        // Scanning stays possible during an update; only a second update is held back.
        QVERIFY(child<QPushButton>("scanButton")->isEnabled());
        // Rows keep still and lose their boxes; the select-all box still works.
        QTRY_VERIFY_WITH_TIMEOUT(!view->model()->index(0, 0).data(Qt::CheckStateRole).isValid(), 1000);
        QVERIFY(!child<CheckHeaderView>("minerTableHeader")->isBoxVisible());
        // A click on a row during the run must not toggle it, so the selection is still full on
        // the next line.
        clickCell(0, MinerTableModel::ModelColumn);
        QVERIFY(m_manager->isSelectionFull());
        // Clearing the selection now does not shorten the run. The outcomes below still cover all
        // three miners, so the update works on those selected when it started.
        QTest::mouseClick(child<QCheckBox>("selectAllBox"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 0 / 3 ) Select All"), 1000);

        QTRY_VERIFY_WITH_TIMEOUT(!view->isUpdating(), 20000);
        QFETCH(QString, endRecord);
        // Filtered by the name of the action and compared as an exact list: one start and one end,
        // however many records the single miners wrote in between.
        QCOMPARE(texts(m_log, Kind::Info).filter(QStringLiteral("Bulk Update")),
                 (QStringList{"Bulk Update started for selected miners.", endRecord}));
        // The rows get their boxes back once the run is over.
        QVERIFY(view->model()->index(0, 0).data(Qt::CheckStateRole).isValid());

        // Final rings: green and full, red at the last value, or untouched when the miner
        // had no update of the version.
        for (int r = 0; r < 3; ++r) {
            const Ring expected = outcome[r] == Installed ? Ring{true, 1.0, true, false}
                                  : outcome[r] == Failed  ? Ring{true, 0.0, false, true}
                                                          : Ring{true, 0.0, false, false};
            // The run can end just before the last frame reaches the model, so the final status is
            // given a moment to arrive.
            QTRY_VERIFY_WITH_TIMEOUT(!rings[r].isEmpty() && rings[r].last() == expected, 1000);
            // The red ring's reason in words, beside it.
            QCOMPARE(view->model()->index(r, MinerTableModel::StatusColumn).data().toString(),
                     outcome[r] == Failed ? QStringLiteral("Failed: Wrong Miner Password") : QStringLiteral("Answering"));
            // An installation spins at least while it uploads. A refused login can go from
            // spinning to red within one frame, which the model shows as one change.
            const bool spun = std::any_of(rings[r].begin(), rings[r].end(), [](const Ring &g) { return !g.determinate; });
            if (outcome[r] == Installed)
                QVERIFY(spun);
            else if (outcome[r] == Untouched)
                QVERIFY(!spun);
        }

        QFETCH(bool, dialog);
        // Found by name, and null when no login was refused, which is what the other data rows
        // expect.
        auto *box = m_view->findChild<OverlayDialog *>(QStringLiteral("wrongPasswordDialog"));
        QCOMPARE(box != nullptr, dialog);
        if (box) {
            QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), 1000);
            QCOMPARE(box->title(), QStringLiteral("Wrong Miner Password"));
            QCOMPARE(box->message(), QStringLiteral("Wrong Miner Password"));
            auto *ok = box->findChild<QPushButton *>(QStringLiteral("okButton"));
            QCOMPARE(ok->text(), QStringLiteral("OK"));
            QTest::mouseClick(ok, Qt::LeftButton);
            // A closed dialog is removed a little later, through the event loop, so its
            // disappearance is awaited.
            QTRY_VERIFY_WITH_TIMEOUT(!m_view->findChild<OverlayDialog *>(QStringLiteral("wrongPasswordDialog")), 1000);
        }
    }

    // The update button asks first: the version, the miners, how many already are on it. The
    // answer can force those too (the box toggled without a click, as an assistive tool does),
    // and a running update can be cancelled: no further miner starts.
    void bulkUpdateAsksAndCancels()
    {
        startMiner(13);
        startMiner(14);
        startMiner(15);
        for (SimMiner *sim : m_sim->miners())
            SimFirmwareUpdate::of(*sim).setUploadTime(300);
        // The first miner is put on the chosen version before the scan, so its first refresh
        // already reports it. This is the "1 already on it" in the question below.
        MinerIdentity current = m_sim->miners().first()->identity();
        current.fwVersion = kVersion;
        m_sim->miners().first()->setIdentity(current);
        MinerManagerView *view = openScannedOneAtATime(13, 15);
        // The pointer tells whether the page loaded; the second condition catches a check that
        // failed inside one of the helpers, which would otherwise let the case run on.
        QVERIFY(view && !QTest::currentTestFailed());
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(m_manager->begin(), m_manager->end(),
                                             [](const MinerPtr &m) { return m->completedRefreshes() >= 1; }), 5000);
        QTest::mouseClick(child<QCheckBox>("selectAllBox"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 3 / 3 ) Select All"), 1000);

        QTest::mouseClick(child<QPushButton>("updateButton"), Qt::LeftButton);
        auto *question = m_view->window()->findChild<OverlayDialog *>(QStringLiteral("updateConfirmDialog"));
        QVERIFY(question);
        // The names come from the manager, as they include the port, which differs from run to
        // run. The count of miners to skip stands on a line of its own.
        QCOMPARE(question->message(), QStringLiteral("Install %1 on 3 miner(s).\nThis affects 3 miner(s): %2, %3, %4\n1 already on it will be skipped.")
                                          .arg(kVersion, m_manager->miners()[0]->name(), m_manager->miners()[1]->name(),
                                               m_manager->miners()[2]->name()));
        // Cancelled first, to show that asking alone starts nothing.
        answerUpdateQuestion(false);
        QTRY_VERIFY_WITH_TIMEOUT(!m_view->window()->findChild<OverlayDialog *>(QStringLiteral("updateConfirmDialog")), 1000);
        QVERIFY(!view->isUpdating());

        QTest::mouseClick(child<QPushButton>("updateButton"), Qt::LeftButton);
        // A new dialog, so it is looked up again. The wait above for the first one to disappear
        // makes sure that this lookup cannot return the old one.
        question = m_view->window()->findChild<OverlayDialog *>(QStringLiteral("updateConfirmDialog"));
        QVERIFY(question);
        auto *force = question->findChild<QCheckBox *>(QStringLiteral("forceBox"));
        QVERIFY(force && !force->accessibleName().isEmpty());
        force->setChecked(true); // a toggle without a click
        // Owner of the connection below. It is destroyed at the end of the case and takes the
        // connection with it, so an upload finishing later cannot call the handler any more.
        QObject scope;
        // Cancel once the first miner's upload is in: the others never start.
        connect(&SimFirmwareUpdate::of(*m_sim->miners().first()), &SimFirmwareUpdate::uploadReceived, &scope, [&] {
            // The cancel button is shown only while an update runs, and this handler is called in
            // the middle of one.
            QVERIFY(child<QPushButton>("cancelUpdateButton")->isVisible());
            QTest::mouseClick(child<QPushButton>("cancelUpdateButton"), Qt::LeftButton);
        });
        // Starts the run, after the handler is connected, so the first upload cannot be missed.
        answerUpdateQuestion(true);
        QVERIFY(view->isUpdating());
        QTRY_VERIFY_WITH_TIMEOUT(!view->isUpdating(), 10000);
        QVERIFY(!child<QPushButton>("cancelUpdateButton")->isVisible());
        // Forced: the miner already on the version got the image again.
        QCOMPARE(SimFirmwareUpdate::of(*m_sim->miners()[0]).uploads(), 1);
        // Both were still waiting, as one installation at a time is allowed. Cancelling lets the
        // upload under way finish and starts no other, and the record below counts the cancelled
        // run as ended with errors.
        QCOMPARE(SimFirmwareUpdate::of(*m_sim->miners()[1]).uploads(), 0);
        QCOMPARE(SimFirmwareUpdate::of(*m_sim->miners()[2]).uploads(), 0);
        QCOMPARE(texts(m_log, Kind::Info).filter(QStringLiteral("Bulk Update ended")), QStringList{"Bulk Update ended with errors."});
    }

    // The table follows the list's notifications row by row: a scan inserts each miner found
    // at its place, a refresh that answers anew changes that row alone with its roles, one
    // that answers as before changes none, a selection changes the rows it touched, and
    // clearing removes the rows; never a reset or a layout change.
    void listChangesReachTheirRows()
    {
        // Leaves 133 free between two miners, for the insertion in the middle later on.
        startMiner(130);
        SimMiner *middle = startMiner(132);
        startMiner(134);
        setRange(130, 134);
        MinerManagerView *view = openPage();
        QVERIFY(view);
        QAbstractItemModel *model = view->model();
        // The spies are set before the scan and two of them stay to the end: whatever this case
        // does, the model must not reset or report a new layout, since a view would lose its place
        // over either.
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        QSignalSpy layout(model, &QAbstractItemModel::layoutChanged);
        scanFromPage(3);
        // One insertion for each miner found, and not one for the whole scan.
        QCOMPARE(inserted.count(), 3);
        // Changes are gathered and reported once per frame. Three frames of silence let everything
        // left over from the scan go out, so that the next spy starts from a quiet model.
        QTest::qWait(3 * MinerTableModel::kFrameMs);

        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        const MinerPtr second = m_manager->miners()[1];
        // The miner answers exactly as before, so the refresh must not cause any dataChanged.
        auto asBefore = second->refresh();
        testsupport::await(asBefore);
        QTest::qWait(3 * MinerTableModel::kFrameMs);
        QCOMPARE(changed.count(), 0);

        MinerIdentity renamed = middle->identity();
        renamed.hostname = QStringLiteral("rig-renamed");
        middle->setIdentity(renamed);
        auto anew = second->refresh();
        testsupport::await(anew);
        // The first wait sees the change arrive, and the check after three more frames sees that
        // no second one follows.
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 1000);
        QTest::qWait(3 * MinerTableModel::kFrameMs);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 1);
        QCOMPARE(changed[0][1].toModelIndex().row(), 1);
        const auto roles = changed[0][2].value<QList<int>>();
        // A new answer changes what the row displays but not whether it is selected, so the check
        // state role must not be among the roles. Views can then leave the boxes alone.
        QVERIFY(roles.contains(Qt::DisplayRole) && !roles.contains(Qt::CheckStateRole));
        QCOMPARE(model->index(1, MinerTableModel::HostNameColumn).data().toString(), QStringLiteral("rig-renamed"));

        // Found between two rows: inserted there, the rows after it moved down.
        startMiner(133);
        const QHostAddress between(QStringLiteral("127.3.0.133"));
        // A range of a single address: the three miners already listed are outside it and stay
        // where they are.
        auto more = m_manager->findMiners(MinerScanRange::fromInterval(between, between));
        testsupport::await(more);
        QCOMPARE(inserted.count(), 4);
        // The second argument of rowsInserted is the first new row. With 130 and 132 before it,
        // 133 goes in at row 2 and 134 moves from row 2 to row 3.
        QCOMPARE(inserted.last()[1].toInt(), 2);
        QCOMPARE(model->index(3, MinerTableModel::AddressColumn).data().toString(), m_manager->miners()[3]->name());
        QTest::qWait(3 * MinerTableModel::kFrameMs);

        changed.clear();
        m_manager->select(m_manager->miners()[3]);
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 1000);
        QCOMPARE(changed[0][0].toModelIndex().row(), 3);
        QCOMPARE(changed[0][1].toModelIndex().row(), 3);
        QVERIFY(changed[0][2].value<QList<int>>().contains(Qt::CheckStateRole));
        QCOMPARE(model->index(3, MinerTableModel::ProgressColumn).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(model->index(2, MinerTableModel::ProgressColumn).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 1 / 4 ) Select All"), 1000);

        // A change still to be told of goes with its row.
        QTest::qWait(3 * MinerTableModel::kFrameMs);
        changed.clear();
        // Marks the row as changed for the coming frame, and the list is cleared before that frame
        // comes. The pending change must then be dropped, because it would name a row that no
        // longer exists.
        m_manager->miners()[3]->notify();
        m_manager->clearMiners();
        // Clearing is reported as one removal covering all four rows, unlike the insertions, which
        // come one by one.
        QCOMPARE(removed.count(), 1);
        QCOMPARE(model->rowCount(), 0);
        QTest::qWait(3 * MinerTableModel::kFrameMs);
        QCOMPARE(changed.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 0 / 0 ) Select All"), 1000);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(layout.count(), 0);
    }

    // Many status changes within a frame reach the view as one dataChanged, and a steady
    // storm never exceeds one per frame.
    void statusChangesCoalesce()
    {
        for (int i = 20; i < 26; ++i)
            startMiner(i);
        setRange(20, 25);
        MinerManagerView *view = openPage();
        QVERIFY(view);
        scanFromPage(6);
        // Lets the changes of the scan pass before the counting starts.
        QTest::qWait(50);
        QSignalSpy spy(view->model(), &QAbstractItemModel::dataChanged);
        // The loop never returns to the event loop, so its 200 notifications fall within one
        // frame. Each sets a new progress, and k % 6 spreads them over the rows 0 to 5; the single
        // signal expected must span exactly those.
        for (int k = 0; k < 200; ++k) {
            const MinerPtr &miner = m_manager->miners()[size_t(k % 6)];
            miner->status().enter(UpdatePhase::Downloading, k / 200.0);
            miner->notify();
        }
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 1000);
        QTest::qWait(3 * MinerTableModel::kFrameMs);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toModelIndex().row(), 0);
        QCOMPARE(spy[0][1].toModelIndex().row(), 5);

        spy.clear();
        QElapsedTimer clock;
        clock.start();
        QTimer storm;
        // A timer of one millisecond touching six miners each time gives far more notifications
        // than there are frames, up to 6000 in the second that follows.
        storm.setInterval(1);
        int k = 0;
        connect(&storm, &QTimer::timeout, this, [&] {
            for (const MinerPtr &miner : m_manager->miners()) {
                miner->status().enter(UpdatePhase::Downloading, (++k % 100) / 100.0);
                miner->notify();
            }
        });
        storm.start();
        QTest::qWait(1000);
        storm.stop();
        // The time really taken is measured, because the wait can run longer than asked on a busy
        // machine and the limit must grow with it.
        const double seconds = clock.elapsed() / 1000.0;
        // At most 60 a second, and one more for a change already due at the start: 61 for exactly
        // one second.
        QVERIFY2(spy.count() <= 60 * seconds + 1, qPrintable(QStringLiteral("%1 in %2 s").arg(spy.count()).arg(seconds)));
        // The lower bound matters as much. If each new change put the report off again, a steady
        // storm would keep the view from ever being told, and the count would stay near zero.
        QVERIFY(spy.count() >= 10);
    }

    // The red connection notice follows the agent; the hand-over replaces the monitored set.
    void monitoringAndConnectionNotice()
    {
        startMiner(30);
        startMiner(31);
        startMiner(32);
        setRange(30, 32);
        MinerManagerView *view = openPage();
        QVERIFY(view);
        auto *notices = child<NoticeBar>("noticeBar");
        m_monitor->setReconnecting(true);
        QVERIFY(notices->isShowing(QStringLiteral("connection")));
        QCOMPARE(notices->text(QStringLiteral("connection")), QStringLiteral("Connecting To Server..."));
        // Repeating the same state must not stack a second notice; the bar keeps one for each key.
        m_monitor->setReconnecting(true);
        QCOMPARE(notices->keys(), (QStringList{"connection"}));
        m_monitor->setReconnecting(false);
        QVERIFY(!notices->isShowing(QStringLiteral("connection")));

        scanFromPage(3);
        // The first and the last miner are chosen and the middle one is not, so handing over
        // everything listed would show up below.
        clickCell(0, MinerTableModel::ModelColumn);
        clickCell(2, MinerTableModel::ModelColumn);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 2 / 3 ) Select All"), 1000);
        // Nothing is monitored yet, so nothing can be dropped and the set is replaced without a
        // question.
        QTest::mouseClick(child<QPushButton>("monitorButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(notices->isShowing(QStringLiteral("monitoring")), 3000);
        QCOMPARE(notices->text(QStringLiteral("monitoring")), QStringLiteral("Older miners list deleted and new miners list added"));
        const QStringList expected{QStringLiteral("127.3.0.30:%1").arg(m_port), QStringLiteral("127.3.0.32:%1").arg(m_port)};
        QStringList monitored;
        for (const DeviceRecord *record : m_monitor->devices())
            monitored << record->ip;
        QCOMPARE(monitored, expected);
        // The stored value is the list as JSON text in the order shown, so it would be restored in
        // the same order.
        QCOMPARE(store()->getString(DeviceMonitor::monitoredMinersKey).value_or(QString()),
                 QStringLiteral("[\"%1\",\"%2\"]").arg(expected[0], expected[1]));

        // A redraw with the agent connected leaves the hand-over notice alone.
        m_monitor->setReconnecting(false);
        QVERIFY(notices->isShowing(QStringLiteral("monitoring")));
    }

    // "Add to Monitoring" with 3 miners monitored and 2 others selected asks first: the
    // replacement, the addition (the monitored miners keep their records) or nothing. With
    // nothing to drop it does not ask.
    void monitoringAsksBeforeDropping_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("answer"); // the button chosen, or "escape"; empty: no question
        QTest::addColumn<QList<int>>("monitoredBefore");
        QTest::addColumn<QList<int>>("monitoredAfter");
        // The rows of this table differ in what the user answers. Escape leaves the set as it was,
        // the space key presses the button that has the focus, and the third row clicks the
        // replacing button by its object name. In the last row the one monitored miner, 43, is
        // among those selected, so nothing would be lost and no question comes.
        QTest::newRow("cancel") << "en" << "escape" << QList<int>{40, 41, 42} << QList<int>{40, 41, 42};
        QTest::newRow("add, by keyboard, fa") << "fa" << "space" << QList<int>{40, 41, 42} << QList<int>{40, 41, 42, 43, 44};
        QTest::newRow("replace") << "en" << "replaceMonitoredButton" << QList<int>{40, 41, 42} << QList<int>{43, 44};
        QTest::newRow("nothing dropped") << "en" << "" << QList<int>{43} << QList<int>{43, 44};
    }
    void monitoringAsksBeforeDropping()
    {
        QFETCH(QString, language);
        QFETCH(QString, answer);
        QFETCH(QList<int>, monitoredBefore);
        QFETCH(QList<int>, monitoredAfter);
        for (int n = 40; n <= 44; ++n)
            startMiner(n);
        setRange(40, 44);
        const auto addresses = [this](const QList<int> &bytes) {
            QStringList out;
            for (int n : bytes)
                out << QStringLiteral("127.3.0.%1:%2").arg(n).arg(m_port);
            return out;
        };
        auto before = m_monitor->replaceMonitoredSet(addresses(monitoredBefore));
        testsupport::await(before);
        // The pointers themselves are kept. Finding the same ones later shows that the records
        // survived, and not merely that equal addresses were listed again.
        const QList<DeviceRecord *> recordsBefore = m_monitor->devices();
        // Set before the page is opened, so its captions are built in this language from the
        // start.
        m_l10n = AppLocalizations(language);
        MinerManagerView *view = openPage();
        QVERIFY(view);
        const FleetActionTexts texts(m_l10n);
        QCOMPARE(child<QPushButton>("exportButton")->text(), texts.text("exportCsv"));
        scanFromPage(5);
        // Rows 3 and 4 are the miners 43 and 44, as the list is in address order and starts at 40.
        clickCell(3, MinerTableModel::ModelColumn);
        clickCell(4, MinerTableModel::ModelColumn);
        // Read from the manager, because the text of the selection label depends on the language
        // of the row.
        QTRY_COMPARE_WITH_TIMEOUT(m_manager->selection().size(), size_t(2), 1000);
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>("monitorButton")->isEnabled(), 1000);
        QTest::mouseClick(child<QPushButton>("monitorButton"), Qt::LeftButton);

        auto *question = m_view->window()->findChild<OverlayDialog *>(QStringLiteral("monitoringQuestionDialog"));
        if (answer.isEmpty()) {
            QVERIFY(!question);
        } else {
            QVERIFY(question);
            QVERIFY(question->isVisible());
            QCOMPARE(question->title(), texts.text("monitoredMiners"));
            // Three monitored miners, 40 to 42, are missing from the selection, and the question
            // gives that number.
            QCOMPARE(question->message(), texts.monitoringDropsOthers(3));
            if (language == QLatin1String("en"))
                QCOMPARE(question->message(), QStringLiteral("3 monitored miners are not selected and will no longer be monitored"));
            QStringList names;
            // The captions are read through their accessible names, in the order cancel, add,
            // replace, so a mistaken pairing of button and text fails here too.
            for (const char *name : {"cancelButton", "addToMonitoredButton", "replaceMonitoredButton"})
                names << question->findChild<QPushButton *>(QString::fromLatin1(name))->accessibleName();
            QCOMPARE(names, (QStringList{m_l10n.cancel(), texts.text("addToMonitored"), texts.text("replaceMonitored")}));
            // No caption is cut: the card grows past its usual width for them.
            for (const QPushButton *button : question->findChildren<QPushButton *>())
                QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->objectName()));
            // Nothing changes while the question is open.
            QCOMPARE(m_monitor->devices(), recordsBefore);
            if (answer == QLatin1String("escape") || answer == QLatin1String("space")) {
                // The keyboard starts on the choice that keeps the monitored miners.
                QWidget *focused = QApplication::focusWidget();
                QVERIFY(focused);
                // The focus must be on the button for adding before a key is sent: the space key
                // acts on whichever button has it.
                QCOMPARE(focused->objectName(), QStringLiteral("addToMonitoredButton"));
                QTest::keyClick(focused, answer == QLatin1String("escape") ? Qt::Key_Escape : Qt::Key_Space);
            } else {
                QTest::mouseClick(question->findChild<QPushButton *>(answer), Qt::LeftButton);
            }
            QTRY_VERIFY_WITH_TIMEOUT(!m_view->window()->findChild<OverlayDialog *>(QStringLiteral("monitoringQuestionDialog")), 2000);
        }
        const QStringList expected = addresses(monitoredAfter);
        // A function and not a value, since the wait below has to ask the monitor again on each
        // attempt.
        const auto monitored = [this] {
            QStringList out;
            for (const DeviceRecord *record : m_monitor->devices())
                out << record->ip;
            return out;
        };
        QTRY_COMPARE_WITH_TIMEOUT(monitored(), expected, 3000);
        // Parsed back instead of compared as text. A stored value that cannot be read as a list
        // would not equal the expected one.
        QCOMPARE(parseMonitoredList(store()->getString(DeviceMonitor::monitoredMinersKey).value_or(QString()).toUtf8()),
                 std::optional<QStringList>(expected));
        // Adding appends and cancelling changes nothing, so in both cases the earlier records must
        // still stand at the front, in their old order.
        if (answer == QLatin1String("space") || answer == QLatin1String("escape")) {
            // The miners monitored before keep their records (their connections and tokens).
            QCOMPARE(m_monitor->devices().mid(0, recordsBefore.size()), recordsBefore);
        }
        auto *notices = child<NoticeBar>("noticeBar");
        // Cancelling must not announce anything. Otherwise the notice tells adding from replacing,
        // and the set that dropped nobody is announced like a replacement.
        if (answer == QLatin1String("escape"))
            QVERIFY(!notices->isShowing(QStringLiteral("monitoring")));
        else
            QTRY_COMPARE_WITH_TIMEOUT(notices->text(QStringLiteral("monitoring")),
                                      answer == QLatin1String("space") ? texts.text("addedToMonitored")
                                                                       : MinerManagerView::kMonitoringNoticeText,
                                      3000);
    }

    // The empty list before a scan says what the scan button will search, in the language in
    // force and following the settings; the hint goes once miners are listed.
    void emptyListSaysWhatAScanSearches()
    {
        startMiner(50);
        setRange(50, 50);
        m_l10n = AppLocalizations(QStringLiteral("fa"));
        MinerManagerView *view = openPage();
        QVERIFY(view);
        auto *hint = child<QLabel>("scanHint");
        QVERIFY(hint->isVisible());
        QCOMPARE(hint->text(), FleetActionTexts(m_l10n).scanHint(QStringLiteral("127.3.0.50"), QStringLiteral("127.3.0.50")));
        QVERIFY(hint->text().contains(m_l10n.scanNetwork()));
        m_l10n = AppLocalizations(QStringLiteral("en"));
        // An assignment to the localisation object tells no widget, so the event is sent by hand
        // and the page reads its texts anew.
        QEvent change(QEvent::LanguageChange);
        QApplication::sendEvent(view, &change);
        QCOMPARE(hint->text(), QStringLiteral("No miners listed yet. Scan Network searches 127.3.0.50 to 127.3.0.50 (set in Network Settings)."));
        // No event this time: the page must follow the stored setting by itself, which happens a
        // little after the write.
        setText(Settings::Key::scanIntervalLast, QStringLiteral("127.3.0.51"));
        QTRY_COMPARE_WITH_TIMEOUT(hint->text(), QStringLiteral("No miners listed yet. Scan Network searches 127.3.0.50 to 127.3.0.51 (set in Network Settings)."), 1000);
        // Narrowed again to the one address with a miner before scanning.
        setRange(50, 50);
        scanFromPage(1);
        QVERIFY(!hint->isVisible());
    }

    // The second column is the field as it stands in the file. A quotation mark is doubled, as CSV
    // asks for, and a field that begins with an equals, plus, minus or at sign or a tab gets an
    // apostrophe in front, so that a spreadsheet takes it as text and not as a formula. Only the
    // first character counts: "rig=7" is left as it is.
    void exportQuotesEveryField_data()
    {
        QTest::addColumn<QString>("hostname");
        QTest::addColumn<QString>("written");
        QTest::newRow("quotes and comma") << QStringLiteral("rig \"A\", east") << QStringLiteral("rig \"\"A\"\", east");
        QTest::newRow("formula") << QStringLiteral("=HYPERLINK(\"http://x\",\"y\")")
                                 << QStringLiteral("'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")");
        QTest::newRow("plus") << QStringLiteral("+1") << QStringLiteral("'+1");
        QTest::newRow("minus") << QStringLiteral("-2+3") << QStringLiteral("'-2+3");
        QTest::newRow("at") << QStringLiteral("@SUM(A1)") << QStringLiteral("'@SUM(A1)");
        QTest::newRow("tab") << QStringLiteral("\t=1") << QStringLiteral("'\t=1");
        QTest::newRow("inner equals kept") << QStringLiteral("rig=7") << QStringLiteral("rig=7");
    }
    void exportQuotesEveryField()
    {
        QFETCH(QString, hostname);
        QFETCH(QString, written);
        SimMiner *sim = startMiner(40);
        // The identity is replaced before the scan, so the page never sees the host name
        // startMiner() gave.
        MinerIdentity id = identity(40);
        id.hostname = hostname;
        sim->setIdentity(id);
        setRange(40, 40);
        QVERIFY(openPage());
        scanFromPage(1);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("miners.csv"));
        QVERIFY(m_view->exportCsv(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.value(1).trimmed(),
                 (QStringLiteral("\"127.3.0.40:") + QString::number(m_port)
                  + QStringLiteral("\",\"Antminer S19\",\"am2\",\"nand\",\"stock\",\"") + written
                  + QStringLiteral("\",\"1.4.0\",\"2.0.0\""))
                     .toUtf8());
    }

    // ---- Health, search, order and selection of the shown rows -------------------------------

    // Each row says whether its miner answers; the footer counts both; a miner whose info read
    // fails is marked with the time of its last answer and the reason, printable.
    void healthMarksAndFooter()
    {
        startMiner(50);
        SimMiner *garbled = startMiner(51);
        SimMiner *gone = startMiner(52);
        setRange(50, 52);
        MinerManagerView *view = openPage();
        QVERIFY(view);
        scanFromPage(3);
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("healthLabel")->text(), QStringLiteral("3 answering, 0 not answering"), 1000);
        QAbstractItemModel *model = view->model();
        const QString answering = model->index(0, MinerTableModel::AddressColumn).data(Qt::ToolTipRole).toString();
        QVERIFY2(answering.startsWith(QStringLiteral("Answering. Last answer ")) && answering.endsWith(QStringLiteral(" s ago.")),
                 qPrintable(answering));

        // One answers with a text full of terminal controls instead of its info; one is gone.
        garbled->setInfoBody(nlohmann::ordered_json("\x1b]0;owned\x07\x1b[2J"));
        gone->close();
        // Both miners fail in this one pass for different reasons: one replies with something that
        // is not its info, the other no longer listens. The page must count and mark them alike.
        auto pass = m_manager->refreshAll();
        testsupport::await(pass, 8000);
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("healthLabel")->text(), QStringLiteral("1 answering, 2 not answering"), 1000);
        for (int row : {1, 2}) {
            const QModelIndex address = model->index(row, MinerTableModel::AddressColumn);
            QVERIFY(!address.data(MinerTableModel::AnsweringRole).toBool());
            const QString tip = address.data(Qt::ToolTipRole).toString();
            QVERIFY2(tip.startsWith(QStringLiteral("Not answering. Last answer ")) && tip.contains(QStringLiteral(" ago. Reason: ")),
                     qPrintable(tip));
            // The reason may quote what the miner sent, so each character of the tip is checked.
            // Control characters must appear as visible text, such as \x1b written out, which the
            // garbled row is checked for below.
            for (QChar c : tip)
                QVERIFY2(c.isPrint(), qPrintable(tip.toUtf8().toPercentEncoding()));
            // The same text goes to assistive tools, which do not show tips.
            QCOMPARE(address.data(Qt::AccessibleDescriptionRole).toString(), tip);
        }
        QVERIFY(model->index(1, MinerTableModel::AddressColumn).data(Qt::ToolTipRole).toString().contains(QStringLiteral("\\x1b")));
        // The marks differ in shape, not only in colour.
        const QImage mark = qvariant_cast<QIcon>(model->index(0, MinerTableModel::AddressColumn).data(Qt::DecorationRole)).pixmap(12).toImage();
        const QImage crossed = qvariant_cast<QIcon>(model->index(1, MinerTableModel::AddressColumn).data(Qt::DecorationRole)).pixmap(12).toImage();
        QVERIFY(!mark.isNull() && mark != crossed);

        // "Not answering only": the counts are those of the shown rows.
        QTest::mouseClick(child<QCheckBox>("notAnsweringOnlyBox"), Qt::LeftButton);
        // Read without waiting: the filter takes effect within the click.
        QCOMPARE(view->shownModel()->rowCount(), 2);
        QCOMPARE(child<QLabel>("healthLabel")->text(), QStringLiteral("0 answering, 2 not answering"));
        // The total is now 2 and not 3, since the label counts the shown rows.
        QCOMPARE(selectAllText(), QStringLiteral("( 0 / 2 ) Select All"));

        // A miner that answers again leaves the filtered list by itself.
        garbled->resetInfo();
        // Only one of the two recovers; the closed miner still does not answer, so exactly its row
        // remains.
        auto again = m_manager->refreshAll();
        testsupport::await(again, 8000);
        QTRY_COMPARE_WITH_TIMEOUT(view->shownModel()->rowCount(), 1, 1000);
        QCOMPARE(view->shownModel()->index(0, MinerTableModel::AddressColumn).data().toString(),
                 QStringLiteral("127.3.0.52:%1").arg(m_port));
    }

    // The status column in each language: answering; not answering for the time since the
    // last answer, which the column alone brings up to date; the step of a running update;
    // the red ring's reason. It sorts by severity and the search finds its words.
    void statusColumn_data()
    {
        // The expected texts are written out in each language and not taken from the catalogue, so
        // a wrong or missing translation there is noticed.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("answering");
        QTest::addColumn<QString>("silent");      // for 3 min
        QTest::addColumn<QString>("downloading"); // at 40 %
        QTest::addColumn<QString>("failed");      // before the catalogue's "Wrong Miner Password"
        QTest::newRow("en") << "en" << "Answering" << "Not answering for 3 min" << "Updating: downloading 40 %" << "Failed: ";
        QTest::newRow("ru") << "ru" << QStringLiteral(u"Отвечает") << QStringLiteral(u"Не отвечает уже 3 мин")
                            << QStringLiteral(u"Обновление: загрузка 40 %") << QStringLiteral(u"Ошибка: ");
        QTest::newRow("fa") << "fa" << QStringLiteral(u"پاسخ می‌دهد") << QStringLiteral(u"3 دقیقه است که پاسخ نمی‌دهد")
                            << QStringLiteral(u"به‌روزرسانی: دریافت 40٪") << QStringLiteral(u"ناموفق: ");
        QTest::newRow("zh") << "zh" << QStringLiteral(u"有响应") << QStringLiteral(u"已 3 分钟 无响应")
                            << QStringLiteral(u"更新中：正在下载 40%") << QStringLiteral(u"失败：");
        QTest::newRow("es") << "es" << "Responde" << "No responde desde hace 3 min" << "Actualizando: descargando 40 %"
                            << "Error: ";
    }
    void statusColumn()
    {
        QFETCH(QString, language);
        QFETCH(QString, answering);
        QFETCH(QString, silent);
        QFETCH(QString, downloading);
        QFETCH(QString, failed);
        m_l10n = AppLocalizations(language);
        startMiner(110);
        startMiner(111);
        SimMiner *gone = startMiner(112);
        setRange(110, 112);
        MinerManagerView *view = openPage();
        QVERIFY(view);
        scanFromPage(3);
        QAbstractItemModel *model = view->model();
        QCOMPARE(model->headerData(MinerTableModel::StatusColumn, Qt::Horizontal).toString(), FleetViewTexts(m_l10n).statusHeading());
        // Reads the cell anew on each call, which the waits below rely on.
        const auto status = [&](int row) { return model->index(row, MinerTableModel::StatusColumn).data().toString(); };
        for (int row = 0; row < 3; ++row)
            QCOMPARE(status(row), answering);

        gone->close();
        auto pass = m_manager->refreshAll();
        testsupport::await(pass, 8000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_manager->miners()[2]->status().answering, 2000);
        // Its last answer three minutes ago, told to nobody: the column's own refresh shows it.
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        QSignalSpy layout(model, &QAbstractItemModel::layoutChanged);
        // 3 minutes and 5 seconds are shown as 3 minutes. The extra seconds keep the value off the
        // boundary, and the text stays the same for another 55 seconds, enough for the rest of the
        // case.
        m_manager->miners()[2]->status().lastAnswer = std::chrono::steady_clock::now() - std::chrono::minutes(3) - std::chrono::seconds(5);
        // The cell reads the clock when asked; the view asks again when told the column changed.
        const auto toldByTheColumn = [&] {
            // Looks for a signal that names the status column alone and includes row 2. A change
            // caused by a refresh or an update would cover other columns as well, so it does not
            // count as the column's own refresh.
            return std::any_of(changed.begin(), changed.end(), [](const QList<QVariant> &signal) {
                const QModelIndex from = signal[0].toModelIndex(), to = signal[1].toModelIndex();
                return from.column() == MinerTableModel::StatusColumn && to.column() == MinerTableModel::StatusColumn
                       && from.row() <= 2 && to.row() >= 2;
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(toldByTheColumn(), 3000);
        QCOMPARE(status(2), silent);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(layout.count(), 0);

        MinerRavikOS &second = *m_manager->miners()[1];
        // The status is set directly on the miner and announced with notify(), so no real update
        // has to be caught at exactly 40 percent.
        second.status().enter(UpdatePhase::Downloading, 0.4);
        second.notify();
        QTRY_COMPARE_WITH_TIMEOUT(status(1), downloading, 1000);
        MinerRavikOS &first = *m_manager->miners()[0];
        // The cell must show the catalogue's words for this kind of failure; the text given along
        // with it does not appear.
        first.status().fail(StatusFailure::WrongPassword, QStringLiteral("refused"));
        first.notify();
        QTRY_COMPARE_WITH_TIMEOUT(status(0), failed + m_l10n.wrongMinerPassword(), 1000);

        // By severity: at work, silent, failed; then back to the list's order.
        QAbstractItemModel *shown = view->shownModel();
        // The port differs from run to run and is cut off at the colon.
        const auto addresses = [&] {
            QStringList out;
            for (int r = 0; r < shown->rowCount(); ++r)
                out << shown->index(r, MinerTableModel::AddressColumn).data().toString().section(QLatin1Char(':'), 0, 0);
            return out;
        };
        auto *header = child<CheckHeaderView>("minerTableHeader");
        const auto clickHeading = [&](int c) {
            // The middle of the heading, counted from the section's position in the viewport, so
            // that it also holds when the table is scrolled sideways.
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(c) + header->sectionSize(c) / 2, header->height() / 2));
        };
        // The first click sorts upwards by severity, the second reverses the order and the third
        // takes the sort away. The updating miner 111 comes before the silent 112 and the failed
        // 110.
        clickHeading(MinerTableModel::StatusColumn);
        QCOMPARE(addresses(), (QStringList{"127.3.0.111", "127.3.0.112", "127.3.0.110"}));
        clickHeading(MinerTableModel::StatusColumn);
        QCOMPARE(addresses(), (QStringList{"127.3.0.110", "127.3.0.112", "127.3.0.111"}));
        clickHeading(MinerTableModel::StatusColumn);
        QCOMPARE(addresses(), (QStringList{"127.3.0.110", "127.3.0.111", "127.3.0.112"}));

        // The search finds the words.
        auto *box = child<QLineEdit>("searchBox");
        // The search works on the status as displayed, in the current language, and finds the one
        // silent miner by its whole sentence.
        box->setText(silent);
        QCOMPARE(addresses(), QStringList{"127.3.0.112"});
        box->setText(m_l10n.wrongMinerPassword());
        QCOMPARE(addresses(), QStringList{"127.3.0.110"});
    }

    // A search that matched the old version keeps the rows of a running update shown while
    // their versions change; they go once the update has ended.
    void rowsOfARunningUpdateStayShown()
    {
        // A slow upload keeps the run going while the filter is examined.
        for (int i = 120; i < 123; ++i)
            SimFirmwareUpdate::of(*startMiner(i)).setUploadTime(300);
        MinerManagerView *view = openScannedOneAtATime(120, 122);
        QVERIFY(view && !QTest::currentTestFailed());
        QTest::keyClicks(child<QLineEdit>("searchBox"), QStringLiteral("1.4.0"));
        QCOMPARE(view->shownModel()->rowCount(), 3);
        QTest::mouseClick(child<QCheckBox>("selectAllBox"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 3 / 3 ) Select All"), 1000);
        // Counts the rows taken out of the shown list. The row count alone would not reveal a row
        // that left and came back.
        QSignalSpy removed(view->shownModel(), &QAbstractItemModel::rowsRemoved);
        QTest::mouseClick(child<QPushButton>("updateButton"), Qt::LeftButton);
        answerUpdateQuestion(true);
        QVERIFY(view->isUpdating());
        // One at a time: the first is on the new version while the others still wait.
        QTRY_COMPARE_WITH_TIMEOUT(m_manager->miners()[0]->fwVersion().value_or(QString()), kVersion, 10000);
        // Gives the new version time to reach the model and the filter, so the checks do not pass
        // merely for being too early.
        QTest::qWait(3 * MinerTableModel::kFrameMs);
        QVERIFY(view->isUpdating());
        // The first row now reads 2.0.0 and no longer matches the search for 1.4.0, yet it must
        // stay: a row vanishing in the middle of its update would hide how it ends.
        QCOMPARE(view->shownModel()->rowCount(), 3);
        QCOMPARE(removed.count(), 0);
        // Under "not answering only", a waiting miner that stops answering shows, and stays
        // when it answers again before the run ends.
        QTest::mouseClick(child<QCheckBox>("notAnsweringOnlyBox"), Qt::LeftButton);
        // Switching a filter is the user's own act and does take effect during the run: all miners
        // answer, so none is shown.
        QCOMPARE(view->shownModel()->rowCount(), 0);
        MinerRavikOS &last = *m_manager->miners()[2];
        // The flag is changed on the manager's record while the simulated miner goes on answering,
        // so both moments can be chosen exactly.
        last.status().answering = false;
        last.notify();
        QTRY_COMPARE_WITH_TIMEOUT(view->shownModel()->rowCount(), 1, 1000);
        last.status().answering = true;
        last.notify();
        QTest::qWait(3 * MinerTableModel::kFrameMs);
        QVERIFY(view->isUpdating());
        QCOMPARE(view->shownModel()->rowCount(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!view->isUpdating(), 20000);
        // With the run over, the filters apply in full again: each miner answers, so the last row
        // goes too.
        QTRY_COMPARE_WITH_TIMEOUT(view->shownModel()->rowCount(), 0, 1000);
    }

    // The search box filters as one types; any column sorts, addresses by number and versions
    // part by part; a third click gives back the list's order.
    void searchAndSort()
    {
        // Chosen so that sorting as text would give a different order: as text, 100 comes before 8
        // and 1.10.0 before 1.4.0.
        const QList<std::pair<int, QString>> fleet = {{8, "1.10.0"}, {9, "1.9.2"}, {10, "1.4.0"}, {100, "1.10.0-rc2"}};
        for (const auto &[lastByte, version] : fleet) {
            SimMiner *sim = startMiner(lastByte);
            MinerIdentity id = identity(lastByte);
            id.fwVersion = version;
            if (lastByte == 9)
                id.model = QStringLiteral("Antminer L7");
            sim->setIdentity(id);
        }
        setRange(8, 100);
        MinerManagerView *view = openPage();
        QVERIFY(view);
        scanFromPage(4);
        QAbstractItemModel *shown = view->shownModel();
        const auto column = [&](int c) {
            QStringList out;
            // Cuts the port from an address. The versions contain no colon and pass unchanged, so
            // the same function serves both columns.
            for (int r = 0; r < shown->rowCount(); ++r)
                out << shown->index(r, c).data().toString().section(QLatin1Char(':'), 0, 0);
            return out;
        };

        struct Search {
            const char *typed;
            QStringList addresses;
        };
        const Search searches[] = {
            {"rig-1", {"127.3.0.10", "127.3.0.100"}},      // host name
            {"l7", {"127.3.0.9"}},                         // model, any case
            {".0.10", {"127.3.0.10", "127.3.0.100"}},      // address
            {"1.10", {"127.3.0.8", "127.3.0.100"}},        // version
            {"  RC2 ", {"127.3.0.100"}},                   // spaces around ignored
            {"nothing like it", {}},
        };
        auto *box = child<QLineEdit>("searchBox");
        // Each search is typed key by key into an empty box, and the result is read at once: the
        // filter follows the typing without a delay. The label must count the rows found, with 0
        // selected.
        for (const Search &search : searches) {
            box->clear();
            QTest::keyClicks(box, QString::fromLatin1(search.typed));
            QCOMPARE(column(MinerTableModel::AddressColumn), search.addresses);
            QCOMPARE(selectAllText(), QStringLiteral("( 0 / %1 ) Select All").arg(search.addresses.size()));
        }
        box->clear();
        QCOMPARE(column(MinerTableModel::AddressColumn), (QStringList{"127.3.0.8", "127.3.0.9", "127.3.0.10", "127.3.0.100"}));

        auto *header = child<CheckHeaderView>("minerTableHeader");
        const auto clickHeading = [&](int c) {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(c) + header->sectionSize(c) / 2, header->height() / 2));
        };
        clickHeading(MinerTableModel::CurrentVersionColumn);
        // The parts are compared as numbers, so 4 comes before 9 and 9 before 10. The version with
        // the extra "rc2" part follows the one it extends.
        QCOMPARE(column(MinerTableModel::CurrentVersionColumn), (QStringList{"1.4.0", "1.9.2", "1.10.0", "1.10.0-rc2"}));
        clickHeading(MinerTableModel::CurrentVersionColumn);
        QCOMPARE(column(MinerTableModel::CurrentVersionColumn), (QStringList{"1.10.0-rc2", "1.10.0", "1.9.2", "1.4.0"}));
        clickHeading(MinerTableModel::CurrentVersionColumn);
        QCOMPARE(column(MinerTableModel::AddressColumn), (QStringList{"127.3.0.8", "127.3.0.9", "127.3.0.10", "127.3.0.100"}));
        // After the sort was taken away, the first click on this heading sorts upwards and the
        // second downwards.
        clickHeading(MinerTableModel::AddressColumn);
        clickHeading(MinerTableModel::AddressColumn);
        QCOMPARE(column(MinerTableModel::AddressColumn), (QStringList{"127.3.0.100", "127.3.0.10", "127.3.0.9", "127.3.0.8"}));

        // A click toggles the row it lands on in the order shown.
        clickCell(0, MinerTableModel::ModelColumn);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 1 / 4 ) Select All"), 1000);
        QCOMPARE(m_manager->selection().size(), size_t(1));
        QCOMPARE(m_manager->selection().front()->name(), QStringLiteral("127.3.0.100:%1").arg(m_port));
    }

    // Each row is also checked with its sides swapped by versionOrder(), so it covers both
    // directions. An empty version comes before any other, even "0".
    void versionOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("by number") << "1.9" << "1.10" << -1;
        QTest::newRow("equal") << "2.0.1" << "2.0.1" << 0;
        QTest::newRow("leading zeros") << "1.02" << "1.2" << 0;
        QTest::newRow("longer after") << "1.10" << "1.10.1" << -1;
        QTest::newRow("text part") << "1.0-beta" << "1.0-rc" << -1;
        // 23 and 24 digits do not fit a 64-bit integer, so the parts cannot be compared by
        // converting them to one; the longer number is the greater.
        QTest::newRow("numbers past 64 bits") << "1.99999999999999999999999" << "1.100000000000000000000000" << -1;
        QTest::newRow("empty first") << "" << "0" << -1;
    }
    void versionOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(MinerFilterModel::compareVersions(a, b), order);
        // A sort needs this symmetry: if both directions claimed the same side to be smaller, the
        // order of the rows would depend on how the sort happened to visit them.
        QCOMPARE(MinerFilterModel::compareVersions(b, a), -order);
    }

    // Under a search, Select All and the header's box work on the shown rows only: rows the
    // search hides keep their state, each change is one record.
    void selectAllUnderASearch()
    {
        for (int i = 70; i < 76; ++i)
            startMiner(i);
        setRange(70, 75);
        MinerManagerView *view = openPage();
        QVERIFY(view);
        scanFromPage(6);
        clickCell(0, MinerTableModel::ModelColumn); // 127.3.0.70, hidden below
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 1 / 6 ) Select All"), 1000);

        auto *box = child<QLineEdit>("searchBox");
        QTest::keyClicks(box, QStringLiteral("rig-74"));
        // Miner 70 is still selected but hidden, so it appears in neither number.
        QCOMPARE(selectAllText(), QStringLiteral("( 0 / 1 ) Select All"));
        QCOMPARE(selectAllState(), Qt::Unchecked);
        m_log.clear();
        QTest::mouseClick(child<QCheckBox>("selectAllBox"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 1 / 1 ) Select All"), 1000);
        QCOMPARE(selectAllState(), Qt::Checked);
        // The record speaks of one miner, the one shown; the selection hidden by the search is
        // neither added again nor mentioned.
        QCOMPARE(texts(m_log, Kind::Info), (QStringList{"Added 1 Miners to selection."}));
        box->clear();
        // Without the search both selections show: 70 from the click and 74 from the box.
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 2 / 6 ) Select All"), 1000);
        QCOMPARE(selectAllState(), Qt::PartiallyChecked);

        // The header's box over a search: some shown rows unselected, so it selects them.
        box->setText(QStringLiteral("rig-75"));
        auto *header = child<CheckHeaderView>("minerTableHeader");
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, header->boxRect().center());
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 1 / 1 ) Select All"), 1000);
        // The single shown row is selected by now, so the same box deselects it, and miners 70 and
        // 74 outside the search keep their state.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, header->boxRect().center());
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 0 / 1 ) Select All"), 1000);
        box->clear();
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 2 / 6 ) Select All"), 1000);
        QStringList selected;
        for (const MinerPtr &miner : m_manager->selection())
            selected << miner->name().section(QLatin1Char(':'), 0, 0);
        QCOMPARE(selected, (QStringList{"127.3.0.70", "127.3.0.74"}));

        // Without a search, the header's box over a full selection empties it in one step.
        QTest::mouseClick(child<QCheckBox>("selectAllBox"), Qt::LeftButton); // mixed: clears
        // The first click met 2 of 6 rows selected and cleared them; this one meets none and
        // selects the six.
        QTest::mouseClick(child<QCheckBox>("selectAllBox"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 6 / 6 ) Select All"), 1000);
        m_log.clear();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, header->boxRect().center());
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 0 / 6 ) Select All"), 1000);
        // A full selection is emptied as a whole, in one record, and not with one record for each
        // row.
        QCOMPARE(texts(m_log, Kind::Info), (QStringList{"Removed all Miners from selection."}));
    }

    // Space toggles the current row; a click in the address cell away from the link text
    // toggles the row, a click on the text opens the miner's page.
    void keyboardAndAddressCell()
    {
        startMiner(80);
        startMiner(81);
        setRange(80, 81);
        MinerManagerView *view = openPage();
        QVERIFY(view);
        scanFromPage(2);
        // The cast gives access to linkRect(), and the check after it shows that the page really
        // uses this table class.
        auto *tableView = qobject_cast<MinerTableView *>(table());
        QVERIFY(tableView);
        tableView->setFocus();
        // The current cell is in the host name column. The space key works on the row, whichever
        // of its cells is current.
        tableView->setCurrentIndex(tableView->model()->index(1, MinerTableModel::HostNameColumn));
        QTest::keyClick(tableView, Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 1 / 2 ) Select All"), 1000);
        QVERIFY(m_manager->isSelected(*m_manager->miners()[1]));
        // The table has two rows, so Down on the last one stays there and Up leads to row 0.
        QTest::keyClick(tableView, Qt::Key_Down);
        QTest::keyClick(tableView, Qt::Key_Up);
        QCOMPARE(tableView->currentIndex().row(), 0);
        QTest::keyClick(tableView, Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 2 / 2 ) Select All"), 1000);
        QTest::keyClick(tableView, Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 1 / 2 ) Select All"), 1000);

        // Widened so that there is free room after the link text to click on.
        tableView->setColumnWidth(MinerTableModel::AddressColumn, 400);
        const QModelIndex address = tableView->model()->index(0, MinerTableModel::AddressColumn);
        const QRect cell = tableView->visualRect(address);
        const QRect link = tableView->linkRect(address);
        // Makes sure the points used below are what they are meant to be: 3 pixels from the left
        // edge lies before the link, which begins more than 4 in, and 10 from the right edge lies
        // after it, since it ends more than 40 before that edge.
        QVERIFY(cell.contains(link) && link.width() > 20 && link.left() > cell.left() + 4 && link.right() < cell.right() - 40);
        // Beside the text (over the health mark, and past its end): toggles.
        for (const QPoint at : {QPoint(cell.left() + 3, cell.center().y()), QPoint(cell.right() - 10, cell.center().y())}) {
            // Each click is compared with the state just before it. The two together leave row 0
            // unselected again, so the final count is still 1 of 2.
            const bool before = m_manager->isSelected(*m_manager->miners()[0]);
            QTest::mouseClick(tableView->viewport(), Qt::LeftButton, {}, at);
            QTRY_COMPARE_WITH_TIMEOUT(m_manager->isSelected(*m_manager->miners()[0]), !before, 1000);
        }
        QVERIFY(m_launched.isEmpty());
        QTest::mouseClick(tableView->viewport(), Qt::LeftButton, {}, link.center());
        QCOMPARE(m_launched, (QList<QUrl>{QUrl(QStringLiteral("http://127.3.0.80:%1").arg(m_port))}));
        // A toggle caused by the click on the link would have reached the label by now.
        QTest::qWait(3 * MinerTableModel::kFrameMs);
        QCOMPARE(selectAllText(), QStringLiteral("( 1 / 2 ) Select All"));
    }

    // ---- Through assistive technology only ----------------------------------------------------

    // The main flows of the page, driven through QAccessible interfaces alone, in Spanish:
    // every control found by its role and name, every change made by an action or a value.
    void assistiveToolWalk()
    {
        m_l10n = AppLocalizations(QStringLiteral("es"));
        for (int i = 90; i < 93; ++i)
            startMiner(i);
        setRange(90, 92);
        MinerManagerView *view = openPage();
        QVERIFY(view);
        QAccessibleInterface *page = QAccessible::queryAccessibleInterface(view);
        QVERIFY(page);
        // Walks the accessible tree level by level from the page, so of several matches the one
        // nearest the page is returned. The name must match exactly in the current language, and
        // null means that nothing matched.
        const auto find = [&](QAccessible::Role role, const QString &name) -> QAccessibleInterface * {
            QList<QAccessibleInterface *> queue{page};
            while (!queue.isEmpty()) {
                QAccessibleInterface *node = queue.takeFirst();
                if (node->role() == role && node->text(QAccessible::Name) == name)
                    return node;
                for (int i = 0; i < node->childCount(); ++i)
                    if (QAccessibleInterface *child = node->child(i))
                        queue << child;
            }
            return nullptr;
        };
        // Performs an action only after the control has offered it by name, as an assistive tool
        // would. A failed check leaves this function and marks the case as failed, but the case
        // goes on.
        const auto act = [](QAccessibleInterface *node, const QString &action) {
            QVERIFY(node && node->actionInterface());
            QVERIFY2(node->actionInterface()->actionNames().contains(action), qPrintable(node->text(QAccessible::Name)));
            node->actionInterface()->doAction(action);
        };
        const AppLocalizations &es = m_l10n;
        const FleetViewTexts texts(es);

        act(find(QAccessible::Button, es.scanNetwork()), QAccessibleActionInterface::pressAction());
        QTRY_VERIFY_WITH_TIMEOUT(!view->isScanning() && view->model()->rowCount() == 3, 8000);
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(m_manager->begin(), m_manager->end(),
                                             [](const MinerPtr &m) { return m->completedRefreshes() >= 1; }),
                                 5000);

        // Two boxes are named Select All: the bar's, which its label's counts describe, and the
        // table header's.
        QList<QAccessibleInterface *> boxes;
        {
            // A walk of its own, because find() stops at the first match and here both boxes are
            // wanted.
            QList<QAccessibleInterface *> queue{page};
            while (!queue.isEmpty()) {
                QAccessibleInterface *node = queue.takeFirst();
                if (node->role() == QAccessible::CheckBox && node->text(QAccessible::Name) == es.selectAll())
                    boxes << node;
                for (int c = 0; c < node->childCount(); ++c)
                    if (QAccessibleInterface *child = node->child(c))
                        queue << child;
            }
        }
        QCOMPARE(boxes.size(), 2);
        // Both have the same role and name; the description tells them apart. The bar's box
        // describes its counts, as in "( 0 / 3 ) ", so the order in which the tree lists the two
        // does not matter.
        const bool barFirst = boxes[0]->text(QAccessible::Description).startsWith(QStringLiteral("( "));
        QAccessibleInterface *selectAll = boxes[barFirst ? 0 : 1];
        QAccessibleInterface *headerBox = boxes[barFirst ? 1 : 0];
        QCOMPARE(selectAll->text(QAccessible::Description), QStringLiteral("( 0 / 3 ) ") + es.selectAll());
        act(selectAll, QAccessibleActionInterface::toggleAction());
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->isSelectionFull(), 1000);
        // The selection in the manager changes first and the widgets follow, so state and
        // description are awaited separately.
        QTRY_COMPARE_WITH_TIMEOUT(selectAll->state().checked, true, 1000);
        QTRY_COMPARE_WITH_TIMEOUT(selectAll->text(QAccessible::Description), QStringLiteral("( 3 / 3 ) ") + es.selectAll(), 1000);

        // The table's box over the header, a control of its own.
        QAccessibleInterface *table = find(QAccessible::Table, es.home());
        QVERIFY(table && table->tableInterface());
        QTRY_VERIFY_WITH_TIMEOUT(headerBox->state().checked, 1000);
        act(headerBox, QAccessibleActionInterface::toggleAction());
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->isSelectionEmpty(), 1000);

        // A row through its cell: the cell's toggle selects the miner; the first cell says so.
        QAccessibleInterface *cell = table->tableInterface()->cellAt(1, MinerTableModel::ModelColumn);
        act(cell, QAccessibleActionInterface::toggleAction());
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->isSelected(*m_manager->miners()[1]), 1000);
        QAccessibleInterface *ring = table->tableInterface()->cellAt(1, MinerTableModel::ProgressColumn);
        QTRY_VERIFY_WITH_TIMEOUT(ring->state().checked, 1000);
        QCOMPARE(ring->text(QAccessible::Description), texts.selected());
        // Another cell of the same row takes the selection back, so the toggle belongs to the row
        // and not to the cell.
        act(table->tableInterface()->cellAt(1, MinerTableModel::HostNameColumn), QAccessibleActionInterface::toggleAction());
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->isSelectionEmpty(), 1000);

        // The ring's value and outcome.
        MinerRavikOS &first = *m_manager->miners()[0];
        // The statuses are set by hand, so the names for a finished and for a running ring can be
        // read without an update.
        first.status().enter(UpdatePhase::Done, 1.0);
        first.notify();
        QTRY_COMPARE_WITH_TIMEOUT(table->tableInterface()->cellAt(0, 0)->text(QAccessible::Name),
                                  QStringLiteral("100%, ") + texts.ringSucceeded(), 1000);
        // While the ring spins it shows no percentage, so the name says that work is in progress
        // and the 0.5 does not appear in it.
        first.status().enter(UpdatePhase::Sending, 0.5);
        first.notify();
        QTRY_COMPARE_WITH_TIMEOUT(table->tableInterface()->cellAt(0, 0)->text(QAccessible::Name), texts.ringInProgress(), 1000);

        // Search by value, the filter by its toggle.
        QAccessibleInterface *search = find(QAccessible::EditableText, texts.search());
        QVERIFY(search);
        search->setText(QAccessible::Value, QStringLiteral("rig-91"));
        QCOMPARE(table->tableInterface()->rowCount(), 1);
        // (Cells are not read again here: without an active assistive tool the table keeps the
        // cell objects it made before the search.)
        QCOMPARE(view->shownModel()->index(0, MinerTableModel::HostNameColumn).data().toString(), QStringLiteral("rig-91"));
        search->setText(QAccessible::Value, QString());
        QAccessibleInterface *notAnswering = find(QAccessible::CheckBox, texts.notAnsweringOnly());
        // Each miner answers, so the filter empties the table, and a second toggle brings the
        // three rows back.
        act(notAnswering, QAccessibleActionInterface::toggleAction());
        QCOMPARE(table->tableInterface()->rowCount(), 0);
        act(notAnswering, QAccessibleActionInterface::toggleAction());
        QCOMPARE(table->tableInterface()->rowCount(), 3);
    }
};

// The include after it pulls in the code moc generates. It is needed because the Q_OBJECT class is
// defined in this source file and not in a header, and it must follow the class definition.
RAVIKHUB_WIDGET_TEST_MAIN(TestMinerManagerView)
#include "test_miner_manager_view.moc"
