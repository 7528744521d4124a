#include "core/miner/miner_ravikos.h"

#include "core/async/background.h"
#include "core/async/failure.h"
#include "core/json/json_text.h"
#include "core/log/event_log.h"
#include "core/net/exchange_record.h"
#include "core/net/http_clients.h"
#include "core/net/network.h"
#include "core/ravik/ravik_update_api.h"
#include "core/settings/settings.h"
#include "core/timings.h"

#include <QBuffer>
#include <QCoroNetworkReply>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace ravikhub {

MinerRavikOS::MinerRavikOS(const QUrl &uri, const MinerServices &services)
    : Miner(uri), m_services(services), m_log(services.log), m_lock(services.timings.lockRetry)
{
}

MinerRavikOS::~MinerRavikOS() = default;

MinerPtr MinerRavikOS::create(const QUrl &uri, const MinerServices &services)
{
    MinerPtr miner(new MinerRavikOS(uri, services), [](MinerRavikOS *m) { m->deleteLater(); });
    startBackground(miner->refresh());
    return miner;
}

QCoro::Task<HttpResponse> MinerRavikOS::getLogged(QString path)
{
    const QUrl url = apiUrl(path);
    QNetworkRequest request(url);
    const qint64 sent = EventLog::nowMicros();
    HttpResponse response = co_await m_services.http.sendToMiner(request, "GET", {}, m_services.timings.minerRequestLimit);
    logExchange(m_log, sent, url.toString(), QStringLiteral("GET"), requestHeaders(request), response);
    co_return response;
}

QCoro::Task<void> MinerRavikOS::refresh()
{
    // Keeps the record alive until its answers have been stored, even when the list that
    // held it was cleared meanwhile.
    auto self = shared_from_this();
    try {
        co_await refreshSteps();
    } catch (...) {
        m_log.error(QStringLiteral("Failed to refresh Miner ") + uri().toString() + QStringLiteral(": ")
                    + failureText(std::current_exception()));
    }
    ++m_completedRefreshes;
    emit refreshFinished();
}

QCoro::Task<void> MinerRavikOS::refreshSteps()
{
    const QString infoPath = QStringLiteral("api/v1/info");
    const HttpResponse response = co_await getLogged(infoPath);
    if (response.statusCode != 200)
        throw Failure::bare(QStringLiteral("[%1] server returned %2")
                                  .arg(apiUrl(infoPath).toString(), QString::number(response.statusCode)));

    const Json info = parseJson(response.body);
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

    m_infoFields = {model, platform, installType, buildName, hostname};
    m_fwVersion = optionalText(info, "fw_version");
    emit changed();

    m_updates = co_await m_services.updateApi.getAvailableUpdates(model, platform, installType);
    emit changed();
}

namespace {

/// The login answer as entered into the log: the member "token" masked.
QString maskedLoginBody(const QByteArray &body)
{
    std::optional<Json> parsed = tryParseJson(body);
    if (!parsed || !parsed->is_object() || !parsed->contains("token"))
        return QString::fromUtf8(body);
    (*parsed)["token"] = MinerRavikOS::kMaskedCredential;
    return QString::fromUtf8(toCompactJson(*parsed));
}

/// Request headers as entered into the log: the credentials of "Authorization" masked.
HttpHeaders maskedRequestHeaders(const QNetworkRequest &request)
{
    HttpHeaders headers = requestHeaders(request);
    for (auto &[name, value] : headers) {
        if (name.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) != 0)
            continue;
        const qsizetype space = value.indexOf(QLatin1Char(' '));
        value = (space > 0 ? value.left(space + 1) : QString()) + QLatin1String(MinerRavikOS::kMaskedCredential);
    }
    return headers;
}

QHttpPart textPart(const QByteArray &name, const QByteArray &value)
{
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=\"" + name + "\"");
    part.setBody(value);
    return part;
}

} // namespace

