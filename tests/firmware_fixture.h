#pragma once

// Helpers shared by the firmware tests: waits with a hard time-out.

#include "core/ravik/cloud_endpoints.h"
#include "support/test_support.h"
#include "wait_for_task.h"

#include <QTest>

namespace firmwaretest {

/// The task's value; fails the calling test (via QTest) when it did not end in time.
template <class T>
std::optional<T> finish(QCoro::Task<T> &&task, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    return ravikhub::testing::waitForTask(std::move(task), timeout);
}

/// Wraps a void task so that it can be waited for like the others.
inline QCoro::Task<bool> done(QCoro::Task<void> task)
{
    co_await std::move(task);
    co_return true;
}

} // namespace firmwaretest
