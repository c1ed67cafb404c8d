#include "core/server_list_fetch.h"

#include "core/bypass_list.h"
#include "core/time_limit.h"

ServerListFetch interpretServerListAnswer(int status, const std::optional<QString>& contentType, const QString& body,
                                          const std::optional<QString>& etag, std::optional<qint64> retryAfterS,
                                          int maxBodyChars, bool noListOn204)
{
    using K = ServerListFetch::Kind;
    if (status == 304)
        return {K::notModified, {}, {}, {}, {}};
    if (status == 204 && noListOn204)
        return {K::noList, {}, {}, {}, {}};
    if (status == 429)
        return {K::failed, {}, {}, retryAfterS, QStringLiteral("rate_limited")};
    if (status != 200)
        return {K::failed, {}, {}, {}, QStringLiteral("http ") + QString::number(status)};
    if (!contentType.value_or(QString()).toLower().startsWith(QStringLiteral("application/json")))
        return {K::failed, {}, {}, {}, QStringLiteral("content-type")};
    if (body.size() > maxBodyChars)
        return {K::failed, {}, {}, {}, QStringLiteral("too big")};
    return {K::ok, body, etag, {}, {}};
}

QCoro::Task<ServerListAnswer> requestServerList(ServerListRequest request, std::optional<QString> etag)
{
    HttpHeaders headers{{QStringLiteral("X-Tw-App"), request.appTag}};
    if (etag && !etag->isEmpty())
        headers.set(QStringLiteral("If-None-Match"), *etag);
    try {
        HttpResult result = co_await withTimeLimit(
            request.http(QStringLiteral("GET"), request.url, headers, std::nullopt), request.limit, request.timers);
        co_return ServerListAnswer{std::move(result), {}};
    } catch (const std::exception& e) {
        co_return ServerListAnswer{std::nullopt, QString::fromUtf8(e.what())};
    } catch (...) {
        co_return ServerListAnswer{std::nullopt, QStringLiteral("unknown error")};
    }
}

ServerListFetch interpretServerListResult(const HttpResult& result, int maxBodyChars, bool noListOn204)
{
    const std::optional<qint64> retry = result.status == 429 ? retryAfterSecondsOf(result.body) : std::nullopt;
    return interpretServerListAnswer(result.status, result.header(QStringLiteral("content-type")), result.body,
                                     result.header(QStringLiteral("etag")), retry, maxBodyChars, noListOn204);
}
