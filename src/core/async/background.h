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
}

/// Starts an activity that nobody awaits. Its failure, if any, is reported once as an
/// unhandled error; nothing else happens to it.
inline void startBackground(QCoro::Task<void> &&task)
{
    detail::runReportingFailures(std::move(task));
}

} // namespace ravikhub
