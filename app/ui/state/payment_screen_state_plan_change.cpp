// What the Plans tab tells a customer with a running paid plan before he
// buys another one: the server's answer per target family (asked once per
// family until the cache is reset, a local guess while it is pending), the
// line the picker and the waiting page show, and the downgrade question.
#include "ui/state/payment_screen_state.h"

#include "core/shared_task.h"
#include "core/time_limit.h"
#include "ui/state/my_plan.h"
#include "ui/strings.h"

#include <QTimer>

QCoro::Task<std::optional<PlanChange>> PaymentScreenState::planChangeAnswer(QString family)
{
    if (const auto it = planChanges_.constFind(family); it != planChanges_.constEnd())
        co_return *it;
    std::shared_ptr<SharedTask<std::optional<PlanChange>>> pending = planChangeRequests_.value(family);
    if (!pending) {
        const std::optional<QString> token = account_->clientToken();
        if (!token)
            co_return std::nullopt;
        pending = std::make_shared<SharedTask<std::optional<PlanChange>>>();
        planChangeRequests_.insert(family, pending);
        const int epoch = planChangeEpoch_;
        const QString tokenText = *token;
        SharedTask<std::optional<PlanChange>>::Starter start = [this, family, tokenText, epoch] {
            return planChangeQuery(family, tokenText, epoch);
        };
        std::optional<PlanChange> answer = co_await pending->run(std::move(start));
        co_return answer;
    }
    // A waiter joins the query in flight (an ended one never stays in the map,
    // so this starter never runs).
    SharedTask<std::optional<PlanChange>>::Starter join = [this, family] {
        return planChangeQuery(family, QString(), planChangeEpoch_ - 1);
    };
    std::optional<PlanChange> answer = co_await pending->run(std::move(join));
    co_return answer;
}

QCoro::Task<std::optional<PlanChange>> PaymentScreenState::planChangeQuery(QString family, QString token, int epoch)
{
    QPointer<PaymentScreenState> self(this);
    const std::shared_ptr<BillingApiClient> client = billing_;
    std::optional<PlanChange> answer;
    try {
        answer = co_await client->planChange(std::move(token), family);
    } catch (...) {
        // Nothing of the query reaches the user: no answer gives the local guess.
        answer.reset();
    }
    // An answer of an older epoch goes to its waiter only.
    if (self && epoch == planChangeEpoch_) {
        planChangeRequests_.remove(family);
        planChanges_.insert(family, answer);
        emit planChangesChanged();
    }
    co_return answer;
}

std::optional<PlanChangePreview> PaymentScreenState::shownPlanChange(const QString& family)
{
    if (!paidActive())
        return std::nullopt;
    if (const auto it = planChanges_.constFind(family); it != planChanges_.constEnd())
        return previewOf(family, *it);
    if (!planChangeRequests_.contains(family)) {
        // Never from inside a build: the query starts on the next turn of the loop.
        QPointer<PaymentScreenState> self(this);
        QTimer::singleShot(0, this, [self, family] {
            if (!self || !self->paidActive() || self->planChanges_.contains(family) ||
                self->planChangeRequests_.contains(family))
                return;
            startDetached(self->planChangeAnswer(family), self->account_->logSink(),
                          QStringLiteral("plan change query"));
        });
    }
    if (planChangeFirst_ == family)
        return previewOf(family, std::nullopt);
    return std::nullopt;
}

std::optional<PlanChangePreview> PaymentScreenState::previewOf(const QString& family,
                                                          const std::optional<PlanChange>& answer) const
{
    const QList<Plan> subscriptions = subscriptionPlans();
    const DowngradeTest isDowngrade = [subscriptions](const QString& from, const QString& to) {
        return familyRank(subscriptions, to) < familyRank(subscriptions, from);
    };
    return planChangePreview(currentFamily(), isDowngrade, paidActive(), answer, family);
}

QCoro::Task<std::optional<PlanChangePreview>> PaymentScreenState::planChangeBeforePay(Plan plan)
{
    if (plan.isTopup() || !paidActive())
        co_return std::nullopt;
    const QString family = familyOf(plan.code);
    QPointer<PaymentScreenState> self(this);
    const Millis limit = billing_->limits().planChangeTimeout;
    const TimerFactory timers = account_->timerFactory();
    std::optional<PlanChange> answer;
    try {
        answer = co_await withTimeLimit(planChangeAnswer(family), limit, timers);
    } catch (...) {
        answer.reset();
    }
    if (!self)
        co_return std::nullopt;
    co_return previewOf(family, answer);
}

std::optional<QString> PaymentScreenState::planChangeLine(const std::optional<PlanChangePreview>& preview,
                                                     const QString& toHint) const
{
    if (!preview || preview->kind == PlanChangeKind::downgrade)
        return std::nullopt;
    return strings().planChangeLine(*preview, planNameFor(preview->fromPlan), planNameFor(preview->toPlan, toHint));
}

QCoro::Task<bool> PaymentScreenState::askDowngrade(PlanChangePreview preview, QString stage, QString toHint)
{
    const std::shared_ptr<PaymentAccountPort> account = account_;
    const QString toName = planNameFor(preview.toPlan, toHint);
    const QString fromName = planNameFor(preview.fromPlan);
    const bool pay = co_await prompts_.askDowngrade(std::move(preview), fromName, toName);
    // The answer is logged whether or not the tab is still there.
    account->log(QStringLiteral("plan_change_downgrade stage=%1 choice=%2")
                     .arg(stage, pay ? QStringLiteral("pay") : QStringLiteral("cancel")));
    co_return pay;
}

void PaymentScreenState::resetPlanChange()
{
    ++planChangeEpoch_;
    planChanges_.clear();
    planChangeRequests_.clear();
    planChangeFirst_.reset();
}

bool PaymentScreenState::planChangeLineFirst(const Plan& plan, const std::optional<QString>& shownLine)
{
    const std::optional<PlanChangePreview> preview = shownPlanChange(plan.family());
    if (!preview || preview->kind != PlanChangeKind::upgrade)
        return false;
    if (planChangeLine(preview) == shownLine)
        return false;
    log(QStringLiteral("plan_change_line_first kind=upgrade"));
    return true;
}

void PaymentScreenState::payCard(Plan plan)
{
    if (busy_ || showcaseBusy_)
        return;
    const std::optional<QString> shownFamily =
        family_ ? family_ : (selected_ ? std::optional<QString>(selected_->family()) : std::nullopt);
    const std::optional<QString> shownLine = shownFamily ? planChangeLine(shownPlanChange(*shownFamily)) : std::nullopt;
    const bool paying = !plan.isTopup() && paidActive();
    family_ = plan.family();
    familyByUser_ = true;
    selected_ = plan;
    selectedByUser_ = true;
    if (paying)
        planChangeFirst_ = plan.family();
    emit selectionChanged();
    // An upgrade of a running plan whose line was not on screen: this tap only shows it.
    if (paying && planChangeLineFirst(plan, shownLine)) {
        emit planChangesChanged();
        return;
    }
    detach(payShowcase(plan, showcaseSource()), QStringLiteral("showcase pay"));
}
