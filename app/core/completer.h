// A result that the first of several parties settles: an answer, a failure,
// a cancel or a timer. Later attempts to settle it do nothing; whoever waits
// wakes once.
#pragma once

#include "core/one_shot_signal.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

template <typename T>
class Completer {
public:
    bool isDone() const { return done_; }

    void complete(T value)
    {
        if (done_)
            return;
        done_ = true;
        value_ = std::move(value);
        settled_.fire();
    }
    void fail(std::exception_ptr error)
    {
        if (done_)
            return;
        done_ = true;
        error_ = std::move(error);
        settled_.fire();
    }

    // Waits until settled, then gives the value (moved out) or throws the failure.
    QCoro::Task<T> result()
    {
        co_await settled_.wait();
        if (error_)
            std::rethrow_exception(error_);
        T value = std::move(*value_);
        co_return value;
    }

private:
    bool done_ = false;
    std::optional<T> value_;
    std::exception_ptr error_;
    OneShotSignal settled_;
};
