#include "core/trial_api.h"

#include "core/time_limit.h"

#include <limits>

TrialApiException::TrialApiException(QString className, QString detail)
    : className_(std::move(className)), detail_(std::move(detail)), what_(toString().toStdString())
{
}

ApiUnreachable::ApiUnreachable(QString detail, std::exception_ptr cause)
    : TrialApiException(QStringLiteral("ApiUnreachable"), std::move(detail)), cause_(std::move(cause))
{
}

ApiTimeout::ApiTimeout(QString detail) : TrialApiException(QStringLiteral("ApiTimeout"), std::move(detail)) {}

UpstreamError::UpstreamError(QString detail) : TrialApiException(QStringLiteral("UpstreamError"), std::move(detail))
{
}

ApiError::ApiError(QString detail, QString code, int status, Json context)
    : ApiError(QStringLiteral("ApiError"), std::move(detail), std::move(code), status, std::move(context))
{
}

ApiError::ApiError(QString className, QString detail, QString code, int status, Json context)
    : TrialApiException(std::move(className), std::move(detail)), code_(std::move(code)), status_(status),
      context_(context.is_object() ? std::move(context) : Json::object())
{
}

RateLimited::RateLimited(QString detail, QString code, std::optional<int> retryAfterS)
    : TrialApiException(QStringLiteral("RateLimited"), std::move(detail)), code_(std::move(code)),
      retryAfterS_(retryAfterS)
{
}

InvalidToken::InvalidToken(QString detail, std::optional<SessionRevocation> revocation)
    : TrialApiException(QStringLiteral("InvalidToken"), std::move(detail)), revocation_(std::move(revocation))
{
}

InvalidToken InvalidToken::withBody(QString detail, const QString& body)
{
    return InvalidToken(std::move(detail), SessionRevocation::fromErrorBody(body));
}

InvalidToken InvalidToken::ofBareBody(const QString& body)
{
    return InvalidToken(body.isEmpty() ? QStringLiteral("HTTP 401") : body, std::nullopt);
}

InvalidToken InvalidToken::withBody(QString detail, const Json& body)
{
    return InvalidToken(std::move(detail), SessionRevocation::fromErrorBody(body));
}

namespace {

QString textForm(const Json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return jsonCompact(value);
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

}  // namespace

std::optional<int> retryAfterSeconds(const Json& context)
{
    const Json* v = json_read::member(context, "retry_after_s");
    if (!v || !v->is_number())
        return std::nullopt;
    const auto n = json_read::integer(*v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    return n ? std::optional<int>(static_cast<int>(*n)) : std::nullopt;
}

std::optional<QString> TrialApiClient::detailOf(const Json& value)
{
    if (value.is_string()) {
        QString s = QString::fromStdString(value.get<std::string>());
        return s.isEmpty() ? std::nullopt : std::optional<QString>(s);
    }
    if (value.is_array() && !value.empty()) {
        const Json& first = value.front();
        if (first.is_object()) {
            const Json* msg = json_read::member(first, "msg");
            if (msg && !msg->is_null())
                return textForm(*msg);
        }
        return textForm(first);
    }
    return std::nullopt;
}

Json answerObject(const HttpResult& result)
{
    auto parsed = json_read::parse(result.body.toUtf8());
    if (!parsed || !parsed->is_object()) {
        if (result.status == 401)
            throw InvalidToken::ofBareBody(result.body);
        throw UpstreamError(QStringLiteral("invalid JSON (HTTP %1)").arg(result.status));
    }
    return std::move(*parsed);
}

QString errorCodeOf(const Json& body)
{
    const Json* code = json_read::member(body, "code");
    return code && code->is_string() ? QString::fromStdString(code->get<std::string>()) : QString();
}

Json TrialApiClient::decode(const HttpResult& result)
{
    Json body = answerObject(result);
    if (isSuccess(result.status))
        return body;
    const QString code = errorCodeOf(body);
    std::optional<QString> detail;
    if (const Json* d = json_read::member(body, "detail"))
        detail = detailOf(*d);
    const QString text = detail.value_or(result.body);
    const Json* rawContext = json_read::object(body, "context");
    const Json context = rawContext ? *rawContext : Json::object();
    const std::optional<int> retryAfter = retryAfterSeconds(context);

    if (code == QStringLiteral("invalid_token"))
        throw InvalidToken::withBody(text, body);
    if (result.status == 429 || code == QStringLiteral("rate_limited"))
        throw RateLimited(text, code, retryAfter);
    if (result.status == 422)
        throw ApiError(text, QStringLiteral("validation_error"), 422, context);
    if (result.status == 401) {
        if (!code.isEmpty())
            throw ApiError(text, code, 401, context);
        throw InvalidToken::withBody(text, body);
    }
    if (result.status < 500)
        throw ApiError(text, code, result.status, context);
    throw UpstreamError(text);
}

bool isIdempotentApiCall(const QString& method, const QUrl& url)
{
    if (method.compare(QStringLiteral("GET"), Qt::CaseInsensitive) == 0)
        return true;
    return method.compare(QStringLiteral("POST"), Qt::CaseInsensitive) == 0 &&
           url.path() == QStringLiteral("/app/v1/trial");
}

QCoro::Task<HttpResult> retryUnreachable(ApiAttempt attempt, RetryDelay delay)
{
    static const Millis kWaits[] = {Millis(1000), Millis(2000)};
    for (int round = 0;; ++round) {
        std::exception_ptr failure;
        try {
            co_return co_await attempt();
        } catch (const ApiUnreachable&) {
            failure = std::current_exception();
        }
        if (round >= 2)
            std::rethrow_exception(failure);
        co_await delay(kWaits[round]);
    }
}

QCoro::Task<> realRetryDelay(Millis delay)
{
    co_await waitFor(defaultTimerFactory(), delay);
}

namespace {

QCoro::Task<HttpResult> limitedAttempt(ApiHttpFunction http, QString method, QUrl url, HttpHeaders headers,
                                       std::optional<QString> body, TimerFactory timers, Millis limit)
{
    try {
        co_return co_await withTimeLimit(http(method, url, headers, body), limit, timers);
    } catch (const TimeLimitExceeded&) {
    }
    throw ApiTimeout(QStringLiteral("%1 %2 timed out").arg(method, url.toString()));
}

}  // namespace

QCoro::Task<HttpResult> sendApiCall(ApiHttpFunction http, QString method, QUrl url, HttpHeaders headers,
                                    std::optional<QString> body, RetryDelay delay, TimerFactory timers, Millis limit)
{
    ApiAttempt attempt = [http, method, url, headers, body, timers, limit]() {
        return limitedAttempt(http, method, url, headers, body, timers, limit);
    };
    if (isIdempotentApiCall(method, url))
        co_return co_await retryUnreachable(attempt, delay);
    co_return co_await attempt();
}
