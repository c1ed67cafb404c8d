#include "ui/state/plans.h"

#include "core/iso_time.h"
#include "ui/state/my_plan.h"
#include "ui/state/offer_store.h"

#include <exception>

Plan Plan::fromBilling(const BillingPlan& plan)
{
    return Plan{plan.code,  plan.title,       plan.subtitle,  plan.months,           plan.priceRub,
                false,      plan.deviceLimit, plan.trafficGb, plan.autoRenewAvailable};
}

Plan Plan::fromTopup(const TopupItem& item)
{
    return Plan{item.code, item.title, QString(), 1, item.priceRub, false, std::nullopt, item.gb, false};
}

Plan Plan::withPriceRub(qint64 rubles) const
{
    Plan copy = *this;
    copy.fullRub = rubles;
    return copy;
}

QString Plan::family() const
{
    return familyOfCode(code).value_or(QString());
}

std::optional<QString> preferredFamilyOf(const QList<Plan>& plans, const std::optional<QString>& wantedCode,
                                         const std::optional<QString>& wantedTitle)
{
    QStringList families;
    for (const Plan& p : plans) {
        if (!p.isTopup() && !families.contains(p.family()))
            families << p.family();
    }
    if (families.isEmpty())
        return std::nullopt;
    if (wantedCode && !wantedCode->isEmpty()) {
        const auto family = familyOfCode(*wantedCode);
        if (family && families.contains(*family))
            return family;
        if (families.contains(*wantedCode))
            return wantedCode;   // a bare family name
    }
    if (wantedTitle && !wantedTitle->isEmpty()) {
        for (const Plan& p : plans) {
            if (!p.isTopup() && p.title == *wantedTitle)
                return p.family();
        }
    }
    return families.first();
}

QSet<QString> bestValueCodes(const QList<BillingPlan>& plans)
{
    QMap<QString, const BillingPlan*> kept;
    QStringList order;
    for (const BillingPlan& p : plans) {
        const QString family = familyOfCode(p.code).value_or(QString());
        const BillingPlan*& best = kept[family];
        if (!best) {
            best = &p;
            continue;
        }
        // Per-month prices compared exactly, by cross-multiplying; a tie keeps the earlier plan.
        if (p.priceRub * best->months < best->priceRub * p.months)
            best = &p;
    }
    QSet<QString> codes;
    for (const BillingPlan* p : kept)
        codes.insert(p->code);
    return codes;
}

QList<Plan> mapPlans(const QList<BillingPlan>& plans)
{
    const QSet<QString> best = bestValueCodes(plans);
    QList<Plan> out;
    out.reserve(plans.size());
    for (const BillingPlan& p : plans) {
        Plan plan = Plan::fromBilling(p);
        plan.bestValue = best.contains(p.code);
        out << plan;
    }
    return out;
}

QList<Plan> subscriptionPlansOf(const QList<Plan>& plans)
{
    QList<Plan> out;
    for (const Plan& p : plans) {
        if (!p.isTopup())
            out << p;
    }
    return out;
}

std::optional<Plan> defaultPlan(const QList<Plan>& plans)
{
    if (plans.isEmpty())
        return std::nullopt;
    for (const Plan& p : plans) {
        if (p.bestValue)
            return p;
    }
    return plans.first();
}

std::optional<Plan> defaultPlanIn(const QList<Plan>& plans, const QString& family, const std::optional<Plan>& previous,
                                  const std::function<std::optional<qint64>(const Plan&)>& offerTotal)
{
    QList<Plan> inFamily;
    for (const Plan& p : plans) {
        if (p.family() == family)
            inFamily << p;
    }
    if (inFamily.isEmpty())
        return defaultPlan(plans);
    if (previous) {
        for (const Plan& p : inFamily) {
            if (p.months == previous->months)
                return p;
        }
    }
    return preselectPlan(
        inFamily, [&](const Plan& p) { return offerTotal && offerTotal(p).has_value(); },
        [&](const Plan& p) { return offerTotal ? offerTotal(p).value_or(p.fullRub) : p.fullRub; });
}

std::optional<Plan> preselectPlan(const QList<Plan>& plans, const std::function<bool(const Plan&)>& filter,
                                  const std::function<qint64(const Plan&)>& price)
{
    if (plans.isEmpty())
        return std::nullopt;
    QList<Plan> candidates;
    for (const Plan& p : plans) {
        if (filter(p))
            candidates << p;
    }
    const PreselectRule rule = candidates.isEmpty() ? PreselectRule::shortest : PreselectRule::bestValue;
    if (candidates.isEmpty())
        candidates = plans;
    qsizetype best = 0;
    for (qsizetype i = 1; i < candidates.size(); ++i) {
        const Plan& c = candidates[i];
        const Plan& b = candidates[best];
        // Per-month prices compared exactly, by cross-multiplying.
        const bool better = rule == PreselectRule::bestValue ? price(c) * b.months < price(b) * c.months
                                                             : c.months < b.months;
        if (better)
            best = i;
    }
    return candidates[best];
}

