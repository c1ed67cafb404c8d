#include "core/split_tunnel.h"

#include <QRegularExpression>
#include <QSet>

#include <array>

bool macAppMode = true;

namespace {

constexpr std::array<const char*, 9> kCategoryWires = {"bank", "gov",     "payment", "service", "game",
                                                       "shop", "telecom", "media",   "other"};

const QRegularExpression& sitePattern()
{
    static const QRegularExpression p(QStringLiteral(
        "^(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\\.)+(?:xn--[a-z0-9-]{2,59}|[a-z]{2,63})\\z"));
    return p;
}

const QRegularExpression& zoneLabel()
{
    static const QRegularExpression p(QStringLiteral("^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\\z"));
    return p;
}

const QRegularExpression& hasLetter()
{
    static const QRegularExpression p(QStringLiteral("[a-z]"));
    return p;
}

const QRegularExpression& prefixDigits()
{
    static const QRegularExpression p(QStringLiteral("^(?:0|[1-9][0-9]?)\\z"));
    return p;
}

const QRegularExpression& macAppForbidden()
{
    static const QRegularExpression p(QStringLiteral("[:\\x{0}-\\x{1f}\\x{7f}]"));
    return p;
}

// The other platform's executable names: inert while the macOS rules apply.
const QRegularExpression& appForbidden()
{
    static const QRegularExpression p(QStringLiteral("[<>:\"/\\\\|?*\\x{0}-\\x{1f}\\x{7f}]"));
    return p;
}

QString foldedLower(const QString& name)
{
    return SplitTunnelRules::foldCoreCase(name.trimmed().toLower());
}

template <typename T>
size_t combineHash(size_t h, const T& value)
{
    return h * 31 + qHash(value);
}

}  // namespace

// --- enums ---

QString wire(ServerBypassMatch match)
{
    return match == ServerBypassMatch::exact ? QStringLiteral("exact") : QStringLiteral("suffix");
}

QString wire(ServerBypassCategory category)
{
    return QString::fromLatin1(kCategoryWires[static_cast<size_t>(category)]);
}

QString toString(ServerBypassMatch match)
{
    return QStringLiteral("ServerBypassMatch.") + wire(match);
}

QString toString(ServerBypassCategory category)
{
    return QStringLiteral("ServerBypassCategory.") + wire(category);
}

std::optional<ServerBypassCategory> tryParseCategory(const QString& value)
{
    for (ServerBypassCategory c : allServerBypassCategories()) {
        if (wire(c) == value)
            return c;
    }
    return std::nullopt;
}

const QList<ServerBypassCategory>& allServerBypassCategories()
{
    static const QList<ServerBypassCategory> all = {
        ServerBypassCategory::bank, ServerBypassCategory::gov,     ServerBypassCategory::payment,
        ServerBypassCategory::service, ServerBypassCategory::game, ServerBypassCategory::shop,
        ServerBypassCategory::telecom, ServerBypassCategory::media, ServerBypassCategory::other};
    return all;
}

// --- ServerBypassEntry ---

std::optional<QString> ServerBypassEntry::cleanDomain(bool allowZones) const
{
    const QString trimmed = domain.trimmed();
    if (!trimmed.startsWith(QLatin1Char('*')))
        return SplitTunnelRules::normalizeSite(domain, match == ServerBypassMatch::exact);
    if (allowZones && match == ServerBypassMatch::suffix)
        return SplitTunnelRules::normalizeServerZone(domain);
    return std::nullopt;
}

