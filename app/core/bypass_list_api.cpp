#include "core/bypass_list_api.h"

QString toString(BypassFetchKind kind)
{
    static const char* const names[] = {"ok", "notModified", "failed"};   // in declaration order
    return QStringLiteral("BypassFetchKind.") + QLatin1String(names[static_cast<int>(kind)]);
}

namespace {

QCoro::Task<ServerListFetch> fetchBypassForService(BypassListApi api, std::optional<QString> etag)
{
    const BypassFetchResult r = co_await api.fetch(std::move(etag));
    const ServerListFetch::Kind kind = r.kind == BypassFetchKind::ok            ? ServerListFetch::Kind::ok
                                       : r.kind == BypassFetchKind::notModified ? ServerListFetch::Kind::notModified
                                                                                : ServerListFetch::Kind::failed;
    co_return ServerListFetch{kind, r.body, r.etag, r.retryAfterS, r.detail};
}

}  // namespace

BypassListApi::BypassListApi(ApiHttpFunction http, QString baseUrl, QString appTag, TimerFactory timers,
                             Millis timeout)
    : request_{std::move(http), QUrl(baseUrl + QStringLiteral("/app/v1/bypass")), std::move(appTag), timeout,
               std::move(timers)}
{
}

QCoro::Task<BypassFetchResult> BypassListApi::fetch(std::optional<QString> etag) const
{
    return fetchServerListAs<BypassFetchResult>(request_, std::move(etag), &BypassListApi::interpret);
}

BypassFetchResult BypassListApi::interpret(const HttpResult& result)
{
    const ServerListFetch f = interpretServerListResult(result, static_cast<int>(kMaxBypassBodyChars), false);
    const BypassFetchKind kind = f.kind == ServerListFetch::Kind::ok            ? BypassFetchKind::ok
                                 : f.kind == ServerListFetch::Kind::notModified ? BypassFetchKind::notModified
                                                                                : BypassFetchKind::failed;
    return {kind, f.body, f.etag, f.retryAfterS, f.detail};
}

ServerListFetcher BypassListApi::fetcher() const
{
    return [api = *this](std::optional<QString> etag) { return fetchBypassForService(api, std::move(etag)); };
}
