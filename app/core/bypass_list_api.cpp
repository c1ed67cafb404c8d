#include "core/bypass_list_api.h"

QString toString(BypassFetchKind kind)
{
    switch (kind) {
    case BypassFetchKind::ok: return QStringLiteral("BypassFetchKind.ok");
    case BypassFetchKind::notModified: return QStringLiteral("BypassFetchKind.notModified");
    case BypassFetchKind::failed: return QStringLiteral("BypassFetchKind.failed");
    }
    return QStringLiteral("BypassFetchKind.failed");
}

BypassFetchResult fromServerListFetch(const ServerListFetch& f)
{
    const BypassFetchKind kind = f.kind == ServerListFetch::Kind::ok            ? BypassFetchKind::ok
                                 : f.kind == ServerListFetch::Kind::notModified ? BypassFetchKind::notModified
                                                                                : BypassFetchKind::failed;
    return {kind, f.body, f.etag, f.retryAfterS, f.detail};
}

BypassFetchResult interpretBypassAnswer(int status, const std::optional<QString>& contentType, const QString& body,
                                        const std::optional<QString>& etag, std::optional<qint64> retryAfterS)
{
    return fromServerListFetch(
        interpretServerListAnswer(status, contentType, body, etag, retryAfterS, kMaxBypassBodyChars, false));
}

BypassListApi::BypassListApi(ApiHttpFunction http, QString baseUrl, QString appTag, TimerFactory timers,
                             Millis timeout)
    : request_{std::move(http), QUrl(baseUrl + QStringLiteral("/app/v1/bypass")), std::move(appTag), timeout,
               std::move(timers), static_cast<int>(kMaxBypassBodyChars), false}
{
}

namespace {

QCoro::Task<BypassFetchResult> fetchBypass(ServerListRequest request, std::optional<QString> etag)
{
    co_return fromServerListFetch(co_await fetchServerList(std::move(request), std::move(etag)));
}

}  // namespace

QCoro::Task<BypassFetchResult> BypassListApi::fetch(std::optional<QString> etag) const
{
    return fetchBypass(request_, std::move(etag));
}

BypassFetchResult BypassListApi::interpret(const HttpResult& result)
{
    return fromServerListFetch(interpretServerListResult(result, static_cast<int>(kMaxBypassBodyChars), false));
}

ServerListFetcher BypassListApi::fetcher() const
{
    return serverListFetcher(request_);
}
