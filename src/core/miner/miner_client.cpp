#include "core/miner/miner_client.h"

#include "core/async/failure.h"
#include "core/async/semaphore.h"
#include "core/log/event_log.h"
#include "core/log/secret_mask.h"
#include "core/net/http_clients.h"
#include "core/net/network.h"
#include "core/timings.h"

#include <QFileDevice>
#include <QIODevice>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>
#include <limits>

namespace ravikhub {

namespace {

// Timeouts and oversized answers keep their own kind, while Transport and Other both become
// Transport. A failure of cause Other that passes through here and then through raise() therefore
// comes out as Transport.
MinerFailure failureOf(const Failure &failure)
{
    switch (failure.cause()) {
    case Failure::Cause::TimedOut:
        return {MinerFailure::TimedOut{failure.text()}};
    case Failure::Cause::TooLarge:
        return {MinerFailure::TooLarge{failure.text()}};
    case Failure::Cause::Transport:
    case Failure::Cause::Other:
        break;
    }
    return {MinerFailure::Transport{failure.text()}};
}

// The body travels with the failure for callers that want it; text() shows the status code alone.
MinerFailure statusFailure(const HttpResponse &response)
{
    return {MinerFailure::HttpStatus{response.statusCode, response.body}};
}

/// The JSON answer of a request that expects 200, decoded, or a failure that says why not
/// without quoting it.
MinerResult<Json> decodedAnswer(const HttpResponse &response, qsizetype maxElements)
{
    if (response.statusCode != 200)
        return statusFailure(response);
    // Counted on the text: the decoded value is what would take the memory.
    if (jsonElementCount(response.body) > maxElements) {
        return MinerFailure{MinerFailure::TooLarge{QStringLiteral("Answer holding more than ")
                                                   + QString::number(maxElements) + QStringLiteral(" values")}};
    }
    try {
        return parseJson(response.body);
    } catch (const Failure &failure) {
        return MinerFailure{MinerFailure::BadAnswer{failure.text()}};
    }
}

/// The token of a login's answer, as `MinerClient::login` tells; 403 is the refused password.
MinerResult<QString> tokenIn(const HttpResponse &response, qsizetype maxElements)
{
    if (response.statusCode == 403)
        return MinerFailure{MinerFailure::WrongPassword{response.body}};
    const MinerResult<Json> decoded = decodedAnswer(response, maxElements);
    if (decoded.failed<MinerFailure::BadAnswer>()) {
        return MinerFailure{MinerFailure::BadAnswer{
            QStringLiteral("Login succeeded, but server returned invalid data: an answer that is not JSON (")
            + QString::number(response.body.size()) + QStringLiteral(" bytes)")}};
    }
    if (!decoded)
        return decoded.failure();
    const Json &value = decoded.value();
    const auto token = value.is_object() ? value.find("token") : value.end();
    if (!value.is_object() || token == value.end() || !token->is_string()) {
        Json shown = value;
        if (shown.is_object() && shown.contains("token") && !shown["token"].is_null())
            shown["token"] = kSecretMask;
        return MinerFailure{MinerFailure::NoToken{toObjectText(shown)}};
    }
    const QString text = toQString(*token);
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; })) {
        return MinerFailure{MinerFailure::BadAnswer{
            QStringLiteral("Login succeeded, but server returned invalid data: a token with control characters")}};
    }
    return text;
}

/// The login answer as entered into the log: the member "token" masked, and an answer that
/// cannot be read as JSON not entered at all, since it may still hold the token.
QString maskedLoginBody(const QByteArray &body)
{
    std::optional<Json> parsed = tryParseJson(body);
    if (!parsed)
        return QLatin1String(kSecretMask);
    if (!parsed->is_object() || !parsed->contains("token"))
        return QString::fromUtf8(body);
    (*parsed)["token"] = kSecretMask;
    return QString::fromUtf8(toCompactJson(*parsed));
}

/// A settings answer as entered into the log: the secrets it may echo masked, and an answer
/// that cannot be read as JSON not entered at all.
QString maskedSettingsBody(const QByteArray &body)
{
    std::optional<Json> parsed = tryParseJson(body);
    if (!parsed)
        return QLatin1String(kSecretMask);
    if (!maskSecretMembers(*parsed, kSecretMask))
        return QString::fromUtf8(body);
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
        value = (space > 0 ? value.left(space + 1) : QString()) + QLatin1String(kSecretMask);
    }
    return headers;
}

