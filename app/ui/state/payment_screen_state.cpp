// The Plans tab's state: its lifecycle across tab switches, the requests
// other parts of the app leave for it, and its small navigation steps.
#include "ui/state/payment_screen_state.h"

#include "core/shared_task.h"
#include "ui/state/my_plan.h"
#include "ui/strings.h"

#include <QTimer>

PaymentScreenState::PaymentScreenState(std::shared_ptr<BillingApiClient> billing,
                                       std::shared_ptr<PaymentAccountPort> account, PaymentPrompts& prompts,
                                       bool visible, QObject* parent)
    : QObject(parent), billing_(std::move(billing)), account_(std::move(account)), prompts_(prompts), visible_(visible)
{
    account_->setBillingScreenVisible(visible_);
    if (visible_)
        detach(loadPlans(), QStringLiteral("plans load"));
    if (visible_)
        ensureOfferAsked();
}

PaymentScreenState::~PaymentScreenState()
{
    if (pollTimer_)
        pollTimer_->cancel();
    if (refreshTimer_)
        refreshTimer_->cancel();
    pollTimer_.reset();
    refreshTimer_.reset();
    account_->setBillingScreenVisible(false);
}

void PaymentScreenState::setTabVisible(bool visible)
{
    const bool was = visible_;
    visible_ = visible;
    account_->setBillingScreenVisible(visible);
    if (was && !visible) {
        pickView_ = PickView::myPlan;
        stepFromMyPlan_ = false;
        if (stage_ == PayStage::success)
            stage_ = PayStage::pick;
        if (stage_ == PayStage::pick && !busy_ && !showcaseBusy_)
            resetPlanChange();
        emit pickViewChanged();
        emit stageChanged();
    }
    if (!was && visible && !plansLive_)
        detach(loadPlans(), QStringLiteral("plans load"));
    if (!was && visible) {
        consumePendingOffer();
        consumePendingPlan();
        consumePendingSteps();
        ensureOfferAsked();
    }
}

// ---- entries from elsewhere --------------------------------------------------------

void PaymentScreenState::onPlansTabRequested()
{
    consumePendingOffer();
    consumePendingPlan();
    consumePendingSteps();
    if (visible_ && account_->plansRequestPlanCode() && plans_.isEmpty() && !plansLoading_)
        detach(loadPlans(), QStringLiteral("plans load"));
    // A request left waiting shows the opening page until it is taken.
    emit pickViewChanged();
}

void PaymentScreenState::consumePendingOffer()
{
    const std::optional<OfferCheckout> checkout = account_->offerCheckout();
    if (!checkout)
        return;
    if (busy_ || stage_ == PayStage::waiting) {
        // A payment is being prepared or awaited: the request is dropped, not queued.
        account_->clearOfferCheckout();
        emit pickViewChanged();
        return;
    }
    if (plansLoading_)
        return;   // the end of the load takes it
    account_->clearOfferCheckout();
    Plan plan;
    plan.code = checkout->plan;
    plan.title = checkout->planTitle;
    plan.months = checkout->months;
    plan.fullRub = checkout->offerRub;
    externalOrder_ = true;
    emit pickViewChanged();
    detach(runExternal(startPayment(plan, *checkout)), QStringLiteral("offer checkout"));
}

void PaymentScreenState::consumePendingPlan(bool loadFinished)
{
    const std::optional<QString> code = account_->plansRequestPlanCode();
    if (!code)
        return;
    if (plans_.isEmpty()) {
        if (loadFinished) {
            account_->clearPlansRequestPlan();
            emit pickViewChanged();
        }
        return;
    }
    if (busy_ || stage_ == PayStage::waiting) {
        account_->clearPlansRequestPlan();
        return;
    }
    const QString source = account_->plansRequestSource().value_or(QStringLiteral("renew"));
    account_->clearPlansRequestPlan();
    std::optional<Plan> found;
    for (const Plan& plan : std::as_const(plans_)) {
        if (plan.code == *code && !plan.isTopup()) {
            found = plan;
            break;
        }
    }
    if (!found) {
        emit pickViewChanged();
        return;
    }
    family_ = familyOf(found->code);
    familyByUser_ = true;
    selected_ = found;
    selectedByUser_ = true;
    externalOrder_ = true;
    emit selectionChanged();
    emit pickViewChanged();
    detach(runExternal(payShowcase(*found, source, true)), QStringLiteral("plan request"));
}

void PaymentScreenState::consumePendingSteps()
{
    const bool topup = account_->plansRequestTopup();
    const bool renew = account_->plansRequestRenew();
    if (topup)
        account_->clearPlansRequestTopup();
    if (topup && hasMyPlan())
        openTopup();
    if (renew)
        account_->clearPlansRequestRenew();
    if (renew && hasMyPlan())
        openRenew();
}

QCoro::Task<> PaymentScreenState::runExternal(QCoro::Task<> action)
{
    // However the action ends (an error passes on), the opening page goes.
    BusyMark opening{[self = QPointer<PaymentScreenState>(this)] {
        if (self) {
            self->externalOrder_ = false;
            emit self->pickViewChanged();
        }
    }};
    co_await std::move(action);
}

