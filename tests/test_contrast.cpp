// Every text of the looks reaches 4.5:1 against its background (WCAG AA, relative luminance):
// the palette's text and background pairs that the views use, and the texts that the miner
// table and HUB List draw in colours of their own, rendered through the real widgets.

#include "support/test_support.h"
#include "support/widget_test_main.h"

#include "core/log/visible_text.h"
#include "core/miner/miner_manager.h"
#include "core/monitor/device_monitor.h"
#include "ui/l10n/app_localizations.h"
#include "ui/miner/miner_cell_delegate.h"
#include "ui/miner/miner_table_model.h"
#include "ui/miner/miner_table_view.h"
#include "ui/monitor/device_manager_page.h"
#include "ui/pages/page_context.h"
#include "ui/style/theme.h"
#include "ui/widgets/notice_bar.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLabel>
#include <QStandardItemModel>
#include <QTableView>

#include <cmath>

using namespace ravikhub;

namespace {

// The measure that the cases below share. contrastRatio() checks it against pairs with a known
// ratio, so the limit applied by the other cases rests on a tested number. The order of the two
// colours does not matter: black on white and white on black both give 21.
double contrast(const QColor &a, const QColor &b)
{
    return Theme::contrastRatio(a, b);
}

// Compared with >=, so a ratio of exactly 4.5 passes. Grey #777777 on white, at 4.478, is just
// below it.
constexpr double kLeast = 4.5;

/// A translucent colour laid over an opaque one.
QColor over(const QColor &layer, const QColor &below)
{
    // Each channel is mixed by the layer's alpha: a white layer of alpha 0.1 over black gives 0.1
    // in red, green and blue, a dark grey. The alpha of `below` is not read, so `below` has to be
    // opaque; the result is opaque too.
    const double a = layer.alphaF();
    return QColor::fromRgbF(float(layer.redF() * a + below.redF() * (1 - a)), float(layer.greenF() * a + below.greenF() * (1 - a)),
                            float(layer.blueF() * a + below.blueF() * (1 - a)));
}

// The message of a failed check, for example "#777777 on #ffffff: 4.48:1". The two decimals are
// for reading; the checks compare the unrounded ratio.
QString describe(const QColor &text, const QColor &background)
{
    return QStringLiteral("%1 on %2: %3:1").arg(text.name(), background.name(), QString::number(contrast(text, background), 'f', 2));
}

/// A font drawn without antialiasing: every pixel of a glyph is the pen's colour.
QFont crispFont()
{
    // Antialiasing would put blends of pen and background along the edges of a glyph.
    // leastTextContrast() takes each colour that is not the background for text, so such a blend
    // would be reported as the least contrast although no text colour is that weak.
    QFont font;
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

/// The least contrast of the text drawn in `area` of `image` against the area's background,
/// its most common colour; -1 when nothing but the background is there.
double leastTextContrast(const QImage &image, const QRect &area, QColor *worst = nullptr, QColor *background = nullptr)
{
    // A count of pixels per colour. QRect's bottom() and right() still belong to the rectangle,
    // hence <= in both loops. The area has to lie inside the image, because QImage::pixel() has no
    // valid answer outside it.
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    // The background is found by frequency, not passed in, so plain, alternate and selected rows
    // need no case of their own. It holds as long as the glyphs cover fewer pixels than the ground
    // around them.
    QRgb back = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            back = it.key();
        }
    // A ratio is at least 1, so -1 cannot be mistaken for one. With 900 white pixels, 80 black and
    // 20 of #777777, the background is white, the ratios are 21 and 4.478, and the function
    // returns 4.478 with the grey as `worst`.
    double least = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.key() == back)
            continue;
        const double c = contrast(QColor(it.key()), QColor(back));
        if (least < 0 || c < least) {
            least = c;
            if (worst)
                *worst = QColor(it.key());
        }
    }
    // Set even when no text was found, whereas `worst` then keeps the value the caller gave it.
    // Callers therefore test the result for being positive before they describe the colours.
    if (background)
        *background = QColor(back);
    return least;
}

} // namespace

