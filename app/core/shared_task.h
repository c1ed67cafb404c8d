// "One at a time" operations: while an operation runs, later callers get the
// same running operation instead of starting another; once it has ended, the
// next call starts afresh.
#pragma once

#include <QObject>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

class SharedTaskSignal : public QObject {
    Q_OBJECT
signals:
    void finished();
};

template <typename T>
class SharedTask {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        bool done = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        SharedTaskSignal signal;
    };

public:
    using Starter = std::function<QCoro::Task<T>()>;

    bool isRunning() const { return current_ && !current_->done; }

    // Joins the running operation, or starts one with `start` when none runs.
    QCoro::Task<T> run(Starter start)
    {
        std::shared_ptr<State> state = current_;
        if (!state || state->done) {
            state = std::make_shared<State>();
            current_ = state;
            // Tasks start eagerly: drive() runs until its first wait right here.
            std::optional<QCoro::Task<T>> task;
            try {
                task.emplace(start());
            } catch (...) {
                // A starter that throws before it has a task ends this run at once.
                state->error = std::current_exception();
                state->done = true;
            }
            if (task)
                (void)drive(state, std::move(*task));
        }
        if (!state->done)
            co_await qCoro(&state->signal, &SharedTaskSignal::finished);
        if (state->error)
            std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>) {
            // Every joiner gets its own copy: returning the stored value itself
            // would move it out and leave the next joiner an emptied one.
            T copy = *state->value;
            co_return copy;
        }
    }

private:
    // Owns the run's state, so the run ends cleanly even when the SharedTask
    // itself is destroyed while it runs.
    static QCoro::Task<> drive(std::shared_ptr<State> state, QCoro::Task<T> task)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                state->value = std::monostate{};
            } else {
                state->value = co_await std::move(task);
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        emit state->signal.finished();
    }

    std::shared_ptr<State> current_;
};

// Starts a task that nobody awaits. What it throws is logged through `log`
// with `what` in front, never lost and never fatal.
void startDetached(QCoro::Task<> task, std::function<void(const QString&)> log, QString what);
// Logs what a task nobody awaits threw, as startDetached does.
void reportDetachedFailure(const std::function<void(const QString&)>& log, const QString& what,
                           std::exception_ptr error);

template <typename T>
void startDetached(QCoro::Task<T> task, std::function<void(const QString&)> log, QString what)
{
    startDetached(
        [](QCoro::Task<T> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(task)), std::move(log),
        std::move(what));
}
