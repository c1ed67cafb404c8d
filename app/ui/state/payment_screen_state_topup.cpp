// Extra traffic for the current period: the list of packs and the purchase
// of one, a shorter relative of the plan payment (no repeat guard, no
// plan-change preview, no saved card, no offer) that then follows the same
// waiting, polling and success path.
#include "ui/state/payment_screen_state.h"

#include "core/pay_checks.h"
#include "core/shared_task.h"
#include "ui/strings.h"

#include <QTimer>

QCoro::Task<> PaymentScreenState::loadTopups()
{
    if (topupsLoading_)
        co_return;
    QPointer<PaymentScreenState> self(this);
    const std::shared_ptr<BillingApiClient> client = billing_;
    topupsLoading_ = true;
    emit topupsChanged();
    QList<TopupItem> list;
    try {
        QCoro::Task<QList<TopupItem>> loading = client->topups();
        list = co_await std::move(loading);
    } catch (...) {
        // No list: the top-up page shows its empty state.
        list.clear();
    }
    if (!self)
        co_return;
    topups_ = list;
    topupsLoading_ = false;
    emit topupsChanged();
}

QCoro::Task<> PaymentScreenState::startTopup(TopupItem item)
{
    if (busy_)
        co_return;
    QPointer<PaymentScreenState> self(this);
    const Strings s = strings();
    const Plan plan = Plan::fromTopup(item);
    account_->notePayClicked(QStringLiteral("topup"));
    QCoro::Task<std::optional<QString>> asking = sessionToPay(plan);
    const std::optional<QString> token = co_await std::move(asking);
    if (!token || !self)
        co_return;
    BusyMark busyMark = markBusy();
    account_->noteCheckoutStarted(QStringLiteral("topup"));

    std::exception_ptr failure;
    try {
        const std::shared_ptr<BillingApiClient> client = billing_;
        co_await client->warmUp();
        QCoro::Task<PayResponse> creating = client->topup(*token, item.code);
        PayResponse reply = co_await std::move(creating);
        if (!self)
            co_return;
        if (!keepPaymentPages(reply, s))
            co_return;
        QCoro::Task<std::optional<Plan>> confirming = confirmServerAmount(*token, reply.paymentId, plan, s);
        const std::optional<Plan> paidPlan = co_await std::move(confirming);
        if (!self)
            co_return;
        if (!paidPlan) {
            // The stale pack price would raise the same question again: the packs are read anew too.
            detach(loadTopups(), QStringLiteral("top-ups load"));
            co_return;
        }
        QStringList notes;
        if (paidPlan->fullRub < item.priceRub)
            notes << s.payDiscountApplied(paidPlan->fullRub, item.priceRub);
        showWaiting(reply, *paidPlan, notes);
        startPolling(*token, reply.paymentId, std::nullopt, AccountSnapshot{});
        if (reply.confirmationUrl) {
            detach(presentPayment(reply.confirmationOpenUrl.value_or(*reply.confirmationUrl)), QStringLiteral("pay page"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    logPayFailure(failure);
    showRequestError(failure, true, plan, std::nullopt, QStringLiteral("topup"), false, AccountSnapshot{}, token);
}

std::optional<TopupItem> PaymentScreenState::topupChosen() const
{
    if (topups_.isEmpty())
        return std::nullopt;
    if (topupCode_) {
        for (const TopupItem& pack : topups_)
            if (pack.code == *topupCode_)
                return pack;
    }
    const TopupItem* best = &topups_.first();
    for (const TopupItem& pack : topups_) {
        // Fewer GB wins; on equal GB only a strictly cheaper later pack does.
        if (pack.gb < best->gb || (pack.gb == best->gb && pack.priceRub < best->priceRub))
            best = &pack;
    }
    return *best;
}

void PaymentScreenState::ensureTopupsAsked()
{
    if (topupsAsked_ || !topups_.isEmpty() || topupsLoading_)
        return;
    topupsAsked_ = true;
    QPointer<PaymentScreenState> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->detach(self->loadTopups(), QStringLiteral("top-ups load"));
    });
}
