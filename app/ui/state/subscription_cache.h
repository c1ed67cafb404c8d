// The last good subscription body, kept in secure storage under
// "subscription" so the client can show and connect to its nodes before the
// first live answer. Locked (erased) whenever the panel or the access check
// refuses the account, so a refused account never connects from a snapshot.
#pragma once

#include "core/sinks.h"
#include "core/timers.h"
#include "core/vless_link.h"
#include "core/secure_storage.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

inline constexpr qsizetype kMaxSubscriptionCacheChars = 262'144;
inline const QString kSubscriptionCacheKey = QStringLiteral("subscription");

struct CachedSubscription {
    QList<VlessLink> links;   // never empty
    QDateTime fetchedAt;      // local time
};

// Nothing unless the text is a well-formed document with at least one usable
// link and a fetch time not later than `now`.
std::optional<CachedSubscription> decodeSubscriptionCache(const QString& text, const QDateTime& now);

class SubscriptionCache {
public:
    SubscriptionCache(std::shared_ptr<SecureStorage> storage, LogSink log, WallClock clock = defaultWallClock());

    // None of these throws: storage errors become one log line each.
    QCoro::Task<> save(QString body, QDateTime fetchedAt);
    QCoro::Task<std::optional<CachedSubscription>> load();
    QCoro::Task<> lock(QString reason);
    QCoro::Task<> erase();

private:
    std::shared_ptr<SecureStorage> storage_;
    LogSink log_;
    WallClock clock_;
};
