// The referral programme: the account's own invitation code and link with
// its counters, binding a friend's code to the account, the outcome of that
// as the screens get it, and the one rule that turns what a user typed or
// pasted into an invitation code. The client holds only its configuration,
// so calls may overlap and may outlive it.
#pragma once

#include "core/http_result.h"
#include "core/timers.h"
#include "core/trial_api.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

struct ReferralState {
    std::optional<QString> code;   // 6 to 16 ASCII letters and digits
    std::optional<QUrl> inviteUrl;   // https on port 443, without user information
    std::optional<int> invited;      // friends who signed up with the code
    std::optional<int> qualified;    // of these, the ones who qualified
    std::optional<int> daysEarned;
    std::optional<int> inviterDays;   // days earned per friend, at most 365
    bool canBind = false;             // the account may still bind a friend's code
};

// Nothing for a text longer than 16,384 units, one that is not a JSON
// object, or an object with neither a valid code nor a valid link.
std::optional<ReferralState> parseReferralBody(const QString& text);

// A refusal by the referral endpoints. Codes the client knows: "bad_code",
// "code_not_found", "self_invite", "already_bound", "bind_window_closed",
// "rate_limited", "validation", and its own "not_bound" (the server answered
// 2xx but bound nothing).
class ReferralApiError : public ApiError {
public:
    ReferralApiError(QString code, int http);
    int http() const { return status(); }

    // The error of a refusing answer.
    static ReferralApiError fromAnswer(int status, const QString& body);
};

// The outcome of a claim as the screens get it: success, a refusal with its
// error, or unavailable (no session, time-out, network, 5xx, invalid token).
struct ReferralClaimResult {
    bool unavailable = false;
    std::optional<ReferralApiError> error;

    static ReferralClaimResult success() { return {}; }
    static ReferralClaimResult notAvailable() { return {true, std::nullopt}; }
    static ReferralClaimResult refused(ReferralApiError error) { return {false, std::move(error)}; }

    // "ok", "unavailable" or the error's code.
    QString logWord() const;
    // The same, with a code the client does not know as "other".
    QString metricWord() const;
};

// What a user entered in an invitation-code field: empty, invalid, or a
// valid code. A form may be sent empty, never invalid.
struct InviteCodeInput {
    std::optional<QString> code;   // upper case, 6 to 16 letters and digits
    bool empty = true;

    // Takes a bare code or a pasted "/r/" link; blanks and letter case do not matter.
    static InviteCodeInput parse(const QString& text);

    bool isValid() const { return code.has_value(); }
    bool operator==(const InviteCodeInput&) const = default;

private:
    static InviteCodeInput emptyInput() { return {std::nullopt, true}; }
    static InviteCodeInput invalidInput() { return {std::nullopt, false}; }
};

class ReferralApiClient {
public:
    // `baseUrl` is the https origin of the primary API host.
    ReferralApiClient(ApiHttpFunction http, QString baseUrl, TimerFactory timers = defaultTimerFactory(),
                      Millis timeout = kApiAttemptLimit);

    QCoro::Task<ReferralState> fetch(QString token);
    // `code` as InviteCodeInput made it.
    QCoro::Task<> claim(QString token, QString code);

private:
    ApiHttpFunction http_;
    QString baseUrl_;
    TimerFactory timers_;
    Millis timeout_;
};
