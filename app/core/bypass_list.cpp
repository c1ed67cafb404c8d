#include "core/bypass_list.h"

#include <QRegularExpression>

#include <cmath>

namespace {

constexpr int kDefaultTtlSeconds = 21600;
constexpr int kMinTtlSeconds = 60;
constexpr int kMaxTtlSeconds = 86400;
constexpr qsizetype kRejectedValueChars = 64;

QString jsonString(const Json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

// "category" by its wire name; anything else is `other`.
ServerBypassCategory categoryOf(const Json& item)
{
    const Json* category = json_read::member(item, "category");
    const std::optional<ServerBypassCategory> parsed =
        category && category->is_string() ? tryParseCategory(jsonString(*category)) : std::nullopt;
    return parsed.value_or(ServerBypassCategory::other);
}

// The accepted entries of one body array, not yet cleaned; refused ones are
// recorded in `rejected`.
QList<ServerBypassEntry> entriesOf(const Json* raw, bool allowZones, const QString& listName,
                                   QList<RejectedBypassEntry>& rejected)
{
    QList<ServerBypassEntry> accepted;
    if (!raw || !raw->is_array())
        return accepted;
    for (const Json& item : *raw) {
        const Json* domain = json_read::member(item, "domain");
        if (!domain || !domain->is_string())
            continue;
        const Json* matchJson = json_read::member(item, "match");
        const QString match = matchJson && matchJson->is_string() ? jsonString(*matchJson) : QString();
        const ServerBypassEntry entry{
            jsonString(*domain),
            match == QLatin1String("exact") ? ServerBypassMatch::exact : ServerBypassMatch::suffix,
            categoryOf(item)};
        std::optional<QString> reason;
        if (allowZones && entry.domain.trimmed().startsWith(QLatin1Char('*')) && match != QLatin1String("suffix"))
            reason = QStringLiteral("zone_not_suffix");
        else
            reason = entry.rejectReason(allowZones);
        if (reason)
            rejected.append(RejectedBypassEntry::of(listName, entry.domain, *reason));
        else
            accepted.append(entry);
    }
    return accepted;
}

QList<ServerBypassApp> appsOf(const Json* raw)
{
    QList<ServerBypassApp> apps;
    if (!raw || !raw->is_array())
        return apps;
    for (const Json& item : *raw) {
        const Json* name = json_read::member(item, "name");
        if (!name || !name->is_string())
            continue;
        apps.append(ServerBypassApp{jsonString(*name), categoryOf(item),
                                    json_read::boolean(item, "enabled").value_or(true)});
    }
    return apps;
}

template <typename T>
size_t combineHash(size_t h, const T& value)
{
    return h * 31 + qHash(value);
}

}  // namespace

// --- RejectedBypassEntry ---

RejectedBypassEntry RejectedBypassEntry::of(const QString& list, const QString& value, const QString& reason)
{
    // Server text goes into log lines: no control characters, bounded length.
    QString clean;
    const QString trimmed = value.trimmed();
    for (qsizetype i = 0; i < trimmed.size() && clean.size() < kRejectedValueChars; ++i) {
        const QChar c = trimmed[i];
        if (c.isHighSurrogate() && i + 1 < trimmed.size() && trimmed[i + 1].isLowSurrogate()) {
            clean.append(c);
            clean.append(trimmed[++i]);
            continue;
        }
        clean.append(c.unicode() < 0x20 || c.unicode() == 0x7f ? QChar(u'?') : c);
    }
    return RejectedBypassEntry{list, clean, reason};
}

QString RejectedBypassEntry::toString() const
{
    return (list == QLatin1String("keep") ? QStringLiteral("keep:") : QString()) + value + QStringLiteral(" (")
           + reason + QStringLiteral(")");
}

// --- ServerBypassList ---

int ServerBypassList::zoneCount() const
{
    int n = 0;
    for (const ServerBypassEntry& e : entries_)
        n += e.isZone() ? 1 : 0;
    return n;
}

std::vector<std::pair<ServerBypassCategory, QStringList>> ServerBypassList::byCategory() const
{
    std::vector<std::pair<ServerBypassCategory, QStringList>> groups;
    std::vector<int> zonesIn;
    for (const ServerBypassEntry& e : entries_) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == e.category; });
        if (it == groups.end()) {
            groups.emplace_back(e.category, QStringList());
            zonesIn.push_back(0);
            it = groups.end() - 1;
        }
        const size_t index = static_cast<size_t>(it - groups.begin());
        if (e.isZone())
            it->second.insert(zonesIn[index]++, e.domain);
        else
            it->second.append(e.domain);
    }
    return groups;
}

std::vector<std::pair<ServerBypassCategory, QList<ServerBypassApp>>> ServerBypassList::appsByCategory() const
{
    std::vector<std::pair<ServerBypassCategory, QList<ServerBypassApp>>> groups;
    for (const ServerBypassApp& a : apps_) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == a.category; });
        if (it == groups.end()) {
            groups.emplace_back(a.category, QList<ServerBypassApp>());
            it = groups.end() - 1;
        }
        it->second.append(a);
    }
    return groups;
}