class TestContrast : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // hubListRows() runs a real DeviceMonitor. The agent's output lines go to a sink that
        // drops them, so they do not mix with the test's own output.
        setAgentOutputSink([](const QString &) {});
    }

    // The measure itself, on pairs whose ratio is known.
    void contrastRatio_data()
    {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        // The largest ratio there is: white has luminance 1 and black 0, and (1 + 0.05) / (0 +
        // 0.05) = 21. Equal colours give the smallest, 1.
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("white on black, either order") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
        QTest::newRow("same colour") << QColor(0x12, 0x34, 0x56) << QColor(0x12, 0x34, 0x56) << 1.0;
        QTest::newRow("#777777 on white, just under AA") << QColor(0x77, 0x77, 0x77) << QColor(Qt::white) << 4.478;
        QTest::newRow("#1976d2 on #1e1e1e") << QColor(0x19, 0x76, 0xd2) << QColor(0x1e, 0x1e, 0x1e) << 3.62;
    }
    void contrastRatio()
    {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        // The expected ratios are rounded, so a small difference is allowed. It is still fine
        // enough to keep 4.478 apart from the limit of 4.5.
        QVERIFY2(std::abs(contrast(a, b) - ratio) < 0.01, qPrintable(QString::number(contrast(a, b))));
    }

    // The palette's pairs, each in the colour group in which the views show it.
    void paletteRoles_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("background");
        using P = QPalette;
        // Roles instead of colours, so that one table serves both looks: the loop below resolves
        // each pair once in the light palette and once in the dark one. The group counts as well,
        // since a palette can hold a different highlight for an inactive window and a different
        // text for a disabled widget.
        struct Pair {
            const char *name;
            P::ColorGroup group;
            P::ColorRole text;
            P::ColorRole background;
        };
        const Pair pairs[] = {
            {"text on base", P::Active, P::Text, P::Base},
            {"text on alternate base", P::Active, P::Text, P::AlternateBase},
            {"window text on window", P::Active, P::WindowText, P::Window},
            {"highlighted text on highlight", P::Active, P::HighlightedText, P::Highlight},
            {"highlighted text on inactive highlight", P::Inactive, P::HighlightedText, P::Highlight},
            {"link on base", P::Active, P::Link, P::Base},
            {"link on alternate base", P::Active, P::Link, P::AlternateBase},
            {"button text on button", P::Active, P::ButtonText, P::Button},
            {"placeholder on base", P::Active, P::PlaceholderText, P::Base},
            {"placeholder on alternate base", P::Active, P::PlaceholderText, P::AlternateBase},
            {"tooltip text on tooltip", P::Active, P::ToolTipText, P::ToolTipBase},
            {"disabled text on base", P::Disabled, P::Text, P::Base},
            {"disabled button text on button", P::Disabled, P::ButtonText, P::Button},
            {"disabled window text on window", P::Disabled, P::WindowText, P::Window},
        };
        for (const bool dark : {false, true}) {
            const QPalette palette = Theme::palette(dark);
            const char *look = dark ? "dark" : "light";
            for (const Pair &pair : pairs)
                QTest::addRow("%s, %s", look, pair.name) << dark << palette.color(pair.group, pair.text)
                                                         << palette.color(pair.group, pair.background);
            // The status words of the miner table.
            for (const auto &[name, colour] : {std::pair{"error text", Theme::errorTextColor(dark)},
                                               std::pair{"warning text", Theme::warningTextColor(dark)}}) {
                // The miner table alternates its row colours, so a status word can stand on either
                // background and has to be readable on both.
                QTest::addRow("%s, %s on base", look, name) << dark << colour << palette.color(P::Base);
                QTest::addRow("%s, %s on alternate base", look, name) << dark << colour << palette.color(P::AlternateBase);
            }
            // The shell's bars, drawer and dialogs, their translucent layers laid over what
            // they cover.
            const Theme::ShellColours shell = Theme::shellColours(dark);
            const QColor accent = Theme::accentColor(dark);
            // Hover and selection are translucent layers, and a ratio needs the opaque colour that
            // is finally seen. over() computes it first; the card and the bare bar are used as
            // they are.
            QTest::addRow("%s, bar text on the bars", look) << dark << shell.barText << shell.bar;
            QTest::addRow("%s, bar text on a hovered bar button", look) << dark << shell.barText << over(shell.hover, shell.bar);
            QTest::addRow("%s, accent on the chosen destination", look) << dark << accent << over(shell.selected, shell.bar);
            QTest::addRow("%s, text on the drawer and dialogs", look) << dark << shell.barText << shell.card;
            QTest::addRow("%s, dialog buttons", look) << dark << accent << shell.card;
            QTest::addRow("%s, hovered dialog buttons", look) << dark << accent << over(shell.hover, shell.card);
            // The notices: the connection notice's red, and the default.
            for (const QColor &notice : {QColor::fromRgba(0xFFFF1131), QColor(0x32, 0x32, 0x32)})
                QTest::addRow("%s, notice text on %s", look, qPrintable(notice.name()))
                    << dark << NoticeBar::textColour(notice) << notice;
        }
    }
    void paletteRoles()
    {
        QFETCH(QColor, text);
        QFETCH(QColor, background);
        // Works on colours alone, with no widget shown; what a delegate really paints is checked
        // by the two cases that follow.
        QVERIFY2(contrast(text, background) >= kLeast, qPrintable(describe(text, background)));
    }

    // The cells of the miner table that draw their own colours, as the table draws them.
    void minerTableCells_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("health");
        QTest::addColumn<bool>("alternate");
        // The address link is taken in one state of health and the status word in three, each on a
        // plain and an alternate row. The enum values travel as int, a type QTest can already
        // store in a column.
        for (const bool dark : {false, true}) {
            const char *look = dark ? "dark" : "light";
            for (const bool alternate : {false, true}) {
                const char *row = alternate ? "alternate row" : "row";
                QTest::addRow("%s, address link, %s", look, row) << dark << int(MinerTableModel::AddressColumn)
                                                                 << int(MinerTableModel::Health::Answering) << alternate;
                QTest::addRow("%s, failed, %s", look, row) << dark << int(MinerTableModel::StatusColumn)
                                                           << int(MinerTableModel::Health::Failed) << alternate;
                QTest::addRow("%s, not answering, %s", look, row) << dark << int(MinerTableModel::StatusColumn)
                                                                  << int(MinerTableModel::Health::NotAnswering) << alternate;
                QTest::addRow("%s, answering, %s", look, row) << dark << int(MinerTableModel::StatusColumn)
                                                              << int(MinerTableModel::Health::Answering) << alternate;
            }
        }
    }
    void minerTableCells()
    {
        QFETCH(bool, dark);
        QFETCH(int, column);
        QFETCH(int, health);
        QFETCH(bool, alternate);
        // Two rows, because the second one is the first to get the alternate colour; the item
        // under test goes into row 0 or row 1. The model is declared before the view and so
        // outlives it.
        QStandardItemModel model(2, MinerTableModel::ColumnCount);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const int row = alternate ? 1 : 0;
        auto *item = new QStandardItem(column == MinerTableModel::AddressColumn ? QStringLiteral("127.0.0.1:8080")
                                                                                : QStringLiteral("Not answering for 3 min"));
        // The status text is the same for the three states, so what differs between those rows is
        // the health stored under this role.
        item->setData(health, MinerTableModel::HealthRole);
        model.setItem(row, column, item);
        MinerTableView view;
        // The look is applied to this widget alone through its palette, so light and dark rows can
        // follow each other in one process.
        view.setPalette(Theme::palette(dark));
        view.setFont(crispFont());
        view.setAlternatingRowColors(true);
        // Grid lines inside the measured area would count as a text colour of their own.
        view.setShowGrid(false);
        view.setItemDelegate(new MinerCellDelegate(&view));
        view.setModel(&model);
        view.setColumnWidth(column, 260);
        view.resize(1400, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Rectangles and the grabbed image both refer to the visible viewport. A cell that is
        // scrolled out of it would be measured outside the image.
        view.scrollTo(model.index(row, column));
        const QModelIndex index = model.index(row, column);
        // For the address the measured area is the link itself. For the status it is the cell less
        // 3 pixels on each side, which keeps whatever is drawn along the cell's edge out of the
        // count.
        const QRect area = column == MinerTableModel::AddressColumn ? view.linkRect(index) : view.visualRect(index).adjusted(3, 3, -3, -3);
        QVERIFY(!area.isEmpty());
        // The viewport is grabbed and not the whole view, so the coordinates of visualRect() and
        // linkRect() apply without an offset for the headers. RGB32 has no alpha, so equal colours
        // have equal pixel values.
        const QImage image = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QColor worst, background;
        const double least = leastTextContrast(image, area, &worst, &background);
        // Checked first, because an empty cell returns -1 and would otherwise be reported as poor
        // contrast between colours that were not found.
        QVERIFY2(least > 0, "no text drawn");
        QVERIFY2(least >= kLeast, qPrintable(describe(worst, background)));
    }

    // A row of HUB List: the address and, below it, the MAC, on a plain and a chosen row.
    void hubListRows_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("chosen");
        for (const bool dark : {false, true})
            for (const bool chosen : {false, true})
                QTest::addRow("%s, %s row", dark ? "dark" : "light", chosen ? "chosen" : "plain") << dark << chosen;
    }
    void hubListRows()
    {
        QFETCH(bool, dark);
        QFETCH(bool, chosen);
        // The objects are declared in the order in which they depend on each other: the core is
        // given the log, the manager and the monitor are given services of the core, and the
        // context refers to them. They are destroyed in reverse order.
        EventLog log(100);
        log.setEchoToStdout(false);
        std::unique_ptr<AppCore> core = testsupport::makeCore({.endpoints = testsupport::loopbackEndpoints(), .eventLog = &log});
        MinerManager manager(core->minerServices());
        DeviceMonitor monitor(AgentServices{core->preferences(), core->http(), core->endpoints(), core->timings(), core->updateCache()});
        // The monitor reads its settings and stored list after its constructor has returned. The
        // set is replaced once that is over, so the start's own load cannot interfere with the two
        // rows.
        QTRY_VERIFY_WITH_TIMEOUT(monitor.isStarted(), 5000);
        AppLocalizations l10n(QStringLiteral("en"));
        // The callback that takes a URL reports success and opens nothing, so no browser can start
        // during the test.
        PageContext context{*core, manager, monitor, log, l10n, [](const QUrl &) { return true; }};
        {
            // Nothing listens on the discard port: the rows show their addresses and no MAC yet.
            auto replace = monitor.replaceMonitoredSet({QStringLiteral("127.0.0.1:9"), QStringLiteral("127.0.0.2:9")});
            testsupport::await(replace);
            DeviceManagerPage page(context);
            page.setPalette(Theme::palette(dark));
            page.setFont(crispFont());
            page.resize(1000, 700);
            page.show();
            QVERIFY(QTest::qWaitForWindowExposed(&page));
            auto *table = page.findChild<QTableView *>(QStringLiteral("deviceTable"));
            QVERIFY(table);
            // The table is filled while the event loop runs, so the row count is waited for before
            // an index into the second row is taken.
            QTRY_COMPARE_WITH_TIMEOUT(table->model()->rowCount(), 2, 2000);
            // The second row: the alternate colour when not chosen.
            const QModelIndex address = table->model()->index(1, 1);
            if (chosen)
                page.chooseRow(1);
            // Waits for both outcomes: that chooseRow() has taken effect, or that the plain row is
            // not selected by default.
            QTRY_COMPARE_WITH_TIMEOUT(table->selectionModel()->isRowSelected(1), chosen, 1000);
            const QRect cell = table->visualRect(address).adjusted(4, 4, -4, -4);
            const QImage image = table->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // The address and the line below it are measured apart, so each has its own "no text
            // drawn" check and a weak line cannot hide behind a strong one. A cell 40 pixels high
            // is split into 20 and 20; with 41, the last pixel row is left out.
            for (const QRect &half : {QRect(cell.left(), cell.top(), cell.width(), cell.height() / 2),
                                      QRect(cell.left(), cell.top() + cell.height() / 2, cell.width(), cell.height() / 2)}) {
                QColor worst, background;
                const double least = leastTextContrast(image, half, &worst, &background);
                QVERIFY2(least > 0, "no text drawn");
                QVERIFY2(least >= kLeast, qPrintable(describe(worst, background)));
            }
        }
        // Called after the inner block has destroyed the page, so no page is showing the monitor's
        // records while they are being shut down.
        monitor.dispose();
    }
};

RAVIKHUB_WIDGET_TEST_MAIN(TestContrast)
#include "test_contrast.moc"
