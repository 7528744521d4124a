/*
 * Strips one LF or CRLF from a bounded read, so an empty line stays distinct from the end of
 * input.
 */
#include "secret_line.h"

namespace ravikhub::cli {

std::optional<QByteArray> readSecretLine(QIODevice &input, qint64 limit, bool *tooLong)
{
    QByteArray line = input.readLine(limit + 3);
    if (line.isEmpty())
        return std::nullopt;
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    *tooLong = line.size() > limit;
    return line;
}

} // namespace ravikhub::cli
