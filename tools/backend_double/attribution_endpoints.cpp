#include "backend_double/attribution_endpoints.h"

namespace backend_double {

namespace {

Answer refusal(int status)
{
    return Answer::json(status, R"({"error":"refused"})");
}

}  // namespace

AttributionEndpoints::AttributionEndpoints(BackendDouble& server) : server_(server)
{
    server_.answerWith(QStringLiteral("POST"), kBindPath, [this](const RecordedRequest& request) {
        if (standingBind_)
            return refusal(*standingBind_);
        const QByteArray expected = "Bearer " + sessionToken.toUtf8();
        if (request.header("Authorization") != expected)
            return Answer::json(401, R"({"code":"invalid_token"})");
        return Answer::empty(204);
    });
    server_.answerWith(QStringLiteral("POST"), kEventsPath, [this](const RecordedRequest& request) {
        if (standingEvents_)
            return refusal(*standingEvents_);
        const QByteArray key = request.header("Idempotency-Key").value_or(QByteArray());
        const bool duplicate = seenKeys_.contains(key);
        seenKeys_.insert(key);
        Json body = Json::object();
        body["accepted"] = true;
        body["attributed"] = attributed;
        body["duplicate"] = duplicate;
        return Answer::json(200, jsonCompactBytes(body));
    });
}

QList<RecordedRequest> AttributionEndpoints::binds() const
{
    return server_.requestsTo(QStringLiteral("POST"), kBindPath);
}

QList<RecordedRequest> AttributionEndpoints::events() const
{
    return server_.requestsTo(QStringLiteral("POST"), kEventsPath);
}

QList<Json> AttributionEndpoints::eventBodies() const
{
    QList<Json> out;
    for (const RecordedRequest& r : events())
        out.append(json_read::parse(r.body).value_or(Json()));
    return out;
}

void AttributionEndpoints::rateLimitOnce(const QString& path, std::optional<int> headerSeconds,
                                         std::optional<int> bodySeconds)
{
    Json body = Json::object();
    body["code"] = "rate_limited";
    if (bodySeconds)
        body["context"] = Json{{"retry_after_s", *bodySeconds}};
    Answer answer = Answer::json(429, jsonCompactBytes(body));
    if (headerSeconds)
        answer.withHeader("Retry-After", QByteArray::number(*headerSeconds));
    server_.answerOnce(QStringLiteral("POST"), path, std::move(answer));
}

void AttributionEndpoints::answerOnce(const QString& path, int status, QByteArray body)
{
    server_.answerOnce(QStringLiteral("POST"), path,
                       body.isEmpty() ? Answer::empty(status) : Answer::text(status, std::move(body), "application/json"));
}

void AttributionEndpoints::refuseAll(const QString& path, int status)
{
    (path == kBindPath ? standingBind_ : standingEvents_) = status;
}

void AttributionEndpoints::recover()
{
    standingBind_.reset();
    standingEvents_.reset();
}

}  // namespace backend_double
