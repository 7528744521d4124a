#include "core/net/http_body_decoder.h"

#include "core/net/http_answer_parser.h"

#include <cstring>
#include <optional>

namespace ravikhub {

namespace {

// A chunk-size line with its extensions; real ones are a few bytes.
constexpr qsizetype kMaxChunkLine = 1024;

const QString kCut = QStringLiteral("The connection ended before the whole answer had come");

// A hexadecimal chunk size of at most `max`; none when the text is not one or it is larger.
std::optional<qint64> parseChunkSize(QByteArrayView text, qint64 max)
{
    if (const qsizetype ext = text.indexOf(';'); ext >= 0)
        text = text.first(ext);
    const std::optional<qint64> size = parseBoundedNumber(text.trimmed(), 16, max);
    if (!size || *size > max)
        return std::nullopt;
    return size;
}

} // namespace

QString HttpBodyDecoder::Head::header(QStringView name) const
{
    for (const auto &[n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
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
    // Parsed as the answer to a HEAD: complete as soon as the final head is there.
    HttpAnswer answer = parseHttpAnswer(m_buffer, false, m_maxBodyBytes, true);
    switch (answer.state) {
    case HttpAnswer::State::incomplete:
        if (m_buffer.size() > kMaxHeadBytes) {
            finish(answerTooLargeText(kMaxHeadBytes));
            return false;
        }
        return true;
    case HttpAnswer::State::malformed:
    case HttpAnswer::State::tooLarge:
        finish(answer.error);
        return false;
    case HttpAnswer::State::complete:
        break;
    }
    m_head.statusCode = answer.response.statusCode;
    m_head.headers = std::move(answer.response.headers);
    // The parser has checked the length (digits, one value); past the bound it may be any
    // number of digits, and is kept just past the bound so that it never reads as small.
    const QString length = m_head.header(u"Content-Length");
    const bool chunked = m_head.header(u"Transfer-Encoding").toLower().contains(QLatin1String("chunked"));
    const int status = m_head.statusCode;
    const bool noBody = status == 204 || status == 304;
    if (chunked) {
        m_framing = Framing::chunked;
    } else if (!length.isNull()) {
        m_framing = Framing::length;
        m_head.contentLength = parseBoundedNumber(length.toLatin1(), 10, m_maxBodyBytes).value_or(m_maxBodyBytes + 1);
        m_remaining = m_head.contentLength;
    } else {
        m_framing = noBody ? Framing::length : Framing::untilClose;
    }
    const QByteArray rest = m_buffer.mid(answer.size);
    m_buffer.clear();
    m_phase = Phase::body;
    if (m_onHead && !m_onHead(m_head)) {
        stop();
        return false;
    }
    if (m_phase != Phase::body)
        return false;
    if (noBody) {
        finish({});
        return false;
    }
    if (m_framing == Framing::length && m_remaining == 0) {
        finish({});
        return false;
    }
    return rest.isEmpty() || consumeBody(rest.constData(), rest.size());
}

bool HttpBodyDecoder::deliver(const char *data, qsizetype size)
{
    if (size <= 0)
        return true;
    if (size > m_maxBodyBytes - m_bodyBytes) {
        finish(answerTooLargeText(qsizetype(m_maxBodyBytes)));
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
            finish({}); // anything after the stated length is not part of this answer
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
        case ChunkState::sizeLine: {
            const char *end = static_cast<const char *>(std::memchr(data + at, '\n', size_t(size - at)));
            const qsizetype take = end ? qsizetype(end - (data + at)) + 1 : size - at;
            m_buffer.append(data + at, take);
            at += take;
            if (m_buffer.size() > kMaxChunkLine) {
                finish(QStringLiteral("Malformed HTTP answer: bad chunk size"));
                return false;
            }
            if (!end)
                return true;
            QByteArrayView line(m_buffer);
            line.chop(1);
            if (line.endsWith('\r'))
                line.chop(1);
            const auto chunk = parseChunkSize(line, m_maxBodyBytes);
            m_buffer.clear();
            if (!chunk) {
                finish(QStringLiteral("Malformed HTTP answer: bad chunk size"));
                return false;
            }
            if (*chunk == 0) {
                // The last chunk: the body is whole. Trailer fields may follow; nothing
                // in them is needed, and the connection is not kept.
                finish({});
                return false;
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
    // Only a body that runs to the end of the stream can end here, and only when the peer
    // closed in order: after a reset nothing says the body was whole.
    if (orderly && m_phase == Phase::body && m_framing == Framing::untilClose) {
        finish({});
        return;
    }
    finish(error.isEmpty() ? kCut : error);
}

void HttpBodyDecoder::finish(const QString &error)
{
    if (m_phase == Phase::done)
        return;
    m_phase = Phase::done;
    const EndHandler onEnd = std::exchange(m_onEnd, nullptr);
    if (onEnd)
        onEnd(error);
}

} // namespace ravikhub
