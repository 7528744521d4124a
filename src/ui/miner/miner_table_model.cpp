#include "ui/miner/miner_table_model.h"

#include "ui/l10n/fleet_action_texts.h"

#include "core/miner/miner_manager.h"
#include "core/log/visible_text.h"
#include "ui/l10n/app_localizations.h"
#include "ui/l10n/fleet_view_texts.h"
#include "ui/widgets/progress_ring.h"

#include <QBrush>
#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace ravikhub {

namespace {
// The health mark beside the address: a green dot, or a red dot crossed by a white bar, so
// that the two differ in shape as well as in colour.
QIcon healthIcon(bool answering)
{
    // The pixmap has 24 pixels a side but a ratio of 2, so painting uses 12 logical units: the dot
    // spans 1 to 11 and the bar 3 to 9 across, 5 to 7 down. The ratio has to be set before the
    // painter opens, or the mark would fill only a quarter of the pixmap.
    const int side = 12;
    QPixmap pixmap(side * 2, side * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(answering ? ProgressRing::successColour() : ProgressRing::errorColour());
    painter.drawEllipse(QRectF(1, 1, side - 2, side - 2));
    if (!answering) {
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(3, side / 2.0 - 1, side - 6, 2));
    }
    painter.end();
    return QIcon(pixmap);
}

// Outside text shown in a tooltip: printable, and not longer than a tooltip can hold.
QString shownReason(const QString &reason)
{
    // Counted after `visibleText`, since that is the text shown. A text of 300 passes unchanged;
    // one of 301 becomes its first 300 characters and an ellipsis.
    constexpr qsizetype kLongest = 300;
    const QString visible = visibleText(reason);
    return visible.size() > kLongest ? visible.left(kLongest) + QChar(0x2026) : visible;
}
} // namespace

MinerTableModel::MinerTableModel(MinerManager &manager, const AppLocalizations &l10n,
                                 std::function<QString()> selectedVersion, QObject *parent)
    : QAbstractTableModel(parent), m_manager(manager), m_l10n(l10n), m_selectedVersion(std::move(selectedVersion))
{
    m_frame.setSingleShot(true);
    m_frame.setTimerType(Qt::PreciseTimer);
    m_frame.setInterval(kFrameMs);
    connect(&m_frame, &QTimer::timeout, this, &MinerTableModel::sync);
    m_ageing.setInterval(1000);
    connect(&m_ageing, &QTimer::timeout, this, [this] {
        m_ageDirty = true;
        schedule();
    });
    connect(&manager, &MinerManager::minerAdded, this, &MinerTableModel::onMinerAdded);
    connect(&manager, &MinerManager::minerChanged, this, &MinerTableModel::onMinerChanged);
    connect(&manager, &MinerManager::minersRemoved, this, &MinerTableModel::onMinersRemoved);
    connect(&manager, &MinerManager::selectionChanged, this, &MinerTableModel::onSelectionChanged);
    m_rows = manager.miners();
    m_selectedRows.assign(m_rows.size(), 0);
    for (size_t row = 0; row < m_rows.size(); ++row)
        m_selectedCount += m_selectedRows[row] = char(manager.isSelected(*m_rows[row]));
    m_answeringIcon = healthIcon(true);
    m_notAnsweringIcon = healthIcon(false);
    recount();
}

int MinerTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int MinerTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// A row outside the list gives a null pointer, which callers must test. The row refers to this
// model's copy, which can differ from the manager's list until the next `sync`.
MinerPtr MinerTableModel::minerAt(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)] : MinerPtr();
}

