#include "ui/miner/miner_manager_view.h"

#include "core/app_core.h"
#include "core/async/background.h"
#include "core/async/failure.h"
#include "core/log/event_log.h"
#include "core/miner/miner_export.h"
#include "core/miner/miner_manager.h"
#include "core/monitor/device_monitor.h"
#include "core/monitor/device_record.h"
#include "core/monitor/monitored_list.h"
#include "core/settings/preferences_store.h"
#include "ui/l10n/app_localizations.h"
#include "ui/l10n/fleet_action_texts.h"
#include "ui/l10n/fleet_view_texts.h"
#include "ui/miner/miner_actions_bar.h"
#include "ui/miner/miner_cell_delegate.h"
#include "ui/miner/miner_filter_model.h"
#include "ui/miner/miner_table_model.h"
#include "ui/miner/miner_table_view.h"
#include "ui/miner/progress_ring_delegate.h"
#include "ui/miner/stage_fields.h"
#include "ui/pages/page_context.h"
#include "ui/widgets/check_header_view.h"
#include "ui/widgets/loading_view.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/notice_bar.h"
#include "ui/widgets/overlay_dialog.h"
#include "ui/widgets/progress_ring.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace ravikhub {

namespace {
// Each notice has its own key, so the connection notice can be dismissed by name when the
// connection is back.
const QString kConnectionNotice = QStringLiteral("connection");
const QString kMonitoringNotice = QStringLiteral("monitoring");
} // namespace

MinerManagerView::MinerManagerView(PageContext &context, QWidget *parent)
    : QWidget(parent), m_context(context)
{
    setObjectName(QStringLiteral("minerManagerView"));
    auto *layout = new QVBoxLayout(this);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    // Until the settings are at hand, only a spinner and "Loading...".
    m_stack->addWidget(createLoadingView(m_stack, QStringLiteral("Loading...")));

    // Only the interval is set here; redraw starts the timer when something has to spin and stops
    // it afterwards.
    m_spin.setInterval(ProgressRing::kSpinPeriodMs);
    connect(&m_spin, &QTimer::timeout, this, &MinerManagerView::advanceSpinners);

    // A QCoro task runs from the call on, so the stack and the timer must be ready before this
    // line: buildContent adds to m_stack and redraw may start m_spin.
    startBackground(loadSettings());
}

MinerManagerView::~MinerManagerView() = default;

QCoro::Task<void> MinerManagerView::loadSettings()
{
    QPointer<MinerManagerView> self(this);
    const Settings settings = m_context.core.settings();
    if (!self)
        co_return;
    // The settings come before the content: the model made in buildContent gets a callback that
    // dereferences m_settings, and redraw returns early while they are missing.
    m_settings.emplace(settings);
    buildContent();
    redraw();
}

