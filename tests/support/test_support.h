#pragma once

#include "core/app_core.h"
#include "core/log/event_log.h"
#include "core/ravik/cloud_endpoints.h"
#include "core/settings/memory_credential_store.h"
#include "core/timings.h"
#include "fleet_sim.h"
#include "wait_for_task.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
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
    t.restartPoll = std::chrono::milliseconds(50);
    t.restartLimit = std::chrono::milliseconds(3000);
    return t;
}

/// Endpoints on loopback only: the update service at `updateServiceBase`, the others at a
/// port where nothing listens.
inline ravikhub::CloudEndpoints loopbackEndpoints(const QString &updateServiceBase = QStringLiteral("http://127.0.0.1:9"))
{
    ravikhub::CloudEndpoints endpoints;
    endpoints.updateService = QUrl(updateServiceBase);
    endpoints.monitoring = QUrl(QStringLiteral("http://127.0.0.1:9"));
    endpoints.download = QUrl(QStringLiteral("http://127.0.0.1:9"));
    return endpoints;
}

/// A test's own application core, loaded: loopback endpoints unless `options` names others,
/// an in-memory credential store unless it names one, and a cache folder of this process's.
inline std::unique_ptr<ravikhub::AppCore> makeCore(ravikhub::CoreOptions options = {.endpoints = loopbackEndpoints()})
{
    if (!options.credentials)
        options.credentials = std::make_shared<ravikhub::MemoryCredentialStore>();
    if (!options.updateCache) {
        ravikhub::RavikUpdateCache::Config cache;
        cache.directory = QDir::tempPath() + QStringLiteral("/ravikhub-test-cache-")
                          + QString::number(QCoreApplication::applicationPid());
        options.updateCache = cache;
    }
    const QString own = QDir::tempPath() + QStringLiteral("/ravikhub-test-") + QString::number(QCoreApplication::applicationPid());
    if (!options.runsDirectory)
        options.runsDirectory = own + QStringLiteral("/runs");
    if (!options.minerLocksDirectory)
        options.minerLocksDirectory = own + QStringLiteral("/miners");
    auto core = std::make_unique<ravikhub::AppCore>(std::move(options));
    auto load = core->load();
    await(load);
    return core;
}

/// The core's services for miner records, with `log` in place of the core's event log.
inline ravikhub::MinerServices servicesWithLog(ravikhub::AppCore &core, ravikhub::EventLog &log)
{
    const ravikhub::MinerServices &s = core.minerServices();
    return {log, s.timings, s.http, s.updateApi, s.updateCache, s.settings};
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
