#include "ui/miner/miner_filter_model.h"

#include "ui/miner/miner_table_model.h"

#include "core/miner/miner_ravikos.h"

namespace ravikhub {

MinerFilterModel::MinerFilterModel(MinerTableModel &source, QObject *parent)
    : QSortFilterProxyModel(parent), m_source(source)
{
    setSourceModel(&source);
    setDynamicSortFilter(true);
}

void MinerFilterModel::setSearchText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed == m_search)
        return;
    m_search = trimmed;
    if (m_holding)
        holdShownSelection();
    // One layout change: the mapping is dropped and rebuilt in one pass over the rows.
    invalidate();
}

void MinerFilterModel::setNotAnsweringOnly(bool only)
{
    if (only == m_notAnsweringOnly)
        return;
    m_notAnsweringOnly = only;
    if (m_holding)
        holdShownSelection();
    invalidate();
}

void MinerFilterModel::holdRunningRows(bool hold)
{
    if (hold == m_holding)
        return;
    m_holding = hold;
    if (hold) {
        holdShownSelection();
        return;
    }
    m_held.clear();
    invalidateRowsFilter();
}

void MinerFilterModel::holdShownSelection()
{
    m_held.clear();
    for (int row = 0; row < m_source.rowCount(); ++row)
        if (m_source.isRowSelected(row) && accepts(row))
            m_held.insert(m_source.minerAt(row).get());
}

bool MinerFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (sourceParent.isValid())
        return false;
    const MinerRavikOS *miner = m_source.minerAt(sourceRow).get();
    if (m_holding && m_held.contains(miner))
        return true;
    const bool accepted = accepts(sourceRow);
    // A selected row that shows during the run (a miner that stopped answering while it
    // restarts, under "not answering only") stays too.
    if (accepted && m_holding && m_source.isRowSelected(sourceRow))
        m_held.insert(miner);
    return accepted;
}

bool MinerFilterModel::accepts(int sourceRow) const
{
    const MinerPtr miner = m_source.minerAt(sourceRow);
    if (!miner)
        return false;
    if (m_notAnsweringOnly && miner->status().answering)
        return false;
    if (m_search.isEmpty())
        return true;
    const auto has = [this](const QString &field) { return field.contains(m_search, Qt::CaseInsensitive); };
    const QStringList &info = miner->infoFields();
    return has(miner->name()) || has(info.value(4)) || has(info.value(0))
           || (miner->fwVersion() && has(*miner->fwVersion())) || has(m_source.statusText(*miner));
}

// Returns -1, 0 or 1. "1.10" against "1.9" gives 1, because after the equal "1." the run "10" is
// longer than "9"; "1.09" equals "1.9", because the leading zero is skipped.
int MinerFilterModel::compareVersions(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            // A run of digits against a run of digits: by value, leading zeros skipped, so
            // no run is ever converted to a number that could overflow.
            while (i < a.size() && a[i] == u'0')
                ++i;
            while (j < b.size() && b[j] == u'0')
                ++j;
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Without leading zeros, the longer run is the larger number.
            if (ei - i != ej - j)
                return ei - i < ej - j ? -1 : 1;
            // The runs have equal length here, so comparing them character by character also
            // compares their values.
            const int byDigits = QStringView(a).mid(i, ei - i).compare(QStringView(b).mid(j, ej - j));
            if (byDigits != 0)
                return byDigits < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        const int byChar = QStringView(a).mid(i, 1).compare(QStringView(b).mid(j, 1), Qt::CaseInsensitive);
        if (byChar != 0)
            return byChar < 0 ? -1 : 1;
        ++i;
        ++j;
    }
    // At most one side has characters left, and that side is the greater: "2.0.1" comes after
    // "2.0".
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return 0;
}

bool MinerFilterModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const MinerPtr a = m_source.minerAt(left.row());
    const MinerPtr b = m_source.minerAt(right.row());
    if (!a || !b)
        return false;
    // Ties keep the list's address order.
    const auto byList = [&] { return left.row() < right.row(); };
    switch (left.column()) {
    case MinerTableModel::ProgressColumn: {
        const MinerStatus &x = a->status(), &y = b->status();
        if (x.progress != y.progress)
            return x.progress < y.progress;
        return byList();
    }
    case MinerTableModel::AddressColumn:
        // The list is in address order, numerically.
        return byList();
    case MinerTableModel::StatusColumn: {
        // By severity; within one, the list's address order.
        const auto x = MinerTableModel::healthOf(a->status()), y = MinerTableModel::healthOf(b->status());
        return x != y ? x < y : byList();
    }
    case MinerTableModel::CurrentVersionColumn: {
        const int order = compareVersions(a->fwVersion().value_or(QString()), b->fwVersion().value_or(QString()));
        return order != 0 ? order < 0 : byList();
    }
    default: {
        const int order = QString::compare(left.data().toString(), right.data().toString(), Qt::CaseInsensitive);
        return order != 0 ? order < 0 : byList();
    }
    }
}

} // namespace ravikhub
