#include "core/owned_task.h"

void OwnedTask::start(Body body, ErrorSink onError)
{
    cancel();
    auto run = std::make_shared<owned_task_detail::Run>();
    current_ = run;
    std::optional<QCoro::Task<>> task;
    try {
        task.emplace(body(OwnedTaskToken(run)));
    } catch (...) {
        run->ended = true;
        if (onError)
            onError(std::current_exception());
        return;
    }
    (void)drive(run, std::move(*task), std::move(onError));
}

QCoro::Task<> OwnedTask::reset()
{
    std::shared_ptr<owned_task_detail::Run> run = current_;
    cancel();
    if (run && !run->ended)
        co_await qCoro(&run->signal, &OwnedTaskSignal::ended);
}

void OwnedTask::cancel()
{
    std::shared_ptr<owned_task_detail::Run> run = std::move(current_);
    current_.reset();
    if (!run || run->cancelled || run->ended)
        return;
    run->cancelled = true;
    // Wake the task out of the wait it is parked in; the wait's own answer,
    // when it comes, goes nowhere.
    if (std::shared_ptr<owned_task_detail::Parking> parking = std::exchange(run->parked, {})) {
        parking->dropped = true;
        if (std::coroutine_handle<> task = std::exchange(parking->task, {}))
            task.resume();
    }
}

QCoro::Task<> OwnedTask::drive(std::shared_ptr<owned_task_detail::Run> run, QCoro::Task<> task, ErrorSink onError)
{
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    run->ended = true;
    if (failure && !run->cancelled && onError)
        onError(failure);
    emit run->signal.ended();
}
