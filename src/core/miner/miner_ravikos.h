#pragma once

#include "core/locking/lock.h"
#include "core/miner/miner.h"
#include "core/miner/miner_status.h"
#include "core/ravik/ravik_update.h"
#include "core/ravik/ravik_update_cache.h"

#include <QStringList>

#include <functional>
#include <memory>

#include <optional>

namespace ravikhub {

/// The record of one miner running the RavikOS firmware family.
class MinerRavikOS : public Miner, public std::enable_shared_from_this<MinerRavikOS> {
    Q_OBJECT
public:
    ~MinerRavikOS() override;

    /// Creates the record and starts its first refresh without waiting for it.
    static MinerPtr create(const QUrl &uri, const MinerServices &services);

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

    /// Installs the miner's update of `version`: logs in when the record holds no token,
    /// fetches the image through the firmware cache and uploads it. True when the miner
    /// confirmed the new firmware; false when it has no update of that version or a step
    /// failed. Fails (with the login's failure) when the miner rejected the password.
    QCoro::Task<bool> update(QString password, QString version);
    /// Why the latest `update` gave false (the text its failure was logged with); empty
    /// after one that succeeded.
    const QString &lastUpdateFailure() const { return m_lastUpdateFailure; }

    /// Logs in to the miner's API; the token of the answer.
    QCoro::Task<QString> _requestToken(QString password);
    /// Uploads an image held in memory; completes once the miner has confirmed it.
    QCoro::Task<void> _sendUpdate(QByteArray image);
    /// Uploads the image file at `imagePath`, read from disk as it is sent.
    QCoro::Task<void> _sendUpdateFile(QString imagePath);
    /// The image of `update` as a file of the firmware cache; the download fills the first
    /// half of the status's progress.
    QCoro::Task<UpdateFileEvent> _getUpdateAsFileInfo(RavikUpdate update);
    /// The whole image of `update` in memory.
    QCoro::Task<QByteArray> _getUpdateAsBytes(RavikUpdate update);

    /// The text written in place of a token or other credential in exchange records.
    static constexpr const char *kMaskedCredential = "********";

signals:
    void refreshFinished();

private:
    MinerRavikOS(const QUrl &uri, const MinerServices &services);
    QCoro::Task<void> refreshSteps();

    /// The image as a cache file, with the "fetched from" record written.
    QCoro::Task<UpdateFileEvent> fetchImageLogged(RavikUpdate update);
    using BodyDeviceFactory = std::function<std::unique_ptr<QIODevice>()>;
    /// Sends one upload with a file part read from a new device of `openBody`. Completes
    /// with 0 when the miner confirmed the update, with the status code when it answered
    /// something other than 200; fails when the confirmation is missing or on transport
    /// failure.
    QCoro::Task<int> uploadOnce(BodyDeviceFactory openBody);

    MinerServices m_services;
    EventLog &m_log;
    QStringList m_infoFields;
    std::optional<QString> m_fwVersion;
    MinerStatus m_status;
    QString m_lastUpdateFailure;
    std::optional<QString> m_token;
    QList<RavikUpdate> m_updates;
    Lock m_lock;
    int m_completedRefreshes = 0;
};

} // namespace ravikhub