void MinerManagerView::buildContent()
{
    const AppLocalizations &l10n = m_context.l10n;
    auto *content = new QWidget(m_stack);
    content->setObjectName(QStringLiteral("minerContent"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);

    m_model = new MinerTableModel(m_context.minerManager, l10n, [this] { return m_settings->softwareVersion(); }, this);
    // A newly chosen version changes which rows have an update to show.
    m_settings->onChange(m_model, [this](const QString &key) {
        if (key == Settings::Key::softwareVersion) {
            m_model->syncNow();
            showSelectedVersion();
        } else if (key == Settings::Key::scanIntervalFirst || key == Settings::Key::scanIntervalLast) {
            showScanHint();
        }
    });
    m_filter = new MinerFilterModel(*m_model, this);

    // Search and filter above the table.
    auto *finder = new QHBoxLayout();
    m_searchBox = new QLineEdit(content);
    m_searchBox->setObjectName(QStringLiteral("searchBox"));
    m_searchBox->setClearButtonEnabled(true);
    m_searchBox->setMaxLength(200);
    m_notAnsweringOnlyBox = new QCheckBox(content);
    m_notAnsweringOnlyBox->setObjectName(QStringLiteral("notAnsweringOnlyBox"));
    // The chosen version is the same on every row: shown once here, in full, so that its
    // column can be as narrow as the version.
    m_selectedVersionLabel = new QLabel(content);
    m_selectedVersionLabel->setObjectName(QStringLiteral("selectedVersionLabel"));
    m_selectedVersionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    finder->addWidget(m_searchBox, 1);
    finder->addWidget(m_notAnsweringOnlyBox);
    finder->addSpacing(16);
    finder->addWidget(m_selectedVersionLabel);
    layout->addLayout(finder);
    connect(m_searchBox, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_filter->setSearchText(text);
        redraw();
    });
    // Toggled, not clicked: an assistive tool's toggle changes the state without a click.
    connect(m_notAnsweringOnlyBox, &QCheckBox::toggled, this, [this](bool only) {
        m_filter->setNotAnsweringOnly(only);
        redraw();
    });

    m_table = new MinerTableView(content);
    m_table->setObjectName(QStringLiteral("minerTable"));
    m_header = new CheckHeaderView(m_table);
    m_header->setObjectName(QStringLiteral("minerTableHeader"));
    m_table->setHorizontalHeader(m_header);
    m_header->setBoxHost(content);
    m_table->setModel(m_filter);
    m_table->setItemDelegate(new MinerCellDelegate(m_table));
    // The hint of an empty list stands inside the empty table, so that it costs no row once
    // miners are listed.
    m_scanHint = new QLabel(m_table->viewport());
    m_scanHint->setObjectName(QStringLiteral("scanHint"));
    m_scanHint->setWordWrap(true);
    m_scanHint->setTextFormat(Qt::PlainText);
    m_scanHint->hide();
    auto *emptyTable = new QVBoxLayout(m_table->viewport());
    emptyTable->setContentsMargins(12, 12, 12, 12);
    emptyTable->addWidget(m_scanHint, 0, Qt::AlignTop);
    m_ringDelegate = new ProgressRingDelegate(m_table);
    m_table->setItemDelegateForColumn(MinerTableModel::ProgressColumn, m_ringDelegate);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    sizeColumnsToHeadings();
    m_header->setStretchLastSection(true);
    // A heading wider than its column (the chosen version's) ends in an ellipsis.
    m_header->setTextElideMode(Qt::ElideRight);
    // Any column sorts; a third click on a heading goes back to the list's address order.
    m_header->setSortIndicatorClearable(true);
    m_header->setSortIndicator(-1, Qt::AscendingOrder);
    m_table->setSortingEnabled(true);
    layout->addWidget(m_table, 1);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &selected) { onViewSelection(selected); });
    connect(m_table, &MinerTableView::linkClicked, this,
            [this](const QModelIndex &index) { openAddress(m_filter->mapToSource(index).row()); });
    connect(m_table, &MinerTableView::selectAllRequested, this, [this] {
        if (!m_updating)
            selectShown(true);
    });
    connect(m_header, &CheckHeaderView::boxClicked, this, &MinerManagerView::onHeaderBoxClicked);
    // The shown rows change with the filter and the statuses: the counts follow.
    connect(m_filter, &QAbstractItemModel::layoutChanged, this, &MinerManagerView::redraw);
    connect(m_filter, &QAbstractItemModel::rowsInserted, this, &MinerManagerView::redraw);
    connect(m_filter, &QAbstractItemModel::rowsRemoved, this, &MinerManagerView::redraw);

    m_notices = new NoticeBar(content);
    m_notices->setObjectName(QStringLiteral("noticeBar"));
    layout->addWidget(m_notices);

    auto *bar = new QHBoxLayout();
    m_scanButton = new QPushButton(content);
    m_scanButton->setObjectName(QStringLiteral("scanButton"));
    m_updateButton = new QPushButton(content);
    m_updateButton->setObjectName(QStringLiteral("updateButton"));
    m_cancelUpdateButton = new QPushButton(content);
    m_cancelUpdateButton->setObjectName(QStringLiteral("cancelUpdateButton"));
    m_cancelUpdateButton->hide();
    m_monitorButton = new QPushButton(content);
    m_monitorButton->setObjectName(QStringLiteral("monitorButton"));
    m_exportButton = new QPushButton(content);
    m_exportButton->setObjectName(QStringLiteral("exportButton"));
    m_selectAllLabel = new QLabel(content);
    m_selectAllLabel->setObjectName(QStringLiteral("selectAllLabel"));
    m_selectAllBox = new QCheckBox(content);
    m_selectAllBox->setObjectName(QStringLiteral("selectAllBox"));
    m_selectAllBox->setTristate(true);
    m_selectAllLabel->setBuddy(m_selectAllBox);
    m_healthLabel = new QLabel(content);
    m_healthLabel->setObjectName(QStringLiteral("healthLabel"));
    bar->addWidget(m_scanButton);
    bar->addWidget(m_updateButton);
    bar->addWidget(m_cancelUpdateButton);
    bar->addWidget(m_monitorButton);
    bar->addWidget(m_exportButton);
    bar->addStretch();
    bar->addWidget(m_healthLabel);
    bar->addSpacing(16);
    bar->addWidget(m_selectAllLabel);
    bar->addWidget(m_selectAllBox);
    layout->addLayout(bar);
    layout->addWidget(new MinerActionsBar(m_context, content));

    connect(m_scanButton, &QPushButton::clicked, this, [this] { startBackground(scan()); });
    connect(m_updateButton, &QPushButton::clicked, this, &MinerManagerView::askBeforeUpdate);
    connect(m_cancelUpdateButton, &QPushButton::clicked, this, [this] {
        if (SelectionRun *run = m_context.minerManager.bulkUpdate())
            run->cancel();
        m_cancelUpdateButton->setEnabled(false);
    });
    connect(m_monitorButton, &QPushButton::clicked, this, &MinerManagerView::askBeforeMonitoring);
    connect(m_exportButton, &QPushButton::clicked, this, &MinerManagerView::chooseExportFile);
    // Any change of the box's state that redraw did not make is the user's choice: a click,
    // Space, or an assistive tool's toggle (which emits no click).
    connect(m_selectAllBox, &QCheckBox::stateChanged, this, [this] {
        if (!m_showingBoxState)
            onSelectAllClicked();
    });

    connect(m_model, &MinerTableModel::synced, this, &MinerManagerView::redraw);
    connect(&m_context.deviceMonitor, &DeviceMonitor::changed, this, &MinerManagerView::redraw);

    // The bulk update lives in the list, not in this page: a page shown again while one runs
    // shows it running, and whichever page is shown when it ends reports a refused password.
    MinerManager &manager = m_context.minerManager;
    connect(&manager, &MinerManager::bulkUpdateRunningChanged, this, &MinerManagerView::setUpdating);
    // The rows of a running update stay shown until it ends, though the search or the filter
    // would hide them on the way (their version changes, they stop answering while they
    // restart).
    m_filter->holdRunningRows(manager.isBulkUpdateRunning());
    connect(&manager, &MinerManager::bulkUpdateRunningChanged, m_filter, &MinerFilterModel::holdRunningRows);
    connect(&manager, &MinerManager::bulkUpdateFinished, this, [this](const SelectionRunResult &result) {
        if (!result.allSucceeded && result.wrongPasswordMessage)
            showWrongPasswordDialog();
    });

    m_stack->addWidget(content);
    m_stack->setCurrentWidget(content);
    retranslate();
    restyle();
    if (manager.isBulkUpdateRunning())
        setUpdating(true);
}