// An upload's multipart form, produced as it is sent: the keep_settings part and the file
// part's head, the file read from its device, then the closing boundary. A file on disk is
// offered to the connection by its descriptor, to go to the socket with sendfile(2).
struct UploadForm {
    QByteArray before;
    std::unique_ptr<QIODevice> file;
    qint64 fileSize = 0;
    QByteArray after;
    qint64 at = 0; ///< bytes handed over so far

    static HttpBodySource source(std::shared_ptr<UploadForm> form)
    {
        HttpBodySource source;
        source.size = form->before.size() + form->fileSize + form->after.size();
        source.read = [form](char *into, qint64 max, QString *error) { return form->read(into, max, error); };
        const auto *onDisk = qobject_cast<const QFileDevice *>(form->file.get());
        if (onDisk && onDisk->handle() >= 0) {
            source.fileRun = [form, fd = onDisk->handle()] {
                const qint64 inFile = form->at - form->before.size();
                if (inFile < 0 || inFile >= form->fileSize)
                    return HttpBodySource::FileRun{};
                return HttpBodySource::FileRun{fd, inFile, form->fileSize - inFile};
            };
            source.skip = [form](qint64 sent) { form->at += sent; };
        }
        return source;
    }

    qint64 read(char *into, qint64 max, QString *error)
    {
        const qint64 fileEnd = before.size() + fileSize;
        qint64 n;
        if (at < before.size()) {
            n = std::min(max, before.size() - at);
            std::memcpy(into, before.constData() + at, size_t(n));
        } else if (at < fileEnd) {
            // What went from the descriptor did not move the device: the read goes on after it.
            if (!file->isSequential() && file->pos() != at - before.size() && !file->seek(at - before.size()))
                n = -1;
            else
                n = file->read(into, std::min(max, fileEnd - at));
            if (n <= 0) {
                *error = QStringLiteral("The firmware image could not be read whole");
                return -1;
            }
        } else {
            n = std::min(max, fileEnd + after.size() - at);
            std::memcpy(into, after.constData() + (at - fileEnd), size_t(n));
        }
        at += n;
        return n;
    }
};

// A random 64-bit number in hexadecimal makes it very unlikely that the boundary occurs inside the
// firmware image, where it would end the part too early.
QByteArray multipartBoundary()
{
    return "ravikhub-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
}

} // namespace

const std::array<const char *, MinerRequestTally::kOutcomes> MinerRequestTally::outcomeNames{
    "answered", "wrong_password", "http_status", "transport", "timeout", "too_large", "bad_answer", "no_token", "busy"};

QString MinerFailure::text() const
{
    // The last branch serves the remaining kinds and needs each of them to have a `reason`; a new
    // kind without one does not compile until it gets its own branch.
    return std::visit(
        [](const auto &failure) -> QString {
            using K = std::decay_t<decltype(failure)>;
            if constexpr (std::is_same_v<K, WrongPassword>)
                return QStringLiteral("Wrong Miner Password");
            else if constexpr (std::is_same_v<K, HttpStatus>)
                return QStringLiteral("The miner answered with status ") + QString::number(failure.code);
            else if constexpr (std::is_same_v<K, NoToken>)
                return QStringLiteral("Login succeeded, but server returned invalid data: ") + failure.answer;
            else
                return failure.reason;
        },
        kind);
}

// Turns the failure into an exception for callers that work with Failure. Kinds with no matching
// cause, such as WrongPassword, HttpStatus or Busy, are thrown as Other and can then be told apart
// by their text alone.
void MinerFailure::raise() const
{
    Failure::Cause cause = Failure::Cause::Other;
    if (as<Transport>())
        cause = Failure::Cause::Transport;
    else if (as<TimedOut>())
        cause = Failure::Cause::TimedOut;
    else if (as<TooLarge>())
        cause = Failure::Cause::TooLarge;
    throw Failure::bare(text(), cause);
}

