// Runs a task to its end on a local event loop, with a watchdog. The task's
// exception is rethrown here; a task that outlives the timeout fails the test
// with RunTaskTimeout instead of hanging it.
#pragma once

#include <QEventLoop>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

class RunTaskTimeout : public std::runtime_error {
public:
    RunTaskTimeout() : std::runtime_error("RunTaskTimeout: the task did not finish in time") {}
};

namespace run_task_detail {

template <typename T>
struct Outcome {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    bool done = false;
    std::optional<Stored> value;
    std::exception_ptr error;
    QEventLoop* loop = nullptr;
};

template <typename T>
QCoro::Task<> drive(std::shared_ptr<Outcome<T>> out, QCoro::Task<T> task)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->value = std::monostate{};
        } else {
            out->value = co_await std::move(task);
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
    if (out->loop)
        out->loop->quit();
}

}  // namespace run_task_detail

template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    auto out = std::make_shared<run_task_detail::Outcome<T>>();
    auto driver = run_task_detail::drive<T>(out, std::move(task));
    if (!out->done) {
        QEventLoop loop;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &loop, &QEventLoop::quit);
        watchdog.start(timeout);
        out->loop = &loop;
        loop.exec();
        out->loop = nullptr;
    }
    if (!out->done)
        throw RunTaskTimeout();
    if (out->error)
        std::rethrow_exception(out->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out->value);
}

// Starts a task without waiting for it: the outcome fills in whenever the
// task ends (look at `done`, `value` and `error`), so a test can move fake
// time or change the world while the task waits.
template <typename T>
std::shared_ptr<run_task_detail::Outcome<T>> startTask(QCoro::Task<T> task)
{
    auto out = std::make_shared<run_task_detail::Outcome<T>>();
    (void)run_task_detail::drive<T>(out, std::move(task));
    return out;
}

// Spins the event loop until `condition` holds or `timeout` passes; returns
// whether it held. For waiting on queued deliveries, not on time.
bool processEventsUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Delivers what is queued on the event loop now, and what that queues in
// turn (a wait for a signal resumes through a queued call), without waiting
// for anything. For tests that move fake time and look at once.
void drainPostedEvents();

namespace run_task_detail {

template <typename T>
QCoro::Task<> watchInto(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out)
{
    *out = co_await std::move(task);
}

QCoro::Task<> watchInto(QCoro::Task<> task, std::shared_ptr<bool> out);

}  // namespace run_task_detail

// Starts a task and gives a slot that holds its result once it has ended;
// the test looks at it while it moves time by hand.
template <typename T>
std::shared_ptr<std::optional<T>> watchTask(QCoro::Task<T> task)
{
    auto out = std::make_shared<std::optional<T>>();
    (void)run_task_detail::watchInto<T>(std::move(task), out);
    return out;
}

// The same for a task without a result: the flag goes up when it has ended.
std::shared_ptr<bool> watchTask(QCoro::Task<> task);

// Runs a task that must fail and returns its failure; a task that succeeds
// fails the test and gives nothing.
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    try {
        runTask(std::move(task), timeout);
    } catch (...) {
        return std::current_exception();
    }
    ADD_FAILURE() << "the task succeeded";
    return nullptr;
}
