// The Plans tab's plan list: the live load with the keychain copy as its
// fall-back, the best-value marks, and which family and term are selected
// when a list arrives, when the user switches family and when the promo
// offer changes.
#include "ui/state/payment_screen_state.h"

#include "core/shared_task.h"
#include "ui/state/my_plan.h"
#include "ui/strings.h"

QCoro::Task<> PaymentScreenState::loadPlans()
{
    if (plansLoading_)
        co_return;
    plansLoading_ = true;
    emit plansChanged();
    QPointer<PaymentScreenState> self(this);
    bool failed = false;
    try {
        const std::shared_ptr<BillingApiClient> client = billing_;
        PlansResponse response = co_await client->plans();
        if (!self)
            co_return;
        const QList<Plan> mapped = ::mapPlans(response.plans);
        if (!hasSubscriptions(mapped)) {
            // The server sells nothing to subscribe to: no old list may stand in for that.
            startDetached(account_->plansCache().erase(), account_->logSink(), QStringLiteral("plans cache erase"));
            plans_.clear();
            selected_.reset();
            cachedAt_.reset();
            plansFailed_ = true;
            plansLive_ = false;
            emit plansChanged();
            emit selectionChanged();
        } else {
            applyPlans(mapped, response.plans);
            cachedAt_.reset();
            plansFailed_ = false;
            plansLive_ = true;
            emit plansChanged();
            emit selectionChanged();
            if (visible_)
                consumePendingPlan();
            if (self) {
                startDetached(
                    [](std::shared_ptr<PaymentAccountPort> account, QString body, QDateTime at) -> QCoro::Task<> {
                        co_await account->plansCache().save(std::move(body), std::move(at));
                        account->refreshPlanAnchor();
                    }(account_, response.body, account_->nowUtc().toTimeZone(account_->localZone())),
                    account_->logSink(), QStringLiteral("plans cache save"));
            }
        }
    } catch (...) {
        failed = true;
    }
    if (failed) {
        if (!self)
            co_return;
        plansFailed_ = true;
        plansLive_ = false;
        emit plansChanged();
        const bool restored = co_await restoreCachedPlans();
        if (self && !restored && !plans_.isEmpty()) {
            plans_.clear();
            selected_.reset();
            cachedAt_.reset();
            emit plansChanged();
            emit selectionChanged();
        }
    }
    if (!self)
        co_return;
    plansLoading_ = false;
    emit plansChanged();
    consumePendingOffer();
    if (self && visible_)
        consumePendingPlan(true);
}

QCoro::Task<bool> PaymentScreenState::restoreCachedPlans()
{
    QPointer<PaymentScreenState> self(this);
    std::optional<CachedPlans> cached = co_await account_->plansCache().load();
    if (!self || !cached || plansLive_)
        co_return false;
    const QList<Plan> mapped = ::mapPlans(cached->plans);
    if (!hasSubscriptions(mapped))
        co_return false;
    applyPlans(mapped, cached->plans);
    cachedAt_ = cached->fetchedAt;
    emit plansChanged();
    emit selectionChanged();
    co_return true;
}

void PaymentScreenState::applyPlans(const QList<Plan>& plans, const QList<BillingPlan>& billingPlans)
{
    const QList<Plan> subscriptions = subscriptionPlansOf(plans);
    plans_ = plans;
    autoRenew_.clear();
    for (const BillingPlan& plan : billingPlans)
        autoRenew_.insert(plan.code, plan.autoRenewAvailable);
    std::optional<Plan> previous;
    if (selected_) {
        for (const Plan& plan : subscriptions) {
            if (plan.code == selected_->code) {
                previous = plan;
                break;
            }
        }
    }
    bool familyKept = false;
    if (familyByUser_ && family_) {
        for (const Plan& plan : subscriptions)
            familyKept = familyKept || familyOf(plan.code) == *family_;
    }
    if (!familyKept) {
        family_ = preferredFamily(subscriptions);
        familyByUser_ = false;
    }
    selected_ = defaultPlanIn(subscriptions, family_.value_or(QString()), previous);
    const auto offer = showcaseOffer();
    offerCampaign_ = offer ? std::optional<QString>(offer->campaignId()) : std::nullopt;
}

QString PaymentScreenState::familyOf(const QString& code)
{
    Plan plan;
    plan.code = code;
    return plan.family();
}

bool PaymentScreenState::hasSubscriptions(const QList<Plan>& plans)
{
    return std::any_of(plans.begin(), plans.end(), [](const Plan& plan) { return !plan.isTopup(); });
}

QList<Plan> PaymentScreenState::subscriptionPlans() const
{
    return subscriptionPlansOf(plans_);
}

std::optional<Plan> PaymentScreenState::defaultPlanIn(const QList<Plan>& plans, const QString& family,
                                                 const std::optional<Plan>& previous) const
{
    return ::defaultPlanIn(plans, family, previous, [this](const Plan& plan) -> std::optional<qint64> {
        const ShownPrice price = priceOf(plan);
        if (!price.fullRub)
            return std::nullopt;
        return price.totalRub;
    });
}

