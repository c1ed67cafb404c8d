// A stand-in for the pipeline's HTTP function in unit tests of API clients:
// it records every call and answers each with `next`, at once or, with
// `hang`, only after a minute on the given (fake) timers, so a client's own
// time limit runs out first.
#pragma once

#include "core/http_result.h"
#include "core/timers.h"
#include "core/trial_api.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <exception>
#include <memory>
#include <optional>
#include <string>

class ScriptedApiHttp {
public:
    struct Call {
        QString method;
        QUrl url;
        HttpHeaders headers;
        std::optional<QString> body;
    };

    explicit ScriptedApiHttp(TimerFactory timers) : timers_(std::move(timers)) {}

    // The function to hand to a client; it may outlive this object.
    ApiHttpFunction function();
    void respond(int status, QString body = {}) { state_->next = HttpResult{status, std::move(body), {}}; }
    void setHang(bool hang) { state_->hang = hang; }
    const QList<Call>& calls() const { return state_->calls; }

private:
    struct State {
        HttpResult next{200, {}, {}};
        bool hang = false;
        QList<Call> calls;
    };
    static QCoro::Task<HttpResult> answer(std::shared_ptr<State> state, TimerFactory timers, QString method, QUrl url,
                                          HttpHeaders headers, std::optional<QString> body);

    TimerFactory timers_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// "<class name>: <detail>" for the API error family, what() for any other
// exception: "ApiTimeout: GET /quest timed out".
std::string failureText(std::exception_ptr error);
