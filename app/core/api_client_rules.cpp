#include "core/api_client_rules.h"

#include "core/time_limit.h"

QCoro::Task<HttpResult> limitedApiCall(ApiHttpFunction http, QString method, QUrl url, HttpHeaders headers,
                                       std::optional<QString> body, TimerFactory timers, Millis limit,
                                       QString timeoutDetail)
{
    QCoro::Task<HttpResult> request = http(std::move(method), std::move(url), std::move(headers), std::move(body));
    try {
        HttpResult result = co_await withTimeLimit(std::move(request), limit, std::move(timers));
        co_return result;
    } catch (const TimeLimitExceeded&) {
        throw ApiTimeout(timeoutDetail);
    }
}

HttpHeaders bearerHeaders(const QString& token)
{
    return HttpHeaders{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
}

HttpHeaders jsonBearerHeaders(const QString& token)
{
    return HttpHeaders{{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                       {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
}

std::optional<QString> rawJsonString(const Json* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

std::optional<Json> jsonObjectOf(const QString& text)
{
    auto parsed = json_read::parse(text.toUtf8());
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}
