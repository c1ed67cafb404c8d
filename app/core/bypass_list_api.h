// Fetching the server bypass list.
#pragma once

#include "core/bypass_list.h"
#include "core/server_list_fetch.h"

#include <QString>

#include <optional>

// The HTTP client of the bypass list: GET base + "/app/v1/bypass" through the
// backend pipeline, at most 15 s.
class BypassListApi {
public:
    BypassListApi(ApiHttpFunction http, QString baseUrl, QString appTag, TimerFactory timers = defaultTimerFactory(),
                  Millis timeout = kTimeout);

    // One fetch with the entity tag, in the terms of the list service; never throws.
    ServerListFetcher fetcher() const;

private:
    static constexpr Millis kTimeout{15'000};

    ServerListRequest request_;
};
