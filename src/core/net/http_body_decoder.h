#pragma once

#include "core/net/http_response.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace ravikhub {

/// The head of one HTTP/1.x answer. The peer is not trusted: a stated length is read without
/// overflow, and a malformed head is reported rather than waited on.
struct HttpAnswerHead {
    enum class State { incomplete, complete, malformed };
    State state = State::incomplete;
    int statusCode = 0;    ///< of the final answer, interim (1xx but 101) answers skipped
    HttpHeaders headers;
    qsizetype size = 0;    ///< complete only: bytes of the head, interim answers included
    bool keepAlive = false;///< HTTP/1.1 and not "Connection: close"
    bool chunked = false;  ///< a Transfer-Encoding field names "chunked"
    /// None when no length was stated; a length past the bound is `maxBodyBytes + 1`.
    std::optional<qint64> contentLength;
    QString error;         ///< malformed: why, without quoting the peer's bytes
    /// The first header called `name` (case-insensitive), or a null text.
    QString header(QStringView name) const;
};

/// Parses the answer's head at the start of `data`.
HttpAnswerHead parseHttpHead(const QByteArray &data, qint64 maxBodyBytes);

/// The failure text of an answer longer than `maxBytes`.
QString answerTooLargeText(qsizetype maxBytes);

/// One HTTP/1.x answer read from its bytes as they come, in any split: the head, then the
/// body by its framing, handed over piece by piece. A body is reported whole (an end without
/// error) only when its framing says so: the stated length came, the last chunk came, or,
/// without either, the peer closed in order.
class HttpBodyDecoder {
public:
    using Head = HttpAnswerHead;

    /// The head has come; false stops the decoder (no end is reported then).
    using HeadHandler = std::function<bool(const Head &)>;
    /// Bytes of the body in order; false stops the decoder (no end is reported then).
    using DataHandler = std::function<bool(const char *data, qsizetype size)>;
    /// The answer ended: `error` is empty when the body is whole by its framing.
    using EndHandler = std::function<void(const QString &error)>;

    /// Largest answer head accepted, and largest trailer section.
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

    /// `answersHead`: the request was HEAD, so the answer has no body whatever its head says.
    /// Answers 1xx (101), 204 and 304 have none either.
    explicit HttpBodyDecoder(qint64 maxBodyBytes, bool answersHead = false)
        : m_maxBodyBytes(maxBodyBytes), m_answersHead(answersHead)
    {
    }

    void setHandlers(HeadHandler onHead, DataHandler onData, EndHandler onEnd);

    /// Takes the bytes just received; false once the answer has ended or was stopped.
    bool feed(const char *data, qsizetype size);
    /// The stream ended: `orderly` when the peer closed it in order, else with `error`
    /// (empty: a plain cut). Only a body that runs to the end of the stream, or chunks
    /// whose trailers the close ends, end whole here.
    void streamEnded(bool orderly, const QString &error);
    /// Ends the answer once, reporting `error` (empty: whole).
    void finish(const QString &error);
    /// Nothing more is fed or reported. A handler may call it.
    void stop() { m_phase = Phase::done; }
    bool isDone() const { return m_phase == Phase::done; }

    /// After the end: it was for an answer past a bound.
    bool endedTooLarge() const { return m_tooLarge; }
    /// After the end: the stream ended before the answer was whole.
    bool endedCut() const { return m_cut; }
    /// After a whole answer: bytes came after its end (another answer nobody asked for).
    bool hadLeftOver() const { return m_leftOver; }
    /// The answer ended by its own framing, not by the end of the stream.
    bool endedFramed() const { return m_framing != Framing::untilClose; }
    const Head &head() const { return m_head; }

private:
    enum class Phase { head, body, done };
    enum class Framing { length, chunked, untilClose };
    enum class ChunkState { sizeLine, data, dataEnd, trailers };

    bool consumeHead();
    bool consumeBody(const char *data, qsizetype size);
    bool consumeChunked(const char *data, qsizetype size);
    bool deliver(const char *data, qsizetype size);
    void finishTooLarge(qsizetype bound);
    void finishWhole(bool leftOver);

    qint64 m_maxBodyBytes;
    bool m_answersHead;
    HeadHandler m_onHead;
    DataHandler m_onData;
    EndHandler m_onEnd;

    Phase m_phase = Phase::head;
    QByteArray m_buffer; ///< head bytes, or a chunk-size or trailer line not yet whole
    Head m_head;
    Framing m_framing = Framing::untilClose;
    qint64 m_remaining = 0; ///< length framing: body bytes still due; chunked: of this chunk
    qint64 m_bodyBytes = 0;
    qsizetype m_trailerBytes = 0;
    ChunkState m_chunkState = ChunkState::sizeLine;
    bool m_tooLarge = false;
    bool m_cut = false;
    bool m_leftOver = false;
};

} // namespace ravikhub
