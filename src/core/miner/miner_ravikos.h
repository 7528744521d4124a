#pragma once

#include "locking/lock.h"
#include "miner/miner.h"
#include "miner/miner_status.h"
#include "ravik/ravik_update.h"

#include <QStringList>

#include <optional>

namespace ravikhub {

/// The record of one miner running the RavikOS firmware family.
class MinerRavikOS : public Miner, public std::enable_shared_from_this<MinerRavikOS> {
    Q_OBJECT
public:
    ~MinerRavikOS() override;

    /// Creates the record and starts its first refresh without waiting for it.
    static MinerPtr create(const QUrl &uri, EventLog &log);

    QString kindName() const override { return QStringLiteral("MinerRavikOS"); }
    int kindOrder() const override { return 0; }

    /// Re-reads the miner's info, then its updates from the catalogue. Never fails: a
    /// failure is logged and the record keeps what it had.
    QCoro::Task<void> refresh();

    const QStringList &infoFields() const { return m_infoFields; }
    const std::optional<QString> &fwVersion() const { return m_fwVersion; }
    MinerStatus &status() { return m_status; }
    const MinerStatus &status() const { return m_status; }
    const std::optional<QString> &token() const { return m_token; }
    void setToken(const std::optional<QString> &token) { m_token = token; }
    const QList<RavikUpdate> &updates() const { return m_updates; }

    Lock &lock() { return m_lock; }
    QCoro::Task<void> acquire() { return m_lock.acquire(); }
    void release() { m_lock.release(); }

    /// Refreshes that have ended, successfully or not; the first one starts at creation.
    int completedRefreshes() const { return m_completedRefreshes; }

    EventLog &log() const { return m_log; }
    void notify() { emit changed(); }

    /// Sends a GET to one of the miner's API paths and enters the exchange into the event log.
    QCoro::Task<HttpResponse> getLogged(QString path);

signals:
    void refreshFinished();

private:
    MinerRavikOS(const QUrl &uri, EventLog &log);
    QCoro::Task<void> refreshSteps();

    EventLog &m_log;
    QStringList m_infoFields;
    std::optional<QString> m_fwVersion;
    MinerStatus m_status;
    std::optional<QString> m_token;
    QList<RavikUpdate> m_updates;
    Lock m_lock;
    int m_completedRefreshes = 0;
};

} // namespace ravikhub
