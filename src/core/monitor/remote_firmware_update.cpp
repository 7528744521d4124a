#include "core/monitor/remote_firmware_update.h"

#include "core/async/failure.h"
#include "core/json/json_text.h"
#include "core/log/secret_mask.h"
#include "core/log/visible_text.h"
#include "core/monitor/device_record.h"
#include "core/net/http_clients.h"
#include "core/ravik/cloud_endpoints.h"
#include "core/ravik/ravik_update_api.h"
#include "core/ravik/ravik_update_cache.h"
#include "core/timings.h"

namespace ravikhub {

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Ends the update quietly once the record has been stopped.
struct RecordStopped {};

// Leaves the nested coroutines by exception, so one catch in updateFirmware can end the update
// without output. A deleted record counts as stopped, since its QPointer is then null; after this
// returns, `record` may be dereferenced until the next co_await.
void requireLive(const QPointer<DeviceRecord> &record)
{
    if (!isLive(record))
        throw RecordStopped{};
}

} // namespace

QCoro::Task<bool> RemoteFirmwareUpdate::updateFirmware(QPointer<DeviceRecord> record, QString version, bool keepSettings)
{
    if (!isLive(record) || !m_updateSemaphore)
        co_return false;
    const QString ip = record->ip;
    // The semaphore belongs to the agent; keep it reachable only while the agent lives.
    QPointer<Semaphore> semaphore = m_updateSemaphore.get();
    QCoro::Task<void> permit = semaphore->acquire();
    co_await std::move(permit);
    if (!semaphore)
        co_return false;
    bool updated = false;
    try {
        QCoro::Task<bool> steps = updateSteps(record, ip, version, keepSettings);
        updated = co_await std::move(steps);
    } catch (...) {
        if (isLive(record)) // else stopped (RecordStopped among others): the update ends quietly
            agentPrint(QStringLiteral("Error updating firmware for ") + ip + QStringLiteral(": ")
                       + failureText(std::current_exception()));
    }
    if (semaphore) {
        semaphore->release();
        // Updates are rare: once the last one has ended, the general client's kept connections
        // and its thread have nothing to do for days.
        if (semaphore->currentCount() == 0)
            m_http.closeIdleGeneralConnections();
    }
    co_return updated;
}

QCoro::Task<bool> RemoteFirmwareUpdate::updateSteps(QPointer<DeviceRecord> record, QString ip, QString version,
                                                    bool keepSettings)
{
    requireLive(record);
    if (!record->model())
        throw Failure::bare(QStringLiteral("The miner's model is not known yet (no info response received)"));
    const QString model = *record->model();
    const QString platform = optionalText(record->info(), "platform").value_or(QStringLiteral("xil"));
    const QString installType = optionalText(record->info(), "install_type").value_or(QStringLiteral("nand"));

    agentPrint(QStringLiteral("Starting firmware update for ") + ip);
    agentPrint(QStringLiteral("Model: ") + model + QStringLiteral(", Platform: ") + platform
               + QStringLiteral(", InstallType: ") + installType + QStringLiteral(", Version: ") + version
               + QStringLiteral(", KeepSettings: ") + boolText(keepSettings));

    QCoro::Task<QString> lookup = getFirmwareUrl(model, platform, installType, version);
    const QString url = co_await std::move(lookup);
    requireLive(record);
    agentPrint(QStringLiteral("Firmware URL received: ") + url);
    if (url.isEmpty()) {
        agentPrint(QStringLiteral("Failed to retrieve firmware URL for ") + ip);
        co_return false;
    }

    const QString fileName = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    QCoro::Task<firmware::RestartCheck> installation = installOn(record, url, version, keepSettings, fileName);
    const firmware::RestartCheck outcome = co_await std::move(installation);
    requireLive(record);
    // Only the miner answering with the version proves the update.
    if (!outcome.confirmed)
        throw Failure::bare(outcome.text);
    agentPrint(QStringLiteral("Firmware update process completed for ") + ip);
    co_return true;
}

