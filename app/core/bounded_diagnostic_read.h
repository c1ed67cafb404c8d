// A read for a diagnostic package that never holds its caller up longer
// than a budget: what the read gives in time, else nothing. A late read is
// not cancelled; it runs on, and while it runs no second one is started, so
// a stuck disk costs one reader at most. Callers that arrive while an answer
// is pending share it.
#pragma once

#include "core/one_shot_signal.h"
#include "core/timers.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

template <typename T>
class BoundedDiagnosticRead {
public:
    using Reader = std::function<QCoro::Task<T>()>;

    BoundedDiagnosticRead(Reader reader, TimerFactory timers) : state_(std::make_shared<State>())
    {
        state_->reader = std::move(reader);
        state_->timers = std::move(timers);
    }
    ~BoundedDiagnosticRead() { dispose(); }
    BoundedDiagnosticRead(const BoundedDiagnosticRead&) = delete;
    BoundedDiagnosticRead& operator=(const BoundedDiagnosticRead&) = delete;

    // The read's value, or nothing when it fails, is late, is disposed, the
    // budget is not positive, or an earlier late read still runs.
    QCoro::Task<std::optional<T>> read(Millis budget = kDefaultBudget)
    {
        std::shared_ptr<State> state = state_;
        if (state->disposed || budget <= Millis(0))
            co_return std::nullopt;
        std::shared_ptr<Answer> answer = state->pending;
        if (!answer) {
            if (state->inFlight)
                co_return std::nullopt;
            answer = std::make_shared<Answer>();
            state->pending = answer;
            std::weak_ptr<State> weak = state;
            state->timer = state->timers(budget, [weak, answer]() {
                if (auto s = weak.lock())
                    finish(*s, answer, std::nullopt);
            });
            state->inFlight = true;
            (void)drive(state, answer);
        }
        co_await answer->done.wait();
        std::optional<T> value = answer->value;
        co_return value;
    }

    // Every later read gives nothing at once; a pending one ends with nothing.
    void dispose()
    {
        state_->disposed = true;
        if (state_->pending)
            finish(*state_, state_->pending, std::nullopt);
    }

private:
    static constexpr Millis kDefaultBudget{750};

    struct Answer {
        std::optional<T> value;
        OneShotSignal done;
    };
    struct State {
        Reader reader;
        TimerFactory timers;
        bool inFlight = false;
        std::shared_ptr<Answer> pending;
        std::unique_ptr<OneShotTimer> timer;
        bool disposed = false;
    };

    static QCoro::Task<> drive(std::shared_ptr<State> state, std::shared_ptr<Answer> answer)
    {
        std::optional<T> value;
        try {
            if (state->reader)
                value = co_await state->reader();
        } catch (...) {
            value.reset();
        }
        state->inFlight = false;
        if (state->pending == answer)
            finish(*state, answer, std::move(value));
    }

    static void finish(State& state, std::shared_ptr<Answer> answer, std::optional<T> value)
    {
        if (state.timer)
            state.timer->cancel();
        state.timer.reset();
        if (state.pending == answer)
            state.pending.reset();
        if (answer->done.isDone())
            return;
        answer->value = std::move(value);
        answer->done.fire();
    }

    std::shared_ptr<State> state_;
};