// At least one slot is made even when the limit is zero or negative, since with none no request
// could ever be sent. The semaphore is shared so that a coroutine still waiting or sending can
// release its slot after the client is gone.
MinerClient::MinerClient(HttpClients &http, const QUrl &root, Dialect dialect, const Limits &limits, QObject *parent)
    : QObject(parent), m_http(http), m_root(root), m_dialect(dialect), m_limits(limits),
      m_slots(std::make_shared<Semaphore>(std::max(1, limits.inFlight)))
{
}

// Keeps a path the root may have: an empty root path gives "/api/v1/info", and "/rig" gives
// "/rig/api/v1/info". `path` is appended as it is and therefore starts without a slash.
QUrl MinerClient::apiUrl(const QString &path) const
{
    QUrl url = m_root;
    QString base = url.path();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    url.setPath(base + QStringLiteral("api/v1/") + path);
    return url;
}

// Takes over the three times; the slot, waiting and size limits keep the values a new Limits
// starts with.
MinerClient::Limits MinerClient::Limits::from(const Timings &timings)
{
    Limits limits;
    limits.request = timings.minerRequestLimit;
    limits.uploadBase = timings.minerUploadBase;
    limits.uploadPerMiB = timings.minerUploadPerMiB;
    return limits;
}

std::chrono::milliseconds MinerClient::uploadLimit(qint64 size) const
{
    // A timer waits at most 2^31 - 1 ms; the sum stays below that.
    constexpr qint64 kLongest = std::numeric_limits<int>::max();
    // Whole mebibytes plus one, so a started mebibyte counts in full and an unknown or negative
    // size counts as one. With a base of 60000 ms and 5000 ms per MiB, a 10 MiB image counts as 11
    // and gets 60000 + 55000 = 115000 ms.
    const qint64 mebibytes = std::max<qint64>(0, size) / (1024 * 1024) + 1;
    const qint64 perMiB = std::max<qint64>(0, m_limits.uploadPerMiB.count());
    const qint64 base = std::clamp<qint64>(m_limits.uploadBase.count(), 0, kLongest);
    const qint64 rest = kLongest - base;
    // Compares by division so that the product is computed when it is known to fit, and cannot
    // overflow; otherwise the whole remainder is used and the limit becomes kLongest. Zero per MiB
    // is tested first because it would be the divisor.
    const qint64 scaled = perMiB == 0 || mebibytes <= rest / perMiB ? mebibytes * perMiB : rest;
    return std::chrono::milliseconds(base + scaled);
}

// The accept, content type and bearer arguments take effect in the Agent dialect alone. In the
// other dialect the request leaves here without them, and a caller that needs such a header sets
// it itself, as login() does.
QNetworkRequest MinerClient::request(const QString &path, const QByteArray &accept, bool jsonContentType) const
{
    QNetworkRequest request(apiUrl(path));
    if (m_dialect == Dialect::Agent) {
        request.setRawHeader("accept", accept);
        if (jsonContentType)
            request.setRawHeader("Content-Type", "application/json");
        if (m_token)
            request.setRawHeader("Authorization", "Bearer " + m_token->toUtf8());
    }
    // Miners close idle connections at will; a request is never sent again on its own.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return request;
}

// Waits for a slot, or refuses at once when all slots are taken and the queue is full. With 2
// slots and a waiting limit of 8, an eleventh simultaneous request gets Busy. On success the
// caller holds the slot and must release it exactly once; on failure it holds nothing.
QCoro::Task<std::optional<MinerFailure>> MinerClient::admit()
{
    const std::shared_ptr<Semaphore> gate = m_slots;
    if (gate->currentCount() >= gate->maxCount() && gate->waiting() >= m_limits.waiting) {
        co_return MinerFailure{MinerFailure::Busy{
            QStringLiteral("Too many requests to ") + m_root.authority() + QStringLiteral(" in flight (")
            + QString::number(gate->maxCount()) + QStringLiteral(" sent, ") + QString::number(gate->waiting())
            + QStringLiteral(" waiting): request not sent")}};
    }
    QPointer<MinerClient> self(this);
    co_await gate->acquire();
    // The slot was granted although the client is gone, so it is passed on; kept, it would block
    // the requests still waiting behind this one.
    if (!self) {
        gate->release();
        co_return MinerFailure{MinerFailure::Busy{QStringLiteral("Request abandoned: the miner is no longer served")}};
    }
    co_return std::nullopt;
}

