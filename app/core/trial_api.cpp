#include "core/trial_api.h"

#include "core/api_fields.h"
#include "core/server_time.h"
#include "core/time_limit.h"

#include <QUrlQuery>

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

void throwSessionOrRateRefusal(int status, const QString& code, const QString& detail, const Json& body,
                               std::optional<int> retryAfter)
{
    if (code == QStringLiteral("rate_limited"))
        throw RateLimited(detail, QString(), retryAfter);
    if (code == QStringLiteral("invalid_token"))
        throw InvalidToken::withBody(detail, body);
    if (status == 429)
        throw RateLimited(detail, QString(), retryAfter);
    if (status == 401)
        throw InvalidToken::withBody(detail, body);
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
    // Checked before the status: a 401 page from a gateway or proxy is not
    // the backend revoking the session, and must not sign the user out.
    if (!parsed || !parsed->is_object())
        throw UpstreamError(QStringLiteral("invalid JSON (HTTP %1)").arg(result.status));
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

RetryDelay retryDelayOn(TimerFactory timers)
{
    return [timers = std::move(timers)](Millis delay) { return waitFor(timers, delay); };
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

// --- The account client ------------------------------------------------------

namespace {

constexpr Millis kSignatureSkewLimit{300'000};

const QString kGet = QStringLiteral("GET");
const QString kPost = QStringLiteral("POST");

HttpHeaders jsonHeaders() { return {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}}; }

HttpHeaders bearer(HttpHeaders headers, const QString& sessionToken)
{
    headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + sessionToken);
    return headers;
}

}  // namespace

TrialApiClient::TrialApiClient(ApiHttpFunction http, Config config, ServerClock* clock, RetryDelay delay,
                               TimerFactory timers)
    : state_(std::make_shared<const State>(
          State{std::move(http), std::move(config), clock, std::move(delay), std::move(timers)}))
{
}

QUrl TrialApiClient::urlOf(const QString& path) const
{
    return QUrl(state_->config.baseUrl + path);
}

QUrl TrialApiClient::updateUrl(const QString& path, bool withVersion) const
{
    QUrl url = urlOf(path);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("build"), state_->config.identity.platformTag);
    query.addQueryItem(QStringLiteral("arch"), QStringLiteral("universal"));
    query.addQueryItem(QStringLiteral("channel"), state_->config.updateChannel);
    if (withVersion)
        query.addQueryItem(QStringLiteral("version"), state_->config.identity.appVersion);
    url.setQuery(query);
    return url;
}

QCoro::Task<HttpResult> TrialApiClient::send(StatePtr state, QString method, QUrl url, HttpHeaders headers,
                                             std::optional<QString> body)
{
    HttpHeaders all = state->config.defaultHeaders;
    all.merge(headers);
    HttpResult result = co_await sendApiCall(state->http, method, url, all, body, state->delay, state->timers,
                                             state->config.attemptLimit);
    if (state->clock)
        state->clock->observeDateHeader(result.header(QStringLiteral("date")));
    co_return result;
}

void TrialApiClient::ensureOk(const HttpResult& result)
{
    if (!isSuccess(result.status))
        (void)decode(result);   // a failing status always throws here
}

HttpHeaders TrialApiClient::trialHeaders(const State& state, const QString& deviceId, const SignatureFunction& sign)
{
    HttpHeaders headers = jsonHeaders();
    headers.set(QStringLiteral("x-hwid"), deviceId);
    headers.set(QStringLiteral("X-Tw-App"), state.config.identity.appTag());
    if (sign)
        headers.merge(sign(deviceId));
    return headers;
}

QCoro::Task<TrialResponse> TrialApiClient::requestTrial(QString deviceId, QString deviceName, bool newAccount,
                                                        QString osName, SignatureFunction sign)
{
    const StatePtr state = state_;
    const QUrl url = urlOf(QStringLiteral("/app/v1/trial"));
    Json body = Json::object();
    body["deviceName"] = jsonText(deviceName);
    body["os"] = jsonText(osName);
    body["appVersion"] = jsonText(state->config.identity.appVersion);
    if (newAccount)
        body["newAccount"] = true;
    const QString bodyText = jsonCompact(body);

    const Millis offsetBefore = state->clock ? state->clock->offset() : Millis{0};
    HttpHeaders headers = trialHeaders(*state, deviceId, sign);
    HttpResult result = co_await send(state, kPost, url, headers, bodyText);
    // A refused signed request whose time the server's date showed to be off
    // is signed again with the corrected time, once.
    const Millis offsetAfter = state->clock ? state->clock->offset() : Millis{0};
    if (headers.contains(QStringLiteral("X-Tw-Ts")) && !isSuccess(result.status) &&
        std::chrono::abs(offsetAfter - offsetBefore) > kSignatureSkewLimit) {
        headers = trialHeaders(*state, deviceId, sign);
        result = co_await send(state, kPost, url, headers, bodyText);
    }
    co_return TrialResponse::fromJson(decode(result));
}

QCoro::Task<MeResponse> TrialApiClient::me(QString sessionToken)
{
    const StatePtr state = state_;
    const HttpResult result =
        co_await send(state, kGet, urlOf(QStringLiteral("/app/v1/me")), bearer({}, sessionToken), std::nullopt);
    co_return MeResponse::fromJson(decode(result));
}

