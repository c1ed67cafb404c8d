// One fetch of a server list (bypass list, IP ranges) in the terms the list
// services act on.
#pragma once

#include "core/http_result.h"
#include "core/timers.h"
#include "core/trial_api.h"

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <utility>

// One fetch, as the services see it.
struct ServerListFetch {
    enum class Kind { ok, notModified, noList, failed };
    Kind kind = Kind::failed;
    std::optional<QString> body;
    std::optional<QString> etag;
    std::optional<qint64> retryAfterS;
    QString detail;
};

using ServerListFetcher = std::function<QCoro::Task<ServerListFetch>(std::optional<QString> etag)>;

// How an HTTP answer of a list endpoint reads: 304 not modified, 429 rate
// limited (with the server's delay), 200 only as JSON within `maxBodyChars`,
// 204 "no list" where the endpoint knows that answer, anything else failed.
ServerListFetch interpretServerListAnswer(int status, const std::optional<QString>& contentType, const QString& body,
                                          const std::optional<QString>& etag, std::optional<qint64> retryAfterS,
                                          int maxBodyChars, bool noListOn204);

// GET of a list endpoint through the backend pipeline with the entity tag,
// under a time limit.
struct ServerListRequest {
    ApiHttpFunction http;
    QUrl url;
    QString appTag;   // "X-Tw-App": platform tag "/" app version
    Millis limit;
    TimerFactory timers;
};

// What the request came to: the answer, or none and the text of the error
// raised on the way.
struct ServerListAnswer {
    std::optional<HttpResult> result;
    QString error;
};

// Never throws.
QCoro::Task<ServerListAnswer> requestServerList(ServerListRequest request, std::optional<QString> etag);

// requestServerList, then the list's own reading of the answer. An error on
// the way is a failed result (the default kind) carrying the error's text.
template <class Result>
QCoro::Task<Result> fetchServerListAs(ServerListRequest request, std::optional<QString> etag,
                                      Result (*interpret)(const HttpResult&))
{
    const ServerListAnswer answer = co_await requestServerList(std::move(request), std::move(etag));
    if (!answer.result) {
        Result failed;
        failed.detail = answer.error;
        co_return failed;
    }
    co_return interpret(*answer.result);
}
// interpretServerListAnswer over a whole answer, the 429 delay read from its body.
ServerListFetch interpretServerListResult(const HttpResult& result, int maxBodyChars, bool noListOn204);