bool planAutoRenews(const Plan& plan, const QMap<QString, bool>& autoRenewByCode)
{
    return !plan.isTopup() && autoRenewByCode.value(plan.code, false);
}

bool plansStampNeedsYear(const QDateTime& stamp, const QDateTime& now)
{
    if (stamp.date().year() != now.date().year())
        return true;
    const qint64 days = stamp.msecsTo(now) / 86'400'000;
    return days > 180;
}

// --- The cache ---------------------------------------------------------------

namespace {

QString failureText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TrialApiException& e) {
        return e.toString();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

// The coroutines keep their own copies of the storage and the log: the
// cache object may be gone by the time the store answers.
QCoro::Task<> eraseWith(std::shared_ptr<SecureStorage> storage, LogSink log)
{
    std::exception_ptr failure;
    try {
        co_await storage->remove(kPlansCacheKey);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        emitLog(log, QStringLiteral("plans cache delete failed: ") + failureText(failure));
}

QCoro::Task<> saveWith(std::shared_ptr<SecureStorage> storage, LogSink log, QString body, QDateTime fetchedAt)
{
    const QString doc = encodeOfferCache(body, fetchedAt);
    if (doc.size() > kMaxPlansCacheChars) {
        emitLog(log, QStringLiteral("plans cache skipped: %1 chars").arg(doc.size()));
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await storage->write(kPlansCacheKey, doc);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        emitLog(log, QStringLiteral("plans cache write failed: ") + failureText(failure));
}

QCoro::Task<std::optional<CachedPlans>> loadWith(std::shared_ptr<SecureStorage> storage, LogSink log,
                                                 QDateTime now)
{
    std::optional<QString> text;
    std::exception_ptr failure;
    try {
        text = co_await storage->read(kPlansCacheKey);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        emitLog(log, QStringLiteral("plans cache read failed: ") + failureText(failure));
        co_return std::nullopt;
    }
    if (!text || text->isEmpty())
        co_return std::nullopt;
    auto cached = decodePlansCache(*text, now);
    if (!cached) {
        emitLog(log, QStringLiteral("plans cache is unusable — dropped"));
        co_await eraseWith(storage, log);
        co_return std::nullopt;
    }
    emitLog(log, QStringLiteral("plans restored from cache: %1 cells, fetched %2")
                     .arg(QString::number(cached->plans.size()), isoUtcText(cached->fetchedAt)));
    co_return cached;
}

}  // namespace

PlansCache::PlansCache(std::shared_ptr<SecureStorage> storage, LogSink log, WallClock clock)
    : storage_(std::move(storage)), log_(std::move(log)), clock_(std::move(clock))
{
}

QCoro::Task<std::optional<CachedPlans>> PlansCache::load()
{
    return loadWith(storage_, log_, clock_ ? clock_() : QDateTime::currentDateTimeUtc());
}

QCoro::Task<> PlansCache::save(QString body, QDateTime fetchedAt)
{
    return saveWith(storage_, log_, std::move(body), std::move(fetchedAt));
}

QCoro::Task<> PlansCache::erase()
{
    return eraseWith(storage_, log_);
}

namespace {

// Whole roubles only: a double would round some large totals the wrong way.
qint64 perMonth(qint64 total, int months)
{
    if (months <= 1)
        return total;
    const qint64 magnitude = (total < 0 ? -total : total);
    const qint64 rounded = (2 * magnitude + months) / (2 * qint64(months));   // halves away from zero
    return total < 0 ? -rounded : rounded;
}

}  // namespace

ShownPrice ShownPrice::offer(const Plan& plan, qint64 offerRub)
{
    if (offerRub > 0 && offerRub < plan.fullRub)
        return {offerRub, plan.months, plan.fullRub};
    return plain(plan);
}

ShownPrice ShownPrice::plain(const Plan& plan)
{
    return {plan.fullRub, plan.months, std::nullopt};
}

qint64 ShownPrice::perMonthRub() const
{
    return perMonth(totalRub, months);
}

std::optional<qint64> ShownPrice::fullPerMonthRub() const
{
    if (!fullRub)
        return std::nullopt;
    return perMonth(*fullRub, months);
}