std::optional<QString> ServerBypassEntry::rejectReason(bool allowZones) const
{
    if (cleanDomain(allowZones))
        return std::nullopt;
    QString t = domain.trimmed().toLower();
    if (t.startsWith(QLatin1Char('*'))) {
        if (!allowZones)
            return QStringLiteral("zone_in_keep");
        if (match != ServerBypassMatch::suffix)
            return QStringLiteral("zone_not_suffix");
        if (!t.startsWith(QLatin1String("*.")))
            return QStringLiteral("zone_bad_form");
        return t.mid(2).contains(QLatin1Char('.')) ? QStringLiteral("zone_multi_label")
                                                   : QStringLiteral("zone_bad_label");
    }
    while (t.startsWith(QLatin1Char('.')))
        t.remove(0, 1);
    while (t.endsWith(QLatin1Char('.')))
        t.chop(1);
    if (t.contains(QLatin1Char('.')) || !SplitTunnelRules::normalizeServerZone(QStringLiteral("*.") + t))
        return QStringLiteral("bad_domain");
    return QStringLiteral("bare_zone");
}

QString ServerBypassEntry::toString() const
{
    return QStringLiteral("ServerBypassEntry(%1, %2, %3)").arg(domain, wire(match), wire(category));
}

size_t qHash(const ServerBypassEntry& entry, size_t seed)
{
    size_t h = combineHash(17, entry.domain);
    h = combineHash(h, static_cast<int>(entry.match));
    return combineHash(h, static_cast<int>(entry.category)) ^ seed;
}

// --- ServerBypassApp ---

std::optional<ServerBypassApp> ServerBypassApp::sanitized() const
{
    if (SplitTunnelRules::isForeignServerApp(name))
        return std::nullopt;
    const std::optional<QString> n = SplitTunnelRules::normalizeApp(name);
    if (!n || SplitTunnelRules::isProtectedServerApp(*n))
        return std::nullopt;
    if (*n == name)
        return *this;
    return ServerBypassApp{*n, category, enabled};
}

QString ServerBypassApp::toString() const
{
    return QStringLiteral("ServerBypassApp(%1, %2, enabled: %3)")
        .arg(name, wire(category), enabled ? QStringLiteral("true") : QStringLiteral("false"));
}

size_t qHash(const ServerBypassApp& app, size_t seed)
{
    size_t h = combineHash(17, app.name);
    h = combineHash(h, static_cast<int>(app.category));
    return combineHash(h, app.enabled) ^ seed;
}

// --- canonical forms ---

QString SplitTunnelRules::foldCoreCase(const QString& text)
{
    QString out = text;
    out.replace(QChar(0x017F), QLatin1Char('s'));
    out.replace(QChar(0x212A), QLatin1Char('k'));
    return out;
}

std::optional<QString> SplitTunnelRules::normalizeMacApp(const QString& text)
{
    QString t = text.trimmed();
    if (t.size() >= 2 && t.startsWith(QLatin1Char('"')) && t.endsWith(QLatin1Char('"')))
        t = t.mid(1, t.size() - 2).trimmed();
    if (t.isEmpty() || t.contains(QLatin1String("://")))
        return std::nullopt;
    QStringList pieces;
    for (const QString& piece : t.split(QLatin1Char('/'))) {
        const QString p = piece.trimmed();
        if (!p.isEmpty())
            pieces.append(p);
    }
    if (pieces.isEmpty())
        return std::nullopt;
    QString chosen = pieces.last();
    for (const QString& p : pieces) {
        if (p.toLower().endsWith(QLatin1String(".app"))) {
            chosen = p;
            break;
        }
    }
    QString name = foldCoreCase(chosen.toLower());
    if (name.endsWith(QLatin1String(".exe")))
        name = name.left(name.size() - 4) + QStringLiteral(".app");
    static const QRegularExpression dotsOnly(QStringLiteral("^\\.*\\z"));
    if (name.size() >= 256 || dotsOnly.match(name).hasMatch() || name == QLatin1String(".app")
        || macAppForbidden().match(name).hasMatch())
        return std::nullopt;
    return name;
}

