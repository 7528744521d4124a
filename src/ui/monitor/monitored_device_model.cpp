#include "ui/monitor/monitored_device_model.h"

#include "core/monitor/device_monitor.h"
#include "core/log/visible_text.h"
#include "core/monitor/device_record.h"
#include "core/settings/settings.h"
#include "ui/l10n/fleet_action_texts.h"

#include <QFont>

namespace ravikhub {

namespace {
const QString kUnset = QStringLiteral("N/A");
} // namespace

MonitoredDeviceModel::Row MonitoredDeviceModel::rowOf(const DeviceRecord &record) const
{
    // Unset until the miner's first info answer.
    Row row{record.ip.isEmpty() ? kUnset : record.ip, record.macAddress().value_or(waiting()), record.hostname(), record.model(),
            record.buildName(), {}};
    row.fields.reserve(m_fields.size());
    for (const MinerField &field : m_fields)
        row.fields.append(minerFieldCellText(field, minerFieldValue(field, record.info(), record.summary())));
    return row;
}

QString MonitoredDeviceModel::waiting() const
{
    return FleetActionTexts(m_l10n).text("waitingFirstAnswer");
}

MonitoredDeviceModel::MonitoredDeviceModel(DeviceMonitor &monitor, const AppLocalizations &l10n, QObject *parent)
    : QAbstractTableModel(parent), m_monitor(monitor), m_l10n(l10n)
{
    connect(&monitor, &DeviceMonitor::devicesAdded, this, &MonitoredDeviceModel::recordsAdded);
    connect(&monitor, &DeviceMonitor::deviceRemoved, this, &MonitoredDeviceModel::recordRemoved);
    connect(&monitor, &DeviceMonitor::devicesReplaced, this, &MonitoredDeviceModel::rebuild);
    const Settings settings(monitor.services().preferences);
    m_fields = settings.minerFields();
    settings.onChange(this, [this](const QString &key) {
        if (key != Settings::Key::minerFields)
            return;
        m_fields = Settings(m_monitor.services().preferences).minerFields();
        rebuild();
    });
    rebuild();
}

void MonitoredDeviceModel::rebuild()
{
    // The agent keeps raw pointers to its records and deletes replaced ones later, so the
    // model copies what it shows instead of holding on to them.
    QList<Row> rows;
    rows.reserve(m_monitor.devices().size());
    for (DeviceRecord *record : m_monitor.devices()) {
        rows.append(rowOf(*record));
        follow(record);
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    emit rebuilt();
}

void MonitoredDeviceModel::follow(DeviceRecord *record)
{
    // A record left behind is stopped and deleted soon; until then `updateRow` no longer finds it.
    connect(record, &DeviceRecord::changed, this, &MonitoredDeviceModel::recordChanged, Qt::UniqueConnection);
}

void MonitoredDeviceModel::recordChanged(DeviceRecord::Changes what)
{
    if (auto *record = qobject_cast<DeviceRecord *>(sender()))
        updateRow(record, what);
}

void MonitoredDeviceModel::recordsAdded(qsizetype first, qsizetype count)
{
    const QList<DeviceRecord *> &devices = m_monitor.devices();
    beginInsertRows({}, int(first), int(first + count - 1));
    for (qsizetype i = first; i < first + count; ++i) {
        m_rows.insert(i, rowOf(*devices[i]));
        follow(devices[i]);
    }
    endInsertRows();
}

void MonitoredDeviceModel::recordRemoved(qsizetype at)
{
    // Below a row that leaves, every row's number changes, and a row's number is what names it
    // (its first column): that is a new table. The last row leaves alone.
    if (at != m_rows.size() - 1) {
        rebuild();
        return;
    }
    beginRemoveRows({}, int(at), int(at));
    m_rows.removeAt(at);
    endRemoveRows();
}

void MonitoredDeviceModel::updateRow(DeviceRecord *record, DeviceRecord::Changes what)
{
    // What the rows show comes from the answers only.
    if (!(what & (DeviceRecord::Change::info | DeviceRecord::Change::summary)))
        return;
    const qsizetype at = m_monitor.devices().indexOf(record);
    if (at < 0 || at >= m_rows.size())
        return;
    Row next = rowOf(*record);
    Row &row = m_rows[at];
    int first = -1, last = -1;
    const auto differs = [&](int column, bool changed) {
        if (!changed)
            return;
        first = first < 0 ? column : first;
        last = column;
    };
    differs(AddressColumn, next.mac != row.mac);
    differs(HostnameColumn, next.hostname != row.hostname);
    differs(ModelColumn, next.model != row.model);
    differs(BuildNameColumn, next.buildName != row.buildName);
    for (qsizetype field = 0; field < next.fields.size(); ++field)
        differs(FieldColumn + int(field), next.fields[field] != row.fields.value(field));
    if (first < 0)
        return;
    const bool macChanged = next.mac != row.mac;
    row = std::move(next);
    QList<int> roles{Qt::DisplayRole, Qt::ToolTipRole};
    if (macChanged)
        roles << MacRole;
    emit dataChanged(index(int(at), first), index(int(at), last), roles);
}

int MonitoredDeviceModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: cells have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int MonitoredDeviceModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : FieldColumn + int(m_fields.size());
}

QVariant MonitoredDeviceModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[index.row()];
    if (role == IpRole)
        return row.ip;
    if (role == MacRole)
        return row.mac;
    if (role == Qt::FontRole) {
        QFont font;
        font.setPointSize(kCellPointSize);
        return font;
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    // A value not answered yet: a dash, and the reason as the tooltip.
    const auto shown = [&](const std::optional<QString> &value) {
        return value ? *value : role == Qt::ToolTipRole ? waiting() : QString(QChar(0x2014));
    };
    switch (index.column()) {
    case NumberColumn: return QString::number(index.row() + 1);
    case AddressColumn: return row.ip + QLatin1Char('\n') + row.mac;
    case HostnameColumn: return shown(row.hostname);
    case ModelColumn: return shown(row.model);
    case BuildNameColumn: return shown(row.buildName);
    }
    const qsizetype field = index.column() - FieldColumn;
    if (field < 0 || field >= row.fields.size())
        return {};
    if (role == Qt::ToolTipRole)
        return row.fields[field] ? *row.fields[field] : QString();
    return row.fields[field].value_or(QString(QChar(0x2014)));
}

QVariant MonitoredDeviceModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::FontRole) {
        QFont font;
        font.setBold(true);
        font.setPointSize(16);
        return font;
    }
    if (role != Qt::DisplayRole)
        return {};
    if (section >= FieldColumn)
        return visibleText(m_fields[section - FieldColumn].label);
    static const char *titles[] = {"Number", "IP & MAC", "Hostname", "Miner Model", "Build Name"};
    return QString::fromLatin1(titles[section]);
}

} // namespace ravikhub
