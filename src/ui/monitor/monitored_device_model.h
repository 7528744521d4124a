#pragma once

#include "core/monitor/miner_fields.h"

#include "core/monitor/device_record.h"

#include <QAbstractTableModel>

#include <optional>

namespace ravikhub {

class AppLocalizations;
class DeviceMonitor;

/// The monitoring agent's devices as a read-only table: number, address and MAC, host
/// name, model and build name. It follows the agent's set as it changes (rows inserted and
/// removed; reset only when the set is replaced); a record whose answers changed updates
/// the cells of its row that now read otherwise, and nothing else (a heartbeat answer, an
/// answer equal to the last, a change of the server connection: no row). Before a miner's first info
/// answer, its MAC line reads "Waiting for the first answer" in the language in force and its
/// other cells a dash (with that text as their tooltip); "N/A" is what the agent stored for a
/// value the miner's answer lacked. After those, one column per operator's field
/// (`Settings::minerFields`, read again when it changes), headed by its label: the value
/// the field's pointer finds in the last answer (`minerFieldCellText`), a dash for none.
class MonitoredDeviceModel : public QAbstractTableModel {
    Q_OBJECT
public:
    /// The fixed columns; the fields' columns follow `FieldColumn`.
    enum Column { NumberColumn, AddressColumn, HostnameColumn, ModelColumn, BuildNameColumn, FieldColumn };
    enum Role {
        IpRole = Qt::UserRole + 1, ///< the address line of the "IP & MAC" cell
        MacRole,                   ///< the MAC line of the "IP & MAC" cell
    };
    /// The cells' font size (the headings' is 16).
    static constexpr int kCellPointSize = 14;

    MonitoredDeviceModel(DeviceMonitor &monitor, const AppLocalizations &l10n, QObject *parent = nullptr);

    /// The language changed: the waiting cells are read again.
    void retranslate() { rebuild(); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    /// The model was reset: the set replaced, the fields or the language changed.
    void rebuilt();

private:
    struct Row {
        QString ip, mac;
        std::optional<QString> hostname, model, buildName; ///< none before the first info answer
        QList<std::optional<QString>> fields; ///< none for a field that finds nothing
    };
    Row rowOf(const DeviceRecord &record) const;
    QString waiting() const;
    void rebuild();
    /// Connects the record's changes once.
    void follow(DeviceRecord *record);
    void recordChanged(DeviceRecord::Changes what);
    void recordsAdded(qsizetype first, qsizetype count);
    void recordRemoved(qsizetype at);
    /// One record's answers changed: the cells of its row that read otherwise now.
    void updateRow(DeviceRecord *record, DeviceRecord::Changes what);

    DeviceMonitor &m_monitor;
    const AppLocalizations &m_l10n;
    QList<MinerField> m_fields;
    QList<Row> m_rows; ///< in the order of `DeviceMonitor::devices()`
};

} // namespace ravikhub
