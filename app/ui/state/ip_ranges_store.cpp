#include "ui/state/ip_ranges_store.h"

#include "core/bypass_list_cache.h"

namespace {

ServerListProfile rangesProfile()
{
    const QString unusable = QStringLiteral("ru_ranges cache is unusable — dropped");
    return ServerListProfile{
        QStringLiteral("ru_ranges"), QStringLiteral("ipRangesRev"), IpRangesService::kCacheKey, unusable, unusable,
        false, kIpRangesCacheMaxChars,
    };
}

}  // namespace

IpRangesService::IpRangesService(const IpRangesApi& api, LogSink log, std::shared_ptr<SecureStorage> storage,
                                 WallClock wall, TimerFactory timers, QObject* parent)
    : ServerListService(rangesProfile(), api.fetcher(), std::move(log), std::move(storage), std::move(wall),
                        std::move(timers), parent)
{
}

std::optional<bool> IpRangesService::adopt(const QString& body)
{
    auto parsed = parseIpRangesBody(body);
    if (!parsed)
        return std::nullopt;
    const bool changed = !ranges_ || *ranges_ != *parsed;
    ranges_ = std::move(parsed);
    return changed;
}

std::optional<QString> IpRangesService::listVersion() const
{
    return ranges_ ? std::optional<QString>(ranges_->version()) : std::nullopt;
}

std::optional<qint64> IpRangesService::listTtlSeconds() const
{
    return ranges_ ? std::optional<qint64>(ranges_->ttlSeconds()) : std::nullopt;
}

QStringList IpRangesService::updatedLines(const QString& source) const
{
    return {QStringLiteral("ru_ranges updated: version=%1 v4=%2 rejected=%3 ttl=%4 source=%5")
                .arg(ranges_->version(), QString::number(ranges_->v4().size()), QString::number(ranges_->rejected()),
                     QString::number(ranges_->ttlSeconds()), source)};
}

QStringList IpRangesService::restoredLines(qint64 ageSeconds) const
{
    return {QStringLiteral("ru_ranges restored from cache: version=%1 v4=%2 age=%3s")
                .arg(ranges_->version(), QString::number(ranges_->v4().size()), QString::number(ageSeconds))};
}

QString IpRangesService::noListLine() const
{
    return QStringLiteral("ru_ranges: server has no list (204) — builtin");
}
