#include "core/miner/miner_ravikos.h"

#include "core/async/background.h"
#include "core/async/failure.h"
#include "core/json/json_text.h"
#include "core/log/event_log.h"
#include "core/miner/firmware_install.h"
#include "core/ravik/ravik_update_api.h"
#include "core/settings/settings.h"
#include "core/timings.h"

#include <QFile>

#include <algorithm>

namespace ravikhub {

// The client is released through deleteLater, so it is destroyed from the event loop and not in
// the middle of a call that may still be on the stack.
MinerRavikOS::MinerRavikOS(const QUrl &uri, const MinerServices &services)
    : Miner(uri), m_services(services), m_log(services.log),
      m_client(new MinerClient(services.http, uri, MinerClient::Dialect::Installer, MinerClient::Limits::from(services.timings)),
               [](MinerClient *client) { client->deleteLater(); }),
      m_lock(services.timings.lockRetry)
{
    m_client->setExchangeLog(&m_log);
}

MinerPtr MinerRavikOS::create(const QUrl &uri, const MinerServices &services)
{
    // The shared pointer has to exist before refresh() runs, since refresh() calls
    // shared_from_this(). The deleter defers destruction to the event loop, so the last reference
    // may be dropped inside one of the record's own signals or coroutines.
    MinerPtr miner(new MinerRavikOS(uri, services), [](MinerRavikOS *m) { m->deleteLater(); });
    startBackground(miner->refresh());
    return miner;
}

QCoro::Task<void> MinerRavikOS::refresh()
{
    // Keeps the record alive until its answers have been stored, even when the list that
    // held it was cleared meanwhile.
    auto self = shared_from_this();
    bool infoRead = false;
    try {
        QCoro::Task<void> steps = refreshSteps(infoRead);
        co_await std::move(steps);
    } catch (...) {
        const QString reason = failureText(std::current_exception());
        m_log.error(QStringLiteral("Failed to refresh Miner ") + uri().toString() + QStringLiteral(": ") + reason);
        // Only a failed info read means the miner did not answer; a catalogue failure is not its own.
        // The read may have replaced the info fields before it failed.
        if (!infoRead) {
            m_status.answering = false;
            m_status.noAnswerReason = reason;
            emit changed(MinerChange::Status | MinerChange::Info);
        }
    }
    ++m_completedRefreshes;
    emit refreshFinished();
}

QCoro::Task<void> MinerRavikOS::refreshSteps(bool &infoRead)
{
    QCoro::Task<MinerResult<Json>> request = m_client->info();
    const MinerResult<Json> answer = co_await std::move(request);
    if (const auto *status = answer.failed<MinerFailure::HttpStatus>())
        throw Failure::bare(QStringLiteral("[%1] server returned %2")
                                .arg(m_client->apiUrl(QStringLiteral("info")).toString(), QString::number(status->code)));
    if (!answer)
        answer.failure().raise();

    const Json &info = answer.value();
    if (!info.is_object())
        throw Failure::bare(QStringLiteral("Invalid info answer: expected an object, got %1").arg(toObjectText(info)));

    const QString model = optionalText(info, "model").value_or(QStringLiteral("unknown"));
    const QString platform = optionalText(info, "platform").value_or(QStringLiteral("unknown"));
    const QString installType = optionalText(info, "install_type").value_or(QStringLiteral("unknown"));
    const QString buildName = optionalText(info, "build_name").value_or(QStringLiteral("ravik"));

    const auto system = info.find("system");
    if (system == info.end() || !system->is_object())
        throw Failure::bare(QStringLiteral("Invalid info answer: no \"system\" object"));
    const auto network = system->find("network_status");
    if (network == system->end() || !network->is_object())
        throw Failure::bare(QStringLiteral("Invalid info answer: no \"system\" → \"network_status\" object"));
    const QString hostname = optionalText(*network, "hostname").value_or(QStringLiteral("unknown"));
    const auto mac = network->find("mac");
    m_mac = mac != network->end() && mac->is_string() ? std::optional<QString>(toQString(*mac)) : std::nullopt;

    // Only what differs is told: a miner that answers as before changes no row (the time of
    // its last answer is read when shown).
    MinerChanges what = m_status.answering ? MinerChanges() : MinerChanges(MinerChange::Status);
    QStringList fields{model, platform, installType, buildName, hostname};
    if (fields != m_infoFields)
        what |= MinerChange::Info;
    m_infoFields = std::move(fields);
    std::optional<QString> version = optionalText(info, "fw_version");
    if (version != m_fwVersion)
        what |= MinerChange::Info;
    m_fwVersion = std::move(version);
    infoRead = true;
    m_status.answering = true;
    m_status.lastAnswer = std::chrono::steady_clock::now();
    m_status.noAnswerReason.clear();
    if (what)
        emit changed(what);

    m_updates = co_await m_services.updateApi.getAvailableUpdates(model, platform, installType);
    emit changed(MinerChange::Updates);
}

QCoro::Task<bool> MinerRavikOS::logIn(QString password)
{
    auto self = shared_from_this();
    QCoro::Task<MinerResult<QString>> login = m_client->login(password);
    const MinerResult<QString> answer = co_await std::move(login);
    if (answer)
        co_return true;
    if (answer.failed<MinerFailure::WrongPassword>())
        throw WrongPasswordFailure();
    if (const auto *status = answer.failed<MinerFailure::HttpStatus>())
        throw Failure::exception(QStringLiteral("Login failed - Wrong Password : server responded with: ")
                                 + QString::number(status->code));
    if (answer.failed<MinerFailure::BadAnswer>() || answer.failed<MinerFailure::NoToken>())
        throw Failure::exception(answer.failure().text());
    answer.failure().raise();
}

void MinerRavikOS::checkConfirmed(const MinerResult<HttpResponse> &sent)
{
    if (const auto *status = sent.failed<MinerFailure::HttpStatus>())
        throw Failure::exception(QStringLiteral("Update failed, server responded with: ") + QString::number(status->code));
    if (!sent)
        sent.failure().raise();
    const std::optional<Json> answer = tryParseJson(sent.value().body);
    if (answer && answer->is_object()) {
        const auto after = answer->find("after");
        if (after != answer->end() && after->is_number() && *after == 3)
            return;
    }
    if (!answer)
        throw Failure::bare(QStringLiteral("FormatException: the miner's answer to the upload is not JSON (")
                            + QString::number(sent.value().body.size()) + QStringLiteral(" bytes)"));
    throw Failure::exception(QStringLiteral("Update failed: Expected \"after: 3\", Server responded: \"")
                             + toObjectText(*answer) + QStringLiteral("\"."));
}

void MinerRavikOS::show(UpdatePhase phase, std::optional<double> progress, MinerChanges also)
{
    m_status.enter(phase, progress);
    notify(MinerChange::Status | also);
}

std::function<void(const UpdateProgressEvent &)> MinerRavikOS::downloadProgress()
{
    return [this](const UpdateProgressEvent &progress) {
        // A size of zero gives no share to show.
        if (progress.total > 0 && progress.total >= progress.received) {
            m_status.progress = double(progress.received) / double(progress.total) / 2.0;
            notify();
        }
    };
}

void MinerRavikOS::logFetched(const RavikUpdate &update, const UpdateFileEvent &file)
{
    m_log.info(QStringLiteral("Update ") + update.toString() + QStringLiteral(" fetched from ") + file.source
               + QLatin1Char('.'));
}

QCoro::Task<QByteArray> MinerRavikOS::_getUpdateAsBytes(RavikUpdate update)
{
    auto self = shared_from_this();
    QCoro::Task<UpdateFileEvent> fetch = firmware::fetchImage(m_services.updateCache, update.url, downloadProgress());
    const UpdateFileEvent file = co_await std::move(fetch);
    logFetched(update, file);
    QFile image(file.filePath);
    if (!image.open(QIODevice::ReadOnly))
        throw Failure::bare(QStringLiteral("Cannot read the firmware image %1: %2").arg(file.filePath, image.errorString()));
    co_return image.readAll();
}

void MinerRavikOS::fail(StatusFailure failure, const QString &text, MinerChanges also)
{
    m_log.error(QStringLiteral("Update installation failed on Miner ") + uri().toString() + QStringLiteral(": ") + text);
    m_lastUpdateFailure = text;
    m_status.fail(failure, text);
    notify(MinerChange::Status | also);
}

void MinerRavikOS::showAlreadyCurrent()
{
    m_lastUpdateFailure.clear();
    show(UpdatePhase::AlreadyCurrent, 1.0);
}

firmware::Installation MinerRavikOS::installationOf(const RavikUpdate &chosen, const QString &password, bool loggedInNow)
{
    firmware::Installation installation;
    installation.imageUrl = chosen.url;
    installation.keepSettings = m_services.settings.keepSettings();
    installation.downloading = downloadProgress();
    installation.fetched = [this, chosen](const UpdateFileEvent &image) {
        logFetched(chosen, image);
        show(UpdatePhase::ImageReady, 0.5);
    };
    installation.uploading = [this](const UpdateFileEvent &) {
        show(UpdatePhase::Uploading, 0.75);
    };
    // A token given before this installation may be stale: one login more, one upload more.
    if (!loggedInNow) {
        installation.loginAgain = [this, password] {
            m_client->setToken(std::nullopt);
            return logIn(password);
        };
    }
    installation.accepted = [this](const MinerResult<HttpResponse> &sent) { checkConfirmed(sent); };

    const Timings &timings = m_services.timings;
    firmware::RestartWait &wait = installation.restart;
    wait.installed = chosen.version;
    wait.before = m_fwVersion;
    wait.poll = timings.restartPoll;
    wait.limit = timings.restartLimit;
    wait.stopped = [this] { return m_stopWaiting; };
    wait.waiting = [this] {
        // Still spinning, now waiting for the miner to come back.
        show(UpdatePhase::Restarting, 0.9);
    };
    return installation;
}

QCoro::Task<bool> MinerRavikOS::update(QString password, QString version)
{
    auto self = shared_from_this();
    const auto found = std::find_if(m_updates.cbegin(), m_updates.cend(),
                                    [&](const RavikUpdate &u) { return u.version == version; });
    m_lastUpdateFailure.clear();
    if (found == m_updates.cend()) {
        m_lastUpdateFailure = QStringLiteral("No update available for version ") + version + QLatin1Char('.');
        m_log.info(m_lastUpdateFailure);
        co_return false;
    }
    const RavikUpdate chosen = *found;
    m_stopWaiting = false;

    firmware::RestartCheck outcome;
    try {
        show(UpdatePhase::LoggingIn, 0.0);
        bool loggedInNow = false;
        if (!m_client->token()) {
            QCoro::Task<bool> login = logIn(password);
            co_await std::move(login);
            loggedInNow = true;
        }
        m_status.enter(UpdatePhase::Downloading);
        QCoro::Task<firmware::RestartCheck> installation
            = firmware::install(*m_client, m_services.updateCache, installationOf(chosen, password, loggedInNow));
        outcome = co_await std::move(installation);
    } catch (const WrongPasswordFailure &refused) {
        fail(StatusFailure::WrongPassword, refused.text());
        throw;
    } catch (...) {
        fail(StatusFailure::Other, failureText(std::current_exception()));
        co_return false;
    }
    if (m_stopWaiting)
        co_return false;
    if (!outcome.confirmed) {
        // The version the miner runs now, whatever it is; one that never came back keeps its last.
        if (outcome.failure != StatusFailure::NoAnswerAfterRestart)
            m_fwVersion = outcome.reported;
        fail(outcome.failure, outcome.text, MinerChange::Info);
        co_return false;
    }
    m_fwVersion = outcome.reported;
    show(UpdatePhase::Updated, 1.0, MinerChange::Info);
    m_log.info(QStringLiteral("Update installation succeeded on Miner ") + uri().toString() + QLatin1Char('.'));
    co_return true;
}

} // namespace ravikhub
