// The cached answer of a server list (bypass list, IP ranges): the body
// exactly as received, when it was fetched, and its entity tag.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

struct BypassCacheEntry {
    QString body;
    QDateTime fetchedAt;
    std::optional<QString> etag;
};

inline constexpr int kBypassCacheMaxChars = 263'168;

QString encodeBypassCache(const BypassCacheEntry& entry);
std::optional<BypassCacheEntry> decodeBypassCache(const QString& text, int maxChars = kBypassCacheMaxChars);
