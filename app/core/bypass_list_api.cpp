#include "core/bypass_list_api.h"

BypassListApi::BypassListApi(ApiHttpFunction http, QString baseUrl, QString appTag, TimerFactory timers,
                             Millis timeout)
    : request_{std::move(http), QUrl(baseUrl + QStringLiteral("/app/v1/bypass")), std::move(appTag), timeout,
               std::move(timers), static_cast<int>(kMaxBypassBodyChars), false}
{
}

ServerListFetcher BypassListApi::fetcher() const
{
    return serverListFetcher(request_);
}
