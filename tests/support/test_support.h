#pragma once

#include "fleet_sim.h"
#include "log/event_log.h"
#include "ravik/cloud_endpoints.h"
#include "timings.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTest>

#include <optional>

namespace testsupport {

/// Runs the event loop until the task has finished or `timeoutMs` has passed; returns false
/// on time-out, so a fault fails the test instead of hanging it.
template<typename T>
bool finishes(QCoro::Task<T> &task, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!task.isReady() && clock.elapsed() < timeoutMs)
        QTest::qWait(5);
    return task.isReady();
}

namespace detail {
template<typename T>
QCoro::Task<void> capture(QCoro::Task<T> &task, std::optional<T> *value, std::exception_ptr *error, bool *done)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            *value = co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}
struct Empty {};
} // namespace detail

/// Waits at most `timeoutMs` for the task and returns its result, rethrowing its failure.
/// A task still running at the time-out throws, so a fault fails the test instead of hanging.
template<typename T>
T await(QCoro::Task<T> &task, int timeoutMs = 10000)
{
    using Stored = std::conditional_t<std::is_void_v<T>, detail::Empty, T>;
    std::optional<Stored> value;
    std::exception_ptr error;
    bool done = false;
    QCoro::Task<void> watcher;
    if constexpr (std::is_void_v<T>) {
        watcher = [](QCoro::Task<void> &t, std::exception_ptr *e, bool *d) -> QCoro::Task<void> {
            try {
                co_await t;
            } catch (...) {
                *e = std::current_exception();
            }
            *d = true;
        }(task, &error, &done);
    } else {
        watcher = detail::capture(task, &value, &error, &done);
    }
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < timeoutMs)
        QTest::qWait(5);
    if (!done)
        throw std::runtime_error("task did not finish in time");
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

/// Shrunk periods for tests; the product's own are far longer.
inline ravikhub::Timings fastTimings()
{
    ravikhub::Timings t;
    t.probeLimit = std::chrono::milliseconds(1000);
    t.lockRetry = std::chrono::milliseconds(20);
    t.minerRequestLimit = std::chrono::milliseconds(2000);
    return t;
}

/// Points the process's endpoints at loopback stand-ins only.
inline void useLoopbackEndpoints(const QString &updateServiceBase)
{
    ravikhub::CloudEndpoints endpoints;
    endpoints.updateService = QUrl(updateServiceBase);
    endpoints.monitoring = QUrl(QStringLiteral("http://127.0.0.1:9"));
    endpoints.download = QUrl(QStringLiteral("http://127.0.0.1:9"));
    ravikhub::CloudEndpoints::setCurrent(endpoints);
}

/// Texts of the log's records of one kind, oldest first.
inline QStringList texts(const ravikhub::EventLog &log, ravikhub::LogRecord::Kind kind)
{
    QStringList out;
    for (const auto &record : log.records())
        if (record.kind == kind)
            out << record.text;
    return out;
}

inline int count(const ravikhub::EventLog &log, ravikhub::LogRecord::Kind kind)
{
    int n = 0;
    for (const auto &record : log.records())
        n += record.kind == kind;
    return n;
}

} // namespace testsupport