QVariant MinerTableModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MinerRavikOS &miner = *m_rows[size_t(index.row())];
    const int column = index.column();
    switch (role) {
    case Qt::ToolTipRole:
        if (column == AddressColumn)
            return healthText(miner);
        [[fallthrough]];
    case Qt::DisplayRole: {
        const QStringList &info = miner.infoFields();
        switch (column) {
        case ProgressColumn:
            if (role != Qt::ToolTipRole)
                return {};
            // A red ring says why.
            if (miner.status().hasError() && miner.status().failure != StatusFailure::None)
                return FleetActionTexts(m_l10n).failure(miner.status().failure, miner.status().failureText);
            return miner.status().determinate() ? QVariant(QString::number(int(miner.status().progress * 100)) + QLatin1Char('%'))
                                              : QVariant();
        case AddressColumn: return miner.name();
        case HostNameColumn: return info.value(4);
        case ModelColumn: return info.value(0);
        case PlatformColumn: return info.value(1);
        case InstallationTypeColumn: return info.value(2);
        case BuildNameColumn: return info.value(3);
        case CurrentVersionColumn: return miner.fwVersion().value_or(QStringLiteral("unknown"));
        case SelectedVersionColumn: return m_selectedVersion ? m_selectedVersion() : QString();
        case StatusColumn: return statusText(miner);
        }
        return {};
    }
    case Qt::CheckStateRole:
        if (column != ProgressColumn || !m_toggleable)
            return {};
        return int(m_manager.isSelected(miner) ? Qt::Checked : Qt::Unchecked);
    // The colours of the address link and of the status words come from the look in force:
    // `MinerCellDelegate` draws them.
    case Qt::FontRole:
        if (column == AddressColumn) {
            QFont font;
            font.setUnderline(true);
            return font;
        }
        return {};
    case StatusProgressRole: return miner.status().progress;
    case StatusPhaseRole: return int(miner.status().phase);
    case AnsweringRole: return miner.status().answering;
    case HealthRole: return int(healthOf(miner.status()));
    case Qt::DecorationRole:
        if (column == AddressColumn)
            return miner.status().answering ? m_answeringIcon : m_notAnsweringIcon;
        return {};
    case Qt::AccessibleTextRole:
        if (column == ProgressColumn)
            return ringText(miner.status());
        return {};
    case Qt::AccessibleDescriptionRole: {
        const FleetViewTexts texts(m_l10n);
        if (column == ProgressColumn)
            return !m_toggleable ? QString() : m_manager.isSelected(miner) ? texts.selected() : texts.notSelected();
        if (column == AddressColumn)
            return healthText(miner);
        return {};
    }
    case AddressUrlRole: return QStringLiteral("http://") + miner.name();
    }
    return {};
}

// The age is worked out at each call on the steady clock, so setting the system time does not
// distort it. Fractions are dropped: 7.9 seconds count as 7.
QString MinerTableModel::healthText(const MinerRavikOS &miner) const
{
    const FleetViewTexts texts(m_l10n);
    const MinerStatus &status = miner.status();
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - status.lastAnswer);
    if (status.answering)
        return texts.answering() + QStringLiteral(". ") + texts.lastAnswerAgo(since) + QLatin1Char('.');
    return texts.notAnswering() + QStringLiteral(". ") + texts.lastAnswerAgo(since) + QStringLiteral(". ")
           + texts.reason(shownReason(status.noAnswerReason));
}

MinerTableModel::Health MinerTableModel::healthOf(const MinerStatus &status)
{
    // A red ring says the most; a miner at work may stop answering while it restarts.
    if (status.hasError())
        return Health::Failed;
    if (status.isRunning())
        return Health::Running;
    return status.answering ? Health::Answering : Health::NotAnswering;
}

QString MinerTableModel::statusText(const MinerRavikOS &miner) const
{
    const FleetViewTexts texts(m_l10n);
    const MinerStatus &status = miner.status();
    switch (healthOf(status)) {
    case Health::Failed: {
        const QString why = status.failure != StatusFailure::None
                                ? FleetActionTexts(m_l10n).failure(status.failure, status.failureText)
                                : QString();
        return texts.failedBecause(shownReason(why));
    }
    case Health::Running: return texts.runningPhase(status.phase, status.progress);
    case Health::NotAnswering:
        return texts.notAnsweringFor(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - status.lastAnswer));
    case Health::Answering: break;
    }
    return texts.answering();
}

