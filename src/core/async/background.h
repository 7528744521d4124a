#pragma once

#include "core/async/failure.h"
#include "core/log/visible_text.h"

#include <QCoroTask>

namespace ravikhub {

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
