#pragma once

#include <QSortFilterProxyModel>

namespace ravikhub {

/// Narrows the event log to one kind of record and to records containing a text
/// (case-insensitive; exchanges are searched in their address and body too).
class EventLogFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    enum class KindFilter { All, Info, Error, Exchanges, Navigation };

    explicit EventLogFilterModel(QObject *parent = nullptr);

    void setKindFilter(KindFilter filter);
    KindFilter kindFilter() const { return m_kind; }
    void setSearchText(const QString &text);
    const QString &searchText() const { return m_search; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    KindFilter m_kind = KindFilter::All;
    QString m_search;
};

} // namespace ravikhub
