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
QCoro::Task<void> runReportingFailures(QCoro::Task<void> task);
template <typename T> QCoro::Task<void> droppingValue(QCoro::Task<T> task)
{
    co_await std::move(task);
}
} // namespace detail

/// Starts an activity that nobody awaits. Its failure, if any, is reported once as an
/// unhandled error; nothing else happens to it.
inline void startBackground(QCoro::Task<void> &&task)
{
    detail::runReportingFailures(std::move(task));
}

/// The same for an activity whose value nobody wants.
template <typename T> void startBackground(QCoro::Task<T> &&task)
{
    QCoro::Task<void> dropping = detail::droppingValue(std::move(task));
    startBackground(std::move(dropping));
}

} // namespace ravikhub
