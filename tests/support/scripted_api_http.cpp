#include "support/scripted_api_http.h"

#include "core/time_limit.h"

ApiHttpFunction ScriptedApiHttp::function()
{
    return [state = state_, timers = timers_](QString method, QUrl url, HttpHeaders headers,
                                               std::optional<QString> body) {
        return answer(state, timers, std::move(method), std::move(url), std::move(headers), std::move(body));
    };
}

QCoro::Task<HttpResult> ScriptedApiHttp::answer(std::shared_ptr<State> state, TimerFactory timers, QString method,
                                                QUrl url, HttpHeaders headers, std::optional<QString> body)
{
    state->calls.append({method, url, headers, body});
    HttpResult copy = state->next;
    if (state->hang)
        co_await waitFor(timers, Millis(60'000));
    co_return copy;
}

std::string failureText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TrialApiException& x) {
        return x.toString().toStdString();
    } catch (const std::exception& x) {
        return x.what();
    }
}
