#include "core/net/http_answer_parser.h"

#include <QList>

#include <optional>

namespace ravikhub {

namespace {

using State = HttpAnswer::State;

HttpAnswer failed(State state, QString error)
{
    HttpAnswer answer;
    answer.state = state;
    answer.error = std::move(error);
    return answer;
}

HttpAnswer malformed(const char *why)
{
    return failed(State::malformed, QStringLiteral("Malformed HTTP answer: ") + QLatin1String(why));
}

struct Chunked {
    State state = State::incomplete;
    QByteArray body;       // when asked to copy it
    qsizetype bodySize = 0;
    qsizetype end = 0; // just past the trailers
    const char *error = nullptr;
};

// Decodes a chunked body that starts at `from`. The answer is parsed again as more bytes
// come, so the body is copied only when `copy` is set (once it is known to be whole).
Chunked decodeChunked(const QByteArray &data, qsizetype from, qsizetype maxBodyBytes, bool atEof, bool copy)
{
    Chunked out;
    qsizetype pos = from;
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return out;
        QByteArrayView sizeText(data.constData() + pos, lineEnd - pos);
        if (const qsizetype ext = sizeText.indexOf(';'); ext >= 0)
            sizeText = sizeText.first(ext);
        const auto size = parseBoundedNumber(sizeText.trimmed(), 16, maxBodyBytes);
        if (!size) {
            out.state = State::malformed;
            out.error = "bad chunk size";
            return out;
        }
        if (*size > maxBodyBytes - out.bodySize) {
            out.state = State::tooLarge;
            return out;
        }
        pos = lineEnd + 2;
        if (*size == 0)
            break;
        // Both sides are within the buffer's size: no overflow.
        if (data.size() - pos < *size + 2)
            return out;
        if (data[pos + *size] != '\r' || data[pos + *size + 1] != '\n') {
            out.state = State::malformed;
            out.error = "chunk not followed by CRLF";
            return out;
        }
        if (copy)
            out.body.append(data.constData() + pos, *size);
        out.bodySize += *size;
        pos += *size + 2;
    }
    // Trailer fields up to an empty line; they are not needed, but the answer ends after them.
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0) {
            if (!atEof)
                return out;
            pos = data.size(); // a peer that closes without the last empty line: the body is whole
            break;
        }
        const bool empty = lineEnd == pos;
        pos = lineEnd + 2;
        if (empty)
            break;
    }
    out.state = State::complete;
    out.end = pos;
    return out;
}

} // namespace

// A non-negative decimal or hexadecimal number of at most `max`; none when it is not one,
// `max + 1` when it is larger. Never overflows, whatever the number of digits.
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

HttpAnswer parseHttpAnswer(const QByteArray &data, bool atEof, qsizetype maxBodyBytes, bool answersHead)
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

        HttpAnswer answer;
        answer.response.statusCode = int(*status);
        answer.keepAlive = statusParts[0] == "HTTP/1.1";
        std::optional<qint64> contentLength;
        bool chunked = false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            answer.response.headers.append({QString::fromLatin1(name), QString::fromLatin1(value)});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
                const auto length = parseBoundedNumber(value, 10, maxBodyBytes);
                if (!length || (contentLength && *contentLength != *length))
                    return malformed("bad Content-Length");
                contentLength = length;
            } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
                chunked = value.toLower().contains("chunked");
            } else if (name.compare("connection", Qt::CaseInsensitive) == 0
                       && value.toLower().contains("close")) {
                answer.keepAlive = false;
            }
        }

        const bool noBody = answersHead || *status < 200 || *status == 204 || *status == 304;
        if (noBody) {
            answer.size = headerEnd;
        } else if (chunked) {
            Chunked body = decodeChunked(data, headerEnd, maxBodyBytes, atEof, false);
            if (body.state == State::tooLarge)
                return failed(State::tooLarge, answerTooLargeText(maxBodyBytes));
            if (body.state == State::malformed)
                return malformed(body.error);
            if (body.state == State::incomplete)
                return {};
            body = decodeChunked(data, headerEnd, maxBodyBytes, atEof, true);
            answer.response.body = std::move(body.body);
            answer.size = body.end;
        } else if (contentLength) {
            if (*contentLength > maxBodyBytes)
                return failed(State::tooLarge, answerTooLargeText(maxBodyBytes));
            if (data.size() - headerEnd < *contentLength)
                return {}; // still coming, or cut short at end of stream
            answer.response.body = data.mid(headerEnd, *contentLength);
            answer.size = headerEnd + *contentLength;
        } else {
            if (data.size() - headerEnd > maxBodyBytes)
                return failed(State::tooLarge, answerTooLargeText(maxBodyBytes));
            if (!atEof)
                return {}; // the body runs to the end of the stream
            answer.response.body = data.mid(headerEnd);
            answer.size = data.size();
            answer.keepAlive = false;
        }
        answer.framed = noBody || chunked || contentLength.has_value();
        answer.state = State::complete;
        return answer;
    }
}

} // namespace ravikhub