QCoro::Task<MinerResult<HttpResponse>> MinerClient::send(QNetworkRequest request, QByteArray method, QByteArray body, qint64 maxBytes,
                                                         std::function<QString(const QByteArray &)> loggedBody)
{
    QCoro::Task<std::optional<MinerFailure>> admission = admit();
    if (std::optional<MinerFailure> refused = co_await std::move(admission))
        co_return *refused;
    // The client may go while the request is out; what the rest needs is copied first.
    const std::shared_ptr<Semaphore> gate = m_slots;
    HttpClients &http = m_http;
    EventLog *log = m_log;
    const std::chrono::milliseconds limit = m_limits.request;

    const qint64 sent = EventLog::nowMicros();
    std::optional<MinerFailure> failure;
    HttpResponse response;
    try {
        QCoro::Task<HttpResponse> exchange = http.sendToMiner(request, method, body, limit, maxBytes);
        response = co_await std::move(exchange);
    } catch (const Failure &f) {
        failure = failureOf(f);
    }
    gate->release();
    if (failure)
        co_return *failure;
    if (log) {
        HttpResponse shown = response;
        if (loggedBody)
            shown.body = loggedBody(response.body).toUtf8();
        logExchange(*log, sent, request.url().toString(), QString::fromLatin1(method),
                    maskedRequestHeaders(request), shown);
    }
    co_return response;
}

template <typename T>
QCoro::Task<MinerResult<T>> MinerClient::exchange(QNetworkRequest request, QByteArray method, QByteArray body, qint64 maxBytes,
                                                  std::function<MinerResult<T>(const HttpResponse &)> judge,
                                                  std::function<QString(const QByteArray &)> loggedBody)
{
    const std::shared_ptr<MinerRequestTally> tally = m_tally;
    QCoro::Task<MinerResult<HttpResponse>> sending =
        send(std::move(request), std::move(method), std::move(body), maxBytes, std::move(loggedBody));
    const MinerResult<HttpResponse> answer = co_await std::move(sending);
    MinerResult<T> result = answer ? judge(answer.value()) : MinerResult<T>(answer.failure());
    if (tally)
        tally->count(result ? nullptr : &result.failure());
    co_return result;
}

QCoro::Task<MinerResult<Json>> MinerClient::decoded(QNetworkRequest request, QByteArray method, QByteArray body)
{
    const qsizetype maxElements = m_limits.maxJsonAnswerElements;
    return exchange<Json>(std::move(request), std::move(method), std::move(body), m_limits.maxJsonAnswerBytes,
                          [maxElements](const HttpResponse &response) { return decodedAnswer(response, maxElements); });
}

QCoro::Task<MinerResult<QString>> MinerClient::login(QString password)
{
    const QByteArray body = toCompactJson(Json{{"pw", password.toStdString()}});
    // The installer's requests are bare (`request` adds nothing to them) but for this header.
    QNetworkRequest unlock = request(QStringLiteral("unlock"), "application/json", true);
    if (m_dialect == Dialect::Installer)
        unlock.setRawHeader("Content-Type", "application/json; charset=utf-8");
    QPointer<MinerClient> self(this);
    const qsizetype maxElements = m_limits.maxJsonAnswerElements;
    QCoro::Task<MinerResult<QString>> sending = exchange<QString>(
        unlock, "POST", body, m_limits.maxJsonAnswerBytes,
        [maxElements](const HttpResponse &response) { return tokenIn(response, maxElements); }, maskedLoginBody);
    MinerResult<QString> token = co_await std::move(sending);
    if (token && self)
        self->m_token = token.value();
    co_return token;
}

QCoro::Task<MinerResult<Json>> MinerClient::info()
{
    return command(QStringLiteral("info"));
}

QCoro::Task<MinerResult<Json>> MinerClient::command(QString path, QByteArray method, std::optional<Json> body)
{
    const QByteArray payload = method == "GET" ? QByteArray() : toCompactJson(body.value_or(Json(nullptr)));
    return decoded(request(path, "application/json", true), method, payload);
}

