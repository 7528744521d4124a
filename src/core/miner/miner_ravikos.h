#pragma once

#include "core/async/failure.h"
#include "core/locking/lock.h"
#include "core/miner/firmware_install.h"
#include "core/miner/miner.h"
#include "core/miner/miner_client.h"
#include "core/miner/miner_status.h"
#include "core/ravik/ravik_update.h"
#include "core/ravik/ravik_update_cache.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace ravikhub {

/// The failure of an installation whose login the miner refused. Its text is
/// "Exception: Wrong Miner Password"; a bulk update reports it once.
class WrongPasswordFailure : public Failure {
public:
    WrongPasswordFailure() : Failure(Failure::exception(QStringLiteral("Wrong Miner Password"))) {}
};

/// The record of one miner running the RavikOS firmware family.
class MinerRavikOS : public Miner, public std::enable_shared_from_this<MinerRavikOS> {
    Q_OBJECT
public:
    /// Creates the record and starts its first refresh without waiting for it.
    static MinerPtr create(const QUrl &uri, const MinerServices &services);

    QString kindName() const override { return QStringLiteral("MinerRavikOS"); }
    int kindOrder() const override { return 0; }

    /// Re-reads the miner's info, then its updates from the catalogue. Never fails: a
    /// failure is logged and the record keeps what it had.
    QCoro::Task<void> refresh();

    const QStringList &infoFields() const { return m_infoFields; }
    const std::optional<QString> &fwVersion() const { return m_fwVersion; }
    /// The MAC address of the latest info answer, when it named one as text.
    const std::optional<QString> &mac() const { return m_mac; }
    MinerStatus &status() { return m_status; }
    const MinerStatus &status() const { return m_status; }
    const std::optional<QString> &token() const { return m_client->token(); }
    const QList<RavikUpdate> &updates() const { return m_updates; }

    QCoro::Task<void> acquire() { return m_lock.acquire(); }
    void release() { m_lock.release(); }

    /// Refreshes that have ended, successfully or not; the first one starts at creation.
    int completedRefreshes() const { return m_completedRefreshes; }

    void notify(MinerChanges what = MinerChange::Status) { emit changed(what); }
    /// Enters `phase` (with `progress` when given) and notifies it, with `also` when that changed too.
    void show(UpdatePhase phase, std::optional<double> progress = std::nullopt, MinerChanges also = {});

    /// Installs the miner's update of `version` through `firmware::install`: logs in when the
    /// record holds no token, fetches the image through the firmware cache, uploads it and
    /// reads the miner's info until it answers with that version, the only proof. True then;
    /// false when it has no update of that version or a step failed (the status ends red with
    /// the reason, `lastUpdateFailure`). Fails (with the login's failure) when the miner
    /// rejected the password.
    QCoro::Task<bool> update(QString password, QString version);
    /// Shows that an installation had nothing to do: the miner already is on the version.
    void showAlreadyCurrent();
    /// Ends an `update` at its next step, as failed: the list that asked for it is going away
    /// (with the services its requests need).
    void stopWaitingForRestart() { m_stopWaiting = true; }
    /// Why the latest `update` gave false (the text its failure was logged with); empty
    /// after one that succeeded.
    const QString &lastUpdateFailure() const { return m_lastUpdateFailure; }

    /// The whole image of `update` in memory, through the firmware cache; the download fills
    /// the first half of the status's progress.
    QCoro::Task<QByteArray> _getUpdateAsBytes(RavikUpdate update);

signals:
    void refreshFinished();

private:
    MinerRavikOS(const QUrl &uri, const MinerServices &services);
    /// Reads the info, then the catalogue; `infoRead` is set once the info is stored.
    QCoro::Task<void> refreshSteps(bool &infoRead);

    /// Fills the first half of the status's progress from the download's.
    std::function<void(const UpdateProgressEvent &)> downloadProgress();
    /// The "fetched from" record of an image.
    void logFetched(const RavikUpdate &update, const UpdateFileEvent &file);
    /// Logs in and keeps the token: true once logged in; fails as `WrongPasswordFailure` when the
    /// miner refused the password.
    QCoro::Task<bool> logIn(QString password);
    /// The installation of `chosen` as this record shows and words it.
    firmware::Installation installationOf(const RavikUpdate &chosen, const QString &password, bool loggedInNow);
    /// Fails unless the upload was answered with the confirmation {"after": 3}.
    void checkConfirmed(const MinerResult<HttpResponse> &sent);
    /// Ends an installation that failed with `text`: logged, red; `also` changed with it.
    void fail(StatusFailure failure, const QString &text, MinerChanges also = {});

    MinerServices m_services;
    EventLog &m_log;
    QStringList m_infoFields;
    std::optional<QString> m_fwVersion;
    std::optional<QString> m_mac;
    MinerStatus m_status;
    QString m_lastUpdateFailure;
    bool m_stopWaiting = false;
    std::unique_ptr<MinerClient, void (*)(MinerClient *)> m_client;
    QList<RavikUpdate> m_updates;
    Lock m_lock;
    int m_completedRefreshes = 0;
};

} // namespace ravikhub
