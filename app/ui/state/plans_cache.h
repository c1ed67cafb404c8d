// The stored form of the plans cache: {"schema":1,"fetchedAtMs":…,"body":…}
// holding the raw plan-list answer, usable for 30 days.
#pragma once

#include "core/billing_api.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

inline const QString kPlansCacheKey = QStringLiteral("plans");
inline constexpr qsizetype kMaxPlansCacheChars = 65'536;

struct CachedPlans {
    QList<BillingPlan> plans;   // never empty
    QDateTime fetchedAt;        // local time
};

// Nothing unless the text is a document of schema 1 whose body holds at
// least one usable plan and whose fetch time is neither ahead of `now` nor
// 30 days or more behind it.
std::optional<CachedPlans> decodePlansCache(const QString& text, const QDateTime& now);

// From 30 full days of 24 hours on, or when the fetch lies ahead of now.
bool plansCacheExpired(const QDateTime& fetchedAt, const QDateTime& now);