bool ServerBypassList::operator==(const ServerBypassList& o) const
{
    return listVersion_ == o.listVersion_ && ttlSeconds_ == o.ttlSeconds_ && updatedAt_ == o.updatedAt_
           && entries_ == o.entries_ && keep_ == o.keep_ && apps_ == o.apps_;
}

size_t ServerBypassList::hashCode() const
{
    size_t h = combineHash(17, listVersion_);
    h = combineHash(h, ttlSeconds_);
    h = combineHash(h, updatedAt_ ? updatedAt_->toMSecsSinceEpoch() : qint64(-1));
    for (const ServerBypassEntry& e : entries_)
        h = combineHash(h, e);
    for (const ServerBypassApp& a : apps_)
        h = combineHash(h, a);
    for (const ServerBypassEntry& e : keep_)
        h = combineHash(h, e);
    return h;
}

QString ServerBypassList::toString() const
{
    return QStringLiteral("ServerBypassList(%1, %2 entries, %3 apps, %4 keep, ttl=%5)")
        .arg(listVersion_, QString::number(entries_.size()), QString::number(apps_.size()),
             QString::number(keep_.size()), QString::number(ttlSeconds_));
}

// --- readers ---

std::optional<ServerBypassList> parseBypassListBody(const QString& body)
{
    if (body.isEmpty() || body.size() > kMaxBypassBodyChars)
        return std::nullopt;
    const std::optional<Json> json = json_read::parse(body.toUtf8());
    if (!json || !json->is_object())
        return std::nullopt;
    const Json* versionJson = json_read::member(*json, "listVersion");
    if (!versionJson || !versionJson->is_string())
        return std::nullopt;
    const QString version = jsonString(*versionJson).trimmed();
    if (version.isEmpty() || version.size() > 64)
        return std::nullopt;

    ServerBypassList list;
    list.listVersion_ = version;
    list.ttlSeconds_ = static_cast<int>(
        json_read::integer(*json, "ttlSeconds", kMinTtlSeconds, kMaxTtlSeconds).value_or(kDefaultTtlSeconds));
    if (const Json* updated = json_read::member(*json, "updatedAt"))
        list.updatedAt_ = parseBypassUpdatedAt(*updated);

    QList<RejectedBypassEntry> rejected;
    const QList<ServerBypassEntry> entries =
        entriesOf(json_read::member(*json, "entries"), true, QStringLiteral("entries"), rejected);
    const QList<ServerBypassEntry> keep =
        entriesOf(json_read::member(*json, "keep"), false, QStringLiteral("keep"), rejected);
    const QList<ServerBypassApp> apps = appsOf(json_read::member(*json, "apps"));

    list.entries_ = SplitTunnelRules::cleanServerEntries(entries);
    list.rejectedApps_ = SplitTunnelRules::protectedServerAppNames(apps);
    list.apps_ = SplitTunnelRules::cleanServerApps(apps);
    list.keep_ = SplitTunnelRules::cleanServerEntries(keep, SplitTunnelRules::kMaxServerKeep, false);
    list.rejectedEntries_ = rejected;
    return list;
}

std::optional<QDateTime> parseBypassUpdatedAt(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    QString t = jsonString(value).trimmed();
    if (t.isEmpty() || t.size() > 40)
        return std::nullopt;
    static const QRegularExpression zone(QStringLiteral("(Z|[+-]\\d{2}:?\\d{2})\\z"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = zone.match(t);
    if (!m.hasMatch())
        return std::nullopt;
    // Spell the zone and the date/time separator the one way Qt reads.
    QString designator = m.captured(1).toUpper();
    if (designator != QLatin1String("Z") && !designator.contains(QLatin1Char(':')))
        designator.insert(3, QLatin1Char(':'));
    QString stamp = t.left(m.capturedStart(1));
    if (stamp.size() > 10 && stamp[10] == QLatin1Char(' '))
        stamp[10] = QLatin1Char('T');
    else if (stamp.size() > 10 && stamp[10] == QLatin1Char('t'))
        stamp[10] = QLatin1Char('T');
    const QDateTime parsed = QDateTime::fromString(stamp + designator, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toUTC();
}

std::optional<qint64> retryAfterSecondsOf(const QString& body)
{
    const std::optional<Json> json = json_read::parse(body.toUtf8());
    if (!json)
        return std::nullopt;
    const Json* context = json_read::object(*json, "context");
    const Json* value = context ? json_read::member(*context, "retry_after_s") : nullptr;
    if (!value)
        return std::nullopt;
    if (value->is_number_integer() || value->is_number_unsigned())
        return json_read::integer(*value);
    if (value->is_number_float()) {
        const double d = value->get<double>();
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return std::nullopt;
        return static_cast<qint64>(std::llround(d));
    }
    return std::nullopt;
}

QString telemetryListVersion(const std::optional<QString>& version)
{
    if (!version)
        return QStringLiteral("none");
    QString out;
    for (QChar c : *version) {
        if (out.size() >= 32)
            break;
        const char16_t u = c.unicode();
        const bool keep = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_'
                          || u == '-';
        if (keep)
            out.append(c);
    }
    return out.isEmpty() ? QStringLiteral("none") : out;
}
