#include "core/monitor/remote_firmware_update.h"

#include "core/async/failure.h"
#include "core/json/json_text.h"
#include "core/monitor/agent_output.h"
#include "core/monitor/device_record.h"
#include "core/net/http_clients.h"
#include "core/ravik/cloud_endpoints.h"
#include "core/ravik/ravik_update_api.h"

#include <QBuffer>

namespace ravikhub {

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Ends the update quietly once the record has been stopped.
struct RecordStopped {};

void requireLive(const QPointer<DeviceRecord> &record)
{
    if (!isLive(record))
        throw RecordStopped{};
}

} // namespace

RemoteFirmwareUpdate::RemoteFirmwareUpdate(HttpClients &http, const CloudEndpoints &endpoints)
    : m_http(http)
    , m_endpoints(endpoints)
{
}

RemoteFirmwareUpdate::~RemoteFirmwareUpdate() = default;

void RemoteFirmwareUpdate::setMaxParallelUpdates(int count)
{
    m_updateSemaphore = std::make_unique<Semaphore>(std::max(1, count));
}

QCoro::Task<void> RemoteFirmwareUpdate::updateFirmware(QPointer<DeviceRecord> record, QString version, bool keepSettings)
{
    if (!isLive(record) || !m_updateSemaphore)
        co_return;
    const QString ip = record->ip;
    // The semaphore belongs to the agent; keep it reachable only while the agent lives.
    QPointer<Semaphore> semaphore = m_updateSemaphore.get();
    QCoro::Task<void> permit = semaphore->acquire();
    co_await std::move(permit);
    if (!semaphore)
        co_return;
    try {
        QCoro::Task<void> steps = updateSteps(record, ip, version, keepSettings);
        co_await std::move(steps);
    } catch (const RecordStopped &) {
    } catch (...) {
        if (isLive(record))
            agentPrint(QStringLiteral("Error updating firmware for ") + ip + QStringLiteral(": ")
                       + failureText(std::current_exception()));
    }
    if (semaphore)
        semaphore->release();
}

QCoro::Task<void> RemoteFirmwareUpdate::updateSteps(QPointer<DeviceRecord> record, QString ip, QString version,
                                                    bool keepSettings)
{
    requireLive(record);
    if (!record->model)
        throw Failure::bare(QStringLiteral("The miner's model is not known yet (no info response received)"));
    const QString model = *record->model;
    const QString platform = optionalText(record->infoResponse, "platform").value_or(QStringLiteral("xil"));
    const QString installType = optionalText(record->infoResponse, "install_type").value_or(QStringLiteral("nand"));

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
        co_return;
    }

    QByteArray image;
    if (const auto cached = m_firmwareCache.constFind(url); cached != m_firmwareCache.cend()) {
        image = *cached;
        agentPrint(QStringLiteral("Using cached firmware for ") + url);
    } else {
        agentPrint(QStringLiteral("Downloading firmware from ") + url);
        QCoro::Task<QByteArray> download = downloadFirmware(url);
        image = co_await std::move(download);
        requireLive(record);
        m_firmwareCache.insert(url, image);
        agentPrint(QStringLiteral("Firmware downloaded and cached, size: %1 bytes").arg(image.size()));
    }

    const QString fileName = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    QCoro::Task<void> send = sendFirmwareToDevice(record, image, keepSettings, fileName);
    co_await std::move(send);
    requireLive(record);
    agentPrint(QStringLiteral("Firmware update process completed for ") + ip);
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
    QCoro::Task<HttpResponse> exchange = m_http.send(request, "GET");
    const HttpResponse response = co_await std::move(exchange);
    agentPrint(QStringLiteral("Firmware URL response status: %1, body: %2")
                   .arg(QString::number(response.statusCode), QString::fromUtf8(response.body)));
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

QCoro::Task<QByteArray> RemoteFirmwareUpdate::downloadFirmware(QString url)
{
    const QNetworkRequest request{QUrl(url)};
    QCoro::Task<HttpResponse> exchange = m_http.send(request, "GET");
    const HttpResponse response = co_await std::move(exchange);
    agentPrint(QStringLiteral("Firmware download response status: %1, size: %2 bytes")
                   .arg(QString::number(response.statusCode), QString::number(response.body.size())));
    if (response.statusCode != 200)
        throw Failure::exception(QStringLiteral("Failed to download firmware: %1").arg(response.statusCode));
    co_return response.body;
}

QCoro::Task<void> RemoteFirmwareUpdate::sendFirmwareToDevice(QPointer<DeviceRecord> record, QByteArray image,
                                                             bool keepSettings, QString fileName)
{
    requireLive(record);
    agentPrint(QStringLiteral("Sending firmware to device %1 with keep_settings: %2, file size: %3 bytes, filename: %4")
                   .arg(record->ip, boolText(keepSettings), QString::number(image.size()), fileName));
    FirmwareUpload upload;
    // The kept image is shared with the buffer, not copied.
    upload.openBody = [image] {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(image);
        buffer->open(QIODevice::ReadOnly);
        return std::unique_ptr<QIODevice>(std::move(buffer));
    };
    upload.size = image.size();
    upload.keepSettings = keepSettings;
    upload.fileName = fileName;
    QCoro::Task<MinerResult<HttpResponse>> request = record->client().upload(std::move(upload));
    const MinerResult<HttpResponse> answer = co_await std::move(request);
    requireLive(record);
    if (const auto *status = answer.failed<MinerFailure::HttpStatus>()) {
        const QString body = QString::fromUtf8(status->body);
        agentPrint(QStringLiteral("Firmware send response status: %1, body: %2").arg(QString::number(status->code), body));
        throw Failure::exception(QStringLiteral("Failed to send firmware to device: %1, %2").arg(QString::number(status->code), body));
    }
    if (!answer)
        answer.failure().raise();
    agentPrint(QStringLiteral("Firmware send response status: 200, body: ") + QString::fromUtf8(answer.value().body));
}

} // namespace ravikhub
