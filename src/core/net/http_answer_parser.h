#pragma once

#include "core/net/http_response.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace ravikhub {

/// The head of one HTTP/1.x answer as read from the bytes a peer sent (`HttpBodyDecoder`
/// reads the body that follows it).
///
/// The peer is not trusted: a stated length is read without overflow and kept just past
/// `maxBodyBytes` when it is larger, and a malformed head is reported rather than waited on.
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

/// A non-negative decimal (`base` 10) or hexadecimal (16) number of at most `max`; none when
/// the text is not one, `max + 1` when it is larger. Never overflows, whatever its length.
std::optional<qint64> parseBoundedNumber(QByteArrayView text, int base, qint64 max);

} // namespace ravikhub
