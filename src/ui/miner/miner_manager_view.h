#pragma once

#include "core/miner/miner.h"
#include "core/miner/selection_run.h"
#include "core/settings/settings.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <vector>

class QCheckBox;
class QItemSelection;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;

namespace ravikhub {

struct PageContext;
class CheckHeaderView;
class MinerFilterModel;
class MinerTableModel;
class MinerTableView;
class NoticeBar;
class OverlayDialog;
class ProgressRingDelegate;

/// The home page: the listed miners with scan, selection, bulk update and the hand-over to
/// monitoring. Everything that outlives a visit lives in the shared `MinerManager` and
/// `DeviceMonitor`; the page keeps only its busy flags.
class MinerManagerView : public QWidget {
    Q_OBJECT
public:
    static inline const QString kMonitoringNoticeText = QStringLiteral("Older miners list deleted and new miners list added");
    /// The connection notice: red, and on show for a day unless dismissed.
    static constexpr std::chrono::seconds kConnectionNoticeDuration{86400};
    static QColor connectionNoticeColour() { return QColor::fromRgba(0xFFFF1131); }
    /// A table row: the ring and its box with a little room above and below.
    static constexpr int kRowHeight = 32;

    explicit MinerManagerView(PageContext &context, QWidget *parent = nullptr);
    ~MinerManagerView() override;

    bool isLoaded() const { return m_settings.has_value(); }
    bool isScanning() const { return m_scanning; }
    bool isUpdating() const { return m_updating; }
    MinerTableModel *model() const { return m_model; }
    /// The rows shown: the model through the search, the filter and the chosen order.
    MinerFilterModel *shownModel() const { return m_filter; }

    /// The scan of the configured range, as the scan button starts it.
    QCoro::Task<void> scan();
    /// The bulk update of the selection, as the update button starts it once its question
    /// (`askBeforeUpdate`) is answered.
    QCoro::Task<void> updateSelectedMiners(RunOptions options = {});
    /// What "Add to Monitoring" does with the miners monitored already.
    enum class MonitoringChange {
        Replace, ///< the selected miners become the monitored set
        Add,     ///< the selected miners join the monitored set
    };
    /// Hands the selected miners to the monitoring agent, as the monitoring button does once
    /// its question (`askBeforeMonitoring`) is answered, or at once when no monitored miner
    /// would be dropped.
    QCoro::Task<void> addToMonitoring(MonitoringChange change = MonitoringChange::Replace);
    /// Writes the listed miners to `path` as CSV; false (with an error record) on failure.
    bool exportCsv(const QString &path);

protected:
    /// A new language re-sets the texts, a new look recolours the icons; the page keeps its
    /// widgets and its state (a bulk update in progress, the selection).
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void restyle();
    void sizeColumnsToHeadings();
    /// The chosen version above the table, and its column's width.
    void showSelectedVersion();
    QCoro::Task<void> loadSettings();
    void buildContent();
    void redraw();
    void setScanning(bool scanning);
    void setUpdating(bool updating);
    void onViewSelection(const QItemSelection &selected);
    void onSelectAllClicked();
    void onHeaderBoxClicked();
    void toggleRow(int row);
    /// Selects (or deselects) every shown row as one operation.
    void selectShown(bool select);
    /// The listed miners of the shown rows, in the shown order.
    std::vector<MinerPtr> shownMiners() const;
    /// Counts over the shown rows, as of the model's last synchronisation.
    struct ShownCounts {
        int rows = 0;
        int selected = 0;
        int notAnswering = 0;
    };
    ShownCounts shownCounts() const;
    void openAddress(int row);
    void updateConnectionNotice();
    void showWrongPasswordDialog();
    /// Asks before a bulk update: the version, how many miners, how many are on it already;
    /// offers to install on those too, a canary and a halt after failures.
    void askBeforeUpdate();
    /// Asks before a replacement of the monitored set ends the monitoring of miners that are
    /// not selected: replace, add to the monitored miners, or cancel.
    void askBeforeMonitoring();
    QStringList selectedAddresses() const;
    void showScanHint();
    void chooseExportFile();
    void advanceSpinners();

    PageContext &m_context;
    std::optional<Settings> m_settings;
    bool m_scanning = false;
    bool m_updating = false;
    int m_selectedCount = 0;
    int m_minerCount = 0;
    Qt::CheckState m_selectAllState = Qt::Unchecked;

    QStackedWidget *m_stack = nullptr;
    MinerTableView *m_table = nullptr;
    MinerTableModel *m_model = nullptr;
    MinerFilterModel *m_filter = nullptr;
    QLineEdit *m_searchBox = nullptr;
    QCheckBox *m_notAnsweringOnlyBox = nullptr;
    QLabel *m_healthLabel = nullptr;
    QLabel *m_selectedVersionLabel = nullptr;
    bool m_showingBoxState = false;     ///< set while redraw gives the select-all box its state
    bool m_clearingViewSelection = false;
    ProgressRingDelegate *m_ringDelegate = nullptr;
    CheckHeaderView *m_header = nullptr;
    QPushButton *m_scanButton = nullptr;
    QPushButton *m_updateButton = nullptr;
    /// Shown while a bulk update runs: no further miner starts.
    QPushButton *m_cancelUpdateButton = nullptr;
    QPushButton *m_monitorButton = nullptr;
    QPushButton *m_exportButton = nullptr;
    /// Over the empty table: what a scan would search.
    QLabel *m_scanHint = nullptr;
    QLabel *m_selectAllLabel = nullptr;
    QCheckBox *m_selectAllBox = nullptr;
    NoticeBar *m_notices = nullptr;
    QPointer<OverlayDialog> m_wrongPasswordDialog;
    QTimer m_spin;
    int m_spinAngle = 0;
};

} // namespace ravikhub
