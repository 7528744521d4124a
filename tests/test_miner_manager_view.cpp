// The miner list page over simulated miners on loopback: scan, selection, the bulk update
// with its rings and dialog, the hand-over to monitoring and the model's frame coalescing.

#include "support/test_support.h"
#include "support/widget_test_main.h"

#include "core/async/background.h"
#include "core/miner/miner_manager.h"
#include "core/monitor/agent_output.h"
#include "core/monitor/device_monitor.h"
#include "core/ravik/ravik_update_cache.h"
#include "core/settings/memory_credential_store.h"
#include "core/settings/preferences_store.h"
#include "core/settings/settings.h"
#include "ui/l10n/app_localizations.h"
#include "ui/miner/miner_manager_view.h"
#include "ui/miner/miner_table_model.h"
#include "ui/miner/progress_ring_delegate.h"
#include "ui/pages/page_context.h"
#include "ui/widgets/check_header_view.h"
#include "ui/widgets/overlay_dialog.h"
#include "ui/widgets/notice_bar.h"
#include "ui/widgets/progress_ring.h"

#include "sim_firmware.h"
#include "sim_monitoring_server.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QLabel>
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

enum Outcome { Untouched, Installed, Failed };

/// One status of a row as the model reported it.
struct Ring {
    bool determinate;
    double progress;
    bool hasSuccess;
    bool hasError;
    bool operator==(const Ring &) const = default;
};

} // namespace

class TestMinerManagerView : public QObject {
    Q_OBJECT

    FleetSim *m_sim = nullptr;
    std::unique_ptr<SimMonitoringServer> m_monitoringServer;
    EventLog m_log{20000};
    AppLocalizations m_l10n{QStringLiteral("en")};
    quint16 m_port = 0;
    std::unique_ptr<QTemporaryDir> m_cacheDir;
    CloudEndpoints m_endpoints;
    std::unique_ptr<AppCore> m_core;
    std::unique_ptr<MinerManager> m_manager;
    std::unique_ptr<DeviceMonitor> m_monitor;
    std::unique_ptr<PageContext> m_context;
    QList<QUrl> m_launched;
    bool m_launchAnswer = true;
    QStringList m_unhandled;
    std::unique_ptr<MinerManagerView> m_view;
    std::unique_ptr<QAbstractItemModelTester> m_tester;

    SimMiner *startMiner(int lastByte, const QString &password = QStringLiteral("tegul"))
    {
        SimMiner *miner = m_sim->addMiner(QHostAddress(QStringLiteral("127.3.0.%1").arg(lastByte)), m_port,
                                          identity(lastByte, password));
        if (!miner)
            qFatal("cannot start a simulated miner: %s", qPrintable(m_sim->errorString()));
        m_port = miner->port();
        return miner;
    }
    PreferencesStore *store() { return &m_core->preferences(); }
    void setText(const QString &key, const QString &value)
    {
        auto task = store()->setString(key, value);
        QVERIFY(testsupport::await(task));
    }
    void setRange(int first, int last)
    {
        setText(Settings::Key::scanIntervalFirst, QStringLiteral("127.3.0.%1").arg(first));
        setText(Settings::Key::scanIntervalLast, QStringLiteral("127.3.0.%1").arg(last));
    }