QCoro::Task<QString> MinerRavikOS::_requestToken(QString password)
{
    auto self = shared_from_this();
    const QUrl url = apiUrl(QStringLiteral("api/v1/unlock"));
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json; charset=utf-8");
    const QByteArray body = toCompactJson(Json{{"pw", password.toStdString()}});
    const qint64 sent = EventLog::nowMicros();
    const HttpResponse response = co_await m_services.http.send(request, "POST", body);

    const QString id = EventLog::exchangeId(sent);
    m_log.request(id, url.toString(), QStringLiteral("POST"), requestHeaders(request), fromMicros(sent));
    m_log.response(id, url.toString(), response.statusCode, response.headers, maskedLoginBody(response.body),
                   QDateTime::currentDateTime());

    if (response.statusCode == 403)
        throw Failure::exception(QStringLiteral("Wrong Miner Password"));
    if (response.statusCode != 200)
        throw Failure::exception(QStringLiteral("Login failed - Wrong Password : server responded with: ")
                                 + QString::number(response.statusCode));
    const Json answer = parseJson(response.body);
    if (answer.is_object()) {
        const auto token = answer.find("token");
        if (token != answer.end() && token->is_string())
            co_return toQString(*token);
    }
    throw Failure::exception(QStringLiteral("Login succeeded, but server returned invalid data: ") + toObjectText(answer));
}

QCoro::Task<int> MinerRavikOS::uploadOnce(BodyDeviceFactory openBody)
{
    auto self = shared_from_this();
    const QUrl url = apiUrl(QStringLiteral("api/v1/firmware/update"));
    const bool keepSettings = m_services.settings.keepSettings();

    std::unique_ptr<QIODevice> device = openBody();
    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    form->append(textPart("keep_settings", keepSettings ? "true" : "false"));
    QHttpPart filePart;
    filePart.setRawHeader("Content-Disposition", "form-data; name=\"file\"");
    filePart.setRawHeader("Content-Type", "application/octet-stream");
    // The part is read from the device as it is sent: no copy of the image per upload.
    filePart.setBodyDevice(device.get());
    device.release()->setParent(form);
    form->append(filePart);

    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + m_token.value_or(QString()).toUtf8());
    request.setRawHeader("MIME-Version", "1.0");
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=\"" + form->boundary() + "\"");

    m_status.set(false, 0.75);
    notify();

    const qint64 sent = EventLog::nowMicros();
    const QString id = EventLog::exchangeId(sent);
    m_log.request(id, url.toString(), QStringLiteral("POST"), maskedRequestHeaders(request), fromMicros(sent));
    QNetworkReply *reply = m_services.http.accessManager().post(request, form);
    form->setParent(reply);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply, [](QNetworkReply *r) { r->deleteLater(); });
    co_await reply;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw Failure::bare(reply->errorString());
    if (status.toInt() != 200)
        co_return status.toInt();

    HttpResponse response;
    response.statusCode = 200;
    for (const auto &[name, value] : reply->rawHeaderPairs())
        response.headers.append({QString::fromLatin1(name), QString::fromLatin1(value)});
    response.body = reply->readAll();
    m_log.response(id, url.toString(), response.statusCode, response.headers, QString::fromUtf8(response.body),
                   QDateTime::currentDateTime());

    const Json answer = parseJson(response.body);
    if (answer.is_object()) {
        const auto after = answer.find("after");
        if (after != answer.end() && after->is_number() && *after == 3) {
            m_status.set(true, 1.0, true);
            notify();
            co_return 0;
        }
    }
    m_status.set(true, std::nullopt, std::nullopt, true);
    throw Failure::exception(QStringLiteral("Update failed: Expected \"after: 3\", Server responded: \"%1\".")
                                 .arg(toObjectText(answer)));
}

namespace {
QString refusedText(int status)
{
    return QStringLiteral("Update failed, server responded with: ") + QString::number(status);
}

std::unique_ptr<QIODevice> openImageFile(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        throw Failure::bare(QStringLiteral("Cannot read the firmware image %1: %2").arg(path, file->errorString()));
    return file;
}
} // namespace

