#include "core/time_limit.h"

TimeLimitExceeded::TimeLimitExceeded(Millis limit)
    : std::runtime_error("TimeLimitExceeded: no result within " + std::to_string(limit.count()) + " ms")
{
}

QCoro::Task<> waitFor(TimerFactory timers, Millis delay)
{
    SharedTaskSignal signal;
    bool fired = false;
    auto timer = timers(delay, [&signal, &fired]() {
        fired = true;
        emit signal.finished();
    });
    if (!fired)
        co_await qCoro(&signal, &SharedTaskSignal::finished);
}
