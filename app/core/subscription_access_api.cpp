#include "core/subscription_access_api.h"

#include "core/session_end.h"
#include "core/hasher.h"
#include "core/time_limit.h"

#include <cmath>

namespace {

// A present, non-null member of the wrong kind fails the whole read.
[[noreturn]] void wrongType(const char* key)
{
    throw UpstreamError(QStringLiteral("subscription access: \"%1\" has the wrong type").arg(QLatin1String(key)));
}

std::optional<QString> textField(const Json& map, const char* key)
{
    const Json* v = json_read::member(map, key);
    if (!v || v->is_null())
        return std::nullopt;
    if (!v->is_string())
        wrongType(key);
    return QString::fromStdString(v->get<std::string>());
}

std::optional<bool> flagField(const Json& map, const char* key)
{
    const Json* v = json_read::member(map, key);
    if (!v || v->is_null())
        return std::nullopt;
    if (!v->is_boolean())
        wrongType(key);
    return v->get<bool>();
}

std::optional<int64_t> numberField(const Json& map, const char* key)
{
    const Json* v = json_read::member(map, key);
    if (!v || v->is_null())
        return std::nullopt;
    if (!v->is_number())
        wrongType(key);
    const auto n = json_read::integer(*v);
    if (!n)
        wrongType(key);
    return n;
}

}  // namespace

SubscriptionAccess SubscriptionAccess::fromJson(const Json& map)
{
    const Json* access = json_read::member(map, "access");
    if (!access || !access->is_string() || access->get<std::string>().empty())
        throw UpstreamError(QStringLiteral("subscription access: no \"access\" field"));
    SubscriptionAccess out;
    out.allowed = QString::fromStdString(access->get<std::string>()).trimmed().toLower() == QStringLiteral("allowed");
    out.reason = textField(map, "reason");
    out.isTrial = flagField(map, "isTrial").value_or(false);
    out.secondsLeft = numberField(map, "secondsLeft");
    out.deviceLimit = numberField(map, "deviceLimit");
    out.devicesUsed = numberField(map, "devicesUsed");
    out.deviceKnown = flagField(map, "deviceKnown");
    out.panelPath = textField(map, "panelPath");
    return out;
}

std::optional<SubscriptionBlockKind> SubscriptionAccess::blockKind() const
{
    if (allowed)
        return std::nullopt;
    return blockKindForReason(reason);
}

SubscriptionBlockKind SubscriptionAccess::blockKindForReason(const std::optional<QString>& reason)
{
    const QString r = reason.value_or(QString()).trimmed().toLower();
    if (r == QStringLiteral("trial_ended"))
        return SubscriptionBlockKind::trialEnded;
    if (r == QStringLiteral("trial_disabled"))
        return SubscriptionBlockKind::trialDisabled;
    if (r == QStringLiteral("subscription_ended"))
        return SubscriptionBlockKind::expired;
    if (r == QStringLiteral("suspended"))
        return SubscriptionBlockKind::suspended;
    if (r == QStringLiteral("device_limit"))
        return SubscriptionBlockKind::deviceLimit;
    if (r == QStringLiteral("unsupported_client"))
        return SubscriptionBlockKind::unsupportedClient;
    return SubscriptionBlockKind::denied;
}

std::optional<QString> SubscriptionAccess::panelDigest() const
{
    if (!panelPath)
        return std::nullopt;
    return QStringLiteral("#") + Sha256Hasher::shared().sha256Hex(panelPath->toUtf8()).left(8);
}

