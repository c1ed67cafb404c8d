// The plans the client sells as the screens show them, the choice of the
// family and plan a picker opens on, and the keychain cache of the last
// plan list (document "plans"), read when the live list fails and at
// start-up for the price anchor.
#pragma once

#include "core/billing_api.h"
#include "core/sinks.h"
#include "core/timers.h"
#include "core/secure_storage.h"
#include "ui/state/plans_cache.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Codes that begin with this are traffic top-ups, never subscriptions.
inline const QString kTrafficCodePrefix = QStringLiteral("traffic_");

// A plan as the plan screens, the checkout sheet and the renew sheet show it.
struct Plan {
    QString code;
    QString title;      // the server's, possibly empty
    QString subtitle;   // possibly empty
    int months = 1;     // 1 for a traffic top-up
    qint64 fullRub = 0;   // the price to pay
    bool bestValue = false;   // lowest price per month within its family
    std::optional<int> deviceLimit;
    std::optional<int> trafficGb;
    // The server offers automatic renewal of this plan (never for a top-up).
    bool autoRenewAvailable = false;

    static Plan fromBilling(const BillingPlan& plan);
    static Plan fromTopup(const TopupItem& item);

    // A copy at another price (the server named one for the same plan).
    Plan withPriceRub(qint64 rubles) const;
    // The family of the code; "" for an empty code.
    QString family() const;
    bool isTopup() const { return code.startsWith(kTrafficCodePrefix); }
};

// The price a term card or a pay button shows for one plan, so that every
// page, sheet and dialog of the plans flow agrees to the rouble.
struct ShownPrice {
    qint64 totalRub = 0;   // what the term costs now: the offer price when one applies
    int months = 1;
    std::optional<qint64> fullRub;   // the undiscounted total, only while an offer price applies

    // The plan at its offer price when 0 < offerRub < its full price, else at its full price.
    static ShownPrice offer(const Plan& plan, qint64 offerRub);
    // The plan at its full price.
    static ShownPrice plain(const Plan& plan);

    // The total spread over the months, to the nearest rouble (halves away from zero).
    qint64 perMonthRub() const;
    std::optional<qint64> fullPerMonthRub() const;

    bool operator==(const ShownPrice&) const = default;
};

enum class PreselectRule { bestValue, shortest };

// The family a plan picker opens on: the wanted code's family (or the code
// itself when it names a family), else the family of the first plan with
// the wanted title, else the first family; top-ups never count.
std::optional<QString> preferredFamilyOf(const QList<Plan>& plans, const std::optional<QString>& wantedCode,
                                         const std::optional<QString>& wantedTitle);

// Among the plans passing `filter`, the lowest price per month; when none
// passes, the fewest months among all. Ties keep the earlier plan.
std::optional<Plan> preselectPlan(const QList<Plan>& plans, const std::function<bool(const Plan&)>& filter,
                                  const std::function<qint64(const Plan&)>& price);

// Per family (traffic top-ups are one family of their own), the code of the
// plan with the lowest price per month; on a tie the earlier plan stays.
QSet<QString> bestValueCodes(const QList<BillingPlan>& plans);
// The server's plans in its order, each marked when it is its family's best value.
QList<Plan> mapPlans(const QList<BillingPlan>& plans);
// The plans without traffic top-ups, in order.
QList<Plan> subscriptionPlansOf(const QList<Plan>& plans);
// The first plan marked best value, else the first plan; nothing for none.
std::optional<Plan> defaultPlan(const QList<Plan>& plans);
// The plan selected in `family`: the term of `previous` when the family
// offers it, else the discounted term with the lowest price per month,
// else the shortest term. A family without plans gives `defaultPlan` of
// all. `offerTotal` is a plan's discounted total, nothing without one.
std::optional<Plan> defaultPlanIn(const QList<Plan>& plans, const QString& family, const std::optional<Plan>& previous,
                                  const std::function<std::optional<qint64>(const Plan&)>& offerTotal);

// Whether the plan is shown with auto-renew on; never for a top-up.
bool planAutoRenews(const Plan& plan, const QMap<QString, bool>& autoRenewByCode);

// Whether a plan-list stamp needs its year shown: false when stamp and now
// fall in the same calendar year and now is at most 180 whole days later.
bool plansStampNeedsYear(const QDateTime& stamp, const QDateTime& now);

// The last plan list under the keychain key "plans". No operation fails:
// storage errors become one log line each.
class PlansCache {
public:
    PlansCache(std::shared_ptr<SecureStorage> storage, LogSink log, WallClock clock = defaultWallClock());

    // A document that cannot be used (malformed, expired, dated ahead) is erased.
    QCoro::Task<std::optional<CachedPlans>> load();
    // A document over the size limit is not written; the old one stays.
    QCoro::Task<> save(QString body, QDateTime fetchedAt);
    QCoro::Task<> erase();

private:
    std::shared_ptr<SecureStorage> storage_;
    LogSink log_;
    WallClock clock_;
};
