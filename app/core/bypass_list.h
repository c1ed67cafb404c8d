// The service's published bypass list and the reader of its JSON body. The
// reader trusts nothing: every entry passes the canonical rules of the split
// tunnel, and refused entries are recorded with a reason for the log.
#pragma once

#include "core/json_read.h"
#include "core/split_tunnel.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

struct RejectedBypassEntry {
    QString list;     // "entries" or "keep"
    QString value;    // the domain as sent, made printable and cut to 64
    QString reason;

    static RejectedBypassEntry of(const QString& list, const QString& value, const QString& reason);

    bool operator==(const RejectedBypassEntry& o) const
    {
        return list == o.list && value == o.value && reason == o.reason;
    }
    QString toString() const;
};

class ServerBypassList {
public:
    const QString& listVersion() const { return listVersion_; }
    const std::optional<QDateTime>& updatedAt() const { return updatedAt_; }
    int ttlSeconds() const { return ttlSeconds_; }
    const QList<ServerBypassEntry>& entries() const { return entries_; }
    const QList<ServerBypassApp>& apps() const { return apps_; }
    const QList<ServerBypassEntry>& keep() const { return keep_; }
    const QStringList& rejectedApps() const { return rejectedApps_; }
    const QList<RejectedBypassEntry>& rejectedEntries() const { return rejectedEntries_; }

    int zoneCount() const;
    // Categories in order of first appearance; zones first within each.
    std::vector<std::pair<ServerBypassCategory, QStringList>> byCategory() const;
    std::vector<std::pair<ServerBypassCategory, QList<ServerBypassApp>>> appsByCategory() const;

    // The rejected lists take no part: they only explain what was dropped.
    bool operator==(const ServerBypassList& o) const;
    bool operator!=(const ServerBypassList& o) const { return !(*this == o); }
    size_t hashCode() const;
    QString toString() const;

private:
    friend std::optional<ServerBypassList> parseBypassListBody(const QString& body);
    ServerBypassList() = default;

    QString listVersion_;
    std::optional<QDateTime> updatedAt_;
    int ttlSeconds_ = 21600;
    QList<ServerBypassEntry> entries_;
    QList<ServerBypassApp> apps_;
    QList<ServerBypassEntry> keep_;
    QStringList rejectedApps_;
    QList<RejectedBypassEntry> rejectedEntries_;
};

constexpr qsizetype kMaxBypassBodyChars = 262144;

// Nothing for a body that is too long, not a JSON object or lacks a usable
// "listVersion"; bad elements only remove themselves.
std::optional<ServerBypassList> parseBypassListBody(const QString& body);
// An ISO-8601 time that carries its zone, in UTC.
std::optional<QDateTime> parseBypassUpdatedAt(const Json& value);
// "context"."retry_after_s" of a 429 answer's body (the body text of the
// answer); the caller ignores values below 1.
std::optional<qint64> retryAfterSecondsOf(const QString& body);
// Letters, digits, "_" and "-" only, at most 32; "none" when nothing is left.
QString telemetryListVersion(const std::optional<QString>& version);
