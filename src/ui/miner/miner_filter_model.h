#pragma once

#include <QSet>
#include <QSortFilterProxyModel>

namespace ravikhub {

class MinerRavikOS;
class MinerTableModel;

/// The rows of the miner table the operator sees: those matching the search text (address,
/// host name, model, current version or status words; case-insensitive, anywhere in the
/// text) and, when asked, only those of miners that do not answer; in the chosen column's
/// order, addresses numerically, versions part by part and statuses by severity, or in the
/// list's own address order when no column is chosen.
///
/// While a bulk update runs (`holdRunningRows`), the selected rows shown at its start or since
/// stay shown, though their version or answers change on the way; they go once it ends.
///
/// A change of the search text or of the filter is one layout change of the whole table,
/// not a removal per hidden run: a search over thousands of rows stays one step for the view.
class MinerFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit MinerFilterModel(MinerTableModel &source, QObject *parent = nullptr);

    void setSearchText(const QString &text);
    const QString &searchText() const { return m_search; }
    void setNotAnsweringOnly(bool only);
    bool notAnsweringOnly() const { return m_notAnsweringOnly; }
    /// True when a row may be hidden.
    bool isFiltering() const { return !m_search.isEmpty() || m_notAnsweringOnly; }
    /// True: the selected rows shown now, and those shown later, stay shown until it is
    /// called with false, when the filter applies to them again. A new search or filter in
    /// between holds the selected rows it shows.
    void holdRunningRows(bool hold);

    /// Orders versions numerically part by part ("1.10" after "1.9"); text parts compare as text.
    static int compareVersions(const QString &a, const QString &b);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    bool accepts(int sourceRow) const;
    /// The selected rows that the search and the filter accept now.
    void holdShownSelection();

    MinerTableModel &m_source;
    bool m_holding = false;
    /// The selected rows shown since the run began: filterAcceptsRow adds those it accepts.
    mutable QSet<const MinerRavikOS *> m_held;
    QString m_search;
    bool m_notAnsweringOnly = false;
};

} // namespace ravikhub
