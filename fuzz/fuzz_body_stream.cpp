// The reader of a streamed answer (firmware downloads): head, then a body framed by its length,
// by chunks or by the end of the stream, fed in pieces as the socket would hand them over.
// First byte: flags (how the stream ends, a small bound, a head handler that says stop);
// second: where the pieces are cut. The rest is what the peer sent.
//
// The same bytes in one piece must give the same answer as in any split of them.

#include "core/net/http_body_decoder.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

using namespace ravikhub;

namespace {

enum class End { none, closed, reset, cut };

struct Outcome {
    int heads = 0;
    HttpBodyDecoder::Head head;
    QByteArray body;
    int ends = 0;
    QString error;
};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

Outcome decode(const QByteArray &bytes, const std::vector<qsizetype> &pieces, qint64 maxBody, bool stopAtHead, End end)
{
    Outcome out;
    HttpBodyDecoder decoder(maxBody);
    decoder.setHandlers(
        [&](const HttpBodyDecoder::Head &head) {
            check(out.heads == 0 && out.ends == 0);
            ++out.heads;
            out.head = head;
            return !stopAtHead;
        },
        [&](const char *data, qsizetype size) {
            check(out.heads == 1 && out.ends == 0 && size > 0);
            out.body.append(data, size);
            return true;
        },
        [&](const QString &error) {
            check(out.ends == 0);
            ++out.ends;
            out.error = error;
        });
    qsizetype at = 0;
    for (const qsizetype piece : pieces) {
        const bool more = decoder.feed(bytes.constData() + at, piece);
        at += piece;
        check(more != decoder.isDone());
        if (!more)
            break;
    }
    switch (end) {
    case End::none:
        break;
    case End::closed:
        decoder.streamEnded(true, {});
        break;
    case End::reset:
        decoder.streamEnded(false, QStringLiteral("Connection reset by peer"));
        break;
    case End::cut:
        decoder.streamEnded(false, {});
        break;
    }
    return out;
}

// The stated length as a number, saturated: the decoder's own reading is what is checked.
std::optional<qint64> statedLength(const HttpBodyDecoder::Head &head)
{
    const QString text = head.header(u"Content-Length");
    if (text.isNull() || text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        value = value > (std::numeric_limits<qint64>::max() - digit) / 10 ? std::numeric_limits<qint64>::max()
                                                                          : value * 10 + digit;
    }
    return value;
}

void checkOutcome(const Outcome &out, const QByteArray &bytes, qint64 maxBody, bool stopAtHead, End end)
{
    check(out.body.size() <= maxBody);
    check(out.body.size() <= bytes.size());
    if (out.heads == 0) {
        check(out.body.isEmpty());
        check(out.ends == 0 || !out.error.isEmpty()); // no answer is never a whole one
        return;
    }
    if (stopAtHead) {
        check(out.body.isEmpty() && out.ends == 0);
        return;
    }
    const int status = out.head.statusCode;
    check(status >= 100 && status <= 999);
    // Fields of one name are one list: chunks when any Transfer-Encoding field names them.
    bool chunked = false;
    for (const auto &[name, value] : out.head.headers)
        chunked = chunked
                  || (name.compare(u"Transfer-Encoding", Qt::CaseInsensitive) == 0
                      && value.contains(QLatin1String("chunked"), Qt::CaseInsensitive));
    const std::optional<qint64> length = chunked ? std::nullopt : statedLength(out.head);
    // No body: 101 (the rest is another protocol's), 204, 304.
    const bool noBody = status < 200 || status == 204 || status == 304;
    if (noBody)
        check(out.body.isEmpty() && out.ends == 1 && out.error.isEmpty());
    if (length)
        check(out.body.size() <= *length); // nothing past the stated length
    if (out.ends == 1 && out.error.isEmpty() && !noBody) {
        // Whole only by the framing: the stated length, the last chunk, or an orderly close.
        if (length)
            check(out.body.size() == *length);
        else if (!chunked)
            check(end == End::closed);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t flags = data[0];
    const uint8_t cuts = data[1];
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const End end = End(flags & 3);
    // A small bound reaches the too-large paths with small inputs.
    const qint64 maxBody = (flags & 4) ? 16 : 1024 * 1024;
    const bool stopAtHead = flags & 8;

    std::vector<qsizetype> pieces;
    if (!bytes.isEmpty())
        pieces.push_back(bytes.size());
    const Outcome whole = decode(bytes, pieces, maxBody, stopAtHead, end);
    checkOutcome(whole, bytes, maxBody, stopAtHead, end);

    // Pieces of 1 to 4 or 1 to 64 bytes, from a small generator seeded by the second byte.
    pieces.clear();
    quint32 state = (quint32(cuts) << 16) ^ quint32(bytes.size()) ^ 0x9e3779b9u;
    const quint32 span = (cuts & 0x80) ? 4 : 64;
    for (qsizetype at = 0; at < bytes.size();) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const qsizetype piece = qMin<qsizetype>(1 + state % span, bytes.size() - at);
        pieces.push_back(piece);
        at += piece;
    }
    const Outcome split = decode(bytes, pieces, maxBody, stopAtHead, end);
    checkOutcome(split, bytes, maxBody, stopAtHead, end);

    // A head longer than the bound is refused only while it is incomplete: a split can cut it
    // there where one piece would not.
    if (bytes.size() <= HttpBodyDecoder::kMaxHeadBytes) {
        check(whole.heads == split.heads && whole.ends == split.ends && whole.error == split.error);
        // A body refused as too large stops at a piece's edge: only what came before differs.
        if (whole.error.isEmpty())
            check(whole.body == split.body);
        else
            check(whole.body.startsWith(split.body) || split.body.startsWith(whole.body));
        check(whole.head.statusCode == split.head.statusCode && whole.head.headers == split.head.headers
              && whole.head.contentLength == split.head.contentLength);
    }
    return 0;
}
