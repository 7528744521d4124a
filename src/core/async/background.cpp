#include "async/background.h"

#include <cstdio>

namespace ravikhub {

namespace {
UnhandledErrorSink &sink()
{
    static UnhandledErrorSink s;
    return s;
}
} // namespace

void setUnhandledErrorSink(UnhandledErrorSink s)
{
    sink() = std::move(s);
}

void reportUnhandledError(const QString &text)
{
    const QString line = QStringLiteral("Unhandled error: ") + text;
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

namespace detail {
QCoro::Task<void> runReportingFailures(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportUnhandledError(failureText(std::current_exception()));
    }
}
} // namespace detail

} // namespace ravikhub
