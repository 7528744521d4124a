#include "core/net/network.h"

#include "core/async/failure.h"
#include "core/net/http_body_decoder.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace ravikhub {

HttpHeaders requestHeaders(const QNetworkRequest &request)
{
    HttpHeaders headers;
    for (const QByteArray &name : request.rawHeaderList())
        headers.append({QString::fromLatin1(name), QString::fromLatin1(request.rawHeader(name))});
    return headers;
}

QDateTime fromMicros(qint64 micros)
{
    return QDateTime::fromMSecsSinceEpoch(micros / 1000);
}

void logExchange(EventLog &log, qint64 sentMicros, const QString &url, const QString &method,
                 const HttpHeaders &requestHeaders, const HttpResponse &response)
{
    const QString id = EventLog::exchangeId(sentMicros);
    log.request(id, url, method, requestHeaders, fromMicros(sentMicros));
    log.response(id, url, response.statusCode, response.headers, QString::fromUtf8(response.body),
                 QDateTime::currentDateTime());
}

QString noAnswerWithin(const QUrl &url, std::chrono::milliseconds limit)
{
    return QStringLiteral("No answer from %1 within %2 seconds").arg(url.toString(), QString::number(double(limit.count()) / 1000.0));
}

QCoro::Task<HttpResponse> sendHttpRequest(QNetworkAccessManager &client, QNetworkRequest request, QByteArray method,
                                          QByteArray body, std::chrono::milliseconds limit, qint64 maxBytes)
{
    QNetworkReply *reply = client.sendCustomRequest(request, method, body);
    QTimer deadline;
    bool timedOut = false;
    if (limit.count() > 0) {
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, reply, [&timedOut, reply] {
            timedOut = true;
            reply->abort();
        });
        deadline.start(limit);
    }
    // The reply buffers the whole body: stop it once the body is announced or seen to be too long.
    bool tooLarge = false;
    // Context: the timer, which dies with this frame should the frame go first.
    // The abort is queued: aborting from inside the reply's own finishing (its last progress
    // comes from there) loses its finished signal.
    const auto check = [&tooLarge, reply, maxBytes](qint64 received, qint64 total) {
        if (!tooLarge && (received > maxBytes || total > maxBytes)) {
            tooLarge = true;
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &deadline, [check, reply] {
        check(0, reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &deadline, check);
    // Progress is reported at most every 100 ms: a fast peer can send far more in between, and
    // one that then holds the connection open would never be checked again.
    QObject::connect(reply, &QIODevice::readyRead, &deadline, [check, reply] { check(reply->bytesAvailable(), -1); });

    if (!reply->isFinished())
        co_await reply;
    deadline.stop();
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> keep(reply, [](QNetworkReply *r) { r->deleteLater(); });

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (timedOut)
        throw Failure::bare(noAnswerWithin(request.url(), limit), Failure::Cause::TimedOut);
    if (tooLarge)
        throw Failure::bare(answerTooLargeText(maxBytes), Failure::Cause::TooLarge);
    // Errors below 200 are the transport's (refused, reset, cut short); the others mirror
    // HTTP statuses, which the caller judges from the status code.
    const auto error = reply->error();
    if (!status.isValid() || (error != QNetworkReply::NoError && error < 200)
        || error == QNetworkReply::ProtocolFailure)
        throw Failure::bare(reply->errorString(), Failure::Cause::Transport);

    HttpResponse response{.statusCode = status.toInt()};
    for (const auto &[name, value] : reply->rawHeaderPairs())
        response.headers.append({QString::fromLatin1(name), QString::fromLatin1(value)});
    if (reply->bytesAvailable() > maxBytes)
        throw Failure::bare(answerTooLargeText(maxBytes), Failure::Cause::TooLarge);
    response.body = reply->readAll();
    // A connection cut mid-body can still end without an error: trust only a whole body.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() != response.body.size())
        throw Failure::bare(QStringLiteral("Connection closed before the whole answer arrived (%1 of %2 bytes)")
                                .arg(QString::number(response.body.size()), QString::number(length.toLongLong())),
                            Failure::Cause::Transport);
    co_return response;
}

} // namespace ravikhub
