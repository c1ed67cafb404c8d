// The server's list of IPv4 ranges of one country (Russia) that go direct
// while the server's lists are on: the list, the reader of its body, and
// fetching it.
#pragma once

#include "core/server_list_fetch.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

inline constexpr int kIpRangesBodyMaxChars = 4'194'304;
inline constexpr int kIpRangesCacheMaxChars = 4'195'328;

enum class IpRangesFetchKind { ok, notModified, noList, failed };

// "IpRangesFetchKind." followed by the value's name.
QString toString(IpRangesFetchKind kind);

// As BypassFetchResult; detail is empty for noList too.
struct IpRangesFetchResult {
    IpRangesFetchKind kind = IpRangesFetchKind::failed;
    std::optional<QString> body;
    std::optional<QString> etag;
    std::optional<qint64> retryAfterS;
    QString detail;
};

// Built only by parseIpRangesBody.
class ServerIpRanges {
public:
    const QString& version() const { return version_; }
    // Canonical IPv4 ranges in CIDR form, at most 20,000.
    const QStringList& v4() const { return v4_; }
    int ttlSeconds() const { return ttlSeconds_; }
    // Items of the body's "v4" array not taken (invalid, duplicate, beyond the cap).
    int rejected() const { return rejected_; }
    const std::optional<QDateTime>& updatedAt() const { return updatedAt_; }

    bool operator==(const ServerIpRanges& o) const;
    bool operator!=(const ServerIpRanges& o) const { return !(*this == o); }
    QString toString() const;

private:
    friend std::optional<ServerIpRanges> parseIpRangesBody(const QString& body);
    ServerIpRanges() = default;

    QString version_;
    QStringList v4_;
    int ttlSeconds_ = 21'600;
    int rejected_ = 0;
    std::optional<QDateTime> updatedAt_;
};

// Nothing for a body that is too long, not a JSON object, without a usable
// "version", not for "RU" or without a "v4" array. Never throws.
std::optional<ServerIpRanges> parseIpRangesBody(const QString& body);

// GET base + "/app/v1/bypass/ipranges" through the backend pipeline, at most 20 s.
class IpRangesApi {
public:
    IpRangesApi(ApiHttpFunction http, QString baseUrl, QString appTag, TimerFactory timers = defaultTimerFactory(),
                Millis timeout = kTimeout);

    // One fetch with the entity tag; never throws.
    QCoro::Task<IpRangesFetchResult> fetch(std::optional<QString> etag) const;

    // The same fetch in the terms of the list service.
    ServerListFetcher fetcher() const;

private:
    static constexpr Millis kTimeout{20'000};

    // 204: the server has no list for this client.
    static IpRangesFetchResult interpret(const HttpResult& result);

    ServerListRequest request_;
};
