#pragma once

#include "core/log/event_log.h"
#include "core/ravik/cloud_endpoints.h"
#include "core/timings.h"
#include "fleet_sim.h"
#include "wait_for_task.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTest>

#include <optional>

namespace testsupport {

/// Waits at most `timeoutMs` for the task and returns its result, rethrowing its failure.
/// A task still running at the time-out throws, so a fault fails the test instead of hanging.
template<typename T>
T await(QCoro::Task<T> &task, int timeoutMs = 10000)
{
    auto result = ravikhub::testing::waitForTask(std::move(task), std::chrono::milliseconds(timeoutMs));
    if (!result)
        throw std::runtime_error("task did not finish in time");
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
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
