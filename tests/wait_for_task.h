#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace ravikhub::testing {

namespace detail {
struct NoValue {};
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, NoValue, T>;

template <class T>
struct TaskWait {
    std::optional<Stored<T>> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr;
};

// Takes the state by shared pointer so that a task outliving a timed-out wait still
// writes somewhere valid.
template <class T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<TaskWait<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value.emplace();
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}
} // namespace detail

/// Runs the event loop until `task` completes, at most `timeout`. None when it did not
/// complete in time; a failure of the task is rethrown. A void task gives an empty marker.
template <class T>
std::optional<detail::Stored<T>> waitForTask(QCoro::Task<T> &&task, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    auto state = std::make_shared<detail::TaskWait<T>>();
    detail::drive(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeout);
        state->loop = &loop;
        loop.exec();
        state->loop = nullptr;
    }
    if (state->error)
        std::rethrow_exception(state->error);
    return state->done ? std::move(state->value) : std::nullopt;
}

} // namespace ravikhub::testing
