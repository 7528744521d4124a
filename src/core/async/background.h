#pragma once

#include "core/async/failure.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace ravikhub {

/// Where the failures of background activities are reported. The default prints the
/// unhandled-error line on standard output; tests may capture it.
using UnhandledErrorSink = std::function<void(const QString &line)>;
void setUnhandledErrorSink(UnhandledErrorSink sink);
void reportUnhandledError(const QString &text);

namespace detail {
template <typename T> QCoro::Task<void> runReportingFailures(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportUnhandledError(failureText(std::current_exception()));
    }
}
} // namespace detail

/// Starts an activity that nobody awaits, nor its value if it has one. Its failure, if any,
/// is reported once as an unhandled error; nothing else happens to it.
template <typename T> void startBackground(QCoro::Task<T> &&task)
{
    detail::runReportingFailures(std::move(task));
}

} // namespace ravikhub
