// The plans the client sells as the screens show them, the choice of the
// family and plan a picker opens on, and the keychain cache of the last
// plan list (document "plans"), read when the live list fails and at
// start-up for the price anchor.
#pragma once

#include "core/billing_api.h"
#include "core/sinks.h"
#include "core/timers.h"
#include "platform/secure_storage.h"
#include "ui/state/plans_cache.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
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
    bool autoRenewAvailable = false;

    static Plan fromBilling(const BillingPlan& plan);
    static Plan fromTopup(const TopupItem& item);

    // A copy at another price (the server named one for the same plan).
    Plan withPriceRub(qint64 rubles) const;
    // The family of the code; "" for an empty code.
    QString family() const;
    bool isTopup() const { return code.startsWith(kTrafficCodePrefix); }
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