QString MinerTableModel::ringText(const MinerStatus &status) const
{
    const FleetViewTexts texts(m_l10n);
    QString text = status.determinate() ? ProgressRing::percentText(status.progress) : texts.ringInProgress();
    if (status.hasError())
        text += QStringLiteral(", ") + texts.ringFailed();
    else if (status.hasSuccess())
        text += QStringLiteral(", ") + texts.ringSucceeded();
    return text;
}

QVariant MinerTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::FontRole) {
        QFont font;
        font.setBold(true);
        return font;
    }
    // The chosen version's column is narrower than its heading: the heading starts at the
    // column's start edge, so that its first words show.
    if (role == Qt::TextAlignmentRole && section == SelectedVersionColumn)
        return int(Qt::AlignLeading | Qt::AlignVCenter);
    // The tooltip gives a heading that its column elides.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (section) {
    case ProgressColumn: return m_l10n.progress();
    case AddressColumn: return m_l10n.ipAddress();
    case HostNameColumn: return m_l10n.hostName();
    case ModelColumn: return m_l10n.minerModel();
    case PlatformColumn: return m_l10n.platForm();
    case InstallationTypeColumn: return m_l10n.installationType();
    case BuildNameColumn: return m_l10n.buildName();
    case CurrentVersionColumn: return m_l10n.CurrentVersion();
    case SelectedVersionColumn: return m_l10n.selectedVersionButton();
    case StatusColumn: return FleetViewTexts(m_l10n).statusHeading();
    }
    return {};
}

// Headings are looked up at each request, so the signal is enough to make the view fetch them
// again. Cell texts that depend on the language are also built per request.
void MinerTableModel::retranslate()
{
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

Qt::ItemFlags MinerTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Rows are toggled through the view's selection (mouse, Space and assistive tools alike),
    // which the page turns into the manager's selection; the model itself takes no edits.
    if (!m_toggleable)
        return Qt::ItemIsEnabled;
    // Locked rows, handled above, stay enabled and so are not greyed out, but lack the selectable
    // flag that toggling depends on.
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == ProgressColumn)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

void MinerTableModel::setRowsToggleable(bool toggleable)
{
    if (m_toggleable == toggleable)
        return;
    m_toggleable = toggleable;
    // Every row's box and flags come or go.
    markDirty(0, int(m_rows.size()) - 1, {});
}

void MinerTableModel::onMinerAdded(int row)
{
    const std::vector<MinerPtr> &miners = m_manager.miners();
    if (row < 0 || size_t(row) > m_rows.size() || size_t(row) >= miners.size())
        return;
    beginInsertRows({}, row, row);
    m_rows.insert(m_rows.begin() + row, miners[size_t(row)]);
    const bool selected = m_manager.isSelected(*m_rows[size_t(row)]);
    m_selectedRows.insert(m_selectedRows.begin() + row, char(selected));
    m_selectedCount += selected;
    // The rows still to be told of moved down with the others.
    if (m_dirtyFirst >= row)
        ++m_dirtyFirst;
    if (m_dirtyLast >= row)
        ++m_dirtyLast;
    endInsertRows();
    m_statusDirty = true;
    schedule();
}

void MinerTableModel::onMinersRemoved(int first, int last)
{
    if (first < 0 || last < first || size_t(last) >= m_rows.size())
        return;
    beginRemoveRows({}, first, last);
    m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
    m_selectedCount -= int(std::count(m_selectedRows.begin() + first, m_selectedRows.begin() + last + 1, char(1)));
    m_selectedRows.erase(m_selectedRows.begin() + first, m_selectedRows.begin() + last + 1);
    // The rows still to be told of: those removed go, those after them move up.
    const int count = last - first + 1;
    if (m_dirtyLast >= first)
        m_dirtyLast = m_dirtyLast > last ? m_dirtyLast - count : first - 1;
    if (m_dirtyFirst > last)
        m_dirtyFirst -= count;
    else if (m_dirtyFirst > first)
        m_dirtyFirst = first;
    endRemoveRows();
    m_statusDirty = true;
    schedule();
}

