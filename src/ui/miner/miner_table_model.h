#pragma once

#include "core/miner/miner_ravikos.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QIcon>
#include <QTimer>

#include <functional>
#include <vector>

namespace ravikhub {

class AppLocalizations;
class MinerManager;

/// The listed miners as a table of nine columns and their status in words, over the one
/// `MinerManager`.
///
/// The model keeps its own copy of the list and follows the manager's notifications: a miner
/// added or rows removed at once, each as its rows; the rows that changed, and what of
/// them, gathered until the next frame: however many changes arrive in between, it emits one
/// `dataChanged` over their rows with their roles, so a fleet of thousands updating at once
/// never floods the view. The selection lives in the manager; rows show it as their check state.
class MinerTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        ProgressColumn,
        AddressColumn,
        HostNameColumn,
        ModelColumn,
        PlatformColumn,
        InstallationTypeColumn,
        BuildNameColumn,
        CurrentVersionColumn,
        SelectedVersionColumn,
        /// The miner's health in words: answering, not answering for how long, the step of a
        /// running installation or action, or the failure with its reason.
        StatusColumn,
        ColumnCount
    };
    enum Role {
        StatusProgressRole = Qt::UserRole + 1,
        StatusPhaseRole, ///< the status's `UpdatePhase`, as an int
        AddressUrlRole, ///< "http://" + address, the target of the address link
        AnsweringRole,  ///< whether the miner answered its latest info read
        HealthRole,     ///< the row's `Health`, as an int
    };
    /// What the status column says, from the least to the most severe; its order is the
    /// column's sort order.
    enum class Health { Answering, Running, NotAnswering, Failed };
    static Health healthOf(const MinerStatus &status);
    /// How often a duration in the status column is brought up to date: every second while
    /// one is under a minute, otherwise at this period.
    static constexpr int kAgeingMs = 5000;
    /// Shortest time between two notifications of the view: one frame at 60 per second.
    static constexpr int kFrameMs = 17;

    /// `selectedVersion` gives the stored firmware version, read whenever a cell shows it.
    MinerTableModel(MinerManager &manager, const AppLocalizations &l10n,
                    std::function<QString()> selectedVersion, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    /// While false (a bulk update runs) rows carry no check box and cannot be toggled.
    void setRowsToggleable(bool toggleable);
    bool rowsToggleable() const { return m_toggleable; }

    MinerPtr minerAt(int row) const;
    /// Listed miners that are selected, as of the last synchronisation.
    int selectedCount() const { return m_selectedCount; }
    /// Rows whose gauge spins, as of the last synchronisation.
    int spinningCount() const { return m_spinningCount; }
    /// Rows whose miner did not answer its latest info read, as of the last synchronisation.
    int notAnsweringCount() const { return m_notAnsweringCount; }
    /// Whether the row's miner is selected, as of the last synchronisation.
    bool isRowSelected(int row) const { return row >= 0 && size_t(row) < m_selectedRows.size() && m_selectedRows[size_t(row)]; }

    /// Brings the rows in line with the manager now instead of at the next frame.
    void syncNow();

    /// The catalogue has changed language: the headings are read again.
    void retranslate();

    /// The status column's text of a row's miner.
    QString statusText(const MinerRavikOS &miner) const;

signals:
    /// Emitted after each synchronisation with the manager.
    void synced();

private:
    void onMinerAdded(int row);
    void onMinerChanged(int row, MinerChanges what);
    void onMinersRemoved(int first, int last);
    void onSelectionChanged(int first, int last);
    /// Rows `first` to `last` show `roles` anew at the next frame (all roles when empty).
    void markDirty(int first, int last, const QList<int> &roles);
    void schedule();
    void sync();
    void recount();
    /// The status column of the rows whose "not answering for" duration ages: one
    /// `dataChanged` of that column only.
    void refreshAgeing();
    /// Whether the miner answers, since when, and why not: the address cell's tooltip.
    QString healthText(const MinerRavikOS &miner) const;
    /// The ring's value and outcome, for assistive tools.
    QString ringText(const MinerStatus &status) const;

    MinerManager &m_manager;
    const AppLocalizations &m_l10n;
    std::function<QString()> m_selectedVersion;
    std::vector<MinerPtr> m_rows;
    /// The rows to tell of at the next frame, and their roles (all when `m_allRoles`).
    int m_dirtyFirst = 0;
    int m_dirtyLast = -1;
    QList<int> m_dirtyRoles;
    bool m_allRoles = false;
    bool m_statusDirty = false;
    bool m_ageDirty = false;
    bool m_toggleable = true;
    int m_selectedCount = 0;
    int m_spinningCount = 0;
    int m_notAnsweringCount = 0;
    std::vector<char> m_selectedRows; ///< per row, as of the last synchronisation
    QIcon m_answeringIcon;
    QIcon m_notAnsweringIcon;
    QTimer m_frame;
    QTimer m_ageing;
};

} // namespace ravikhub
