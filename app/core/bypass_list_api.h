// Fetching the server bypass list: the outcome of one fetch and how an HTTP
// answer turns into it.
#pragma once

#include "core/bypass_list.h"
#include "core/server_list_fetch.h"

#include <QString>

#include <optional>

enum class BypassFetchKind { ok, notModified, failed };

// "BypassFetchKind." followed by the value's name.
QString toString(BypassFetchKind kind);

struct BypassFetchResult {
    BypassFetchKind kind = BypassFetchKind::failed;
    std::optional<QString> body;   // for ok
    std::optional<QString> etag;   // the answer's "etag", for ok
    std::optional<qint64> retryAfterS;   // the server's delay, for a 429
    // Empty for ok and notModified; else "content-type", "too big",
    // "rate_limited", "http <status>" or the text of the error raised.
    QString detail;
};

// The HTTP client of the bypass list: GET base + "/app/v1/bypass" through the
// backend pipeline, at most 15 s.
class BypassListApi {
public:
    BypassListApi(ApiHttpFunction http, QString baseUrl, QString appTag, TimerFactory timers = defaultTimerFactory(),
                  Millis timeout = kTimeout);

    // One fetch with the entity tag; never throws.
    QCoro::Task<BypassFetchResult> fetch(std::optional<QString> etag) const;

    // The same fetch in the terms of the list service.
    ServerListFetcher fetcher() const;

private:
    static constexpr Millis kTimeout{15'000};

    // 204 is a failure here: the bypass list always exists.
    static BypassFetchResult interpret(const HttpResult& result);

    ServerListRequest request_;
};
