/*
 * Sends unhandled error texts, prefixed, through one process-wide line printer that is built on
 * first use and whose sink can be replaced.
 */
#include "core/async/background.h"

#include "core/log/visible_text.h"

namespace ravikhub {

namespace {
StdoutLines &unhandledErrors()
{
    static StdoutLines lines;
    return lines;
}
} // namespace

void setUnhandledErrorSink(UnhandledErrorSink sink)
{
    unhandledErrors().setSink(std::move(sink));
}

void reportUnhandledError(const QString &text)
{
    unhandledErrors().print(QStringLiteral("Unhandled error: ") + text);
}

} // namespace ravikhub
