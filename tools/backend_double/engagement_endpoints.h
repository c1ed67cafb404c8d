// The quest, referral and poll endpoints of the backend double over one
// scripted account.
//
// Quest: one campaign whose participation moves available -> started ->
// submitted, and then approved or rejected when the test calls review(); a
// rejected report may be started again as the next attempt. A start or a
// submit out of turn answers 409 "state_conflict", another quest id 404
// "quest_not_found", a campaign that is not active 409 "quest_not_active",
// a report that breaks the form 422 "validation" with "fields". A read
// without a bearer gets the campaign without the account's part.
//
// Referral: the account's code and counters, and claims answered by the
// code's fate: 422 without a code, "bad_code", "self_invite" (401),
// "already_bound", "bind_window_closed", "code_not_found", "rate_limited",
// 200 with "bound": false for the codes in `unboundCodes`, else 204.
//
// Poll: "tv_update" only; an answer is remembered and reported back.
//
// Every request with another bearer gets 401 with `revokedBody`. Tests
// change the public state between calls and script failures on top with
// BackendDouble::answerOnce.
#pragma once

#include "backend_double/backend_double.h"
#include "core/json_read.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace backend_double {

class EngagementEndpoints {
public:
    // Registers the endpoints on `server`, which must outlive this object.
    explicit EngagementEndpoints(BackendDouble& server);

    QString sessionToken = QStringLiteral("session-1");
    // The answer to any other bearer: the session was ended by a sign-in elsewhere.
    Json revokedBody = Json::parse(R"({"code": "invalid_token", "context": {"reason": "session_limit",
        "by": {"deviceName": "Work PC", "platform": "windows"}, "deviceLimit": 3}})");

    // --- Quest ---
    // The current campaign; null: none.
    Json quest = Json::parse(R"({"id": "q_review", "rev": 3, "status": "active", "tab": true, "tabTitle": "Задание",
        "title": "Отзыв о Tarnwick", "reward": "+14 дней", "intro": "Напишите **короткий** отзыв.",
        "task": "Опубликуйте отзыв и пришлите ссылку.", "tabBadge": "new", "slotsLeft": 25,
        "links": [{"label": "Магазин", "url": "https://store.example.com/tarnwick"}],
        "form": {"fields": [
            {"key": "link", "kind": "url", "label": "Ссылка на отзыв", "required": true, "maxLen": 300},
            {"key": "note", "kind": "multiline", "label": "Комментарий", "maxLen": 200}]},
        "texts": {"queued": "Отзыв на проверке"}})");
    // The account's part: its state word, attempt, report and the reviewer's words.
    QString questState = QStringLiteral("available");
    int attempt = 1;
    Json report = Json::object();
    std::optional<QString> reviewMessage;
    // When reports were sent: the double's start unless a test sets it.
    QString submittedAt;
    int rewardDays = 14;
    // On: every quest endpoint answers 500 with a plain-text page.
    bool questDown = false;

    // Decides a submitted report; anything else is left as it is.
    void review(bool approve, const QString& message = QString());

    // --- Referral ---
    Json referral = Json::parse(R"({"code": "OWNCODE1", "url": "https://tarnwick.example/r/OWNCODE1", "invited": 3,
        "qualified": 1, "daysEarned": 7, "inviterDays": 7, "canBind": true})");
    // Codes of other accounts; any other well-formed code is "code_not_found".
    QStringList knownCodes = {QStringLiteral("FRIEND42"), QStringLiteral("GHOST777")};
    // Known codes whose claim answers 200 with "bound": false.
    QStringList unboundCodes = {QStringLiteral("GHOST777")};
    // Claims after this many answer 429 "rate_limited".
    int claimLimit = 10;
    std::optional<QString> boundCode;
    int claims = 0;

    // --- Poll ---
    bool pollOpen = true;
    std::optional<QString> pollAnswer;
    // Every accepted answer's body, in order.
    QList<Json> pollSubmissions;

private:
    std::optional<Answer> refusedToken(const RecordedRequest& request) const;
    Json snapshot(bool withParticipation) const;
    QString questId() const;
    // Why a start or a submit cannot go ahead; fills `body` when it can.
    std::optional<Answer> questRefusal(const RecordedRequest& request, Json& body) const;
    Json reportVerdicts(const Json& sent) const;
    Answer claim(const RecordedRequest& request);

    BackendDouble& server_;
};

}  // namespace backend_double