QString SubscriptionAccess::summary() const
{
    QString s = QStringLiteral("access=") + (allowed ? QStringLiteral("allowed") : QStringLiteral("denied"));
    if (reason)
        s += QStringLiteral(" reason=") + *reason;
    s += QStringLiteral(" trial=") + (isTrial ? QStringLiteral("true") : QStringLiteral("false"));
    if (secondsLeft)
        s += QStringLiteral(" left_s=%1").arg(*secondsLeft);
    if (deviceLimit)
        s += QStringLiteral(" devices=%1/%2")
                 .arg(devicesUsed ? QString::number(*devicesUsed) : QStringLiteral("?"), QString::number(*deviceLimit));
    if (deviceKnown)
        s += QStringLiteral(" known=") + (*deviceKnown ? QStringLiteral("true") : QStringLiteral("false"));
    if (const std::optional<QString> panel = panelDigest())
        s += QStringLiteral(" panel=") + *panel;
    return s;
}

QString decisionName(PreconnectAccessDecision decision)
{
    switch (decision) {
    case PreconnectAccessDecision::noToken: return QStringLiteral("noToken");
    case PreconnectAccessDecision::manualKey: return QStringLiteral("manualKey");
    case PreconnectAccessDecision::throttled: return QStringLiteral("throttled");
    case PreconnectAccessDecision::check: return QStringLiteral("check");
    }
    return QStringLiteral("check");
}

PreconnectAccessDecision preconnectAccessDecision(bool hasToken, std::optional<QDateTime> lastCheckAt, QDateTime now,
                                                  bool serverOwned, QString trigger)
{
    if (!hasToken)
        return PreconnectAccessDecision::noToken;
    if (!serverOwned)
        return PreconnectAccessDecision::manualKey;
    if (trigger != QStringLiteral("manual") && lastCheckAt && lastCheckAt->isValid()) {
        const qint64 since = lastCheckAt->msecsTo(now);
        if (since >= 0 && since < 60'000)
            return PreconnectAccessDecision::throttled;
    }
    return PreconnectAccessDecision::check;
}

SubscriptionAccessApi::SubscriptionAccessApi(QString baseUrl, ApiHttpFunction http, HttpHeaders baseHeaders,
                                             QString appTag, TimerFactory timers)
    : baseUrl(std::move(baseUrl)), baseHeaders(std::move(baseHeaders)), http_(std::move(http)),
      appTag_(std::move(appTag)), timers_(std::move(timers))
{
}

QCoro::Task<SubscriptionAccess> SubscriptionAccessApi::check(QString token, std::optional<QString> hwid,
                                                             std::optional<Millis> limit)
{
    const QString url = baseUrl + QStringLiteral("/app/v1/subscription");
    HttpHeaders headers = baseHeaders;
    headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    if (hwid && !hwid->isEmpty())
        headers.set(QStringLiteral("x-hwid"), *hwid);
    headers.set(QStringLiteral("X-Tw-App"), appTag_);
    HttpResult result;
    try {
        result = co_await withTimeLimit(http_(QStringLiteral("GET"), QUrl(url), headers, std::nullopt),
                                        limit.value_or(timeout), timers_);
    } catch (const TimeLimitExceeded&) {
        throw ApiTimeout(QStringLiteral("GET %1 timed out").arg(url));
    }
    const auto parsed = json_read::parse(result.body.toUtf8());
    if (!parsed)
        throw UpstreamError(QStringLiteral("invalid JSON (HTTP %1)").arg(result.status));
    if (!parsed->is_object())
        throw UpstreamError(QStringLiteral("not an object (HTTP %1)").arg(result.status));
    const Json& body = *parsed;
    if (result.status >= 200 && result.status <= 299)
        co_return SubscriptionAccess::fromJson(body);

    const QString code = json_read::text(body, "code").value_or(QString());
    const auto rawDetail = json_read::text(body, "detail", json_read::TextRule::multiLine);
    const QString detail = rawDetail && !rawDetail->isEmpty() ? *rawDetail : QStringLiteral("HTTP %1").arg(result.status);
    if (result.status == 401 && (code.isEmpty() || code == QStringLiteral("invalid_token")))
        throw InvalidToken(detail, SessionRevocation::fromErrorBody(body));
    if (result.status < 500)
        throw ApiError(detail, code, result.status);
    throw UpstreamError(detail);
}
