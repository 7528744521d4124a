#include "core/net/http_body_decoder.h"

#include <QList>

#include <charconv>
#include <cstring>
#include <optional>

namespace ravikhub {

namespace {

HttpAnswerHead malformed(const char *why)
{
    return {.state = HttpAnswerHead::State::malformed,
            .error = QStringLiteral("Malformed HTTP answer: ") + QLatin1String(why)};
}

// A chunk-size line with its extensions; real ones are a few bytes.
constexpr qsizetype kMaxChunkLine = 1024;

const QString kBadChunkSize = QStringLiteral("Malformed HTTP answer: bad chunk size");

// A non-negative decimal (`base` 10) or hexadecimal (16) number of at most `max`; none when
// the text is not one, `max + 1` when it is larger. Never overflows, whatever its length.
std::optional<qint64> parseBoundedNumber(QByteArrayView text, int base, qint64 max)
{
    const char *end = text.data() + text.size();
    quint64 value = 0; // unsigned: a sign is not a digit
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (stop != end || (error != std::errc() && error != std::errc::result_out_of_range))
        return std::nullopt;
    return error == std::errc::result_out_of_range || value > quint64(max) ? max + 1 : qint64(value);
}

// A line ending in LF (the buffer holds it whole), without its CR LF.
QByteArrayView lineOf(const QByteArray &buffer)
{
    QByteArrayView line(buffer);
    line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

QString HttpAnswerHead::header(QStringView name) const
{
    for (const auto &[n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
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

        HttpAnswerHead head{.statusCode = int(*status), .keepAlive = statusParts[0] == "HTTP/1.1"};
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

void HttpBodyDecoder::setHandlers(HeadHandler onHead, DataHandler onData, EndHandler onEnd)
{
    m_onHead = std::move(onHead);
    m_onData = std::move(onData);
    m_onEnd = std::move(onEnd);
}

bool HttpBodyDecoder::feed(const char *data, qsizetype size)
{
    if (m_phase == Phase::head) {
        m_buffer.append(data, size);
        return consumeHead();
    }
    if (m_phase == Phase::body)
        return consumeBody(data, size);
    return false;
}

bool HttpBodyDecoder::consumeHead()
{
    HttpAnswerHead parsed = parseHttpHead(m_buffer, m_maxBodyBytes);
    switch (parsed.state) {
    case HttpAnswerHead::State::incomplete:
        if (m_buffer.size() > kMaxHeadBytes) {
            finishTooLarge(kMaxHeadBytes);
            return false;
        }
        return true;
    case HttpAnswerHead::State::malformed:
        finish(parsed.error);
        return false;
    case HttpAnswerHead::State::complete:
        break;
    }
    m_head = std::move(parsed);
    const int status = m_head.statusCode;
    const bool noBody = m_answersHead || status < 200 || status == 204 || status == 304;
    if (m_head.chunked) {
        m_framing = Framing::chunked;
    } else if (m_head.contentLength) {
        m_framing = Framing::length;
        m_remaining = *m_head.contentLength;
    } else {
        m_framing = noBody ? Framing::length : Framing::untilClose;
    }
    const QByteArray rest = m_buffer.mid(m_head.size);
    m_buffer.clear();
    m_phase = Phase::body;
    if (m_onHead && !m_onHead(m_head)) {
        stop();
        return false;
    }
    if (m_phase != Phase::body)
        return false;
    if (noBody || (m_framing == Framing::length && m_remaining == 0)) {
        finishWhole(!rest.isEmpty());
        return false;
    }
    if (m_framing == Framing::length && m_remaining > m_maxBodyBytes) {
        finishTooLarge(qsizetype(m_maxBodyBytes));
        return false;
    }
    return rest.isEmpty() || consumeBody(rest.constData(), rest.size());
}

bool HttpBodyDecoder::deliver(const char *data, qsizetype size)
{
    if (size <= 0)
        return true;
    if (size > m_maxBodyBytes - m_bodyBytes) {
        finishTooLarge(qsizetype(m_maxBodyBytes));
        return false;
    }
    m_bodyBytes += size;
    if (m_onData && !m_onData(data, size)) {
        stop();
        return false;
    }
    return m_phase == Phase::body;
}

bool HttpBodyDecoder::consumeBody(const char *data, qsizetype size)
{
    switch (m_framing) {
    case Framing::untilClose:
        return deliver(data, size);
    case Framing::length: {
        const qsizetype take = qsizetype(qMin<qint64>(m_remaining, size));
        if (!deliver(data, take))
            return false;
        m_remaining -= take;
        if (m_remaining == 0) {
            finishWhole(take < size); // anything after the stated length is not part of this answer
            return false;
        }
        return true;
    }
    case Framing::chunked:
        return consumeChunked(data, size);
    }
    return false;
}

bool HttpBodyDecoder::consumeChunked(const char *data, qsizetype size)
{
    qsizetype at = 0;
    while (at < size) {
        switch (m_chunkState) {
        case ChunkState::sizeLine:
        case ChunkState::trailers: {
            const char *end = static_cast<const char *>(std::memchr(data + at, '\n', size_t(size - at)));
            const qsizetype take = end ? qsizetype(end - (data + at)) + 1 : size - at;
            m_buffer.append(data + at, take);
            at += take;
            if (m_chunkState == ChunkState::trailers) {
                // Trailer fields up to an empty line: nothing in them is needed, but the
                // answer ends after them.
                m_trailerBytes += take;
                if (m_trailerBytes > kMaxHeadBytes) {
                    finishTooLarge(kMaxHeadBytes);
                    return false;
                }
                if (!end)
                    return true;
                const bool empty = lineOf(m_buffer).isEmpty();
                m_buffer.clear();
                if (empty) {
                    finishWhole(at < size);
                    return false;
                }
                break;
            }
            if (m_buffer.size() > kMaxChunkLine) {
                finish(kBadChunkSize);
                return false;
            }
            if (!end)
                return true;
            QByteArrayView line = lineOf(m_buffer);
            if (const qsizetype ext = line.indexOf(';'); ext >= 0)
                line = line.first(ext);
            const std::optional<qint64> chunk = parseBoundedNumber(line.trimmed(), 16, m_maxBodyBytes);
            m_buffer.clear();
            if (!chunk) {
                finish(kBadChunkSize);
                return false;
            }
            if (*chunk > m_maxBodyBytes - m_bodyBytes) {
                finishTooLarge(qsizetype(m_maxBodyBytes));
                return false;
            }
            if (*chunk == 0) {
                m_chunkState = ChunkState::trailers; // the last chunk: the body is whole
                break;
            }
            m_remaining = *chunk;
            m_chunkState = ChunkState::data;
            break;
        }
        case ChunkState::data: {
            const qsizetype take = qsizetype(qMin<qint64>(m_remaining, size - at));
            if (!deliver(data + at, take))
                return false;
            at += take;
            m_remaining -= take;
            if (m_remaining == 0) {
                m_chunkState = ChunkState::dataEnd;
                m_buffer.clear();
            }
            break;
        }
        case ChunkState::dataEnd: {
            // CRLF after the chunk's data, possibly split between reads.
            const char c = data[at++];
            m_buffer.append(c);
            if (m_buffer == "\r")
                break;
            if (m_buffer != "\r\n" && m_buffer != "\n") {
                finish(QStringLiteral("Malformed HTTP answer: chunk not followed by CRLF"));
                return false;
            }
            m_buffer.clear();
            m_chunkState = ChunkState::sizeLine;
            break;
        }
        }
    }
    return true;
}

void HttpBodyDecoder::streamEnded(bool orderly, const QString &error)
{
    // Only after an orderly close: after a reset nothing says the body was whole.
    const bool inTrailers = m_framing == Framing::chunked && m_chunkState == ChunkState::trailers;
    if (orderly && m_phase == Phase::body && (m_framing == Framing::untilClose || inTrailers)) {
        finishWhole(false);
        return;
    }
    if (m_phase != Phase::done)
        m_cut = true;
    finish(error.isEmpty() ? QStringLiteral("The connection ended before the whole answer had come") : error);
}

void HttpBodyDecoder::finishTooLarge(qsizetype bound)
{
    if (m_phase != Phase::done)
        m_tooLarge = true;
    finish(answerTooLargeText(bound));
}

void HttpBodyDecoder::finishWhole(bool leftOver)
{
    if (m_phase != Phase::done)
        m_leftOver = leftOver;
    finish({});
}

void HttpBodyDecoder::finish(const QString &error)
{
    if (m_phase == Phase::done)
        return;
    m_phase = Phase::done;
    m_buffer = QByteArray();
    const EndHandler onEnd = std::exchange(m_onEnd, nullptr);
    if (onEnd)
        onEnd(error);
}

} // namespace ravikhub
