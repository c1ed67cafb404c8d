// Extra traffic for the current period: the list of packs and the purchase
// of one, a shorter relative of the plan payment (no repeat guard, no
// plan-change preview, no saved card, no offer) that then follows the same
// waiting, polling and success path.
#include "ui/screens/payment_screen.h"

#include "core/pay_checks.h"
#include "core/shared_task.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/screen_facade.h"

Plan PaymentScreen::topupAsPlan(const TopupItem& item)
{
    return Plan::fromTopup(item);
}

QCoro::Task<> PaymentScreen::loadTopups()
{
    if (topupsLoading_)
        co_return;
    topupsLoading_ = true;
    applyModel();
    QPointer<PaymentScreen> self(this);
    try {
        const std::shared_ptr<BillingApiClient> client = billing();
        QCoro::Task<QList<TopupItem>> loading = client->topups();
        const QList<TopupItem> list = co_await std::move(loading);
        if (!self)
            co_return;
        topups_ = list;
        applyModel();
    } catch (...) {
        if (self) {
            topups_.clear();
            applyModel();
        }
    }
    if (self) {
        topupsLoading_ = false;
        applyModel();
    }
}

QCoro::Task<> PaymentScreen::startTopup(TopupItem item)
{
    if (busy_)
        co_return;
    QPointer<PaymentScreen> self(this);
    ScreenFacade* screen = &screen_;
    const Strings s = strings();
    const Plan plan = topupAsPlan(item);
    account_.notePayClicked(QStringLiteral("topup"));
    QCoro::Task<bool> asking = ensurePaymentEmail(plan);
    const bool emailReady = co_await std::move(asking);
    if (!emailReady || !self)
        co_return;
    const std::optional<QString> token = account_.clientToken();
    if (!token) {
        flashNoSession(s);
        co_return;
    }
    BusyMark busyMark = markBusy();
    account_.noteCheckoutStarted(QStringLiteral("topup"));

    std::exception_ptr failure;
    try {
        const std::shared_ptr<BillingApiClient> client = billing();
        co_await client->warmUp();
        QCoro::Task<PayResponse> creating = client->topup(*token, item.code);
        PayResponse reply = co_await std::move(creating);
        if (!self)
            co_return;
        if (reply.confirmationUrl && !isPaymentPage(*reply.confirmationUrl)) {
            log(QStringLiteral("pay page refused"));
            account_.trackPay(TelemetryEventType::payFail, QStringLiteral("create/bad_page_url"), std::nullopt,
                              TelemetryLevel::error);
            flash_ = s.get(QStringLiteral("pay_error"));
            applyModel();
            co_return;
        }
        if (reply.confirmationOpenUrl && !isPaymentPage(*reply.confirmationOpenUrl))
            reply.confirmationOpenUrl.reset();
        QCoro::Task<std::optional<Plan>> confirming = confirmServerAmount(*token, reply.paymentId, plan, s);
        const std::optional<Plan> paidPlan = co_await std::move(confirming);
        if (!self)
            co_return;
        if (!paidPlan) {
            // The stale pack price would raise the same question again: the packs are read anew too.
            startDetached(loadTopups(), screen->logSink(), QStringLiteral("top-ups load"));
            co_return;
        }
        QStringList notes;
        if (paidPlan->fullRub < item.priceRub)
            notes << s.payDiscountApplied(paidPlan->fullRub, item.priceRub);
        showWaiting(reply, *paidPlan, notes);
        startPolling(*token, reply.paymentId, std::nullopt, AccountSnapshot{});
        if (reply.confirmationUrl) {
            startDetached(presentPayment(reply.confirmationOpenUrl.value_or(*reply.confirmationUrl)),
                          screen->logSink(), QStringLiteral("pay page"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    logPayFailure(failure);
    showRequestError(failure, true, plan, std::nullopt, QStringLiteral("topup"), false, AccountSnapshot{}, token);
}
