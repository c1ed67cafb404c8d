// What the small account clients (quests, referrals, the poll) share: one
// request handed to the pipeline as it is, without retries, and bounded in
// time; their headers; and the raw readers of an answer, which take a text as
// the server sent it (control characters included) and leave the cleaning to
// each field's own rule.
#pragma once

#include "core/http_result.h"
#include "core/json_read.h"
#include "core/timers.h"
#include "core/trial_api.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

// When the time runs out the caller gets ApiTimeout with its own detail; the
// request itself keeps running inside the pipeline and its late answer is
// dropped.
QCoro::Task<HttpResult> limitedApiCall(ApiHttpFunction http, QString method, QUrl url, HttpHeaders headers,
                                       std::optional<QString> body, TimerFactory timers, Millis limit,
                                       QString timeoutDetail);

// "Authorization": "Bearer <token>".
HttpHeaders bearerHeaders(const QString& token);
// The bearer and "Content-Type": "application/json", in that order.
HttpHeaders jsonBearerHeaders(const QString& token);

// A JSON string as it is; nothing for any other value or none.
std::optional<QString> rawJsonString(const Json* value);
// The text as a JSON object; nothing for invalid JSON or another top level.
std::optional<Json> jsonObjectOf(const QString& text);