QCoro::Task<MinerResult<QString>> MinerClient::readLog(QString name)
{
    return exchange<QString>(request(QStringLiteral("logs/") + name, "text/plain", false), "GET", {}, m_limits.maxAnswerBytes,
                             [](const HttpResponse &response) -> MinerResult<QString> {
                                 if (response.statusCode != 200)
                                     return statusFailure(response);
                                 return QString::fromUtf8(response.body);
                             });
}

QCoro::Task<MinerResult<Json>> MinerClient::readSettings()
{
    return decoded(request(QStringLiteral("settings"), "application/json", false), "GET", {});
}

QCoro::Task<MinerResult<QByteArray>> MinerClient::writeSettings(Json changes)
{
    return exchange<QByteArray>(request(QStringLiteral("settings"), "application/json", true), "POST", toCompactJson(changes),
                                m_limits.maxJsonAnswerBytes,
                                [](const HttpResponse &response) -> MinerResult<QByteArray> {
                                    if (response.statusCode != 200)
                                        return statusFailure(response);
                                    return response.body;
                                },
                                maskedSettingsBody);
}

QCoro::Task<MinerResult<HttpResponse>> MinerClient::upload(FirmwareUpload image)
{
    const std::shared_ptr<MinerRequestTally> tally = m_tally;
    QCoro::Task<MinerResult<HttpResponse>> exchange = uploadExchange(std::move(image));
    MinerResult<HttpResponse> answer = co_await std::move(exchange);
    if (tally)
        tally->count(answer ? nullptr : &answer.failure());
    co_return answer;
}

QCoro::Task<MinerResult<HttpResponse>> MinerClient::uploadExchange(FirmwareUpload image)
{
    QCoro::Task<std::optional<MinerFailure>> admission = admit();
    if (std::optional<MinerFailure> refused = co_await std::move(admission))
        co_return *refused;
    const std::shared_ptr<Semaphore> gate = m_slots;
    EventLog *log = m_log;

    std::unique_ptr<QIODevice> device;
    try {
        device = image.openBody();
    } catch (const Failure &failure) {
        gate->release();
        co_return MinerFailure{MinerFailure::Transport{failure.text()}};
    }

    const QByteArray boundary = multipartBoundary();
    auto form = std::make_shared<UploadForm>();
    QByteArray disposition = "form-data; name=\"file\"";
    if (image.fileName) {
        QByteArray quoted = image.fileName->toUtf8();
        quoted.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
        disposition += "; filename=\"" + quoted + '"';
    }
    form->before = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"keep_settings\"\r\n\r\n"
                   + (image.keepSettings ? "true" : "false") + "\r\n--" + boundary + "\r\nContent-Disposition: "
                   + disposition + "\r\nContent-Type: application/octet-stream\r\n\r\n";
    form->file = std::move(device);
    form->fileSize = std::max<qint64>(0, image.size);
    form->after = "\r\n--" + boundary + "--\r\n";

    QNetworkRequest post(apiUrl(QStringLiteral("firmware/update")));
    if (m_token)
        post.setRawHeader("Authorization", "Bearer " + m_token->toUtf8());
    post.setRawHeader("MIME-Version", "1.0");
    post.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);

    const qint64 sent = EventLog::nowMicros();
    const QString id = EventLog::exchangeId(sent);
    const QString url = post.url().toString();
    if (log)
        log->request(id, url, QStringLiteral("POST"), maskedRequestHeaders(post), fromMicros(sent));
    // The file part is read from its device as it is sent: no copy of the image.
    std::optional<MinerFailure> failure;
    HttpResponse response;
    try {
        QCoro::Task<HttpResponse> answer = m_http.sendToMiner(post, "POST", UploadForm::source(std::move(form)),
                                                              uploadLimit(image.size), m_limits.maxJsonAnswerBytes);
        response = co_await std::move(answer);
    } catch (const Failure &f) {
        failure = failureOf(f);
    }
    gate->release();
    if (failure)
        co_return *failure;
    if (response.statusCode != 200)
        co_return statusFailure(response);
    if (log)
        log->response(id, url, response.statusCode, response.headers, QString::fromUtf8(response.body),
                      QDateTime::currentDateTime());
    co_return response;
}

} // namespace ravikhub
