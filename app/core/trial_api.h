// Backend failures as typed exceptions, the rule that turns an answer into
// a JSON object or one of them, and the per-call rules every API client
// applies on top of the pipeline (a time limit per attempt, and a retry of
// unreachable idempotent calls).
#pragma once

#include "core/api_http.h"
#include "core/client_caps.h"
#include "core/http_result.h"
#include "core/json_read.h"
#include "core/session_end.h"
#include "core/timers.h"
#include "core/trial_records.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Base of the family; its text form is "<class name>: <detail>" unless a
// member names its own.
class TrialApiException : public std::exception {
public:
    const QString& detail() const { return detail_; }
    virtual QString toString() const { return className_ + QStringLiteral(": ") + detail_; }
    const char* what() const noexcept override { return what_.c_str(); }

protected:
    TrialApiException(QString className, QString detail);

private:
    QString className_;
    QString detail_;
    std::string what_;
};

// The host could not be reached; keeps the transport error underneath.
class ApiUnreachable : public TrialApiException {
public:
    ApiUnreachable(QString detail, std::exception_ptr cause);
    const std::exception_ptr& cause() const { return cause_; }

private:
    std::exception_ptr cause_;
};

// An API call attempt ran out of time.
class ApiTimeout : public TrialApiException {
public:
    explicit ApiTimeout(QString detail);
};

// Status 500 or above, or an answer that cannot be understood.
class UpstreamError : public TrialApiException {
public:
    explicit UpstreamError(QString detail);
};

// The server refused the request with a reason. Other API clients derive
// their own refusals from it.
class ApiError : public TrialApiException {
public:
    ApiError(QString detail, QString code, int status, Json context = Json::object());

    const QString& code() const { return code_; }
    int status() const { return status_; }
    const Json& context() const { return context_; }

protected:
    ApiError(QString className, QString detail, QString code, int status, Json context);

private:
    QString code_;
    int status_;
    Json context_;
};

class RateLimited : public TrialApiException {
public:
    RateLimited(QString detail, QString code, std::optional<int> retryAfterS);
    const QString& code() const { return code_; }
    const std::optional<int>& retryAfterS() const { return retryAfterS_; }

private:
    QString code_;
    std::optional<int> retryAfterS_;
};

// The session token was refused; carries the server's revocation when the
// answer named one.
class InvalidToken : public TrialApiException {
public:
    InvalidToken(QString detail, std::optional<SessionRevocation> revocation);
    static InvalidToken withBody(QString detail, const QString& body);
    static InvalidToken withBody(QString detail, const Json& body);
    const std::optional<SessionRevocation>& revocation() const { return revocation_; }

private:
    std::optional<SessionRevocation> revocation_;
};

// The answer's body as a JSON object, whatever the status. A body that is
// not one is UpstreamError "invalid JSON (HTTP <status>)" for every status,
// 401 included.
Json answerObject(const HttpResult& result);
// The body's "code" when it is text, else the empty text.
QString errorCodeOf(const Json& body);

// "retry_after_s" of an error body's context, truncated to whole seconds.
std::optional<int> retryAfterSeconds(const Json& context);

// The refusals the account-side clients read alike, tested in this order:
// the code "rate_limited", the code "invalid_token", status 429, status 401.
// Throws RateLimited (without a code) or InvalidToken (with the body's
// revocation); returns for any other answer.
void throwSessionOrRateRefusal(int status, const QString& code, const QString& detail, const Json& body,
                               std::optional<int> retryAfter);

// --- The per-call rules of the API clients -------------------------------

