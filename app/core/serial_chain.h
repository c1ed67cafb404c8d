// Steps that must run one after another on the one event loop: each step
// starts when the step queued before it has ended, whether that one
// succeeded or failed. A step's result or failure goes to its own caller
// only; a failed step never stops the chain.
#pragma once

#include "core/shared_task.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

class SerialChain {
    struct Link {
        bool done = false;
        SharedTaskSignal signal;
    };

public:
    SerialChain() = default;
    SerialChain(const SerialChain&) = delete;
    SerialChain& operator=(const SerialChain&) = delete;

    // Queues `step` behind every step queued so far and gives its result.
    // The step runs even when the caller stops waiting for it.
    template <typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> step)
    {
        std::shared_ptr<Link> before = tail_;
        auto mine = std::make_shared<Link>();
        tail_ = mine;
        return runAfter<T>(std::move(before), std::move(mine), std::move(step));
    }

    // Completes when every step queued so far has ended.
    QCoro::Task<> idle() { return waitFor(tail_); }

private:
    static QCoro::Task<> waitFor(std::shared_ptr<Link> link)
    {
        if (link && !link->done)
            co_await qCoro(&link->signal, &SharedTaskSignal::finished);
    }

    template <typename T>
    static QCoro::Task<T> runAfter(std::shared_ptr<Link> before, std::shared_ptr<Link> mine,
                                   std::function<QCoro::Task<T>()> step)
    {
        using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
        co_await waitFor(std::move(before));
        std::optional<Stored> value;
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await step();
                value = std::monostate{};
            } else {
                value = co_await step();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        mine->done = true;
        emit mine->signal.finished();
        if (failure)
            std::rethrow_exception(failure);
        if constexpr (!std::is_void_v<T>)
            co_return std::move(*value);
    }

    std::shared_ptr<Link> tail_;
};

// Suspends until the event loop's next turn, so work started in a burst
// (many requests to save, say) can coalesce before it runs.
QCoro::Task<> nextEventLoopTurn();
