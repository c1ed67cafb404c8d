// Fetching the server bypass list: the outcome of one fetch and how an HTTP
// answer turns into it.
#pragma once

#include "core/server_list_fetch.h"

#include <QString>

#include <optional>

inline constexpr int kBypassBodyMaxChars = 262'144;

enum class BypassFetchKind { ok, notModified, failed };

QString toString(BypassFetchKind kind);

struct BypassFetchResult {
    BypassFetchKind kind = BypassFetchKind::failed;
    std::optional<QString> body;
    std::optional<QString> etag;
    std::optional<qint64> retryAfterS;
    QString detail;

    ServerListFetch toServerListFetch() const;
};

// The answer's status, "content-type" and "etag" headers (absent: nothing),
// body, and for a 429 the server's retry delay.
BypassFetchResult interpretBypassAnswer(int status, const std::optional<QString>& contentType, const QString& body,
                                        const std::optional<QString>& etag, std::optional<qint64> retryAfterS);
