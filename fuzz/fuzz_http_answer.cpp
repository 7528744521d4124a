// An HTTP answer read whole, as the lean client and the scan's probe read it: the head parser,
// then the one decoder collecting the body. First byte: flags (end of stream, answer to HEAD,
// small bound); the rest is the answer, fed in one piece.

#include "core/net/http_body_decoder.h"

#include <cstdint>
#include <cstdlib>

using namespace ravikhub;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const bool atEof = flags & 1;
    const bool head = flags & 2;
    // A small bound reaches the too-large paths with small inputs.
    const qsizetype maxBody = (flags & 4) ? 64 : 64 * 1024 * 1024;

    const HttpAnswerHead parsed = parseHttpHead(bytes, maxBody);
    if (parsed.state == HttpAnswerHead::State::complete) {
        if (parsed.size > bytes.size() || parsed.size <= 0 || parsed.statusCode < 100 || parsed.statusCode > 999)
            std::abort();
        if (parsed.contentLength && (*parsed.contentLength < 0 || *parsed.contentLength > maxBody + 1))
            std::abort();
    } else if (parsed.state == HttpAnswerHead::State::malformed && parsed.error.isEmpty()) {
        std::abort();
    }

    HttpBodyDecoder decoder(maxBody, head);
    QByteArray body;
    int ends = 0;
    QString error;
    decoder.setHandlers({}, [&](const char *piece, qsizetype n) {
        body.append(piece, n);
        return true;
    }, [&](const QString &why) {
        ++ends;
        error = why;
    });
    if (!bytes.isEmpty())
        decoder.feed(bytes.constData(), bytes.size());
    if (atEof)
        decoder.streamEnded(true, {});
    if (ends > 1 || body.size() > maxBody || body.size() > bytes.size())
        std::abort();
    if (ends == 1 && error.isEmpty()) {
        if (parsed.state != HttpAnswerHead::State::complete)
            std::abort();
        if (head && !body.isEmpty())
            std::abort();
        if (parsed.contentLength && !parsed.chunked && !head && body.size() != *parsed.contentLength
            && parsed.statusCode >= 200 && parsed.statusCode != 204 && parsed.statusCode != 304)
            std::abort();
    }
    if (decoder.endedTooLarge() && error.isEmpty())
        std::abort();
    return 0;
}
