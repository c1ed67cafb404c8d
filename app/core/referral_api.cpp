#include "core/referral_api.h"

#include "core/json_read.h"
#include "core/api_client_rules.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

constexpr qsizetype kMaxReplyUnits = 16'384;
constexpr qsizetype kMaxInviteUrlUnits = 512;
constexpr qsizetype kMaxInputUnits = 200;
constexpr double kMaxCount = 999'999;

const QRegularExpression kCodeRe(QStringLiteral("^[A-Za-z0-9]{6,16}$"));
const QRegularExpression kNormalizedCodeRe(QStringLiteral("^[A-Z0-9]{6,16}$"));

// The eight codes the friends view tells apart.
const QStringList kKnownCodes = {
    QStringLiteral("bad_code"),           QStringLiteral("code_not_found"), QStringLiteral("self_invite"),
    QStringLiteral("already_bound"),      QStringLiteral("bind_window_closed"), QStringLiteral("rate_limited"),
    QStringLiteral("validation"),         QStringLiteral("not_bound"),
};

std::optional<int> count(const Json* value)
{
    if (!value || !value->is_number())
        return std::nullopt;
    const double v = value->get<double>();
    if (!std::isfinite(v) || std::trunc(v) < 0)
        return std::nullopt;
    return static_cast<int>(std::min(std::trunc(v), kMaxCount));
}

std::optional<QString> code(const Json* value)
{
    const auto text = rawJsonString(value);
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (!kCodeRe.match(trimmed).hasMatch())
        return std::nullopt;
    return trimmed;
}

std::optional<QUrl> inviteUrl(const Json* value)
{
    const auto raw = rawJsonString(value);
    if (!raw)
        return std::nullopt;
    const QString text = raw->trimmed();
    if (text.isEmpty() || text.size() > kMaxInviteUrlUnits ||
        std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); }))
        return std::nullopt;
    const QUrl url(text);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    if (url.port() != -1 && url.port() != 443)
        return std::nullopt;
    return url;
}

bool isAsciiLetterOrDigit(QChar c)
{
    return c.unicode() < 128 && c.isLetterOrNumber();
}

}  // namespace

std::optional<ReferralState> parseReferralBody(const QString& text)
{
    if (text.size() > kMaxReplyUnits)
        return std::nullopt;
    const auto body = jsonObjectOf(text);
    if (!body)
        return std::nullopt;
    ReferralState state;
    state.code = code(json_read::member(*body, "code"));
    state.inviteUrl = inviteUrl(json_read::member(*body, "url"));
    if (!state.code && !state.inviteUrl)
        return std::nullopt;
    state.invited = count(json_read::member(*body, "invited"));
    state.qualified = count(json_read::member(*body, "qualified"));
    state.daysEarned = count(json_read::member(*body, "daysEarned"));
    state.inviterDays = count(json_read::member(*body, "inviterDays"));
    if (state.inviterDays > 365)
        state.inviterDays.reset();
    state.canBind = json_read::boolean(*body, "canBind").value_or(false);
    return state;
}

ReferralApiError::ReferralApiError(QString code, int http)
    : ApiError(QStringLiteral("ReferralApiError"), QStringLiteral("referral: HTTP %1 %2").arg(http).arg(code), code,
               http, Json::object())
{
}

ReferralApiError ReferralApiError::fromAnswer(int status, const QString& body)
{
    const Json object = jsonObjectOf(body).value_or(Json::object());
    const Json* candidate = json_read::member(object, "code");
    if (!candidate || candidate->is_null())
        candidate = json_read::member(object, "error");
    QString code = rawJsonString(candidate).value_or(QString()).trimmed();
    if (code.isEmpty())
        code = status == 422 ? QStringLiteral("validation") : QStringLiteral("http_%1").arg(status);
    return ReferralApiError(code, status);
}

QString ReferralClaimResult::logWord() const
{
    if (unavailable)
        return QStringLiteral("unavailable");
    return error ? error->code() : QStringLiteral("ok");
}

QString ReferralClaimResult::metricWord() const
{
    if (error && !unavailable && !kKnownCodes.contains(error->code()))
        return QStringLiteral("other");
    return logWord();
}

InviteCodeInput InviteCodeInput::parse(const QString& text)
{
    QString s = text.trimmed();
    if (s.isEmpty())
        return emptyInput();
    if (s.size() > kMaxInputUnits)
        return invalidInput();
    if (const qsizetype at = s.lastIndexOf(QStringLiteral("/r/")); at >= 0) {
        s = s.mid(at + 3);
        const auto end = std::find_if_not(s.cbegin(), s.cend(), isAsciiLetterOrDigit);
        s.truncate(end - s.cbegin());
    }
    s.removeIf([](QChar c) { return c.isSpace(); });
    s = s.toUpper();
    if (!kNormalizedCodeRe.match(s).hasMatch())
        return invalidInput();
    return {s, false};
}

ReferralApiClient::ReferralApiClient(ApiHttpFunction http, QString baseUrl, TimerFactory timers, Millis timeout)
    : http_(std::move(http)), baseUrl_(std::move(baseUrl)), timers_(std::move(timers)), timeout_(timeout)
{
}

QCoro::Task<ReferralState> ReferralApiClient::fetch(QString token)
{
    // Only copies cross the wait: the client may be gone when the answer comes.
    const HttpResult result = co_await limitedApiCall(
        http_, QStringLiteral("GET"), QUrl(baseUrl_ + QStringLiteral("/app/v1/referral")), bearerHeaders(token),
        std::nullopt, timers_, timeout_, QStringLiteral("GET /referral timed out"));
    if (result.status >= 200 && result.status <= 299) {
        auto state = parseReferralBody(result.body);
        if (!state)
            throw UpstreamError(QStringLiteral("GET /referral: invalid body"));
        co_return std::move(*state);
    }
    if (result.status == 401)
        throw InvalidToken::withBody(QStringLiteral("referral: invalid token"), result.body);
    if (result.status < 500)
        throw ReferralApiError::fromAnswer(result.status, result.body);
    throw UpstreamError(QStringLiteral("GET /referral: HTTP %1").arg(result.status));
}

QCoro::Task<> ReferralApiClient::claim(QString token, QString code)
{
    Json body = Json::object();
    body["code"] = jsonText(code);
    const HttpResult result = co_await limitedApiCall(
        http_, QStringLiteral("POST"), QUrl(baseUrl_ + QStringLiteral("/app/v1/referral/claim")),
        jsonBearerHeaders(token), jsonCompact(body), timers_, timeout_,
        QStringLiteral("POST /referral/claim timed out"));
    if (result.status >= 200 && result.status <= 299) {
        const auto body = jsonObjectOf(result.body);
        const Json* bound = body ? json_read::member(*body, "bound") : nullptr;
        if (bound && bound->is_boolean() && !bound->get<bool>())
            throw ReferralApiError(QStringLiteral("not_bound"), result.status);
        co_return;
    }
    if (result.status >= 500)
        throw UpstreamError(QStringLiteral("POST /referral/claim: HTTP %1").arg(result.status));
    ReferralApiError error = ReferralApiError::fromAnswer(result.status, result.body);
    if (result.status == 401 &&
        (error.code() == QLatin1String("invalid_token") || error.code() == QLatin1String("http_401")))
        throw InvalidToken::withBody(QStringLiteral("referral/claim: invalid token"), result.body);
    throw error;
}