std::optional<QString> SplitTunnelRules::normalizeApp(const QString& text)
{
    if (macAppMode)
        return normalizeMacApp(text);
    // The other platform's executable names: the last path piece, folded.
    QString t = text.trimmed();
    if (t.size() >= 2 && t.startsWith(QLatin1Char('"')) && t.endsWith(QLatin1Char('"')))
        t = t.mid(1, t.size() - 2).trimmed();
    t.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString name = foldCoreCase(t.section(QLatin1Char('/'), -1).trimmed().toLower());
    if (name.isEmpty() || name.size() >= 256 || appForbidden().match(name).hasMatch())
        return std::nullopt;
    return name;
}

std::optional<QString> SplitTunnelRules::normalizeSite(const QString& text, bool keepWww)
{
    QString t = text.trimmed().toLower();
    if (t.isEmpty())
        return std::nullopt;
    const qsizetype scheme = t.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        t = t.mid(scheme + 3);
    for (QChar cut : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = t.indexOf(cut);
        if (at >= 0)
            t.truncate(at);
    }
    const qsizetype at = t.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        t = t.mid(at + 1);
    const qsizetype colon = t.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        t.truncate(colon);
    while (t.startsWith(QLatin1String("*.")))
        t.remove(0, 2);
    while (t.startsWith(QLatin1Char('.')))
        t.remove(0, 1);
    while (t.endsWith(QLatin1Char('.')))
        t.chop(1);
    if (!keepWww && t.startsWith(QLatin1String("www.")))
        t.remove(0, 4);
    if (t.isEmpty() || t.size() > 253 || !sitePattern().match(t).hasMatch())
        return std::nullopt;
    return t;
}

std::optional<QString> SplitTunnelRules::normalizeServerZone(const QString& text)
{
    const QString t = text.trimmed().toLower();
    if (!t.startsWith(QLatin1String("*.")))
        return std::nullopt;
    const QString label = t.mid(2);
    if (!zoneLabel().match(label).hasMatch() || !hasLetter().match(label).hasMatch())
        return std::nullopt;
    return QStringLiteral("*.") + label;
}

bool SplitTunnelRules::isCanonicalIpv4Range(const QString& text)
{
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (slash < 1)
        return false;
    const QString prefixText = text.mid(slash + 1);
    if (!prefixDigits().match(prefixText).hasMatch())
        return false;
    const int prefix = prefixText.toInt();
    if (prefix < 8 || prefix > 32)
        return false;
    const QStringList parts = text.left(slash).split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    quint32 address = 0;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.startsWith(QLatin1Char('0'))))
            return false;
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        if (!ok || value < 0 || value > 255 || QString::number(value) != part)
            return false;
        address = (address << 8) | static_cast<quint32>(value);
    }
    const int hostBits = 32 - prefix;
    const quint64 hostMask = (quint64(1) << hostBits) - 1;
    return (address & hostMask) == 0;
}

QStringList SplitTunnelRules::cleanIpv4Ranges(const QStringList& raw)
{
    // Up to 20,000 ranges are sanitized on every configuration build and state
    // report; the same list object comes back each time, so remember the last
    // one. Qt's shared list data gives object identity: holding the copies
    // keeps the buffers alive, and any change to a caller's list detaches it.
    static QStringList lastInput;
    static QStringList lastResult;
    if (raw.isEmpty())
        return {};
    const auto same = [](const QStringList& a, const QStringList& b) {
        return a.constData() == b.constData() && a.size() == b.size();
    };
    if (same(raw, lastInput) || same(raw, lastResult))
        return lastResult;
    QStringList result;
    QSet<QString> seen;
    for (const QString& item : raw) {
        const QString t = item.trimmed();
        if (!isCanonicalIpv4Range(t) || seen.contains(t))
            continue;
        seen.insert(t);
        result.append(t);
        if (result.size() >= kMaxIpRanges)
            break;
    }
    lastInput = raw;
    lastResult = result;
    return result;
}

QStringList SplitTunnelRules::clean(const QStringList& raw, const Normalizer& normalizer, int max)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString& item : raw) {
        if (result.size() >= max)
            break;
        const std::optional<QString> n = normalizer(item);
        if (!n || seen.contains(*n))
            continue;
        seen.insert(*n);
        result.append(*n);
    }
    return result;
}

