// The one yes-or-no question of the TV page, the poll "tv_update": whether
// it takes answers, whether this account has answered, and sending an
// answer. The client holds only its configuration.
#pragma once

#include "core/client_caps.h"
#include "core/http_result.h"
#include "core/timers.h"
#include "core/trial_api.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

struct PollStatus {
    bool open = false;       // the poll takes answers
    bool answered = false;   // this account has answered
    std::optional<QString> answer;   // "yes" or "no"
};

class PollApiClient {
public:
    // `baseUrl` is the https origin of the primary API host; `identity`
    // gives the app version and the platform tag sent with an answer.
    PollApiClient(ApiHttpFunction http, QString baseUrl, ClientIdentity identity,
                  TimerFactory timers = defaultTimerFactory(), Millis timeout = kApiAttemptLimit);

    QCoro::Task<PollStatus> fetch(QString token);
    // `answer` is "yes" or "no" (anything else is InvalidArgument, nothing is
    // sent); `osText` is "macOS" and the OS version with its processor.
    QCoro::Task<> submit(QString answer, QString token, QString osText);

private:
    static constexpr const char* kPollName = "tv_update";
    ApiHttpFunction http_;
    QString baseUrl_;
    ClientIdentity identity_;
    TimerFactory timers_;
    Millis timeout_;
};
