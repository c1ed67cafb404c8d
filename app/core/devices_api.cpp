#include "core/devices_api.h"

#include "core/trial_api.h"

Json DevicesApiClient::decode(const HttpResult& result)
{
    const bool success = result.status >= 200 && result.status <= 299;
    if (success && result.body.isEmpty())
        return Json::object();
    Json body = answerObject(result);
    if (success)
        return body;
    const QString code = errorCodeOf(body);
    const Json* rawDetail = json_read::member(body, "detail");
    const QString detail = rawDetail && rawDetail->is_string() ? QString::fromStdString(rawDetail->get<std::string>())
                                                               : result.body;
    const Json* context = json_read::object(body, "context");
    const std::optional<int> retryAfter = context ? retryAfterSeconds(*context) : std::nullopt;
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
