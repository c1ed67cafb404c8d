#include "core/devices_api.h"

#include "core/trial_api.h"

#include <limits>

Json DevicesApiClient::decode(const HttpResult& result)
{
    const bool success = result.status >= 200 && result.status <= 299;
    if (success && result.body.isEmpty())
        return Json::object();
    const auto parsed = json_read::parse(result.body.toUtf8());
    if (!parsed || !parsed->is_object()) {
        // A refused token stays a refused token whatever the body looks like.
        if (result.status == 401)
            throw InvalidToken(result.body.isEmpty() ? QStringLiteral("HTTP 401") : result.body, std::nullopt);
        throw UpstreamError(QStringLiteral("invalid JSON (HTTP %1)").arg(result.status));
    }
    const Json& body = *parsed;
    if (success)
        return body;
    const Json* rawCode = json_read::member(body, "code");
    const QString code =
        rawCode && rawCode->is_string() ? QString::fromStdString(rawCode->get<std::string>()) : QString();
    const Json* rawDetail = json_read::member(body, "detail");
    const QString detail = rawDetail && rawDetail->is_string() ? QString::fromStdString(rawDetail->get<std::string>())
                                                               : result.body;
    std::optional<int> retryAfter;
    if (const Json* context = json_read::object(body, "context")) {
        const Json* v = json_read::member(*context, "retry_after_s");
        if (v && v->is_number())
            if (auto n = json_read::integer(*v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()))
                retryAfter = static_cast<int>(*n);
    }
    if (code == QStringLiteral("rate_limited"))
        throw RateLimited(detail, QString(), retryAfter);
    if (code == QStringLiteral("invalid_token"))
        throw InvalidToken::withBody(detail, body);
    if (result.status == 429)
        throw RateLimited(detail, QString(), retryAfter);
    if (result.status == 401)
        throw InvalidToken::withBody(detail, body);
    if (result.status < 500)
        throw ApiError(detail, code, result.status);
    throw UpstreamError(detail);
}