QString PaymentScreenState::preferredFamily(const QList<Plan>& subscriptionPlans) const
{
    const auto& account = account_->account();
    const auto family = preferredFamilyOf(subscriptionPlans, account ? account->planCode : std::nullopt,
                                          account ? account->planTitle : std::nullopt);
    if (family)
        return *family;
    return subscriptionPlans.isEmpty() ? QString() : familyOf(subscriptionPlans.first().code);
}

std::optional<PromoOffer> PaymentScreenState::showcaseOffer() const
{
    std::optional<PromoOffer> offer = account_->showcaseOffer();
    if (!offer || !offer->discountActiveAt(nowUtc()) || offer->campaignId() == goneCampaign_)
        return std::nullopt;
    return offer;
}

std::optional<qint64> PaymentScreenState::offerPeriodFor(const Plan& plan) const
{
    if (plan.isTopup())
        return std::nullopt;
    return periodOfOffer(showcaseOffer(), plan);
}

std::optional<qint64> PaymentScreenState::periodOfOffer(const std::optional<PromoOffer>& offer, const Plan& plan)
{
    if (!offer)
        return std::nullopt;
    const std::optional<OfferPeriod> period = offer->periodForPayCode(plan.code);
    if (!period)
        return std::nullopt;
    return period->offerRub;
}

ShownPrice PaymentScreenState::priceOf(const Plan& plan) const
{
    if (const auto offerRub = offerPeriodFor(plan))
        return ShownPrice::offer(plan, *offerRub);
    return ShownPrice::plain(plan);
}

std::optional<QString> PaymentScreenState::currentFamily() const
{
    const auto& account = account_->account();
    if (!account)
        return std::nullopt;
    if (account->planCode && !account->planCode->isEmpty())
        return familyOf(*account->planCode);
    if (account->planTitle && !account->planTitle->isEmpty()) {
        for (const Plan& plan : subscriptionPlans()) {
            if (plan.title == *account->planTitle)
                return familyOf(plan.code);
        }
    }
    return std::nullopt;
}

QString PaymentScreenState::familyTitle(const QString& family) const
{
    for (const Plan& plan : subscriptionPlans()) {
        if (familyOf(plan.code) == family)
            return strings().familyTitle(family, plan.title);
    }
    return {};
}

QString PaymentScreenState::planNameFor(const QString& family, const QString& hint) const
{
    const QString title = familyTitle(family);
    if (!title.isEmpty())
        return title;
    QString name = hint;
    if (name.isEmpty()) {
        if (family != currentFamily())
            return strings().planName(family, QString());
        const auto& account = account_->account();
        name = account && account->planTitle ? *account->planTitle : QString();
    }
    return strings().planName(family, name);
}

bool PaymentScreenState::autoRenewAvailableFor(const Plan& plan) const
{
    if (plan.isTopup())
        return false;
    return autoRenew_.value(plan.code, false);
}

std::optional<Plan> PaymentScreenState::renewPreview(const std::optional<QString>& family) const
{
    if (!family)
        return std::nullopt;
    const QList<Plan> subscriptions = subscriptionPlans();
    const bool offered = std::any_of(subscriptions.begin(), subscriptions.end(),
                                     [&](const Plan& plan) { return familyOf(plan.code) == *family; });
    if (!offered)
        return std::nullopt;
    if (family == family_) {
        if (selected_ && familyOf(selected_->code) == *family)
            return selected_;
        return std::nullopt;
    }
    return defaultPlanIn(subscriptions, *family, selected_);
}

void PaymentScreenState::onOfferChanged()
{
    const auto offer = showcaseOffer();
    const std::optional<QString> campaign = offer ? std::optional<QString>(offer->campaignId()) : std::nullopt;
    if (campaign == offerCampaign_)
        return;
    offerCampaign_ = campaign;
    const QList<Plan> subscriptions = subscriptionPlans();
    if (selectedByUser_ || !family_ || subscriptions.isEmpty())
        return;
    // The family stays; only the term the offer makes the best buy moves.
    const auto next = defaultPlanIn(subscriptions, *family_, std::nullopt);
    if (next && (!selected_ || next->code != selected_->code)) {
        selected_ = next;
        emit selectionChanged();
    }
}

std::optional<Plan> PaymentScreenState::planOf(const QString& family, int months) const
{
    for (const Plan& plan : subscriptionPlans()) {
        if (plan.family() == family && plan.months == months)
            return plan;
    }
    return std::nullopt;
}

namespace {

// The first value of `field` among the family's subscription plans.
std::optional<int> firstOfFamily(const QList<Plan>& plans, const std::optional<QString>& family,
                                 std::optional<int> Plan::*field)
{
    if (!family)
        return std::nullopt;
    for (const Plan& plan : plans)
        if (plan.family() == *family && plan.*field)
            return plan.*field;
    return std::nullopt;
}

}  // namespace

std::optional<int> PaymentScreenState::deviceLimitFor(const std::optional<QString>& family) const
{
    return firstOfFamily(subscriptionPlans(), family, &Plan::deviceLimit);
}

std::optional<int> PaymentScreenState::trafficGbFor(const std::optional<QString>& family) const
{
    return firstOfFamily(subscriptionPlans(), family, &Plan::trafficGb);
}