QStringList SplitTunnelRules::textItems(const Json* array)
{
    QStringList items;
    if (!array || !array->is_array())
        return items;
    for (const Json& item : *array) {
        if (item.is_string())
            items.append(QString::fromStdString(item.get<std::string>()));
    }
    return items;
}

QList<ServerBypassCategory> SplitTunnelRules::cleanCategories(const QList<ServerBypassCategory>& raw)
{
    QList<ServerBypassCategory> result;
    for (ServerBypassCategory c : allServerBypassCategories()) {
        if (raw.contains(c))
            result.append(c);
    }
    return result;
}

QList<ServerBypassEntry> SplitTunnelRules::cleanServerEntries(const QList<ServerBypassEntry>& raw, int max,
                                                              bool allowZones)
{
    QList<ServerBypassEntry> result;
    QSet<QString> seen;
    for (const ServerBypassEntry& entry : raw) {
        if (result.size() >= max)
            break;
        const std::optional<QString> domain = entry.cleanDomain(allowZones);
        if (!domain || seen.contains(*domain))
            continue;
        seen.insert(*domain);
        result.append(*domain == entry.domain ? entry : ServerBypassEntry{*domain, entry.match, entry.category});
    }
    return result;
}

QList<ServerBypassApp> SplitTunnelRules::cleanServerApps(const QList<ServerBypassApp>& raw)
{
    QList<ServerBypassApp> result;
    QSet<QString> seen;
    for (const ServerBypassApp& app : raw) {
        if (result.size() >= kMaxServerApps)
            break;
        const std::optional<ServerBypassApp> clean = app.sanitized();
        if (!clean || seen.contains(clean->name))
            continue;
        seen.insert(clean->name);
        result.append(*clean);
    }
    return result;
}

bool SplitTunnelRules::isProtectedServerApp(const QString& name)
{
    QString n = foldedLower(name);
    if (n.startsWith(QLatin1String("tarnwick")))
        return true;
    if (!macAppMode)
        return false;
    if (n.endsWith(QLatin1String(".app")))
        n.chop(4);
    if (n.startsWith(QLatin1String("com.apple.")))
        return true;
    static const QStringList daemons = {QStringLiteral("mdnsresponder"), QStringLiteral("nsurlsessiond"),
                                        QStringLiteral("networkserviceproxy"), QStringLiteral("trustd"),
                                        QStringLiteral("apsd")};
    if (daemons.contains(n))
        return true;
    static const QStringList browsers = {
        QStringLiteral("safari"),  QStringLiteral("google chrome"), QStringLiteral("chromium"),
        QStringLiteral("firefox"), QStringLiteral("yandex"),        QStringLiteral("opera"),
        QStringLiteral("brave browser"), QStringLiteral("microsoft edge"), QStringLiteral("vivaldi"),
        QStringLiteral("arc"),     QStringLiteral("orion"),         QStringLiteral("zen"),
        QStringLiteral("tor browser"), QStringLiteral("tor")};
    for (const QString& browser : browsers) {
        if (n == browser || n.startsWith(browser + QLatin1Char(' ')))
            return true;
    }
    return false;
}

bool SplitTunnelRules::isForeignServerApp(const QString& name)
{
    return macAppMode && foldedLower(name).endsWith(QLatin1String(".exe"));
}

QStringList SplitTunnelRules::protectedServerAppNames(const QList<ServerBypassApp>& apps)
{
    QStringList result;
    for (const ServerBypassApp& app : apps) {
        if (isForeignServerApp(app.name))
            continue;
        const std::optional<QString> n = normalizeApp(app.name);
        if (n && isProtectedServerApp(*n) && !result.contains(*n))
            result.append(*n);
    }
    return result;
}