QCoro::Task<void> MinerRavikOS::_sendUpdate(QByteArray imageBytes)
{
    const QByteArray image = imageBytes;
    BodyDeviceFactory openBody = [image] {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(image);
        buffer->open(QIODevice::ReadOnly);
        return std::unique_ptr<QIODevice>(std::move(buffer));
    };
    const int refused = co_await uploadOnce(std::move(openBody));
    if (refused != 0)
        throw Failure::exception(refusedText(refused));
}

QCoro::Task<void> MinerRavikOS::_sendUpdateFile(QString path)
{
    const QString imagePath = path;
    BodyDeviceFactory openBody = [imagePath] { return openImageFile(imagePath); };
    const int refused = co_await uploadOnce(std::move(openBody));
    if (refused != 0)
        throw Failure::exception(refusedText(refused));
}

QCoro::Task<UpdateFileEvent> MinerRavikOS::_getUpdateAsFileInfo(RavikUpdate update)
{
    auto self = shared_from_this();
    auto kept = std::make_shared<std::optional<UpdateFileEvent>>();
    // Callables are built as named locals before being passed in a co_await expression:
    // GCC 12 destroys a temporary made there twice.
    RavikUpdateCache::EventHandler onEvent = [this, kept](const UpdateCacheEvent &event) {
        if (const auto *progress = std::get_if<UpdateProgressEvent>(&event)) {
            // A size of zero gives no share to show.
            if (progress->total > 0 && progress->total >= progress->received) {
                m_status.set(true, double(progress->received) / double(progress->total) / 2.0);
                notify();
            }
        } else {
            *kept = std::get<UpdateFileEvent>(event);
        }
    };
    co_await m_services.updateCache.fetch(update.url, std::move(onEvent));
    if (!*kept)
        throw Failure::exception(QStringLiteral("cache returned no result"));
    co_return **kept;
}

QCoro::Task<UpdateFileEvent> MinerRavikOS::fetchImageLogged(RavikUpdate update)
{
    auto self = shared_from_this();
    const UpdateFileEvent file = co_await _getUpdateAsFileInfo(update);
    m_log.info(QStringLiteral("Update ") + update.toString() + QStringLiteral(" fetched from ") + file.source
               + QLatin1Char('.'));
    co_return file;
}

QCoro::Task<QByteArray> MinerRavikOS::_getUpdateAsBytes(RavikUpdate update)
{
    auto self = shared_from_this();
    const UpdateFileEvent file = co_await fetchImageLogged(update);
    QFile image(file.filePath);
    if (!image.open(QIODevice::ReadOnly))
        throw Failure::bare(QStringLiteral("Cannot read the firmware image %1: %2").arg(file.filePath, image.errorString()));
    co_return image.readAll();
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

    try {
        m_status.set(false, 0.0, false, false);
        notify();
        bool loggedInNow = false;
        if (!m_token) {
            m_token = co_await _requestToken(password);
            loggedInNow = true;
        }
        const UpdateFileEvent image = co_await fetchImageLogged(chosen);
        m_status.set(true, 0.5);
        notify();

        const QString imagePath = image.filePath;
        const BodyDeviceFactory openBody = [imagePath] { return openImageFile(imagePath); };
        int refused = co_await uploadOnce(openBody);
        if ((refused == 401 || refused == 403) && !loggedInNow) {
            // The miner no longer takes the token it gave earlier (it restarted, say):
            // log in once more and send once more.
            m_token.reset();
            m_token = co_await _requestToken(password);
            refused = co_await uploadOnce(openBody);
        }
        if (refused != 0)
            throw Failure::exception(refusedText(refused));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const QString text = failureText(error);
        m_lastUpdateFailure = text;
        m_log.error(QStringLiteral("Update installation failed on Miner ") + uri().toString() + QStringLiteral(": ") + text);
        m_status.set(true, std::nullopt, std::nullopt, true);
        notify();
        if (text.contains(QLatin1String("Wrong Miner Password")))
            std::rethrow_exception(error);
        co_return false;
    }
    m_log.info(QStringLiteral("Update installation succeeded on Miner ") + uri().toString() + QLatin1Char('.'));
    co_return true;
}

} // namespace ravikhub
