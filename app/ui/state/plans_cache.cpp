#include "ui/state/plans_cache.h"

#include "ui/state/cached_document.h"

namespace {

constexpr qint64 kDayMs = 86'400'000;

}  // namespace

bool plansCacheExpired(const QDateTime& fetchedAt, const QDateTime& now)
{
    if (fetchedAt > now)
        return true;
    return fetchedAt.msecsTo(now) / kDayMs > 29;
}

std::optional<CachedPlans> decodePlansCache(const QString& text, const QDateTime& now)
{
    const auto doc = decodeCachedDocument(text, kMaxPlansCacheChars);
    if (!doc || plansCacheExpired(doc->fetchedAt, now))
        return std::nullopt;
    auto plans = parsePlansBody(doc->body);
    if (!plans || plans->isEmpty())
        return std::nullopt;
    return CachedPlans{std::move(*plans), doc->fetchedAt.toLocalTime()};
}