inline constexpr Millis kApiAttemptLimit{20'000};

// A wait between retries.
using RetryDelay = std::function<QCoro::Task<>(Millis)>;
using ApiAttempt = std::function<QCoro::Task<HttpResult>()>;

// GET in any letter case, and the trial POST.
bool isIdempotentApiCall(const QString& method, const QUrl& url);

// Repeats an attempt that failed with ApiUnreachable (exactly that type)
// after 1 s and after 2 s; the third failure is final.
QCoro::Task<HttpResult> retryUnreachable(ApiAttempt attempt, RetryDelay delay);

// A plain timer wait.
QCoro::Task<> realRetryDelay(Millis delay);
// The wait between retries on the given timers: a client built by an owner
// with its own timers waits on them, so a retry never outlives the owner
// whose transport it calls.
RetryDelay retryDelayOn(TimerFactory timers);

// One call as an API client makes it: every attempt limited to `limit`
// (ApiTimeout "<METHOD> <URL> timed out" when it runs out; the abandoned
// request still ends on its own), idempotent calls wrapped in
// retryUnreachable, others tried once.
QCoro::Task<HttpResult> sendApiCall(ApiHttpFunction http, QString method, QUrl url, HttpHeaders headers,
                                    std::optional<QString> body, RetryDelay delay,
                                    TimerFactory timers = defaultTimerFactory(), Millis limit = kApiAttemptLimit);

class ServerClock;

// --- The account client ---------------------------------------------------

// The client of the account endpoints: trial, sign-in and registration, the
// account state, e-mail verification, password reset and recovery, e-mail
// checks, and the update manifest, release document and release keys. It
// holds no mutable state; calls may overlap and may outlive the client.
class TrialApiClient {
public:
    struct Config {
        QString baseUrl;              // "https://" + the primary host; every path is appended to it
        HttpHeaders defaultHeaders;   // the device profile headers
        ClientIdentity identity;      // app version and platform tag
        QString updateChannel = QStringLiteral("stable");
        Millis attemptLimit = kApiAttemptLimit;
    };
    // The signature headers for a message (the request signer's); empty when unsigned.
    using SignatureFunction = std::function<HttpHeaders(const QString& message)>;

    // `clock` is the shared server clock, fed with every answer's "date" header.
    TrialApiClient(ApiHttpFunction http, Config config, ServerClock* clock, RetryDelay delay = realRetryDelay,
                   TimerFactory timers = defaultTimerFactory());

    QCoro::Task<TrialResponse> requestTrial(QString deviceId, QString deviceName, bool newAccount, QString osName,
                                            SignatureFunction sign);
    QCoro::Task<MeResponse> me(QString sessionToken);
    // "x-hwid" only when the device id is not empty.
    QCoro::Task<TrialResponse> login(QString deviceId, QString deviceName, QString email, QString osName,
                                     QString password);
    QCoro::Task<> registerAccount(QString sessionToken, QString email, QString password);
    QCoro::Task<MeResponse> verifyEmail(QString verificationToken);
    QCoro::Task<TrialResponse> resetPassword(QString newPassword, QString resetToken);
    QCoro::Task<> recover(QString email);
    // Whether the server sent the confirmation mail.
    QCoro::Task<bool> emailClaim(QString sessionToken, QString email);
    QCoro::Task<EmailCheckResult> emailCheck(QString sessionToken, QString email, QString deviceId = {});
    // Nothing for 204 and 404.
    QCoro::Task<std::optional<UpdateManifest>> checkUpdate();
    // The release document's text; nothing for 204 and 404; UpstreamError "release HTTP <status>" otherwise.
    QCoro::Task<std::optional<QString>> fetchRelease();
    // The key certificate's text for any 2xx; nothing for 404; UpstreamError "keys HTTP <status>" otherwise.
    QCoro::Task<std::optional<QString>> fetchKeyCert();

    const Config& config() const { return state_->config; }

private:
    // The decoded JSON object of a 2xx answer; otherwise throws a member of
    // the family.
    static Json decode(const HttpResult& result);
    // The error text an answer's "detail" gives: a text, or the first item of a list.
    static std::optional<QString> detailOf(const Json& value);
    struct State {
        ApiHttpFunction http;
        Config config;
        ServerClock* clock = nullptr;
        RetryDelay delay;
        TimerFactory timers;
    };
    using StatePtr = std::shared_ptr<const State>;

    // Default headers under the call's own, the per-call rules, and the
    // server clock fed from the answer.
    static QCoro::Task<HttpResult> send(StatePtr state, QString method, QUrl url, HttpHeaders headers,
                                        std::optional<QString> body);
    // Passes a 2xx answer; decodes any other, which always throws.
    static void ensureOk(const HttpResult& result);
    static HttpHeaders trialHeaders(const State& state, const QString& deviceId, const SignatureFunction& sign);
    QUrl urlOf(const QString& path) const;
    QUrl updateUrl(const QString& path, bool withVersion) const;

    StatePtr state_;
};
