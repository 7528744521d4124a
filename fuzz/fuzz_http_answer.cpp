// The HTTP answer parser shared by the scan's probe and the lean miner client.
// First byte: flags (end of stream, answer to HEAD, small bound); the rest is the answer.

#include "core/net/http_answer_parser.h"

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
    const HttpAnswer answer = parseHttpAnswer(bytes, atEof, maxBody, head);
    if (answer.state == HttpAnswer::State::complete) {
        if (answer.size > bytes.size() || answer.response.body.size() > maxBody || answer.size <= 0)
            std::abort();
        if (head && !answer.response.body.isEmpty())
            std::abort();
    } else if (answer.state != HttpAnswer::State::incomplete && answer.error.isEmpty()) {
        std::abort();
    }
    return 0;
}
