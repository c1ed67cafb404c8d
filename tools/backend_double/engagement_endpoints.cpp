#include "backend_double/engagement_endpoints.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include <QDateTime>

namespace backend_double {

namespace {

Answer json(int status, const Json& body)
{
    return Answer::json(status, jsonCompactBytes(body));
}

Answer refusal(int status, const char* code, const char* message)
{
    return json(status, Json{{"error", code}, {"message", message}});
}

Answer referralRefusal(int status, const char* code)
{
    return json(status, Json{{"code", code}});
}

std::optional<Json> objectBody(const RecordedRequest& request)
{
    auto parsed = json_read::parse(request.body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}

}  // namespace

EngagementEndpoints::EngagementEndpoints(BackendDouble& server) : server_(server)
{
    submittedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    server_.answerWith("GET", "/app/v1/quest", [this](const RecordedRequest& r) {
        if (questDown)
            return Answer::text(500, "Internal Server Error");
        if (!r.header("Authorization"))
            return json(200, snapshot(false));
        if (auto refused = refusedToken(r))
            return *refused;
        return json(200, snapshot(true));
    });
    server_.answerWith("POST", "/app/v1/quest/start", [this](const RecordedRequest& r) {
        Json body;
        if (auto refused = questRefusal(r, body))
            return *refused;
        if (questState == QLatin1String("rejected"))
            ++attempt;
        else if (questState != QLatin1String("available"))
            return refusal(409, "state_conflict", "the quest is already under way");
        questState = QStringLiteral("started");
        report = Json::object();
        reviewMessage.reset();
        return json(200, snapshot(true));
    });
    server_.answerWith("POST", "/app/v1/quest/submit", [this](const RecordedRequest& r) {
        Json body;
        if (auto refused = questRefusal(r, body))
            return *refused;
        if (questState != QLatin1String("started") || json_read::integer(body, "attempt") != attempt)
            return refusal(409, "state_conflict", "the quest is not waiting for a report");
        const Json* sent = json_read::object(body, "report");
        const Json verdicts = reportVerdicts(sent ? *sent : Json::object());
        if (!verdicts.empty())
            return json(422, Json{{"error", "validation"}, {"message", "Проверьте поля отчёта"}, {"fields", verdicts}});
        report = sent ? *sent : Json::object();
        questState = QStringLiteral("submitted");
        return json(200, snapshot(true));
    });

    server_.answerWith("GET", "/app/v1/referral", [this](const RecordedRequest& r) {
        if (auto refused = refusedToken(r))
            return *refused;
        return json(200, referral);
    });
    server_.answerWith("POST", "/app/v1/referral/claim", [this](const RecordedRequest& r) { return claim(r); });

    server_.answerWith("GET", "/app/v1/poll", [this](const RecordedRequest& r) {
        if (auto refused = refusedToken(r))
            return *refused;
        if (QUrlQuery(r.query).queryItemValue("poll", QUrl::FullyDecoded) != QLatin1String("tv_update"))
            return refusal(404, "poll_not_found", "no such poll");
        Json status{{"poll", "tv_update"}, {"open", pollOpen}, {"answered", pollAnswer.has_value()}};
        if (pollAnswer)
            status["answer"] = jsonText(*pollAnswer);
        return json(200, status);
    });
    server_.answerWith("POST", "/app/v1/poll", [this](const RecordedRequest& r) {
        if (auto refused = refusedToken(r))
            return *refused;
        const auto body = objectBody(r);
        const QString answer = body ? json_read::text(*body, "answer").value_or(QString()) : QString();
        if (!body || json_read::text(*body, "poll") != QLatin1String("tv_update") ||
            (answer != QLatin1String("yes") && answer != QLatin1String("no")))
            return refusal(422, "validation", "poll and answer are required");
        if (!pollOpen)
            return refusal(409, "poll_closed", "the poll is closed");
        pollAnswer = answer;
        pollSubmissions.append(*body);
        return json(200, Json{{"ok", true}});
    });
}

void EngagementEndpoints::review(bool approve, const QString& message)
{
    if (questState != QLatin1String("submitted"))
        return;
    questState = approve ? QStringLiteral("approved") : QStringLiteral("rejected");
    reviewMessage = message.isEmpty() ? std::nullopt : std::optional<QString>(message);
}

std::optional<Answer> EngagementEndpoints::refusedToken(const RecordedRequest& request) const
{
    if (request.header("Authorization") == ("Bearer " + sessionToken).toUtf8())
        return std::nullopt;
    return json(401, revokedBody);
}

QString EngagementEndpoints::questId() const
{
    return quest.is_object() ? json_read::text(quest, "id").value_or(QString()) : QString();
}

Json EngagementEndpoints::snapshot(bool withParticipation) const
{
    Json out{{"quest", quest}};
    if (!withParticipation || !quest.is_object())
        return out;
    Json p{{"state", jsonText(questState)}, {"attempt", attempt}};
    if (questState != QLatin1String("available") && questState != QLatin1String("started")) {
        p["submittedAt"] = jsonText(submittedAt);
        p["report"] = report;
    }
    if (reviewMessage)
        p["message"] = jsonText(*reviewMessage);
    if (questState == QLatin1String("approved"))
        p["reward"] = Json{{"days", rewardDays}};
    out["participation"] = std::move(p);
    return out;
}

std::optional<Answer> EngagementEndpoints::questRefusal(const RecordedRequest& request, Json& body) const
{
    if (questDown)
        return Answer::text(500, "Internal Server Error");
    if (auto refused = refusedToken(request))
        return refused;
    body = objectBody(request).value_or(Json::object());
    if (questId().isEmpty() || json_read::text(body, "questId") != questId())
        return refusal(404, "quest_not_found", "no such quest");
    if (json_read::text(quest, "status") != QLatin1String("active"))
        return refusal(409, "quest_not_active", "the quest is not running");
    return std::nullopt;
}

Json EngagementEndpoints::reportVerdicts(const Json& sent) const
{
    static const QRegularExpression kWebAddress(QStringLiteral("^https?://[^\\s/]+\\.[^\\s/]+"));
    Json verdicts = Json::object();
    const Json* form = json_read::object(quest, "form");
    const Json* fields = form ? json_read::array(*form, "fields") : nullptr;
    if (!fields)
        return verdicts;
    for (const Json& field : *fields) {
        const QString key = json_read::text(field, "key").value_or(QString());
        const QString answer = json_read::text(sent, key.toStdString()).value_or(QString()).trimmed();
        const bool required = json_read::boolean(field, "required").value_or(false);
        const auto maxLen = json_read::integer(field, "maxLen").value_or(500);
        const char* verdict = nullptr;
        if (answer.isEmpty())
            verdict = required ? "required" : nullptr;
        else if (answer.size() > maxLen)
            verdict = "too_long";
        else if (json_read::text(field, "kind") == QLatin1String("url") && !kWebAddress.match(answer).hasMatch())
            verdict = "invalid_url";
        if (verdict)
            verdicts[key.toStdString()] = verdict;
    }
    return verdicts;
}

Answer EngagementEndpoints::claim(const RecordedRequest& request)
{
    static const QRegularExpression kCodeShape(QStringLiteral("^[A-Z0-9]{6,16}$"));
    if (auto refused = refusedToken(request))
        return *refused;
    if (++claims > claimLimit)
        return referralRefusal(429, "rate_limited");
    const auto body = objectBody(request);
    const auto code = body ? json_read::text(*body, "code") : std::nullopt;
    if (!code || code->isEmpty())
        return json(422, Json{{"detail", "code is required"}});
    if (!kCodeShape.match(*code).hasMatch())
        return referralRefusal(400, "bad_code");
    if (json_read::text(referral, "code") == *code)
        return referralRefusal(401, "self_invite");
    if (boundCode)
        return referralRefusal(409, "already_bound");
    if (!json_read::boolean(referral, "canBind").value_or(false))
        return referralRefusal(409, "bind_window_closed");
    if (!knownCodes.contains(*code))
        return referralRefusal(404, "code_not_found");
    if (unboundCodes.contains(*code))
        return json(200, Json{{"bound", false}});
    boundCode = *code;
    referral["canBind"] = false;
    return Answer::empty(204);
}

}  // namespace backend_double
