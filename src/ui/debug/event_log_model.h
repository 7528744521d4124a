#pragma once

#include "core/log/event_log.h"

#include <QAbstractTableModel>
#include <QTimer>

#include <deque>
#include <vector>

namespace ravikhub {

/// The event log as a table: time, kind and summary of every record, oldest first. It keeps
/// as many records as the log does; records that arrive in a burst are inserted together
/// on the next turn of the event loop, so a flood of exchanges costs one insertion.
class EventLogModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { TimeColumn, KindColumn, SummaryColumn, ColumnCount };
    enum Role { KindRole = Qt::UserRole + 1, SearchTextRole };

    explicit EventLogModel(EventLog &log, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const LogRecord &record(int row) const { return m_records[static_cast<size_t>(row)]; }
    /// The request and response records of the exchange `id` (either may be missing).
    std::pair<const LogRecord *, const LogRecord *> exchange(const QString &id) const;
    /// Inserts the records that arrived since the last turn of the event loop now.
    void flush();

    static QString summary(const LogRecord &record);

private:
    void onRecordAdded(const LogRecord &record);
    void onCleared();

    std::deque<LogRecord> m_records;
    std::vector<LogRecord> m_pending;
    int m_capacity;
    QTimer m_flushTimer;
};

} // namespace ravikhub