// These events can arrive while only the loading page exists; retranslate and restyle then return
// at once, and buildContent calls both later, so the change is not lost.
void MinerManagerView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::PaletteChange)
        restyle();
}

void MinerManagerView::retranslate()
{
    if (!m_model)
        return;
    const AppLocalizations &l10n = m_context.l10n;
    const auto label = [](QAbstractButton *button, const QString &text) {
        button->setText(text);
        button->setAccessibleName(text);
    };
    label(m_scanButton, l10n.scanNetwork());
    label(m_updateButton, l10n.updateSelectedMiners());
    label(m_cancelUpdateButton, l10n.cancel());
    label(m_monitorButton, QStringLiteral("Add to Monitoring"));
    label(m_exportButton, FleetActionTexts(l10n).text("exportCsv"));
    m_selectAllBox->setAccessibleName(l10n.selectAll());
    m_header->box()->setAccessibleName(l10n.selectAll());
    const FleetViewTexts texts(l10n);
    m_searchBox->setPlaceholderText(texts.searchPlaceholder());
    m_searchBox->setAccessibleName(texts.search());
    m_searchBox->setAccessibleDescription(texts.searchPlaceholder());
    m_notAnsweringOnlyBox->setText(texts.notAnsweringOnly());
    m_notAnsweringOnlyBox->setAccessibleName(texts.notAnsweringOnly());
    m_table->setAccessibleName(l10n.home());
    m_model->retranslate();
    showSelectedVersion();
    if (m_wrongPasswordDialog) {
        m_wrongPasswordDialog->setTitle(l10n.wrongMinerPassword());
        if (QAbstractButton *ok = m_wrongPasswordDialog->findChild<QAbstractButton *>(QStringLiteral("okButton")))
            label(ok, l10n.ok());
    }
    // The select-all count and the connection notice.
    redraw();
}

