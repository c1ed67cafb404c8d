#include "ui/state/subscription_cache.h"

#include "core/error_text.h"
#include "core/json_read.h"
#include "core/subscription.h"
#include "ui/state/cached_document.h"
#include "ui/state/offer_store.h"


#include <exception>

std::optional<CachedSubscription> decodeSubscriptionCache(const QString& text, const QDateTime& now)
{
    const auto doc = decodeCachedDocument(text, kMaxSubscriptionCacheChars);
    if (!doc || doc->fetchedAt > now)
        return std::nullopt;
    try {
        QList<VlessLink> links = SubscriptionService::parseBody(doc->body);
        if (links.isEmpty())
            return std::nullopt;
        return CachedSubscription{std::move(links), doc->fetchedAt.toLocalTime()};
    } catch (...) {
        return std::nullopt;
    }
}

SubscriptionCache::SubscriptionCache(std::shared_ptr<SecureStorage> storage, LogSink log, WallClock clock)
    : storage_(std::move(storage)), log_(std::move(log)), clock_(std::move(clock))
{
}

// The coroutines keep their own copies of the storage and the log: the
// cache object may be gone by the time the store answers.
namespace {

QCoro::Task<> eraseWith(std::shared_ptr<SecureStorage> storage, LogSink log)
{
    std::exception_ptr failure;
    try {
        co_await storage->remove(kSubscriptionCacheKey);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        emitLog(log, QStringLiteral("subscription cache delete failed: ") + errorText(failure));
}

QCoro::Task<> saveWith(std::shared_ptr<SecureStorage> storage, LogSink log, QString body, QDateTime fetchedAt)
{
    const QString doc = encodeOfferCache(body, fetchedAt);
    if (doc.size() > kMaxSubscriptionCacheChars) {
        emitLog(log, QStringLiteral("subscription cache skipped: %1 chars").arg(doc.size()));
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await storage->write(kSubscriptionCacheKey, doc);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        emitLog(log, QStringLiteral("subscription cache write failed: ") + errorText(failure));
}

QCoro::Task<std::optional<CachedSubscription>> loadWith(std::shared_ptr<SecureStorage> storage, LogSink log,
                                                        WallClock clock)
{
    std::optional<QString> text;
    std::exception_ptr failure;
    try {
        text = co_await storage->read(kSubscriptionCacheKey);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        emitLog(log, QStringLiteral("subscription cache read failed: ") + errorText(failure));
        co_return std::nullopt;
    }
    if (!text || text->isEmpty())
        co_return std::nullopt;
    auto cached = decodeSubscriptionCache(*text, clock ? clock() : QDateTime::currentDateTimeUtc());
    if (cached)
        co_return cached;
    emitLog(log, QStringLiteral("subscription cache is unusable — dropped"));
    co_await eraseWith(storage, log);
    co_return std::nullopt;
}

}  // namespace

QCoro::Task<> SubscriptionCache::save(QString body, QDateTime fetchedAt)
{
    return saveWith(storage_, log_, std::move(body), std::move(fetchedAt));
}

QCoro::Task<std::optional<CachedSubscription>> SubscriptionCache::load()
{
    return loadWith(storage_, log_, clock_);
}

QCoro::Task<> SubscriptionCache::lock(QString reason)
{
    emitLog(log_, QStringLiteral("subscription cache locked (%1) — сервер ответил отказом, снимок с диска подключать нельзя")
                      .arg(reason));
    return eraseWith(storage_, log_);
}

QCoro::Task<> SubscriptionCache::erase()
{
    return eraseWith(storage_, log_);
}
