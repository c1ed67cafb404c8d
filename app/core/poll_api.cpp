#include "core/poll_api.h"

#include "core/invalid_argument.h"
#include "core/json_read.h"
#include "core/api_client_rules.h"

#include <QUrl>

namespace {

bool isTrue(const Json& object, const char* key)
{
    return json_read::boolean(object, key).value_or(false);
}

[[noreturn]] void throwRefusal(const HttpResult& result)
{
    if (result.status == 401)
        throw InvalidToken::withBody(QStringLiteral("poll: invalid token"), result.body);
    throw UpstreamError(QStringLiteral("poll: HTTP %1").arg(result.status));
}

}  // namespace

PollApiClient::PollApiClient(ApiHttpFunction http, QString baseUrl, ClientIdentity identity, TimerFactory timers,
                             Millis timeout)
    : http_(std::move(http)), baseUrl_(std::move(baseUrl)), identity_(std::move(identity)),
      timers_(std::move(timers)), timeout_(timeout)
{
}

QCoro::Task<PollStatus> PollApiClient::fetch(QString token)
{
    const QString url = baseUrl_ + QStringLiteral("/app/v1/poll?poll=") +
                        QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(kPollName)));
    // Only copies cross the wait: the client may be gone when the answer comes.
    const HttpResult result =
        co_await limitedApiCall(http_, QStringLiteral("GET"), QUrl(url), bearerHeaders(token), std::nullopt, timers_,
                                timeout_, QStringLiteral("GET /poll timed out"));
    if (result.status < 200 || result.status > 299)
        throwRefusal(result);
    const auto body = json_read::parse(result.body.toStdString());
    if (!body)
        throw UpstreamError(QStringLiteral("poll: invalid JSON"));
    if (!body->is_object())
        throw UpstreamError(QStringLiteral("poll: not an object"));
    PollStatus status;
    status.open = isTrue(*body, "open");
    status.answered = isTrue(*body, "answered");
    if (const auto answer = json_read::text(*body, "answer");
        answer == QLatin1String("yes") || answer == QLatin1String("no"))
        status.answer = answer;
    co_return status;
}

QCoro::Task<> PollApiClient::submit(QString answer, QString token, QString osText)
{
    if (answer != QLatin1String("yes") && answer != QLatin1String("no"))
        throw InvalidArgument(QStringLiteral("answer"), QStringLiteral("must be \"yes\" or \"no\""), answer);
    Json body = Json::object();
    body["poll"] = kPollName;
    body["answer"] = jsonText(answer);
    body["app_build"] = jsonText(identity_.platformTag);
    body["app_version"] = jsonText(identity_.appVersion);
    body["os_version"] = jsonText(osText);
    const HttpResult result = co_await limitedApiCall(
        http_, QStringLiteral("POST"), QUrl(baseUrl_ + QStringLiteral("/app/v1/poll")), jsonBearerHeaders(token),
        jsonCompact(body), timers_, timeout_, QStringLiteral("POST /poll timed out"));
    if (result.status < 200 || result.status > 299)
        throwRefusal(result);
}