QString SplitTunnelRules::escapeRegex(const QString& text)
{
    QString out;
    for (char32_t cp : text.toUcs4()) {
        const bool asciiAlnum = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
        if (cp < 128 && !asciiAlnum)
            out.append(QLatin1Char('\\'));
        out.append(QString::fromUcs4(&cp, 1));
    }
    return out;
}

QString SplitTunnelRules::processPathRegex(const QString& app)
{
    if (app.endsWith(QLatin1String(".app")))
        return QStringLiteral("(?i)/") + escapeRegex(app) + QStringLiteral("/");
    return QStringLiteral("(?i)[\\\\/]") + escapeRegex(app) + QStringLiteral("$");
}

// --- instance operations ---

SplitTunnelRules SplitTunnelRules::copyWith(const Changes& c) const
{
    SplitTunnelRules r = *this;
    if (c.enabled)
        r.enabled = *c.enabled;
    if (c.apps)
        r.apps = *c.apps;
    if (c.sites)
        r.sites = *c.sites;
    if (c.serverEnabled)
        r.serverEnabled = *c.serverEnabled;
    if (c.serverEntries)
        r.serverEntries = *c.serverEntries;
    if (c.serverApps)
        r.serverApps = *c.serverApps;
    if (c.serverKeep)
        r.serverKeep = *c.serverKeep;
    if (c.serverIpRanges)
        r.serverIpRanges = *c.serverIpRanges;
    if (c.disabledCategories)
        r.disabledCategories = *c.disabledCategories;
    return r;
}

SplitTunnelRules SplitTunnelRules::withCategory(ServerBypassCategory category, bool enabledNow) const
{
    SplitTunnelRules r = *this;
    r.disabledCategories.removeAll(category);
    if (!enabledNow)
        r.disabledCategories.append(category);
    return r;
}

SplitTunnelRules SplitTunnelRules::sanitized() const
{
    SplitTunnelRules r;
    r.enabled = enabled;
    r.serverEnabled = serverEnabled;
    r.apps = clean(apps, &SplitTunnelRules::normalizeApp, kMaxApps);
    r.sites = clean(sites, [](const QString& s) { return normalizeSite(s); }, kMaxSites);
    r.serverEntries = cleanServerEntries(serverEntries);
    r.serverApps = cleanServerApps(serverApps);
    r.serverKeep = cleanServerEntries(serverKeep, kMaxServerKeep, false);
    r.serverIpRanges = cleanIpv4Ranges(serverIpRanges);
    r.disabledCategories = cleanCategories(disabledCategories);
    return r;
}

Json SplitTunnelRules::toJson() const
{
    const SplitTunnelRules s = sanitized();
    Json out = Json::object();
    out["enabled"] = s.enabled;
    out["serverEnabled"] = s.serverEnabled;
    Json appsJson = Json::array();
    for (const QString& a : s.apps)
        appsJson.push_back(jsonText(a));
    out["apps"] = appsJson;
    Json sitesJson = Json::array();
    for (const QString& site : s.sites)
        sitesJson.push_back(jsonText(site));
    out["sites"] = sitesJson;
    if (!s.disabledCategories.isEmpty()) {
        Json off = Json::array();
        for (ServerBypassCategory c : s.disabledCategories)
            off.push_back(jsonText(wire(c)));
        out["categoriesOff"] = off;
    }
    return out;
}

SplitTunnelRules SplitTunnelRules::fromJson(const Json& object)
{
    SplitTunnelRules r;
    r.enabled = json_read::boolean(object, "enabled").value_or(true);
    r.serverEnabled = json_read::boolean(object, "serverEnabled").value_or(true);
    r.apps = clean(textItems(json_read::array(object, "apps")), &SplitTunnelRules::normalizeApp, kMaxApps);
    r.sites = clean(textItems(json_read::array(object, "sites")), [](const QString& s) { return normalizeSite(s); },
                    kMaxSites);
    QList<ServerBypassCategory> off;
    for (const QString& w : textItems(json_read::array(object, "categoriesOff"))) {
        if (std::optional<ServerBypassCategory> c = tryParseCategory(w))
            off.append(*c);
    }
    r.disabledCategories = cleanCategories(off);
    return r;
}