    MinerManagerView *openPage()
    {
        m_view = std::make_unique<MinerManagerView>(*m_context);
        m_view->resize(1200, 600);
        m_view->show();
        if (!QTest::qWaitFor([&] { return m_view->isLoaded(); }, 5000))
            return nullptr;
        m_tester = std::make_unique<QAbstractItemModelTester>(m_view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        return m_view.get();
    }
    template <class T>
    T *child(const char *name) const
    {
        T *found = m_view->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qWarning("no child %s", name);
        return found;
    }
    QTableView *table() const { return child<QTableView>("minerTable"); }
    QString selectAllText() const { return child<QLabel>("selectAllLabel")->text(); }
    Qt::CheckState selectAllState() const { return child<QCheckBox>("selectAllBox")->checkState(); }
    void clickCell(int row, int column)
    {
        QTableView *view = table();
        const QRect cell = view->visualRect(view->model()->index(row, column));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    }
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
        QStandardItemModel model(1, 1);
        QStandardItem *item = new QStandardItem;
        item->setCheckable(true);
        item->setCheckState(Qt::Unchecked);
        item->setData(1.0, MinerTableModel::StatusProgressRole);
        item->setData(true, MinerTableModel::StatusDeterminateRole);
        item->setData(true, MinerTableModel::StatusSuccessRole);
        model.setItem(0, 0, item);

        QImage cell(96, ProgressRing::kSize + 12, QImage::Format_ARGB32_Premultiplied);
        cell.fill(Qt::transparent);
        QStyleOptionViewItem option;
        option.rect = cell.rect();
        option.direction = direction;
        option.palette.setColor(QPalette::Text, Qt::black);
        ProgressRingDelegate delegate;
        {
            QPainter painter(&cell);
            delegate.paint(&painter, option, model.index(0, 0));
        }
        // A finished installation draws a full green gauge; nothing else in the cell is green.
        int green = 0;
        for (int y = 0; y < cell.height(); ++y)
            for (int x = 0; x < cell.width(); ++x) {
                const QColor c = cell.pixelColor(x, y);
                green += c.alpha() > 0 && c.green() > c.red() + 60 && c.green() > c.blue() + 60;
            }
        QVERIFY2(green > 50, qPrintable(QStringLiteral("%1 green pixels").arg(green)));
    }

