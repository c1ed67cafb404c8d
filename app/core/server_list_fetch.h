// One fetch of a server list (bypass list, IP ranges) in the terms the list
// services act on.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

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