QList<ServerBypassEntry> SplitTunnelRules::activeKeep() const
{
    return serverEnabled ? serverKeep : QList<ServerBypassEntry>();
}

namespace {

QStringList domainsWithMatch(const QList<ServerBypassEntry>& entries, ServerBypassMatch match)
{
    QStringList out;
    for (const ServerBypassEntry& e : entries) {
        if (e.match == match)
            out.append(e.domain);
    }
    return out;
}

}  // namespace

QStringList SplitTunnelRules::keepExactDomains() const
{
    return domainsWithMatch(activeKeep(), ServerBypassMatch::exact);
}

QStringList SplitTunnelRules::keepSuffixDomains() const
{
    return domainsWithMatch(activeKeep(), ServerBypassMatch::suffix);
}

QList<ServerBypassEntry> SplitTunnelRules::activeServerEntries() const
{
    QList<ServerBypassEntry> out;
    if (!serverEnabled)
        return out;
    for (const ServerBypassEntry& e : serverEntries) {
        if (categoryEnabled(e.category))
            out.append(e);
    }
    return out;
}

QStringList SplitTunnelRules::serverExactDomains() const
{
    return domainsWithMatch(activeServerEntries(), ServerBypassMatch::exact);
}

QStringList SplitTunnelRules::serverSuffixDomains() const
{
    QStringList out;
    for (const QString& d : domainsWithMatch(activeServerEntries(), ServerBypassMatch::suffix))
        out.append(d.startsWith(QLatin1String("*.")) ? d.mid(2) : d);
    return out;
}

QStringList SplitTunnelRules::activeServerApps() const
{
    QStringList out;
    if (!serverEnabled)
        return out;
    for (const ServerBypassApp& a : serverApps) {
        if (a.enabled && categoryEnabled(a.category))
            out.append(a.name);
    }
    return out;
}

bool SplitTunnelRules::operator==(const SplitTunnelRules& o) const
{
    return enabled == o.enabled && serverEnabled == o.serverEnabled && apps == o.apps && sites == o.sites
           && serverEntries == o.serverEntries && serverApps == o.serverApps && serverKeep == o.serverKeep
           && serverIpRanges == o.serverIpRanges && disabledCategories == o.disabledCategories;
}

size_t SplitTunnelRules::hashCode() const
{
    size_t h = combineHash(17, enabled);
    h = combineHash(h, serverEnabled);
    for (const QString& a : apps)
        h = combineHash(h, a);
    for (const QString& s : sites)
        h = combineHash(h, s);
    for (const ServerBypassEntry& e : serverEntries)
        h = combineHash(h, e);
    for (const ServerBypassApp& a : serverApps)
        h = combineHash(h, a);
    for (const ServerBypassEntry& e : serverKeep)
        h = combineHash(h, e);
    // Counting the ranges keeps hashing cheap with 20,000 of them.
    h = combineHash(h, serverIpRanges.size());
    for (ServerBypassCategory c : disabledCategories)
        h = combineHash(h, static_cast<int>(c));
    return h;
}

size_t qHash(const SplitTunnelRules& rules, size_t seed)
{
    return rules.hashCode() ^ seed;
}

QString SplitTunnelRules::toString() const
{
    QStringList off;
    for (ServerBypassCategory c : disabledCategories)
        off.append(wire(c));
    const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("SplitTunnelRules(enabled: %1, apps: %2, sites: %3, serverEnabled: %4, server: %5, "
                          "serverApps: %6, keep: %7, ipRanges: %8, off: %9)")
        .arg(flag(enabled), QString::number(apps.size()), QString::number(sites.size()), flag(serverEnabled),
             QString::number(serverEntries.size()), QString::number(serverApps.size()),
             QString::number(serverKeep.size()), QString::number(serverIpRanges.size()), off.join(QLatin1Char(',')));
}