QCoro::Task<firmware::RestartCheck> RemoteFirmwareUpdate::installOn(QPointer<DeviceRecord> record, QString url, QString version,
                                                                     bool keepSettings, QString fileName)
{
    auto announced = std::make_shared<bool>(false);
    const auto announce = [announced, url] {
        if (!*announced)
            agentPrint(QStringLiteral("Downloading firmware from ") + url);
        *announced = true;
    };
    const QString ip = record->ip;

    firmware::Installation installation;
    installation.imageUrl = url;
    installation.keepSettings = keepSettings;
    installation.fileName = fileName;
    installation.downloading = [announce](const UpdateProgressEvent &) { announce(); };
    installation.fetched = [announce, announced, url](const UpdateFileEvent &image) {
        if (image.source == QLatin1String("Cache") && !*announced) {
            agentPrint(QStringLiteral("Using cached firmware for ") + url);
            *announced = true; // the image is said: a failure further on is not the download's
            return;
        }
        announce();
        agentPrint(QStringLiteral("Firmware download response status: 200, size: ") + QString::number(image.size) + QStringLiteral(" bytes"));
        agentPrint(QStringLiteral("Firmware downloaded and cached, size: ") + QString::number(image.size) + QStringLiteral(" bytes"));
    };
    installation.uploading = [ip, keepSettings, fileName](const UpdateFileEvent &image) {
        agentPrint(QStringLiteral("Sending firmware to device ") + ip + QStringLiteral(" with keep_settings: ") + boolText(keepSettings)
                   + QStringLiteral(", file size: ") + QString::number(image.size) + QStringLiteral(" bytes, filename: ") + fileName);
    };
    installation.accepted = [](const MinerResult<HttpResponse> &answer) {
        if (const auto *status = answer.failed<MinerFailure::HttpStatus>()) {
            const QString body = answerExcerpt(status->body);
            agentPrint(QStringLiteral("Firmware send response status: ") + QString::number(status->code) + QStringLiteral(", body: ") + body);
            throw Failure::exception(QStringLiteral("Failed to send firmware to device: ") + QString::number(status->code)
                                     + QStringLiteral(", ") + body);
        }
        if (!answer)
            answer.failure().raise();
        agentPrint(QStringLiteral("Firmware send response status: 200, body: ") + answerExcerpt(answer.value().body));
    };

    firmware::RestartWait &wait = installation.restart;
    wait.installed = version;
    if (const auto before = record->info().find("fw_version"); before != record->info().end() && before->is_string())
        wait.before = toQString(*before);
    wait.poll = m_timings.restartPoll;
    wait.limit = m_timings.restartLimit;
    // The record owns the client: it is used only while the record lives.
    wait.stopped = [record] { return !isLive(record); };

    QCoro::Task<firmware::RestartCheck> steps = firmware::install(record->client(), m_cache, std::move(installation));
    try {
        co_return co_await std::move(steps);
    } catch (const DownloadStatusFailure &refused) {
        announce();
        // The body of a refused download is not kept: its size is not known.
        agentPrint(QStringLiteral("Firmware download response status: ") + QString::number(refused.status())
                   + QStringLiteral(", size: 0 bytes"));
        throw Failure::exception(QStringLiteral("Failed to download firmware: ") + QString::number(refused.status()));
    } catch (...) {
        // A download that failed is said with its address, as one that started is.
        announce();
        throw;
    }
}

QCoro::Task<QString> RemoteFirmwareUpdate::getFirmwareUrl(QString model, QString platform, QString installType,
                                                          QString version)
{
    QUrl url = m_endpoints.updateServiceUrl(QStringLiteral("/updater/hub.php"));
    url.setQuery(RavikUpdateAPI::formQuery({{QStringLiteral("minerName"), model},
                                            {QStringLiteral("platform"), platform},
                                            {QStringLiteral("installationType"), installType},
                                            {QStringLiteral("version"), version}}),
                 QUrl::StrictMode);
    const QNetworkRequest request(url);
    // A service that takes the request and never answers would hold the permit for good.
    QCoro::Task<HttpResponse> exchange = m_http.sendToService(request, "GET", {}, m_timings.minerRequestLimit);
    const HttpResponse response = co_await std::move(exchange);
    agentPrint(QStringLiteral("Firmware URL response status: %1, body: %2")
                   .arg(QString::number(response.statusCode), answerExcerpt(response.body)));
    if (response.statusCode != 200)
        co_return QString();
    const Json list = parseJson(response.body);
    if (!list.is_array())
        throw Failure::bare(QStringLiteral("The firmware address answer is not a list"));
    if (list.empty())
        co_return QString();
    const Json &first = list.front();
    if (!first.is_object() || !first.contains("url") || !first["url"].is_string())
        throw Failure::bare(QStringLiteral("The firmware address answer has no text \"url\""));
    co_return toQString(first["url"]);
}

} // namespace ravikhub
