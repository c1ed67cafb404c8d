// Fetching the server bypass list: the outcome of one fetch and how an HTTP
// answer turns into it.
#pragma once

#include "core/bypass_list.h"
#include "core/server_list_fetch.h"

#include <QString>

#include <optional>

enum class BypassFetchKind { ok, notModified, failed };

QString toString(BypassFetchKind kind);

struct BypassFetchResult {
    BypassFetchKind kind = BypassFetchKind::failed;
    std::optional<QString> body;
    std::optional<QString> etag;
    std::optional<qint64> retryAfterS;
    QString detail;
};

// The answer's status, "content-type" and "etag" headers (absent: nothing),
// body, and for a 429 the server's retry delay.
BypassFetchResult interpretBypassAnswer(int status, const std::optional<QString>& contentType, const QString& body,
                                        const std::optional<QString>& etag, std::optional<qint64> retryAfterS);

BypassFetchResult fromServerListFetch(const ServerListFetch& fetch);

// The HTTP client of the bypass list: GET base + "/app/v1/bypass" through the
// backend pipeline, at most 15 s.
class BypassListApi {
public:
    static constexpr Millis kTimeout{15'000};

    BypassListApi(ApiHttpFunction http, QString baseUrl, QString appTag, TimerFactory timers = defaultTimerFactory(),
                  Millis timeout = kTimeout);

    // Never throws.
    QCoro::Task<BypassFetchResult> fetch(std::optional<QString> etag) const;

    // The same fetch in the terms of the list service.
    ServerListFetcher fetcher() const;

private:
    static BypassFetchResult interpret(const HttpResult& result);
    ServerListRequest request_;
};
