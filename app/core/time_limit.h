// Time limits and plain waits on the injectable timers. A limited task that
// runs out of time is abandoned, not cancelled: it keeps running to its end
// (so its own side effects, such as fail-over accounting, still happen) and
// only its result is dropped.
#pragma once

#include "core/shared_task.h"
#include "core/timers.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

// The time-out exception of the system: a time limit ran out.
class TimeLimitExceeded : public std::runtime_error {
public:
    explicit TimeLimitExceeded(Millis limit);
};

// Waits `delay` on a timer from `timers`.
QCoro::Task<> waitFor(TimerFactory timers, Millis delay);

namespace time_limit_detail {

template <typename T>
struct Race {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    bool done = false;
    bool timedOut = false;
    std::optional<Stored> value;
    std::exception_ptr error;
    SharedTaskSignal signal;
};

template <typename T>
QCoro::Task<> drive(std::shared_ptr<Race<T>> race, QCoro::Task<T> task)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            race->value = std::monostate{};
        } else {
            race->value = co_await std::move(task);
        }
    } catch (...) {
        race->error = std::current_exception();
    }
    race->done = true;
    // The waiter resumes once per emission: after a time-out it has been
    // woken already, and a second wake could resume it after it moved on.
    if (!race->timedOut)
        emit race->signal.finished();
}

}  // namespace time_limit_detail

// Runs `task` for at most `limit`; throws TimeLimitExceeded when the limit
// passes first.
template <typename T>
QCoro::Task<T> withTimeLimit(QCoro::Task<T> task, Millis limit, TimerFactory timers)
{
    auto race = std::make_shared<time_limit_detail::Race<T>>();
    // The driver frame frees itself when the task ends, late or not.
    (void)time_limit_detail::drive<T>(race, std::move(task));
    if (!race->done) {
        std::weak_ptr<time_limit_detail::Race<T>> weak = race;
        auto timer = timers(limit, [weak]() {
            if (auto r = weak.lock(); r && !r->done && !r->timedOut) {
                r->timedOut = true;
                emit r->signal.finished();
            }
        });
        co_await qCoro(&race->signal, &SharedTaskSignal::finished);
    }
    if (!race->done)
        throw TimeLimitExceeded(limit);
    if (race->error)
        std::rethrow_exception(race->error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*race->value);
}
