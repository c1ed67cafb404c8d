// What the Plans tab tells a customer with a running paid plan before he
// buys another one: the server's answer per target family (asked once per
// family until the cache is reset, a local guess while it is pending), the
// line the picker and the waiting page show, and the downgrade question.
#include "ui/screens/payment_screen.h"

#include "core/shared_task.h"
#include "core/time_limit.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/screens/my_plan_view.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/my_plan.h"

#include <QTimer>

QCoro::Task<std::optional<PlanChange>> PaymentScreen::planChangeAnswer(QString family)
{
    if (const auto it = planChanges_.constFind(family); it != planChanges_.constEnd())
        co_return *it;
    std::shared_ptr<SharedTask<std::optional<PlanChange>>> pending = planChangeRequests_.value(family);
    if (!pending) {
        const std::optional<QString> token = account_.clientToken();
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

QCoro::Task<std::optional<PlanChange>> PaymentScreen::planChangeQuery(QString family, QString token, int epoch)
{
    QPointer<PaymentScreen> self(this);
    const std::shared_ptr<BillingApiClient> client = billing();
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
        applyModel();
    }
    co_return answer;
}

std::optional<PlanChangePreview> PaymentScreen::shownPlanChange(const QString& family)
{
    if (!paidActive())
        return std::nullopt;
    if (const auto it = planChanges_.constFind(family); it != planChanges_.constEnd())
        return previewOf(family, *it);
    if (!planChangeRequests_.contains(family)) {
        // Never from inside a build: the query starts on the next turn of the loop.
        QPointer<PaymentScreen> self(this);
        QTimer::singleShot(0, this, [self, family] {
            if (!self || !self->paidActive() || self->planChanges_.contains(family) ||
                self->planChangeRequests_.contains(family))
                return;
            startDetached(self->planChangeAnswer(family), self->screen_.logSink(),
                          QStringLiteral("plan change query"));
        });
    }
    if (planChangeFirst_ == family)
        return previewOf(family, std::nullopt);
    return std::nullopt;
}

std::optional<PlanChangePreview> PaymentScreen::previewOf(const QString& family,
                                                          const std::optional<PlanChange>& answer) const
{
    const QList<Plan> subscriptions = subscriptionPlans();
    const DowngradeTest isDowngrade = [subscriptions](const QString& from, const QString& to) {
        return familyRank(subscriptions, to) < familyRank(subscriptions, from);
    };
    return planChangePreview(currentFamily(), isDowngrade, paidActive(), answer, family);
}

QCoro::Task<std::optional<PlanChangePreview>> PaymentScreen::planChangeBeforePay(Plan plan)
{
    if (plan.isTopup() || !paidActive())
        co_return std::nullopt;
    const QString family = familyOf(plan.code);
    QPointer<PaymentScreen> self(this);
    const Millis limit = billing()->limits().planChangeTimeout;
    const TimerFactory timers = screen_.timerFactory();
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

std::optional<QString> PaymentScreen::planChangeLine(const std::optional<PlanChangePreview>& preview,
                                                     const QString& toHint) const
{
    if (!preview || preview->kind == PlanChangeKind::downgrade)
        return std::nullopt;
    return strings().planChangeLine(*preview, planNameFor(preview->fromPlan), planNameFor(preview->toPlan, toHint));
}

QCoro::Task<bool> PaymentScreen::askDowngrade(PlanChangePreview preview, QString stage, QString toHint)
{
    const Strings s = strings();
    const QString toName = planNameFor(preview.toPlan, toHint);
    G1ConfirmDialog::Options options;
    options.title = upgradeCtaLabel(s, toName) + QStringLiteral("?");
    options.body = s.planChangeDowngradeBody(preview, planNameFor(preview.fromPlan), toName);
    options.bodyKey = QStringLiteral("plan_change_downgrade_body");
    options.cancelLabel = s.get(QStringLiteral("cancel"));
    options.cancelKey = QStringLiteral("plan_change_downgrade_cancel");
    options.confirmLabel = s.fill(QStringLiteral("plan_change_pay"), QStringLiteral("plan"), toName);
    options.confirmKey = QStringLiteral("plan_change_downgrade_pay");
    options.cancelIsPrimary = false;
    options.destructive = false;
    ScreenFacade* screen = &screen_;
    const bool pay = co_await G1ConfirmDialog::ask(this, std::move(options));
    // The answer is the controller's to log, whether or not the screen is still there.
    screen->logUi(QStringLiteral("plan_change_downgrade stage=%1 choice=%2")
                      .arg(stage, pay ? QStringLiteral("pay") : QStringLiteral("cancel")));
    co_return pay;
}

void PaymentScreen::resetPlanChange()
{
    ++planChangeEpoch_;
    planChanges_.clear();
    planChangeRequests_.clear();
    planChangeFirst_.reset();
}