QCoro::Task<TrialResponse> TrialApiClient::login(QString deviceId, QString deviceName, QString email, QString osName,
                                                 QString password)
{
    const StatePtr state = state_;
    HttpHeaders headers = jsonHeaders();
    if (!deviceId.isEmpty())
        headers.set(QStringLiteral("x-hwid"), deviceId);
    Json body = Json::object();
    body["email"] = jsonText(email);
    body["password"] = jsonText(password);
    body["deviceName"] = jsonText(deviceName);
    body["os"] = jsonText(osName);
    body["appVersion"] = jsonText(state->config.identity.appVersion);
    const HttpResult result =
        co_await send(state, kPost, urlOf(QStringLiteral("/app/v1/login")), headers, jsonCompact(body));
    co_return TrialResponse::fromJson(decode(result));
}

QCoro::Task<> TrialApiClient::registerAccount(QString sessionToken, QString email, QString password)
{
    const StatePtr state = state_;
    Json body = Json::object();
    body["email"] = jsonText(email);
    body["password"] = jsonText(password);
    const HttpResult result = co_await send(state, kPost, urlOf(QStringLiteral("/app/v1/register")),
                                            bearer(jsonHeaders(), sessionToken), jsonCompact(body));
    ensureOk(result);
}

QCoro::Task<MeResponse> TrialApiClient::verifyEmail(QString verificationToken)
{
    const StatePtr state = state_;
    Json body = Json::object();
    body["token"] = jsonText(verificationToken);
    const HttpResult result =
        co_await send(state, kPost, urlOf(QStringLiteral("/app/v1/verify-email")), jsonHeaders(), jsonCompact(body));
    co_return MeResponse::fromJson(decode(result));
}

QCoro::Task<TrialResponse> TrialApiClient::resetPassword(QString newPassword, QString resetToken)
{
    const StatePtr state = state_;
    Json body = Json::object();
    body["token"] = jsonText(resetToken);
    body["password"] = jsonText(newPassword);
    const HttpResult result = co_await send(state, kPost, urlOf(QStringLiteral("/app/v1/reset-password")),
                                            jsonHeaders(), jsonCompact(body));
    co_return TrialResponse::fromJson(decode(result));
}

QCoro::Task<> TrialApiClient::recover(QString email)
{
    const StatePtr state = state_;
    Json body = Json::object();
    body["email"] = jsonText(email);
    const HttpResult result =
        co_await send(state, kPost, urlOf(QStringLiteral("/app/v1/recover")), jsonHeaders(), jsonCompact(body));
    ensureOk(result);
}

QCoro::Task<bool> TrialApiClient::emailClaim(QString sessionToken, QString email)
{
    const StatePtr state = state_;
    Json body = Json::object();
    body["email"] = jsonText(email);
    const HttpResult result = co_await send(state, kPost, urlOf(QStringLiteral("/app/v1/email/claim")),
                                            bearer(jsonHeaders(), sessionToken), jsonCompact(body));
    // A "mailSent" of another type is a malformed answer, not a silent "no".
    co_return api_fields::strictBool(decode(result), "mailSent").value_or(false);
}

QCoro::Task<EmailCheckResult> TrialApiClient::emailCheck(QString sessionToken, QString email, QString deviceId)
{
    const StatePtr state = state_;
    HttpHeaders headers = bearer(jsonHeaders(), sessionToken);
    if (!deviceId.isEmpty())
        headers.set(QStringLiteral("x-hwid"), deviceId);
    Json body = Json::object();
    body["email"] = jsonText(email);
    const HttpResult result =
        co_await send(state, kPost, urlOf(QStringLiteral("/app/v1/email/check")), headers, jsonCompact(body));
    co_return EmailCheckResult::fromJson(decode(result));
}

QCoro::Task<std::optional<UpdateManifest>> TrialApiClient::checkUpdate()
{
    const StatePtr state = state_;
    const HttpResult result =
        co_await send(state, kGet, updateUrl(QStringLiteral("/app/v1/update/manifest"), false), {}, std::nullopt);
    if (result.status == 204 || result.status == 404)
        co_return std::nullopt;
    co_return UpdateManifest::fromJson(decode(result));
}

QCoro::Task<std::optional<QString>> TrialApiClient::fetchRelease()
{
    const StatePtr state = state_;
    const HttpResult result =
        co_await send(state, kGet, updateUrl(QStringLiteral("/app/v1/update/release"), true), {}, std::nullopt);
    if (result.status == 204 || result.status == 404)
        co_return std::nullopt;
    if (!isSuccess(result.status))
        throw UpstreamError(QStringLiteral("release HTTP %1").arg(result.status));
    co_return result.body;
}

QCoro::Task<std::optional<QString>> TrialApiClient::fetchKeyCert()
{
    const StatePtr state = state_;
    const HttpResult result =
        co_await send(state, kGet, urlOf(QStringLiteral("/app/v1/update/keys")), {}, std::nullopt);
    if (result.status == 404)
        co_return std::nullopt;
    if (!isSuccess(result.status))
        throw UpstreamError(QStringLiteral("keys HTTP %1").arg(result.status));
    co_return result.body;
}
