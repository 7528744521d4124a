/*
 * Decides which rows of the event-log model the table shows. A changed kind or search text makes
 * the proxy test its rows again, and a row must pass the kind test and then the text test; setting
 * the same value again does nothing.
 */
#include "ui/debug/event_log_filter_model.h"

#include "ui/debug/event_log_model.h"

namespace ravikhub {

EventLogFilterModel::EventLogFilterModel(QObject *parent) : QSortFilterProxyModel(parent) {}

void EventLogFilterModel::setKindFilter(KindFilter filter)
{
    if (filter == m_kind)
        return;
    m_kind = filter;
    invalidateFilter();
}

void EventLogFilterModel::setSearchText(const QString &text)
{
    if (text == m_search)
        return;
    m_search = text;
    invalidateFilter();
}

bool EventLogFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    // Column 0 will do, since the model answers both roles used here from the row alone.
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    const auto kind = static_cast<LogRecord::Kind>(index.data(EventLogModel::KindRole).toInt());
    switch (m_kind) {
    case KindFilter::All: break;
    case KindFilter::Info: if (kind != LogRecord::Kind::Info) return false; break;
    case KindFilter::Error: if (kind != LogRecord::Kind::Error) return false; break;
    case KindFilter::Exchanges:
        if (kind != LogRecord::Kind::Request && kind != LogRecord::Kind::Response)
            return false;
        break;
    case KindFilter::Navigation: if (kind != LogRecord::Kind::Navigation) return false; break;
    }
    // Returning here spares building the search text, which for exchanges includes the whole body.
    if (m_search.isEmpty())
        return true;
    return index.data(EventLogModel::SearchTextRole).toString().contains(m_search, Qt::CaseInsensitive);
}

} // namespace ravikhub