void PaymentScreenState::ensureOfferAsked()
{
    if (offerAsked_)
        return;
    if (account_->offer() || account_->offerLoaded())
        return;
    offerAsked_ = true;
    startDetached(account_->refreshOffer(), account_->logSink(), QStringLiteral("offer refresh"));
}

void PaymentScreenState::onWindowFocused()
{
    if (stage_ == PayStage::waiting)
        detach(checkStatusNow(), QStringLiteral("pay status check"));
    else
        detach(recheckOutstanding(), QStringLiteral("pay recheck"));
}

// ---- getters -----------------------------------------------------------------------

bool PaymentScreenState::hasMyPlan() const
{
    return entry() == PlansEntry::myPlan && account_->account().has_value();
}

PlansEntry PaymentScreenState::entry() const
{
    const auto& account = account_->account();
    return account && account->status == AccountStatus::active ? PlansEntry::myPlan : PlansEntry::showcase;
}

bool PaymentScreenState::upgradingFromMyPlan() const
{
    return pickView_ == PickView::upgrade && hasMyPlan();
}

bool PaymentScreenState::renewingCurrentPlan() const
{
    return pickView_ == PickView::renew && hasMyPlan();
}

QString PaymentScreenState::showcaseSource() const
{
    return upgradingFromMyPlan() ? QStringLiteral("upgrade") : QStringLiteral("plans");
}

bool PaymentScreenState::externalOrderOpening() const
{
    return stage_ == PayStage::pick && (externalOrder_ || account_->plansRequestPlanCode().has_value() ||
                                        account_->offerCheckout().has_value());
}

bool PaymentScreenState::paidActive() const
{
    const auto& account = account_->account();
    return account && account->status == AccountStatus::active && (!account->expiry || *account->expiry > nowUtc());
}

// ---- navigation ----------------------------------------------------------------------

void PaymentScreenState::noteStepOrigin()
{
    stepFromMyPlan_ = visible_ && pickView_ == PickView::myPlan;
}

void PaymentScreenState::openRenew()
{
    openVariant(PickView::renew, currentFamily());
}

void PaymentScreenState::openUpgrade()
{
    openVariant(PickView::upgrade, upgradeFamilyFor(subscriptionPlans(), currentFamily()));
}

void PaymentScreenState::openVariant(PickView view, const std::optional<QString>& family)
{
    noteStepOrigin();
    if (family) {
        for (const Plan& plan : subscriptionPlans()) {
            if (familyOf(plan.code) == *family) {
                selectFamily(*family);
                break;
            }
        }
    }
    pickView_ = view;
    flash_.reset();
    flashAction_.reset();
    emit pickViewChanged();
    emit flashChanged();
    if (!plansLive_ && !cachedAt_ && !plansLoading_)
        detach(loadPlans(), QStringLiteral("plans load"));
}

void PaymentScreenState::openTopup()
{
    noteStepOrigin();
    pickView_ = PickView::topup;
    topupCode_.reset();
    flash_.reset();
    flashAction_.reset();
    emit pickViewChanged();
    emit flashChanged();
    if (topups_.isEmpty() && !topupsLoading_)
        detach(loadTopups(), QStringLiteral("top-ups load"));
}

void PaymentScreenState::backToMyPlan()
{
    pickView_ = PickView::myPlan;
    flash_.reset();
    flashAction_.reset();
    resetPlanChange();
    emit pickViewChanged();
    emit flashChanged();
}

void PaymentScreenState::selectFamily(const QString& family)
{
    familyByUser_ = true;
    if (family_ == family)
        return;
    family_ = family;
    selected_ = defaultPlanIn(subscriptionPlans(), family, selected_);
    emit selectionChanged();
}

void PaymentScreenState::selectTerm(const QString& family, int months)
{
    if (const std::optional<Plan> plan = planOf(family, months)) {
        selected_ = plan;
        selectedByUser_ = true;
        emit selectionChanged();
    }
}

void PaymentScreenState::selectTopup(const QString& code)
{
    topupCode_ = code;
    emit topupsChanged();
}

void PaymentScreenState::clearFlash()
{
    flash_.reset();
    flashAction_.reset();
    emit flashChanged();
}

void PaymentScreenState::returnToPick()
{
    stage_ = PayStage::pick;
    pickView_ = PickView::myPlan;
    flash_.reset();
    flashAction_.reset();
    emit stageChanged();
    emit pickViewChanged();
    emit flashChanged();
}

// ---- services -------------------------------------------------------------------------

Strings PaymentScreenState::strings() const
{
    return account_->strings();
}

QDateTime PaymentScreenState::nowUtc() const
{
    return account_->nowUtc();
}

void PaymentScreenState::log(const QString& text)
{
    account_->log(text);
}

void PaymentScreenState::detach(QCoro::Task<> task, const QString& what)
{
    startDetached(std::move(task), account_->logSink(), what);
}

QString purchaseLine(const Strings& strings, const Plan& plan)
{
    if (plan.isTopup()) {
        if (plan.trafficGb)
            return strings.fill(QStringLiteral("topup_gb"), QStringLiteral("gb"), QString::number(*plan.trafficGb));
        return plan.title;
    }
    if (plan.title.isEmpty())
        return strings.monthsLabel(plan.months);
    return strings.familyTitle(plan.family(), plan.title) + QStringLiteral(" · ") + strings.monthsLabel(plan.months);
}
