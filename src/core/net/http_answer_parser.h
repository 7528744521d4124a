#pragma once

#include "core/net/http_response.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace ravikhub {

/// How far one HTTP/1.x answer has been read from the bytes a peer sent.
///
/// The peer is not trusted: every length it states is checked against `maxBodyBytes` before
/// any arithmetic or allocation, and a malformed answer is reported rather than waited on.
struct HttpAnswer {
    enum class State { incomplete, complete, malformed, tooLarge };
    State state = State::incomplete;
    HttpResponse response; ///< complete only: the final answer, interim (1xx) answers skipped
    qsizetype size = 0;    ///< complete only: bytes taken by the answer, interim answers included
    bool framed = false;   ///< the body ended by its length or its status, not by the end of the stream
    bool keepAlive = false;///< HTTP/1.1 and not "Connection: close"
    QString error;         ///< malformed or tooLarge: why, without quoting the peer's bytes
};

/// Parses the answer at the start of `data`. `atEof`: the peer has closed, so a body that runs
/// to the end of the stream is whole. `answersHead`: the request was HEAD, so the answer has no
/// body whatever its headers say. Answers 1xx (but 101), 204 and 304 have no body either.
HttpAnswer parseHttpAnswer(const QByteArray &data, bool atEof, qsizetype maxBodyBytes, bool answersHead = false);

/// The failure text of an answer longer than `maxBytes`.
QString answerTooLargeText(qsizetype maxBytes);

/// A non-negative decimal (`base` 10) or hexadecimal (16) number of at most `max`; none when
/// the text is not one, `max + 1` when it is larger. Never overflows, whatever its length.
std::optional<qint64> parseBoundedNumber(QByteArrayView text, int base, qint64 max);

} // namespace ravikhub
