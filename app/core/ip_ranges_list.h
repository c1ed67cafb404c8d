// The server's list of IPv4 ranges that go direct: fetching it and how an
// HTTP answer turns into a fetch outcome.
#pragma once

#include "core/server_list_fetch.h"

#include <QString>

#include <optional>

inline constexpr int kIpRangesBodyMaxChars = 4'194'304;
inline constexpr int kIpRangesCacheMaxChars = 4'195'328;

enum class IpRangesFetchKind { ok, notModified, noList, failed };

QString toString(IpRangesFetchKind kind);

struct IpRangesFetchResult {
    IpRangesFetchKind kind = IpRangesFetchKind::failed;
    std::optional<QString> body;
    std::optional<QString> etag;
    std::optional<qint64> retryAfterS;
    QString detail;

    ServerListFetch toServerListFetch() const;
};

IpRangesFetchResult interpretIpRangesAnswer(int status, const std::optional<QString>& contentType,
                                            const QString& body, const std::optional<QString>& etag,
                                            std::optional<qint64> retryAfterS);
