// Answers for a scripted HTTP function: one given at once, or one held until
// its gate opens, so a test can look at a request while it is in flight.
#pragma once

#include "core/http_result.h"
#include "core/one_shot_signal.h"

#include <QCoro/QCoroTask>

#include <memory>

inline QCoro::Task<HttpResult> answerNow(HttpResult answer)
{
    co_return answer;
}

inline QCoro::Task<HttpResult> heldWith(std::shared_ptr<OneShotSignal> gate, HttpResult answer)
{
    co_await gate->wait();
    co_return answer;
}