void MinerManagerView::restyle()
{
    if (!m_model)
        return;
    const QColor iconColour = palette().color(QPalette::ButtonText);
    m_updateButton->setIcon(materialIcon(MaterialGlyph::upload, iconColour));
    m_monitorButton->setIcon(materialIcon(MaterialGlyph::add, iconColour));
    m_exportButton->setIcon(materialIcon(MaterialGlyph::download, iconColour));
    // The scan button's icon follows the scan: redraw sets it.
    redraw();
}

void MinerManagerView::sizeColumnsToHeadings()
{
    // Each column is as wide as its heading in the language in force. Sizing to the cells
    // would read every row, and a farm lists thousands.
    for (int column = 0; column < m_model->columnCount(); ++column)
        m_header->resizeSection(column, std::max(m_header->defaultSectionSize(), m_header->sectionSizeHint(column)));
    m_table->setColumnWidth(MinerTableModel::ProgressColumn, 96);
    // The chosen version's column: as wide as the version, its heading elided (the label
    // above the table and the heading's tooltip give both in full).
    const QString version = m_settings->softwareVersion();
    const int margin = 2 * (m_table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_table) + 1) + 12;
    m_header->resizeSection(MinerTableModel::SelectedVersionColumn,
                            std::clamp(m_table->fontMetrics().horizontalAdvance(version) + margin, 56,
                                       m_header->sectionSizeHint(MinerTableModel::SelectedVersionColumn)));
}

void MinerManagerView::showSelectedVersion()
{
    const QString version = m_settings->softwareVersion();
    const QString text = FleetViewTexts(m_context.l10n).labelled(m_context.l10n.selectedVersionButton(), version);
    m_selectedVersionLabel->setText(text);
    m_selectedVersionLabel->setAccessibleName(text);
    m_selectedVersionLabel->setVisible(!version.isEmpty());
    sizeColumnsToHeadings();
}

void MinerManagerView::redraw()
{
    if (!m_settings || !m_model)
        return;
    MinerManager &manager = m_context.minerManager;

    // Selection and counts are those of the shown rows.
    const ShownCounts shown = shownCounts();
    m_minerCount = shown.rows;
    m_selectedCount = shown.selected;
    m_selectAllState = !m_filter->isFiltering()
                           ? (manager.isSelectionEmpty() ? Qt::Unchecked
                              : manager.isSelectionFull() ? Qt::Checked
                                                          : Qt::PartiallyChecked)
                           : (m_selectedCount == 0 ? Qt::Unchecked
                              : m_selectedCount == m_minerCount ? Qt::Checked
                                                                : Qt::PartiallyChecked);

    updateConnectionNotice();
    showScanHint();

    m_showingBoxState = true;
    m_selectAllBox->setCheckState(m_selectAllState);
    m_showingBoxState = false;
    m_selectAllLabel->setText(QStringLiteral("( ") + QString::number(m_selectedCount) + QStringLiteral(" / ")
                              + QString::number(m_minerCount) + QStringLiteral(" ) ") + m_context.l10n.selectAll());
    m_selectAllBox->setAccessibleDescription(m_selectAllLabel->text());
    m_healthLabel->setText(FleetViewTexts(m_context.l10n).healthCounts(shown.rows - shown.notAnswering, shown.notAnswering));
    m_header->setBoxVisible(!m_updating);
    bool allRowsSelected = m_minerCount > 0 && m_selectedCount == m_minerCount;
    m_header->setCheckState(allRowsSelected ? Qt::Checked : m_selectedCount == 0 ? Qt::Unchecked : Qt::PartiallyChecked);

    m_scanButton->setEnabled(!m_scanning);
    m_updateButton->setEnabled(!manager.isSelectionEmpty() && !m_updating);
    m_cancelUpdateButton->setVisible(m_updating);
    if (!m_updating)
        m_cancelUpdateButton->setEnabled(true);
    m_monitorButton->setEnabled(m_selectedCount >= 1);
    m_exportButton->setEnabled(m_minerCount > 0);

    const bool spin = m_scanning || m_model->spinningCount() > 0;
    if (spin && !m_spin.isActive())
        m_spin.start();
    else if (!spin && m_spin.isActive())
        m_spin.stop();
    if (!m_scanning)
        m_scanButton->setIcon(materialIcon(MaterialGlyph::search, palette().color(QPalette::ButtonText)));
    else
        advanceSpinners();
}

