/*
 * Presents the log's records as a table and supplies the roles that the filter reads. It starts
 * with the records already in the log; later ones are queued in m_pending and moved into the rows
 * by flush() once the event loop gets to the timer, so a burst costs one insertion instead of
 * many. The oldest rows make way first, which keeps the table within the capacity read at
 * construction.
 */
#include "ui/debug/event_log_model.h"

#include <QBrush>
#include <QColor>

namespace ravikhub {

EventLogModel::EventLogModel(EventLog &log, QObject *parent)
    : QAbstractTableModel(parent), m_records(log.records()), m_capacity(log.capacity())
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    connect(&m_flushTimer, &QTimer::timeout, this, &EventLogModel::flush);
    connect(&log, &EventLog::recordAdded, this, &EventLogModel::onRecordAdded);
    connect(&log, &EventLog::cleared, this, &EventLogModel::onCleared);
}

int EventLogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_records.size());
}

int EventLogModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString EventLogModel::summary(const LogRecord &record)
{
    switch (record.kind) {
    case LogRecord::Kind::Request: return record.method + u' ' + record.url;
    case LogRecord::Kind::Response: return QString::number(record.statusCode) + u' ' + record.url;
    default: return record.text;
    }
}

QVariant EventLogModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const LogRecord &r = record(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case TimeColumn: return r.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        case KindColumn: return LogRecord::kindName(r.kind);
        // Cut before the line breaks are replaced, so that a huge text is not searched whole for
        // one cell.
        case SummaryColumn: return summary(r).left(1000).replace(u'\n', u' ');
        }
        return {};
    case Qt::ToolTipRole:
        return index.column() == SummaryColumn ? QVariant(summary(r).left(2000)) : QVariant();
    case Qt::ForegroundRole:
        if (r.kind == LogRecord::Kind::Error)
            return QBrush(QColor(0xc6, 0x28, 0x28));
        if (r.kind == LogRecord::Kind::Navigation)
            return QBrush(QColor(0x5e, 0x35, 0xb1));
        // Codes 200 to 399 keep the normal colour, so 304 is plain while 404 and a status of 0
        // turn red like errors.
        if (r.kind == LogRecord::Kind::Response && (r.statusCode < 200 || r.statusCode >= 400))
            return QBrush(QColor(0xc6, 0x28, 0x28));
        return {};
    case KindRole:
        return static_cast<int>(r.kind);
    case SearchTextRole: {
        QString text = summary(r);
        if (r.kind == LogRecord::Kind::Request || r.kind == LogRecord::Kind::Response)
            text += u'\n' + r.body;
        return text;
    }
    }
    return {};
}

QVariant EventLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case TimeColumn: return QStringLiteral("Time");
    case KindColumn: return QStringLiteral("Kind");
    case SummaryColumn: return QStringLiteral("Record");
    }
    return {};
}

// Scans all rows and keeps the last match of each kind; a half that is not found stays null. The
// pointers lead into m_records and must not be kept past the next flush or clear.
std::pair<const LogRecord *, const LogRecord *> EventLogModel::exchange(const QString &id) const
{
    const LogRecord *request = nullptr;
    const LogRecord *response = nullptr;
    for (const LogRecord &r : m_records) {
        if (r.exchangeId != id)
            continue;
        if (r.kind == LogRecord::Kind::Request)
            request = &r;
        else if (r.kind == LogRecord::Kind::Response)
            response = &r;
    }
    return {request, response};
}

void EventLogModel::onRecordAdded(const LogRecord &record)
{
    m_pending.push_back(record);
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void EventLogModel::flush()
{
    m_flushTimer.stop();
    if (m_pending.empty())
        return;
    // Never hold more than the log does: drop what the log has dropped.
    auto pendingBegin = m_pending.begin();
    if (static_cast<int>(m_pending.size()) > m_capacity)
        pendingBegin = m_pending.end() - m_capacity;
    const int incoming = static_cast<int>(m_pending.end() - pendingBegin);
    // With a capacity of 100, 98 rows and 5 pending records, overflow is 3: the first 3 rows go,
    // 95 remain and the new ones become rows 95 to 99. With 150 pending, only the last 100 are
    // taken and all 98 rows go.
    const int overflow = static_cast<int>(m_records.size()) + incoming - m_capacity;
    if (overflow > 0) {
        const int drop = qMin(overflow, static_cast<int>(m_records.size()));
        // The begin and end calls must enclose each change of m_records, and their ranges include
        // the last row, hence the minus 1.
        beginRemoveRows({}, 0, drop - 1);
        m_records.erase(m_records.begin(), m_records.begin() + drop);
        endRemoveRows();
    }
    const int first = static_cast<int>(m_records.size());
    beginInsertRows({}, first, first + incoming - 1);
    m_records.insert(m_records.end(), std::make_move_iterator(pendingBegin), std::make_move_iterator(m_pending.end()));
    endInsertRows();
    m_pending.clear();
}

void EventLogModel::onCleared()
{
    beginResetModel();
    m_records.clear();
    // Queued records belong to the cleared log as well; left here, the next flush would bring them
    // back.
    m_pending.clear();
    endResetModel();
}

} // namespace ravikhub
