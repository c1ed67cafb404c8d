// Which traffic bypasses the tunnel: the user's own apps and sites, joined
// with the lists the service publishes. Pure values; loose input (typed,
// stored or sent by the server) is turned into canonical entries here, and
// whatever cannot be made canonical is dropped.
#pragma once

#include "core/json_read.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The app-name rules of macOS apply. The program entry sets it before any rule
// is read; this build only ships the macOS rules, so it starts out on.
extern bool macAppMode;

enum class ServerBypassMatch { exact, suffix };

enum class ServerBypassCategory { bank, gov, payment, service, game, shop, telecom, media, other };

QString wire(ServerBypassMatch match);
QString wire(ServerBypassCategory category);
QString toString(ServerBypassMatch match);         // "ServerBypassMatch.exact"
QString toString(ServerBypassCategory category);   // "ServerBypassCategory.bank"
// The category whose wire name is `value`.
std::optional<ServerBypassCategory> tryParseCategory(const QString& value);
// Every category, in declaration order.
const QList<ServerBypassCategory>& allServerBypassCategories();

struct ServerBypassEntry {
    QString domain;   // canonical host, or a zone "*.<label>"
    ServerBypassMatch match = ServerBypassMatch::suffix;
    ServerBypassCategory category = ServerBypassCategory::other;

    bool isZone() const { return domain.startsWith(QLatin1String("*.")); }
    // The canonical form of `domain` under these rules, or nothing.
    std::optional<QString> cleanDomain(bool allowZones) const;
    // Why the server's entry is refused, or nothing when it is usable.
    std::optional<QString> rejectReason(bool allowZones) const;

    bool operator==(const ServerBypassEntry& o) const
    {
        return domain == o.domain && match == o.match && category == o.category;
    }
    bool operator!=(const ServerBypassEntry& o) const { return !(*this == o); }
    QString toString() const;
};
size_t qHash(const ServerBypassEntry& entry, size_t seed = 0);

struct ServerBypassApp {
    QString name;   // canonical app name
    ServerBypassCategory category = ServerBypassCategory::other;
    bool enabled = true;

    // Canonical copy, or nothing for apps the server may never route.
    std::optional<ServerBypassApp> sanitized() const;

    bool operator==(const ServerBypassApp& o) const
    {
        return name == o.name && category == o.category && enabled == o.enabled;
    }
    bool operator!=(const ServerBypassApp& o) const { return !(*this == o); }
    QString toString() const;
};
size_t qHash(const ServerBypassApp& app, size_t seed = 0);

struct SplitTunnelRules {
    bool enabled = true;
    QStringList apps;
    QStringList sites;
    bool serverEnabled = true;
    QList<ServerBypassEntry> serverEntries;
    QList<ServerBypassApp> serverApps;
    QList<ServerBypassEntry> serverKeep;
    QStringList serverIpRanges;
    QList<ServerBypassCategory> disabledCategories;

    static constexpr int kMaxApps = 200;
    static constexpr int kMaxSites = 500;
    static constexpr int kMaxServerKeep = 200;

    // An absent member keeps the current value. Nothing is cleaned here.
    struct Changes {
        std::optional<bool> enabled;
        std::optional<QStringList> apps;
        std::optional<QStringList> sites;
        std::optional<bool> serverEnabled;
        std::optional<QList<ServerBypassEntry>> serverEntries;
        std::optional<QList<ServerBypassApp>> serverApps;
        std::optional<QList<ServerBypassEntry>> serverKeep;
        std::optional<QStringList> serverIpRanges;
        std::optional<QList<ServerBypassCategory>> disabledCategories;
    };
    SplitTunnelRules copyWith(const Changes& changes) const;
    SplitTunnelRules withCategory(ServerBypassCategory category, bool enabled) const;

    SplitTunnelRules sanitized() const;
    // The persisted fields only; the server lists live in memory.
    Json toJson() const;
    static SplitTunnelRules fromJson(const Json& object);

    bool isEmpty() const { return apps.isEmpty() && sites.isEmpty(); }
    bool categoryEnabled(ServerBypassCategory category) const { return !disabledCategories.contains(category); }

    // Views the configuration generator reads, on a sanitized value.
    QList<ServerBypassEntry> activeKeep() const;
    QStringList keepExactDomains() const;
    QStringList keepSuffixDomains() const;
    int serverActiveCount() const { return static_cast<int>(activeServerEntries().size()); }
    QStringList serverExactDomains() const;
    QStringList serverSuffixDomains() const;
    QStringList activeServerApps() const;

    bool operator==(const SplitTunnelRules& o) const;
    bool operator!=(const SplitTunnelRules& o) const { return !(*this == o); }
    size_t hashCode() const;
    QString toString() const;

    // --- canonical forms ---
    static std::optional<QString> normalizeApp(const QString& text);
    static std::optional<QString> normalizeMacApp(const QString& text);
    static std::optional<QString> normalizeSite(const QString& text, bool keepWww = false);
    static std::optional<QString> normalizeServerZone(const QString& text);
    static QString foldCoreCase(const QString& text);
    static QStringList cleanIpv4Ranges(const QStringList& raw);
    static QList<ServerBypassEntry> cleanServerEntries(const QList<ServerBypassEntry>& raw, int max = kMaxServerEntries,
                                                       bool allowZones = true);
    static QList<ServerBypassApp> cleanServerApps(const QList<ServerBypassApp>& raw);
    static bool isProtectedServerApp(const QString& name);
    static bool isForeignServerApp(const QString& name);
    // Canonical names of the protected apps among `apps`, each once.
    static QStringList protectedServerAppNames(const QList<ServerBypassApp>& apps);
    // The core's process-path rule for a canonical app name.
    static QString processPathRegex(const QString& app);

private:
    static constexpr int kMaxServerEntries = 500;
    static constexpr int kMaxServerApps = 200;
    static constexpr int kMaxIpRanges = 20000;
    QList<ServerBypassEntry> activeServerEntries() const;
    using Normalizer = std::function<std::optional<QString>(const QString&)>;
    static QStringList clean(const QStringList& raw, const Normalizer& normalizer, int max);
    static QStringList textItems(const Json* array);
    static QList<ServerBypassCategory> cleanCategories(const QList<ServerBypassCategory>& raw);
    static bool isCanonicalIpv4Range(const QString& text);
    static QString escapeRegex(const QString& text);
};
size_t qHash(const SplitTunnelRules& rules, size_t seed = 0);