void MinerManagerView::showScanHint()
{
    if (!m_scanHint || !m_settings)
        return;
    // An empty list before the first scan says where the scan button looks.
    const bool empty = m_model->rowCount() == 0 && !m_scanning;
    if (empty)
        m_scanHint->setText(FleetActionTexts(m_context.l10n)
                                .scanHint(m_settings->scanIntervalFirst().toString(), m_settings->scanIntervalLast().toString()));
    m_scanHint->setVisible(empty);
}

// Reached through redraw, which DeviceMonitor::changed triggers, so the notice comes and goes with
// the reconnecting state. The duration of 86400 seconds is passed on as 86400000 milliseconds.
void MinerManagerView::updateConnectionNotice()
{
    if (m_context.deviceMonitor.isReconnecting())
        m_notices->showNotice(kConnectionNotice, m_context.l10n.ConnectingToServer(),
                              std::chrono::duration_cast<std::chrono::milliseconds>(kConnectionNoticeDuration),
                              connectionNoticeColour());
    else
        m_notices->dismiss(kConnectionNotice);
}

void MinerManagerView::advanceSpinners()
{
    m_spinAngle = (m_spinAngle + ProgressRing::kSpinStep) % 360;
    if (m_ringDelegate && m_model && m_model->spinningCount() > 0) {
        m_ringDelegate->setSpinAngle(m_spinAngle);
        const int x = m_table->columnViewportPosition(MinerTableModel::ProgressColumn);
        m_table->viewport()->update(QRect(x, 0, m_table->columnWidth(MinerTableModel::ProgressColumn),
                                          m_table->viewport()->height()));
    }
    if (m_scanning && m_scanButton) {
        // A small spinning ring takes the search icon's place.
        QPixmap pixmap(20, 20);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        ProgressRing::paint(painter, pixmap.rect(), ProgressRing::spinning(), palette().color(QPalette::ButtonText), m_spinAngle);
        painter.end();
        m_scanButton->setIcon(QIcon(pixmap));
    }
}

void MinerManagerView::setScanning(bool scanning)
{
    m_scanning = scanning;
    redraw();
}

void MinerManagerView::setUpdating(bool updating)
{
    // Set first, since redraw reads it. Row toggling is switched off in both the model and the
    // view for the length of the run.
    m_updating = updating;
    if (m_model) {
        m_model->setRowsToggleable(!updating);
        m_table->setRowsToggleable(!updating);
    }
    redraw();
}

QCoro::Task<void> MinerManagerView::scan()
{
    if (!m_settings)
        co_return;
    QPointer<MinerManagerView> self(this);
    MinerManager &manager = m_context.minerManager;
    EventLog &log = m_context.eventLog;
    const Settings settings = *m_settings;
    setScanning(true);
    log.info(QStringLiteral("Network scan started."));
    try {
        manager.clearMiners();
        QCoro::Task<void> scan =
            manager.findMiners(MinerScanRange::fromInterval(settings.scanIntervalFirst(), settings.scanIntervalLast()));
        co_await std::move(scan);
        log.info(QStringLiteral("Network scan ended successfully."));
    } catch (...) {
        log.error(QStringLiteral("Network scan failed: ") + failureText(std::current_exception()));
    }
    if (self)
        self->setScanning(false);
}

