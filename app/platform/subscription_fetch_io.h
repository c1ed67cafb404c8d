// The HTTP exchange of a subscription refresh: one GET of the panel URL on a
// client of its own (never through a system proxy), under a hard deadline,
// with non-200 answers turned into the subscription failures they mean.
#pragma once

#include "core/http_result.h"
#include "core/sinks.h"
#include "core/subscription.h"
#include "core/time_limit.h"
#include "core/timers.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <functional>

class ApiHttpIo;

inline constexpr Millis kSubscriptionFetchTimeout{12'000};

// `io` gives the host rewrite and the host accounting (the app's pipeline
// when null); `timers` drive the deadline.
QCoro::Task<FetchResult> fetchSubscription(QUrl url, HttpHeaders headers, LogSink log,
                                           Millis timeout = kSubscriptionFetchTimeout, ApiHttpIo* io = nullptr,
                                           TimerFactory timers = defaultTimerFactory());

// Runs `fetch`; when it has not completed within `deadline`, calls
// `onTimeout` (its errors are ignored) and throws SubscriptionException
// "fetch timeout after <N>s". Other errors pass through unchanged.
template <typename T>
QCoro::Task<T> runSubscriptionFetchWithDeadline(QCoro::Task<T> fetch, std::function<void()> onTimeout, Millis deadline,
                                                TimerFactory timers = defaultTimerFactory())
{
    bool timedOut = false;
    try {
        co_return co_await withTimeLimit(std::move(fetch), deadline, timers);
    } catch (const TimeLimitExceeded&) {
        timedOut = true;
    }
    if (timedOut) {
        try {
            if (onTimeout)
                onTimeout();
        } catch (...) {
        }
    }
    throw SubscriptionException(
        QStringLiteral("fetch timeout after %1s").arg(std::chrono::duration_cast<std::chrono::seconds>(deadline).count()));
}
