/*
 * Asks the update service for its newest version over HTTP and hands back the text it reports. The
 * reply passes through two steps that need no network: its bytes become text by the charset rules,
 * then that text is parsed as JSON for the version. A status other than 200 gives no value, while
 * a body that cannot be decoded or has the wrong shape throws a Failure.
 */
#include "core/ravik/update_check.h"

#include "core/async/failure.h"
#include "core/json/json_text.h"
#include "core/log/event_log.h"
#include "core/net/http_clients.h"
#include "core/ravik/cloud_endpoints.h"

#include <QStringDecoder>

namespace ravikhub {

QString UpdateCheck::bodyText(const HttpResponse &response)
{
    // A missing header becomes an empty string, which still splits into one empty part, so first()
    // has an element. Lower-casing makes the comparisons below ignore case: `Text/HTML;
    // Charset="UTF-8"` gives text/html and utf-8.
    const QString contentTypeHeader = headerValue(response.headers, u"Content-Type").value_or(QString());
    const QByteArray contentType = contentTypeHeader.toLatin1().trimmed().toLower();
    const QByteArray mediaType = contentType.split(';').first().trimmed();
    QByteArray charset;
    for (const QByteArray &parameter : contentType.split(';').mid(1)) {
        const QByteArray p = parameter.trimmed();
        if (p.startsWith("charset="))
            charset = p.mid(8).trimmed().replace('"', "");
    }
    if (charset.isEmpty())
        charset = mediaType == "application/json" ? QByteArray("utf-8") : QByteArray("iso-8859-1");

    if (charset == "us-ascii" || charset == "ascii") {
        // Without uchar, byte 0xE9 would be -23 where char is signed, and would pass this test.
        for (char c : response.body)
            if (uchar(c) > 0x7f)
                throw Failure::bare(QStringLiteral("FormatException: Invalid value in input: %1").arg(uchar(c)));
        return QString::fromLatin1(response.body);
    }
    if (charset == "utf-8" || charset == "utf8") {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // Decoding runs on conversion to QString, so hasError() is meaningful only after this
        // line. Being stateless, the decoder counts a sequence cut off at the end as an error.
        const QString text = decoder.decode(response.body);
        if (decoder.hasError())
            throw Failure::bare(QStringLiteral("FormatException: Invalid UTF-8 byte in the response body"));
        return text;
    }
    // ISO-8859-1, and the fallback for a charset the client does not know.
    return QString::fromLatin1(response.body);
}

// `{"version":"1.2"}` gives 1.2; `{"version":3}` throws, as numbers are not converted.
QString UpdateCheck::reportedVersion(const QString &body)
{
    const std::optional<Json> parsed = tryParseJson(body.toUtf8());
    if (!parsed)
        throw Failure::bare(QStringLiteral("FormatException: The update service's answer is not JSON"));
    const Json &answer = *parsed;
    if (!answer.is_object())
        throw Failure::exception(QStringLiteral("The update service's answer is not a JSON object"));
    const auto version = answer.find("version");
    if (version == answer.end())
        throw Failure::exception(QStringLiteral("The update service's answer has no version"));
    if (!version->is_string())
        throw Failure::exception(QStringLiteral("The update service's version is not a text"));
    return QString::fromStdString(version->get<std::string>());
}

QCoro::Task<std::optional<QString>> UpdateCheck::latestVersion(HttpClients &http, const CloudEndpoints &endpoints,
                                                               EventLog &log, std::chrono::milliseconds limit)
{
    const QNetworkRequest request(endpoints.updateServiceUrl(QStringLiteral("/updater/version.php")));
    QCoro::Task<HttpResponse> exchange = http.sendToService(request, "GET", {}, limit);
    const HttpResponse response = co_await std::move(exchange);
    // `log` is used after the suspension, so it must outlive the task.
    log.info(QStringLiteral("Response code: ") + QString::number(response.statusCode));
    const QString body = bodyText(response);
    log.info(QStringLiteral("Response body: ") + body);
    // Checked after decoding, so an undecodable body throws whatever the status.
    if (response.statusCode != 200)
        co_return std::nullopt;
    co_return reportedVersion(body);
}

} // namespace ravikhub