void MinerManagerView::askBeforeUpdate()
{
    const MinerManager &manager = m_context.minerManager;
    if (!m_settings || manager.isBulkUpdateRunning() || manager.isSelectionEmpty())
        return;
    const FleetActionTexts texts(m_context.l10n);
    const QString version = m_settings->softwareVersion();
    QStringList addresses;
    int current = 0;
    for (const MinerPtr &miner : manager.selection()) {
        addresses << miner->name();
        // The comparison adds 1 or 0: with 5 miners selected, 2 of them on the chosen version,
        // current ends at 2.
        current += miner->fwVersion() == version;
    }
    const QString title = m_context.l10n.updateSelectedMiners();
    OverlayDialog *dialog = openPageDialog(m_context, this, title, texts.updateQuestion(version, addresses, current));
    dialog->setObjectName(QStringLiteral("updateConfirmDialog"));
    // The card is the parent, so the box lives and dies with the dialog and the handler below can
    // hold a plain pointer to it.
    auto *force = new QCheckBox(texts.text("forceInstall"), dialog->card());
    force->setObjectName(QStringLiteral("forceBox"));
    force->setAccessibleName(texts.text("forceInstall"));
    dialog->contentLayout()->addWidget(force);
    auto *stages = new StageFields(texts, int(addresses.size()), dialog->card());
    dialog->contentLayout()->addWidget(stages);
    dialog->addButton(m_context.l10n.cancel(), QStringLiteral("cancelButton"))->setAccessibleName(m_context.l10n.cancel());
    QPushButton *ok = dialog->addButton(m_context.l10n.ok(), QStringLiteral("okButton"));
    ok->setAccessibleName(m_context.l10n.ok());
    QPointer<MinerManagerView> self(this);
    // Read when the answer comes: the box may have been toggled by a click, a key or an
    // assistive tool alike.
    connect(ok, &QPushButton::clicked, this, [self, force, stages] {
        if (self)
            startBackground(self->updateSelectedMiners(RunOptions{stages->policy(), force->isChecked()}));
    });
    dialog->open();
}

QCoro::Task<void> MinerManagerView::updateSelectedMiners(RunOptions options)
{
    if (!m_settings)
        co_return;
    MinerManager &manager = m_context.minerManager;
    // Checked again although askBeforeUpdate did so: the question may stay open for a while, and
    // another run may have started by the time it is answered.
    if (manager.isBulkUpdateRunning())
        co_return;
    EventLog &log = m_context.eventLog;
    log.info(QStringLiteral("Bulk Update started for selected miners."));
    // Read now: a value saved later applies to the next bulk update.
    const QString password = m_settings->minerPassword();
    const QString version = m_settings->softwareVersion();
    const int bound = m_settings->maxParallelUpdates();
    QCoro::Task<BulkUpdateResult> update = manager.updateSelection(password, version, bound, options);
    // After this wait only the log and the result are used, neither of which belongs to the page,
    // so no QPointer is needed. A refused password is reported by the bulkUpdateFinished handler,
    // not here.
    const BulkUpdateResult result = co_await std::move(update);
    log.info(QStringLiteral("Bulk Update ended %1 errors.").arg(result.allSucceeded ? QStringLiteral("without") : QStringLiteral("with")));
}

void MinerManagerView::showWrongPasswordDialog()
{
    OverlayDialog *dialog = openPageDialog(m_context, this, m_context.l10n.wrongMinerPassword(), QStringLiteral("Wrong Miner Password"));
    // Remembered so that retranslate can change the title and the button while the dialog is open.
    m_wrongPasswordDialog = dialog;
    dialog->setObjectName(QStringLiteral("wrongPasswordDialog"));
    QPushButton *ok = dialog->addButton(m_context.l10n.ok(), QStringLiteral("okButton"));
    ok->setAccessibleName(m_context.l10n.ok());
    dialog->open();
}

QStringList MinerManagerView::selectedAddresses() const
{
    const MinerManager &manager = m_context.minerManager;
    QStringList addresses;
    for (const MinerPtr &miner : manager)
        if (manager.isSelected(*miner))
            addresses << miner->name();
    return addresses;
}

