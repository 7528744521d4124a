#include "ui/monitor/device_details_pane.h"

#include "core/monitor/device_monitor.h"
#include "core/monitor/device_record.h"
#include "ui/l10n/app_localizations.h"
#include "ui/widgets/json_tree_model.h"

#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <cmath>

namespace ravikhub {

namespace {
// The values index m_titles and m_values, and kFactNames follows the same order, so a reordering
// must be made in both. The names serve as object names and as the keys of the titles in the
// catalogue.
enum Fact { ServerFact, HeartbeatFact, InfoFact, SummaryFact };
const char *const kFactNames[] = {"serverConnection", "lastHeartbeat", "lastInfo", "lastSummary"};
} // namespace

DeviceDetailsPane::DeviceDetailsPane(DeviceMonitor &monitor, const AppLocalizations &l10n, QWidget *parent)
    : QWidget(parent), m_monitor(monitor), m_l10n(l10n)
{
    setObjectName(QStringLiteral("deviceDetails"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    m_hint = new QLabel(m_stack);
    m_hint->setObjectName(QStringLiteral("detailsHint"));
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setWordWrap(true);
    m_stack->addWidget(m_hint);

    auto *shown = new QWidget(m_stack);
    auto *shownLayout = new QVBoxLayout(shown);
    shownLayout->setContentsMargins(0, 0, 0, 0);
    auto *facts = new QFormLayout;
    for (int i = 0; i < 4; ++i) {
        m_titles[i] = new QLabel(shown);
        m_values[i] = new QLabel(shown);
        m_values[i]->setObjectName(QString::fromLatin1(kFactNames[i]));
        m_values[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_titles[i]->setBuddy(m_values[i]);
        facts->addRow(m_titles[i], m_values[i]);
    }
    shownLayout->addLayout(facts);
    m_answers = new JsonTreeModel(this);
    m_answers->setMoreNotShownText([this](qint64 count) { return m_l10n.moreNotShown(count); });
    m_tree = new QTreeView(shown);
    m_tree->setObjectName(QStringLiteral("answersTree"));
    m_tree->setModel(m_answers);
    m_tree->setUniformRowHeights(true);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->header()->setSectionResizeMode(JsonTreeModel::KeyColumn, QHeaderView::Interactive);
    m_tree->header()->resizeSection(JsonTreeModel::KeyColumn, 260);
    m_tree->header()->setStretchLastSection(true);
    shownLayout->addWidget(m_tree, 1);
    m_stack->addWidget(shown);

    // The countdown of a reconnect moves once a second; the timer runs only while one is shown.
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        if (DeviceRecord *shownRecord = record())
            refreshFacts(*shownRecord);
        else
            m_tick.stop();
    });
    // The shown record's own changes come from it (`watch`), a change of the set from the agent.
    connect(&monitor, &DeviceMonitor::changed, this, &DeviceDetailsPane::refresh);
    retranslate();
}

void DeviceDetailsPane::showDevice(const QString &ip)
{
    // Choosing the shown miner again leaves the tree, and the branches open in it, untouched.
    if (ip == m_ip)
        return;
    m_ip = ip;
    m_shownInfo = Json();
    m_shownSummary = Json();
    refresh();
}

// A linear search by address; the first match wins. The result is null for an empty address or one
// no longer listed, and callers use the pointer only within their own call.
DeviceRecord *DeviceDetailsPane::record() const
{
    if (m_ip.isEmpty())
        return nullptr;
    for (DeviceRecord *candidate : m_monitor.devices())
        if (candidate->ip == m_ip)
            return candidate;
    return nullptr;
}

// The constructor ends with this call too, which gives the labels their first texts and runs the
// first refresh.
void DeviceDetailsPane::retranslate()
{
    m_hint->setText(m_l10n.detailsHint());
    for (int i = 0; i < 4; ++i)
        m_titles[i]->setText(m_l10n.text(kFactNames[i]));
    m_answers->setHeaders(m_l10n.jsonKey(), m_l10n.jsonValue());
    // The titles of the tree's two roots are texts of the catalogue too.
    m_shownInfo = Json();
    m_shownSummary = Json();
    refresh();
}

void DeviceDetailsPane::watch(DeviceRecord *shownRecord)
{
    if (shownRecord == m_watched)
        return;
    if (m_watched)
        disconnect(m_watched, nullptr, this, nullptr);
    m_watched = shownRecord;
    if (shownRecord)
        connect(shownRecord, &DeviceRecord::changed, this, &DeviceDetailsPane::refresh);
}

void DeviceDetailsPane::refresh()
{
    DeviceRecord *shownRecord = record();
    watch(shownRecord);
    if (!shownRecord) {
        m_stack->setCurrentWidget(m_hint);
        m_tick.stop();
        return;
    }
    m_stack->setCurrentIndex(1);
    refreshFacts(*shownRecord);
    // A summary comes every 25 s: an unchanged answer keeps the tree, and what is open in it.
    if (m_shownInfo == shownRecord->info() && m_shownSummary == shownRecord->summary() && m_answers->rowCount() > 0)
        return;
    m_shownInfo = shownRecord->info();
    m_shownSummary = shownRecord->summary();
    QStringList open;
    for (int row = 0; row < m_answers->rowCount(); ++row) {
        const QModelIndex root = m_answers->index(row, 0);
        if (m_tree->isExpanded(root))
            for (int child = 0; child < m_answers->rowCount(root); ++child)
                if (m_tree->isExpanded(m_answers->index(child, 0, root)))
                    open << QString::number(row) + QLatin1Char('/') + m_answers->index(child, 0, root).data().toString();
    }
    const bool firstShow = m_answers->rowCount() == 0;
    QList<bool> rootsOpen;
    for (int row = 0; row < m_answers->rowCount(); ++row)
        rootsOpen << m_tree->isExpanded(m_answers->index(row, 0));
    m_answers->setRoots({{m_l10n.lastInfo(), m_shownInfo}, {m_l10n.lastSummary(), m_shownSummary}});
    // The two answers open at their first level; what the operator opened below stays open.
    for (int row = 0; row < m_answers->rowCount(); ++row) {
        const QModelIndex root = m_answers->index(row, 0);
        m_tree->setExpanded(root, firstShow || rootsOpen.value(row, true));
        for (int child = 0; child < m_answers->rowCount(root); ++child) {
            const QModelIndex index = m_answers->index(child, 0, root);
            if (open.contains(QString::number(row) + QLatin1Char('/') + index.data().toString()))
                m_tree->setExpanded(index, true);
        }
    }
}

void DeviceDetailsPane::refreshFacts(const DeviceRecord &shownRecord)
{
    const DeviceObservations &seen = shownRecord.observations();
    QString server;
    switch (seen.server) {
    case DeviceObservations::ServerConnection::connected: server = m_l10n.serverConnected(); break;
    case DeviceObservations::ServerConnection::connecting: server = m_l10n.serverConnecting(); break;
    case DeviceObservations::ServerConnection::reconnecting: {
        const qint64 ms = std::max<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(seen.reconnectAt));
        server = m_l10n.serverReconnecting((ms + 999) / 1000);
        break;
    }
    }
    m_values[ServerFact]->setText(server);
    m_values[HeartbeatFact]->setText(timeText(seen.lastHeartbeatAnswer));
    m_values[InfoFact]->setText(timeText(seen.lastInfoAnswer));
    m_values[SummaryFact]->setText(timeText(seen.lastSummaryAnswer));
    const bool counting = seen.server == DeviceObservations::ServerConnection::reconnecting;
    if (counting && !m_tick.isActive())
        m_tick.start();
    else if (!counting)
        m_tick.stop();
}

// The day is compared after the conversion to local time, because the same moment can fall on
// different days in UTC and locally.
QString DeviceDetailsPane::timeText(const QDateTime &at) const
{
    if (!at.isValid())
        return QString(QChar(0x2014)); // no answer yet
    const QDateTime local = at.toLocalTime();
    // The date only when it is not today's: a farm's miners answer every few seconds.
    const bool today = local.date() == QDate::currentDate();
    return local.toString(today ? QStringLiteral("HH:mm:ss") : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace ravikhub
