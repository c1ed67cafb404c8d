#include "support/run_task.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void drainPostedEvents()
{
    // Each pass delivers what the previous one queued; resumption chains in
    // the tests are a handful of hops long.
    for (int pass = 0; pass < 20; ++pass)
        QCoreApplication::sendPostedEvents();
}

QCoro::Task<> run_task_detail::watchInto(QCoro::Task<> task, std::shared_ptr<bool> out)
{
    co_await std::move(task);
    *out = true;
}

std::shared_ptr<bool> watchTask(QCoro::Task<> task)
{
    auto out = std::make_shared<bool>(false);
    (void)run_task_detail::watchInto(std::move(task), out);
    return out;
}