void MinerManagerView::askBeforeMonitoring()
{
    const QStringList addresses = selectedAddresses();
    if (addresses.isEmpty())
        return;
    QSet<QString> chosen;
    for (const QString &address : addresses)
        chosen.insert(monitoredMinerKey(address));
    int dropped = 0;
    for (const DeviceRecord *record : m_context.deviceMonitor.devices())
        dropped += chosen.contains(monitoredMinerKey(record->ip)) ? 0 : 1;
    if (dropped == 0) {
        startBackground(addToMonitoring(MonitoringChange::Replace));
        return;
    }
    const AppLocalizations &l10n = m_context.l10n;
    const FleetActionTexts texts(l10n);
    OverlayDialog *dialog = openPageDialog(m_context, this, texts.text("monitoredMiners"), texts.monitoringDropsOthers(dropped));
    dialog->setObjectName(QStringLiteral("monitoringQuestionDialog"));
    const auto button = [dialog](const QString &text, const QString &name) {
        QPushButton *added = dialog->addButton(text, name);
        added->setAccessibleName(text);
        return added;
    };
    button(l10n.cancel(), QStringLiteral("cancelButton"));
    QPushButton *add = button(texts.text("addToMonitored"), QStringLiteral("addToMonitoredButton"));
    QPushButton *replace = button(texts.text("replaceMonitored"), QStringLiteral("replaceMonitoredButton"));
    QPointer<MinerManagerView> self(this);
    connect(add, &QPushButton::clicked, this, [self] {
        if (self)
            startBackground(self->addToMonitoring(MonitoringChange::Add));
    });
    connect(replace, &QPushButton::clicked, this, [self] {
        if (self)
            startBackground(self->addToMonitoring(MonitoringChange::Replace));
    });
    dialog->open();
    // The keyboard starts on the choice that keeps what is monitored.
    add->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<void> MinerManagerView::addToMonitoring(MonitoringChange change)
{
    QPointer<MinerManagerView> self(this);
    const QStringList addresses = selectedAddresses();
    DeviceMonitor &monitor = m_context.deviceMonitor;
    // The agent stores the list, waits for the store, then changes its records without a
    // further wait; the notice follows.
    if (change == MonitoringChange::Replace) {
        QCoro::Task<void> replace = monitor.replaceMonitoredSet(addresses);
        co_await std::move(replace);
        if (self)
            self->m_notices->showNotice(kMonitoringNotice, kMonitoringNoticeText);
    } else {
        QCoro::Task<void> extend = monitor.extendMonitoredSet(addresses);
        co_await std::move(extend);
        if (self)
            self->m_notices->showNotice(kMonitoringNotice, FleetActionTexts(self->m_context.l10n).text("addedToMonitored"));
    }
}

void MinerManagerView::onViewSelection(const QItemSelection &selected)
{
    // clearSelection below emits selectionChanged before it returns and so enters this method
    // again; the flag ends that inner call.
    if (m_clearingViewSelection)
        return;
    // The view's selection only carries the toggle: each row it selects is toggled, then the
    // view's selection is emptied again, so the next toggle of the row selects it anew.
    std::vector<int> rows;
    for (const QItemSelectionRange &range : selected)
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(m_filter->mapToSource(m_filter->index(row, 0)).row());
    m_clearingViewSelection = true;
    m_table->selectionModel()->clearSelection();
    m_clearingViewSelection = false;
    // Tested after the clearing, so the view's selection is emptied even when a running update
    // forbids the toggle.
    if (m_updating || rows.empty())
        return;
    if (rows.size() == 1) {
        toggleRow(rows.front());
        return;
    }
    MinerManager &manager = m_context.minerManager;
    // Rows are sorted into two lists before the manager is changed, so each is judged by its state
    // before the gesture. With A selected and B and C not, B and C get selected and A deselected;
    // changing them in turn would send several operations instead of two.
    std::vector<MinerPtr> toSelect, toDeselect;
    for (int row : rows)
        if (const MinerPtr miner = m_model->minerAt(row))
            (manager.isSelected(*miner) ? toDeselect : toSelect).push_back(miner);
    if (!toSelect.empty())
        manager.select(toSelect);
    if (!toDeselect.empty())
        manager.deselect(toDeselect);
}

void MinerManagerView::toggleRow(int row)
{
    if (m_updating)
        return;
    // The row is a source row. A row without a miner gives null and is ignored.
    const MinerPtr miner = m_model->minerAt(row);
    if (!miner)
        return;
    MinerManager &manager = m_context.minerManager;
    if (manager.isSelected(*miner)) {
        manager.deselect(miner);
        --m_selectedCount;
    } else {
        manager.select(miner);
        ++m_selectedCount;
    }
}

std::vector<MinerPtr> MinerManagerView::shownMiners() const
{
    std::vector<MinerPtr> miners;
    const int rows = m_filter->rowCount();
    miners.reserve(size_t(rows));
    // Rows without a miner are skipped, so the result can be shorter than the row count reserved
    // for it.
    for (int row = 0; row < rows; ++row)
        if (MinerPtr miner = m_model->minerAt(m_filter->mapToSource(m_filter->index(row, 0)).row()))
            miners.push_back(std::move(miner));
    return miners;
}

MinerManagerView::ShownCounts MinerManagerView::shownCounts() const
{
    ShownCounts counts;
    // Without a filter the model's ready totals are used. Only a filtered table is walked row by
    // row, which matters because redraw calls this often on lists of thousands.
    if (!m_filter->isFiltering()) {
        counts.rows = m_model->rowCount();
        counts.selected = m_model->selectedCount();
        counts.notAnswering = m_model->notAnsweringCount();
        return counts;
    }
    counts.rows = m_filter->rowCount();
    for (int row = 0; row < counts.rows; ++row) {
        const int source = m_filter->mapToSource(m_filter->index(row, 0)).row();
        counts.selected += m_model->isRowSelected(source);
        if (const MinerPtr miner = m_model->minerAt(source))
            counts.notAnswering += !miner->status().answering;
    }
    return counts;
}

void MinerManagerView::selectShown(bool select)
{
    MinerManager &manager = m_context.minerManager;
    // Without a filter every listed miner is shown: the whole selection is one operation of
    // its own. With one, only the shown rows change; hidden rows keep their state.
    if (!m_filter->isFiltering()) {
        if (select)
            manager.selectAll();
        else
            manager.deselectAll();
    } else if (select) {
        manager.select(shownMiners());
    } else {
        manager.deselect(shownMiners());
    }
    // A provisional count until the next redraw recounts. It covers shown rows only, so it is 0
    // after a deselect even if hidden rows remain selected.
    m_selectedCount = select ? m_filter->rowCount() : 0;
}

// Expects a source row; the caller maps the clicked index first. A launcher that is not set and
// one that returns false are reported in the same way.
void MinerManagerView::openAddress(int row)
{
    const MinerPtr miner = m_model->minerAt(row);
    if (!miner)
        return;
    const QUrl url(QStringLiteral("http://") + miner->name());
    // A failure here is nobody's to handle: it goes to the report of unhandled errors.
    if (!m_context.launchUrl || !m_context.launchUrl(url))
        reportUnhandledError(QStringLiteral("Could not launch ") + url.toString());
}

void MinerManagerView::onSelectAllClicked()
{
    // Decides by the state redraw last gave the box, because the click has already moved the box
    // itself. From unchecked the box steps to partial, yet the rows are selected; from partial it
    // steps to checked, yet they are deselected.
    const bool select = m_selectAllState == Qt::Unchecked;
    selectShown(select);
    // Until the model's next frame the box shows what was chosen, not its own cycle.
    m_showingBoxState = true;
    m_selectAllBox->setCheckState(select ? Qt::Checked : Qt::Unchecked);
    m_showingBoxState = false;
    // Kept in step with the box, so a second click before the next redraw undoes the first.
    m_selectAllState = select ? Qt::Checked : Qt::Unchecked;
}

void MinerManagerView::onHeaderBoxClicked()
{
    if (m_updating)
        return;
    // Every shown row selected: deselect them; otherwise select each one not yet selected.
    const ShownCounts shown = shownCounts();
    // With 12 of 12 shown rows selected this deselects them; with 3 of 12 it selects the rest,
    // unlike the select-all box, which clears a partial selection.
    selectShown(!(shown.rows > 0 && shown.selected == shown.rows));
}

bool MinerManagerView::exportCsv(const QString &path)
{
    QSaveFile file(path);
    // Takes the manager's full list, so neither the search nor the selection narrows the export.
    const QByteArray text = minersToCsv(m_context.minerManager.miners()).toUtf8();
    // The tests run in order and stop at the first failure. QSaveFile writes to a temporary file
    // and puts it in place only on commit, so a failed or short write leaves an existing file at
    // the path as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        m_context.eventLog.error(QStringLiteral("Miner list export failed: ") + file.errorString());
        return false;
    }
    m_context.eventLog.info(QStringLiteral("Miner list exported to ") + path + QLatin1Char('.'));
    return true;
}

void MinerManagerView::chooseExportFile()
{
    const QString path = QFileDialog::getSaveFileName(this, FleetActionTexts(m_context.l10n).text("exportCsv"), QStringLiteral("miners.csv"),
                                                      QStringLiteral("CSV (*.csv)"));
    if (!path.isEmpty())
        exportCsv(path);
}

} // namespace ravikhub