void MinerTableModel::onMinerChanged(int row, MinerChanges what)
{
    if (row < 0 || size_t(row) >= m_rows.size())
        return;
    // The catalogue's updates show in no cell.
    QList<int> roles;
    if (what & (MinerChange::Info | MinerChange::Status))
        roles << Qt::DisplayRole << Qt::ToolTipRole;
    if (what & MinerChange::Status) {
        roles << Qt::DecorationRole << Qt::AccessibleTextRole << Qt::AccessibleDescriptionRole << StatusProgressRole
              << StatusPhaseRole << AnsweringRole << HealthRole;
        m_statusDirty = true;
    }
    if (!roles.isEmpty())
        markDirty(row, row, roles);
}

void MinerTableModel::onSelectionChanged(int first, int last)
{
    first = qMax(first, 0);
    last = qMin(last, int(m_rows.size()) - 1);
    for (int row = first; row <= last; ++row) {
        const char selected = char(m_manager.isSelected(*m_rows[size_t(row)]));
        m_selectedCount += selected - m_selectedRows[size_t(row)];
        m_selectedRows[size_t(row)] = selected;
    }
    if (first <= last)
        markDirty(first, last, {Qt::CheckStateRole, Qt::AccessibleDescriptionRole});
    // Counts beside the table follow the selection, listed or not.
    schedule();
}

void MinerTableModel::markDirty(int first, int last, const QList<int> &roles)
{
    if (first > last)
        return;
    if (m_dirtyFirst > m_dirtyLast) {
        m_dirtyFirst = first;
        m_dirtyLast = last;
    } else {
        m_dirtyFirst = qMin(m_dirtyFirst, first);
        m_dirtyLast = qMax(m_dirtyLast, last);
    }
    m_allRoles = m_allRoles || roles.isEmpty();
    for (int role : roles)
        if (!m_dirtyRoles.contains(role))
            m_dirtyRoles << role;
    schedule();
}

void MinerTableModel::schedule()
{
    // Starting a running timer would restart its interval, so changes arriving less than 17 ms
    // apart could put off `sync` without end.
    if (!m_frame.isActive())
        m_frame.start();
}

void MinerTableModel::syncNow()
{
    // Stopped first, so the frame already pending does not synchronise a second time.
    m_frame.stop();
    sync();
}

void MinerTableModel::sync()
{
    const int first = std::exchange(m_dirtyFirst, 0), last = std::exchange(m_dirtyLast, -1);
    QList<int> roles = std::exchange(m_dirtyRoles, {});
    if (std::exchange(m_allRoles, false))
        roles.clear();
    if (std::exchange(m_statusDirty, false))
        recount();
    if (first <= last)
        emit dataChanged(index(first, 0), index(last, ColumnCount - 1), roles);
    if (std::exchange(m_ageDirty, false))
        refreshAgeing();
    emit synced();
}

void MinerTableModel::refreshAgeing()
{
    int first = int(m_rows.size()), last = -1;
    auto youngest = std::chrono::steady_clock::duration::max();
    const auto now = std::chrono::steady_clock::now();
    for (size_t row = 0; row < m_rows.size(); ++row) {
        const MinerStatus &status = m_rows[row]->status();
        if (healthOf(status) != Health::NotAnswering)
            continue;
        first = qMin(first, int(row));
        last = int(row);
        youngest = qMin(youngest, now - status.lastAnswer);
    }
    // Seconds tick while a duration is under a minute; minutes and more at a slower pace.
    m_ageing.setInterval(youngest < std::chrono::minutes(1) ? 1000 : kAgeingMs);
    if (first <= last)
        emit dataChanged(index(first, StatusColumn), index(last, StatusColumn), {Qt::DisplayRole, Qt::ToolTipRole});
}

void MinerTableModel::recount()
{
    int spinning = 0, notAnswering = 0;
    for (const MinerPtr &miner : m_rows) {
        spinning += !miner->status().determinate();
        notAnswering += !miner->status().answering;
    }
    m_spinningCount = spinning;
    m_notAnsweringCount = notAnswering;
    // A duration shown in the status column ages only while a miner does not answer.
    if (notAnswering > 0 && !m_ageing.isActive())
        m_ageing.start();
    else if (notAnswering == 0)
        m_ageing.stop();
}

} // namespace ravikhub
