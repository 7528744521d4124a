#include "core/net/http_answer_parser.h"

#include <QList>

namespace ravikhub {

namespace {

HttpAnswerHead malformed(const char *why)
{
    HttpAnswerHead head;
    head.state = HttpAnswerHead::State::malformed;
    head.error = QStringLiteral("Malformed HTTP answer: ") + QLatin1String(why);
    return head;
}

} // namespace

QString HttpAnswerHead::header(QStringView name) const
{
    for (const auto &[n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

std::optional<qint64> parseBoundedNumber(QByteArrayView text, int base, qint64 max)
{
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        if (value <= max) // past max it only has to stay past it
            value = value * base + digit;
    }
    return value > max ? max + 1 : value;
}

QString answerTooLargeText(qsizetype maxBytes)
{
    return QStringLiteral("Answer larger than %1 bytes").arg(maxBytes);
}

HttpAnswerHead parseHttpHead(const QByteArray &data, qint64 maxBodyBytes)
{
    // A peer may send interim answers without end; a few are plenty for any real server.
    constexpr int kMaxInterimAnswers = 8;
    qsizetype start = 0;
    for (int interim = 0;; ++interim) {
        if (interim > kMaxInterimAnswers)
            return malformed("too many interim answers");
        const qsizetype blank = data.indexOf("\r\n\r\n", start);
        if (blank < 0)
            return {};
        const qsizetype headerEnd = blank + 4;

        const QList<QByteArray> lines = data.mid(start, blank - start).split('\n');
        const QList<QByteArray> statusParts = lines.value(0).trimmed().split(' ');
        if (statusParts.size() < 2 || !statusParts[0].startsWith("HTTP/"))
            return malformed("bad status line");
        const auto status = parseBoundedNumber(statusParts[1], 10, 999);
        if (!status || statusParts[1].size() != 3 || *status < 100 || *status > 999)
            return malformed("bad status code");
        if (*status >= 100 && *status < 200 && *status != 101) {
            start = headerEnd; // an interim answer (100 Continue, 103 Early Hints): the final one follows
            continue;
        }

        HttpAnswerHead head;
        head.statusCode = int(*status);
        head.keepAlive = statusParts[0] == "HTTP/1.1";
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            head.headers.append({QString::fromLatin1(name), QString::fromLatin1(value)});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
                const auto length = parseBoundedNumber(value, 10, maxBodyBytes);
                if (!length || (head.contentLength && *head.contentLength != *length))
                    return malformed("bad Content-Length");
                head.contentLength = length;
            } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
                head.chunked = head.chunked || value.toLower().contains("chunked"); // fields of one name are one list
            } else if (name.compare("connection", Qt::CaseInsensitive) == 0 && value.toLower().contains("close")) {
                head.keepAlive = false;
            }
        }
        head.size = headerEnd;
        head.state = HttpAnswerHead::State::complete;
        return head;
    }
}

} // namespace ravikhub
