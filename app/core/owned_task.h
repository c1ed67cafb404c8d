// The one long-running task an object owns, which the owner can cancel and
// wait out. A coroutine cannot be stopped from outside, so cancelling means
// the owner stops listening: every wait of the task goes through `step`, which
// wakes the task at once with "cancelled" when the owner lets go and drops
// whatever the abandoned wait answers later. The task ends by returning when a
// step says so; `reset()` completes once it has.
#pragma once

#include <QObject>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

class OwnedTaskSignal : public QObject {
    Q_OBJECT
signals:
    void ended();
};

namespace owned_task_detail {

// A wait the task is parked in: the task's coroutine, or nothing once the
// answer came or the owner let go.
struct Parking {
    std::coroutine_handle<> task;
    bool answered = false;
    bool dropped = false;
};

struct Run {
    bool cancelled = false;
    bool ended = false;
    std::shared_ptr<Parking> parked;
    OwnedTaskSignal signal;
};

}  // namespace owned_task_detail

// Handed to the task's body; its steps carry it. A default one belongs to no
// owner and is never cancelled (for the same code run on its own).
class OwnedTaskToken {
public:
    OwnedTaskToken() = default;

private:
    friend class OwnedTask;
    template <typename T>
    friend class OwnedStep;
    explicit OwnedTaskToken(std::shared_ptr<owned_task_detail::Run> run) : run_(std::move(run)) {}
    std::shared_ptr<owned_task_detail::Run> run_;
};

// The awaitable of one step: answers the wait's result, or nothing when the
// task was cancelled before or during the wait. A wait that throws passes its
// error on (unless the task was cancelled meanwhile).
template <typename T>
class OwnedStep {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct Slot {
        std::optional<Stored> value;
        std::exception_ptr error;
    };

public:
    OwnedStep(OwnedTaskToken token, QCoro::Task<T> wait) : run_(std::move(token.run_)), wait_(std::move(wait)) {}

    bool await_ready() const noexcept { return run_ && run_->cancelled; }

    bool await_suspend(std::coroutine_handle<> task)
    {
        parking_ = std::make_shared<owned_task_detail::Parking>();
        slot_ = std::make_shared<Slot>();
        // Tasks start eagerly: the forwarder runs until the wait first suspends.
        (void)forward(parking_, slot_, std::move(*wait_));
        wait_.reset();
        // Answered at once, or the owner let go while the wait ran up to its
        // first suspension (the wait itself may have ended the owner's task).
        if (parking_->answered || (run_ && run_->cancelled)) {
            parking_->dropped = !parking_->answered;
            return false;
        }
        parking_->task = task;
        if (run_)
            run_->parked = parking_;
        return true;
    }

    std::optional<Stored> await_resume()
    {
        if (run_ && run_->parked == parking_)
            run_->parked.reset();
        if ((run_ && run_->cancelled) || !parking_ || parking_->dropped)
            return std::nullopt;
        if (slot_->error)
            std::rethrow_exception(slot_->error);
        return std::move(slot_->value);
    }

private:
    static QCoro::Task<> forward(std::shared_ptr<owned_task_detail::Parking> parking, std::shared_ptr<Slot> slot,
                                 QCoro::Task<T> wait)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(wait);
                slot->value = std::monostate{};
            } else {
                slot->value = co_await std::move(wait);
            }
        } catch (...) {
            slot->error = std::current_exception();
        }
        parking->answered = true;
        if (parking->dropped || !parking->task)
            co_return;
        std::exchange(parking->task, {}).resume();
    }

    std::shared_ptr<owned_task_detail::Run> run_;
    std::optional<QCoro::Task<T>> wait_;
    std::shared_ptr<owned_task_detail::Parking> parking_;
    std::shared_ptr<Slot> slot_;
};

// `co_await step(token, wait)`: see OwnedStep.
template <typename T>
OwnedStep<T> step(OwnedTaskToken token, QCoro::Task<T> wait)
{
    return OwnedStep<T>(std::move(token), std::move(wait));
}

class OwnedTask {
public:
    using Body = std::function<QCoro::Task<>(OwnedTaskToken)>;
    using ErrorSink = std::function<void(std::exception_ptr)>;

    OwnedTask() = default;
    OwnedTask(const OwnedTask&) = delete;
    OwnedTask& operator=(const OwnedTask&) = delete;
    // Lets go of a running task: it wakes cancelled and ends by itself.
    ~OwnedTask() { cancel(); }

    // Starts `body` as the owned task, cancelling a running one first. An
    // error the body throws goes to `onError` (never when it was cancelled).
    void start(Body body, ErrorSink onError);
    // Cancels the running task and completes once it has ended (at once when
    // none runs).
    QCoro::Task<> reset();
    // Lets go of a running task as the destructor does, without waiting.
    void cancel();

private:
    static QCoro::Task<> drive(std::shared_ptr<owned_task_detail::Run> run, QCoro::Task<> task, ErrorSink onError);

    std::shared_ptr<owned_task_detail::Run> current_;
};
