// Backend failures as typed exceptions, the rule that turns an answer into
// a JSON object or one of them, and the per-call rules every API client
// applies on top of the pipeline (a time limit per attempt, and a retry of
// unreachable idempotent calls).
#pragma once

#include "core/http_result.h"
#include "core/json_read.h"
#include "core/session_end.h"
#include "core/timers.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <optional>
#include <string>

// Base of the family; its text form is "<class name>: <detail>".
class TrialApiException : public std::exception {
public:
    const QString& detail() const { return detail_; }
    const QString& className() const { return className_; }
    QString toString() const { return className_ + QStringLiteral(": ") + detail_; }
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
    // A 401 whose body is not a JSON object: still a refused token, only
    // without a revocation (a gateway may answer it with an empty or HTML body).
    static InvalidToken ofBareBody(const QString& body);
    const std::optional<SessionRevocation>& revocation() const { return revocation_; }

private:
    std::optional<SessionRevocation> revocation_;
};

// The decoding rule of the account client. Clients of other areas reuse it,
// so it is public here.
class TrialApiClient {
public:
    // The decoded JSON object of a 2xx answer; otherwise throws a member of
    // the family.
    static Json decode(const HttpResult& result);
    static std::optional<QString> detailOf(const Json& value);
};

// The answer's body as a JSON object, whatever the status. A body that is
// not one is UpstreamError "invalid JSON (HTTP <status>)", except for a 401,
// which stays a refused token (InvalidToken without revocation).
Json answerObject(const HttpResult& result);
// The body's "code" when it is text, else the empty text.
QString errorCodeOf(const Json& body);

// "retry_after_s" of an error body's context, truncated to whole seconds.
std::optional<int> retryAfterSeconds(const Json& context);

// --- The per-call rules of the API clients -------------------------------

inline constexpr Millis kApiAttemptLimit{20'000};

// The HTTP function a client calls (normally the pipeline's apiHttp).
using ApiHttpFunction =
    std::function<QCoro::Task<HttpResult>(QString method, QUrl url, HttpHeaders headers, std::optional<QString> body)>;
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

// One call as an API client makes it: every attempt limited to `limit`
// (ApiTimeout "<METHOD> <URL> timed out" when it runs out; the abandoned
// request still ends on its own), idempotent calls wrapped in
// retryUnreachable, others tried once.
QCoro::Task<HttpResult> sendApiCall(ApiHttpFunction http, QString method, QUrl url, HttpHeaders headers,
                                    std::optional<QString> body, RetryDelay delay,
                                    TimerFactory timers = defaultTimerFactory(), Millis limit = kApiAttemptLimit);
