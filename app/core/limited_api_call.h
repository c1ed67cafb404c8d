// One request of the small account clients (quests, referrals, the poll):
// handed to the pipeline as it is, without retries, and bounded in time.
// When the time runs out the caller gets ApiTimeout with its own detail; the
// request itself keeps running inside the pipeline and its late answer is
// dropped.
#pragma once

#include "core/http_result.h"
#include "core/timers.h"
#include "core/trial_api.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

QCoro::Task<HttpResult> limitedApiCall(ApiHttpFunction http, QString method, QUrl url, HttpHeaders headers,
                                       std::optional<QString> body, TimerFactory timers, Millis limit,
                                       QString timeoutDetail);

// "Authorization": "Bearer <token>".
HttpHeaders bearerHeaders(const QString& token);
// The bearer and "Content-Type": "application/json", in that order.
HttpHeaders jsonBearerHeaders(const QString& token);