    void initTestCase()
    {
        m_log.setEchoToStdout(false);
        setAgentOutputSink([](const QString &) {});
        setUnhandledErrorSink([this](const QString &line) { m_unhandled << line; });
        m_sim = new FleetSim(this);
        QVERIFY(m_sim->startUpdateService(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        m_monitoringServer = std::make_unique<SimMonitoringServer>();
        QVERIFY(m_monitoringServer->listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        m_endpoints.updateService = QUrl(m_sim->updateService().baseUrl());
        m_endpoints.monitoring = m_monitoringServer->hostUrl();
        m_endpoints.download = QUrl(QStringLiteral("http://127.0.0.1:9"));
        const QString imageUrl = serveFirmwareImage(m_sim->updateService(), kImagePath, simImageBytes(256 * 1024, 7));
        m_sim->updateService().setUpdates({QStringLiteral("Antminer S19"), QStringLiteral("am2"), QStringLiteral("nand")},
                                          {{kVersion, QStringLiteral("Stock"), imageUrl}});
        startMiner(1); // fixes the port all miners share
    }
    void init()
    {
        m_cacheDir = std::make_unique<QTemporaryDir>();
        RavikUpdateCache::Config config;
        config.directory = m_cacheDir->path();
        // Every case starts from an empty store.
        QFile::remove(QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ravik"), QStringLiteral("RavikHUB")).fileName());
        m_core = testsupport::makeCore(
            {.timings = testsupport::fastTimings(), .endpoints = m_endpoints, .updateCache = config, .eventLog = &m_log});
        m_log.clear();
        m_sim->clearMiners();
        m_launched.clear();
        m_unhandled.clear();
        m_launchAnswer = true;
        m_manager = std::make_unique<MinerManager>(m_core->minerServices());
        m_manager->setScanPort(m_port);
        m_monitor = std::make_unique<DeviceMonitor>(
            AgentServices{m_core->preferences(), m_core->http(), m_core->endpoints(), m_core->timings()});
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor->isStarted(), 5000);
        m_context.reset(new PageContext{*m_core, *m_manager, *m_monitor, m_log, m_l10n, [this](const QUrl &url) {
                                            m_launched << url;
                                            return m_launchAnswer;
                                        }});
    }
    void cleanup()
    {
        m_tester.reset();
        m_view.reset();
        m_monitor->dispose();
        m_monitor.reset();
        m_manager.reset();
        m_context.reset();
        m_core.reset();
    }

    void ringTexts_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<bool>("hasSuccess");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");
        const QColor text(Qt::black);
        QTest::newRow("just found") << 0.0 << false << false << "0%" << text;
        QTest::newRow("half") << 0.5 << false << false << "50%" << text;
        QTest::newRow("truncated, not rounded") << 0.499 << false << false << "49%" << text;
        QTest::newRow("almost done") << 0.999 << false << false << "99%" << text;
        QTest::newRow("succeeded") << 1.0 << true << false << "100%" << ProgressRing::successColour();
        QTest::newRow("failed") << 0.5 << false << true << "50%" << ProgressRing::errorColour();
        QTest::newRow("error wins over success") << 1.0 << true << true << "100%" << ProgressRing::errorColour();
    }
    void ringTexts()
    {
        QFETCH(double, progress);
        QFETCH(bool, hasSuccess);
        QFETCH(bool, hasError);
        QFETCH(QString, text);
        QFETCH(QColor, colour);
        QCOMPARE(ProgressRing::percentText(progress), text);
        MinerStatus status;
        status.progress = progress;
        status.hasSuccess = hasSuccess;
        status.hasError = hasError;
        QCOMPARE(ProgressRing::gaugeColour(status, Qt::black), colour);
    }

    // Gauges are drawn through a pixmap cache: with a warm cache, in any order, each look
    // must come out exactly as drawn fresh, so no two looks share an entry.
    void ringCacheKeepsLooksApart()
    {
        auto status = [](bool determinate, double progress, bool success, bool error) {
            MinerStatus s;
            s.determinate = determinate;
            s.progress = progress;
            s.hasSuccess = success;
            s.hasError = error;
            return s;
        };
        struct Look {
            MinerStatus status;
            QColor text;
            int angle;
        };
        const QList<Look> looks = {
            {status(true, 0.5, false, false), Qt::black, 0},
            {status(true, 0.504, false, false), Qt::black, 0}, // same text, longer arc
            {status(true, 0.5, false, false), Qt::blue, 0},
            {status(true, 0.5, true, false), Qt::black, 0},
            {status(true, 0.5, false, true), Qt::black, 0},
            {status(false, 0.5, false, false), Qt::black, 0},
            {status(false, 0.5, false, false), Qt::black, 12},
        };
        auto render = [](const Look &look, const QPointF &offset) {
            QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            ProgressRing::paint(painter, QRectF(offset, QSizeF(ProgressRing::kSize, ProgressRing::kSize)), look.status,
                                look.text, look.angle);
            return image;
        };
        const QList<QPointF> offsets = {{4, 4}, {4.5, 4}};
        QList<QImage> fresh;
        for (const QPointF &offset : offsets)
            for (const Look &look : looks) {
                QPixmapCache::clear();
                fresh << render(look, offset);
            }
        for (int i = 1; i < fresh.size(); ++i)
            QVERIFY2(fresh[i] != fresh[i - 1], qPrintable(QStringLiteral("look %1 drawn like the one before").arg(i)));
        QPixmapCache::clear();
        for (int round = 0; round < 2; ++round)
            for (int i = int(fresh.size()) - 1; i >= 0; --i)
                QVERIFY2(render(looks[i % looks.size()], offsets[i / looks.size()]) == fresh[i],
                         qPrintable(QStringLiteral("look %1, round %2").arg(i).arg(round)));
    }

    // Scan from the page, then every way of selecting, the address link and the export.
    void scanSelectAndLink()
    {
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
        QTest::mouseClick(child<QCheckBox>("selectAllBox"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllState(), Qt::Unchecked, 1000);
        QCOMPARE(selectAllText(), QStringLiteral("( 0 / 0 ) Select All"));

        m_log.clear();
        QTest::mouseClick(child<QPushButton>("scanButton"), Qt::LeftButton);
        QVERIFY(view->isScanning());
        QVERIFY(!child<QPushButton>("scanButton")->isEnabled());
        scanFromPage(3);
        QVERIFY(child<QPushButton>("scanButton")->isEnabled());
        QCOMPARE(texts(m_log, Kind::Info).filter(QStringLiteral("Network scan")),
                 (QStringList{"Network scan started.", "Network scan ended successfully."}));

        // Cells of the first row, in address order.
        QAbstractItemModel *model = view->model();
        QTRY_COMPARE_WITH_TIMEOUT(model->index(0, MinerTableModel::HostNameColumn).data().toString(), QStringLiteral("rig-2"), 2000);
        QStringList row;
        for (int c = MinerTableModel::AddressColumn; c < MinerTableModel::ColumnCount; ++c)
            row << model->index(0, c).data().toString();
        QCOMPARE(row, (QStringList{QStringLiteral("127.3.0.2:%1").arg(m_port), "rig-2", "Antminer S19", "am2", "nand",
                                   "stock", "1.4.0", kVersion}));
        QStringList headers;
        for (int c = 0; c < MinerTableModel::ColumnCount; ++c)
            headers << model->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{"Progress", "IP Address", "Host Name", "Miner Model", "Platform", "Installation Type",
                                       "Build Name", "Current Version", "Selected Version"}));

        // One row of three: mixed; the box then clears everything; then selects all.
        clickCell(1, MinerTableModel::ModelColumn);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 1 / 3 ) Select All"), 1000);
        QCOMPARE(selectAllState(), Qt::PartiallyChecked);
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
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, header->boxRect().center());
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 0 / 3 ) Select All"), 1000);
        clickCell(0, MinerTableModel::ProgressColumn);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 1 / 3 ) Select All"), 1000);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, header->boxRect().center());
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 3 / 3 ) Select All"), 1000);

        // The address opens the miner's page and does not toggle the row.
        clickCell(2, MinerTableModel::AddressColumn);
        QCOMPARE(m_launched, (QList<QUrl>{QUrl(QStringLiteral("http://127.3.0.4:%1").arg(m_port))}));
        m_launchAnswer = false;
        clickCell(2, MinerTableModel::AddressColumn);
        QCOMPARE(m_unhandled, (QStringList{QStringLiteral("Unhandled error: Could not launch http://127.3.0.4:%1").arg(m_port)}));
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 3 / 3 ) Select All"), 1000);
    }

    void scanFailureIsRecorded()
    {
        setText(Settings::Key::scanIntervalFirst, QStringLiteral("::1"));
        setText(Settings::Key::scanIntervalLast, QStringLiteral("127.3.0.9"));
        QVERIFY(openPage());
        QTest::mouseClick(child<QPushButton>("scanButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!m_view->isScanning(), 3000);
        QCOMPARE(texts(m_log, Kind::Error),
                 (QStringList{"Network scan failed: The scan range must run between two IPv4 addresses, not ::1 to 127.3.0.9."}));
        QVERIFY(child<QPushButton>("scanButton")->isEnabled());
    }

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
        for (SimMiner *sim : m_sim->miners())
            SimFirmwareUpdate::of(*sim).setUploadTime(200);
        setRange(10, 12);
        if (!storedVersion.isEmpty())
            setText(Settings::Key::softwareVersion, storedVersion);
        MinerManagerView *view = openPage();
        QVERIFY(view);
        scanFromPage(3);
        QTest::mouseClick(child<QCheckBox>("selectAllBox"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 3 / 3 ) Select All"), 1000);

        QHash<int, QList<Ring>> rings;
        connect(view->model(), &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &from, const QModelIndex &to) {
            for (int r = from.row(); r <= to.row(); ++r) {
                const QModelIndex i = view->model()->index(r, 0);
                const Ring ring{i.data(MinerTableModel::StatusDeterminateRole).toBool(),
                                i.data(MinerTableModel::StatusProgressRole).toDouble(),
                                i.data(MinerTableModel::StatusSuccessRole).toBool(),
                                i.data(MinerTableModel::StatusErrorRole).toBool()};
                if (rings[r].isEmpty() || rings[r].last() != ring)
                    rings[r] << ring;
            }
        });
        m_log.clear();
        QTest::mouseClick(child<QPushButton>("updateButton"), Qt::LeftButton);
        QVERIFY(view->isUpdating());
        QVERIFY(!child<QPushButton>("updateButton")->isEnabled());
        QVERIFY(child<QPushButton>("scanButton")->isEnabled());
        // Rows keep still and lose their boxes; the select-all box still works.
        QTRY_VERIFY_WITH_TIMEOUT(!view->model()->index(0, 0).data(Qt::CheckStateRole).isValid(), 1000);
        QVERIFY(!child<CheckHeaderView>("minerTableHeader")->isBoxVisible());
        clickCell(0, MinerTableModel::ModelColumn);
        QVERIFY(m_manager->isSelectionFull());
        QTest::mouseClick(child<QCheckBox>("selectAllBox"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 0 / 3 ) Select All"), 1000);

        QTRY_VERIFY_WITH_TIMEOUT(!view->isUpdating(), 20000);
        QFETCH(QString, endRecord);
        QCOMPARE(texts(m_log, Kind::Info).filter(QStringLiteral("Bulk Update")),
                 (QStringList{"Bulk Update started for selected miners.", endRecord}));
        QVERIFY(view->model()->index(0, 0).data(Qt::CheckStateRole).isValid());

        // Final rings: green and full, red at the last value, or untouched when the miner
        // had no update of the version.
        for (int r = 0; r < 3; ++r) {
            const Ring expected = outcome[r] == Installed ? Ring{true, 1.0, true, false}
                                  : outcome[r] == Failed  ? Ring{true, 0.0, false, true}
                                                          : Ring{true, 0.0, false, false};
            QTRY_VERIFY_WITH_TIMEOUT(!rings[r].isEmpty() && rings[r].last() == expected, 1000);
            // An installation spins at least while it uploads. A refused login can go from
            // spinning to red within one frame, which the model shows as one change.
            const bool spun = std::any_of(rings[r].begin(), rings[r].end(), [](const Ring &g) { return !g.determinate; });
            if (outcome[r] == Installed)
                QVERIFY(spun);
            else if (outcome[r] == Untouched)
                QVERIFY(!spun);
        }

        QFETCH(bool, dialog);
        auto *box = m_view->findChild<OverlayDialog *>(QStringLiteral("wrongPasswordDialog"));
        QCOMPARE(box != nullptr, dialog);
        if (box) {
            QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), 1000);
            QCOMPARE(box->title(), QStringLiteral("Wrong Miner Password"));
            QCOMPARE(box->message(), QStringLiteral("Wrong Miner Password"));
            auto *ok = box->findChild<QPushButton *>(QStringLiteral("okButton"));
            QCOMPARE(ok->text(), QStringLiteral("OK"));
            QTest::mouseClick(ok, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!m_view->findChild<OverlayDialog *>(QStringLiteral("wrongPasswordDialog")), 1000);
        }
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
        QTest::qWait(50);
        QSignalSpy spy(view->model(), &QAbstractItemModel::dataChanged);
        for (int k = 0; k < 200; ++k) {
            const MinerPtr &miner = m_manager->miners()[size_t(k % 6)];
            miner->status().set(true, k / 200.0);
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
        storm.setInterval(1);
        int k = 0;
        connect(&storm, &QTimer::timeout, this, [&] {
            for (const MinerPtr &miner : m_manager->miners()) {
                miner->status().set(true, (++k % 100) / 100.0);
                miner->notify();
            }
        });
        storm.start();
        QTest::qWait(1000);
        storm.stop();
        const double seconds = clock.elapsed() / 1000.0;
        QVERIFY2(spy.count() <= 60 * seconds + 1, qPrintable(QStringLiteral("%1 in %2 s").arg(spy.count()).arg(seconds)));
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
        m_monitor->setReconnecting(true);
        QCOMPARE(notices->keys(), (QStringList{"connection"}));
        m_monitor->setReconnecting(false);
        QVERIFY(!notices->isShowing(QStringLiteral("connection")));

        scanFromPage(3);
        clickCell(0, MinerTableModel::ModelColumn);
        clickCell(2, MinerTableModel::ModelColumn);
        QTRY_COMPARE_WITH_TIMEOUT(selectAllText(), QStringLiteral("( 2 / 3 ) Select All"), 1000);
        QTest::mouseClick(child<QPushButton>("monitorButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(notices->isShowing(QStringLiteral("monitoring")), 3000);
        QCOMPARE(notices->text(QStringLiteral("monitoring")), QStringLiteral("Older miners list deleted and new miners list added"));
        const QStringList expected{QStringLiteral("127.3.0.30:%1").arg(m_port), QStringLiteral("127.3.0.32:%1").arg(m_port)};
        QStringList monitored;
        for (const DeviceRecord *record : m_monitor->devices())
            monitored << record->ip;
        QCOMPARE(monitored, expected);
        QCOMPARE(store()->getString(DeviceMonitor::monitoredMinersKey).value_or(QString()),
                 QStringLiteral("[\"%1\",\"%2\"]").arg(expected[0], expected[1]));

        // A redraw with the agent connected leaves the hand-over notice alone.
        m_monitor->setReconnecting(false);
        QVERIFY(notices->isShowing(QStringLiteral("monitoring")));
    }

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
};

RAVIKHUB_WIDGET_TEST_MAIN(TestMinerManagerView)
#include "test_miner_manager_view.moc"
