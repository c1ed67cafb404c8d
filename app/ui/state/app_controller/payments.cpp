// Payment signals on the account topic: the outstanding payment, the re-read
// of the account after a payment signal until the payment shows, the funnel
// lines of this run, and the billing client and plan-list cache the payment
// screens take.
#include "ui/state/app_controller/account_peers.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/ports.h"

#include "core/billing_api.h"
#include "core/time_limit.h"
#include "ui/state/plans.h"

#include <QPointer>
#include <QTimer>

inline namespace app_controller_payments {

constexpr std::chrono::seconds kOutstandingFor{1'800};

QString statusName(const std::optional<AccountStatus>& status)
{
    return status ? accountStatusName(*status) : QStringLiteral("none");
}

}  // namespace app_controller_payments

// ---- payment marks ---------------------------------------------------------------------------

void AccountTopic::markPaymentStarted(const AccountSnapshot& before, std::optional<QString> planCode,
                                      std::optional<QString> planTitle)
{
    payment_.paymentStartedAt = host_.nowUtc();
    if (planCode && !planCode->isEmpty())
        payment_.pendingPayment = PendingPayment{before, *planCode, std::move(planTitle)};
    else
        payment_.pendingPayment.reset();
    emit paymentStarted();
}

void AccountTopic::forgetPayment()
{
    payment_.paymentStartedAt.reset();
    payment_.pendingPayment.reset();
}

void AccountTopic::forgetPendingPayment()
{
    payment_.pendingPayment.reset();
}

void AccountTopic::forgetScreenConfirmation()
{
    payment_.paymentConfirmedByScreenAt.reset();
}

bool AccountTopic::paymentOutstanding() const
{
    return payment_.paymentStartedAt && payment_.paymentStartedAt->secsTo(host_.nowUtc()) < kOutstandingFor.count();
}

// ---- the re-read after a payment signal ------------------------------------------------------

QCoro::Task<> AccountTopic::refreshAfterPaymentSignal(bool settledByScreen)
{
    if (settledByScreen)
        payment_.paymentConfirmedByScreenAt = ports_.now();
    SharedTask<void>::Starter starter = [this] { return runPaymentRefresh(); };
    QCoro::Task<> joined = payment_.paymentRefresh.run(std::move(starter));
    co_await std::move(joined);
}

QCoro::Task<> AccountTopic::runPaymentRefresh()
{
    // The re-read belongs to the session that saw the signal.
    const SessionOperationContext context = sessionContext();
    if (!context.clientToken)
        co_return;
    QPointer<AccountTopic> self(this);
    const AccountSnapshot before = AccountSnapshot::of(session_.account);
    const bool outstanding = paymentOutstanding();
    const PaymentRefreshPolicy& policy = kPaymentRefreshPolicy;
    payment_.afterPaymentRefreshRunning = true;
    std::optional<AccountSnapshot> shown;
    for (int attempt = 1; attempt <= policy.meAttempts; ++attempt) {
        if (attempt > 1) {
            QCoro::Task<> waiting = waitFor(ports_.timerFactoryPort, policy.attemptGap);
            co_await std::move(waiting);
            if (!self)
                co_return;
        }
        if (!sessionIs(context))
            break;
        QCoro::Task<> reading = refreshAccount();
        co_await std::move(reading);
        if (!self)
            co_return;
        if (!sessionIs(context))
            break;
        const AccountSnapshot after = AccountSnapshot::of(session_.account);
        log(QStringLiteral("payment signal: /me attempt ") + QString::number(attempt) + QStringLiteral(" → ") +
            statusName(after.status));
        if (PaymentRefreshPolicy::applied(before, after)) {
            shown = after;
            break;
        }
        // An active account counts as paid only for a payment whose own
        // snapshot shows it, or one the payment screen itself confirmed: an
        // account that was already active would otherwise settle a payment
        // the server has not applied yet.
        const bool active = after.status == AccountStatus::active;
        const bool screenConfirmed = payment_.paymentConfirmedByScreenAt &&
                                     ports_.now() - *payment_.paymentConfirmedByScreenAt < kOutstandingFor;
        const bool pendingShows = outstanding && payment_.pendingPayment &&
                                  PaymentRefreshPolicy::applied(payment_.pendingPayment->before, after);
        if ((active && screenConfirmed) || pendingShows) {
            shown = after;
            break;
        }
        if (attempt == policy.meAttempts)
            log(QStringLiteral("payment signal: /me unchanged after ") + QString::number(policy.meAttempts) +
                QStringLiteral(" attempts"));
    }
    payment_.afterPaymentRefreshRunning = false;
    if (!shown)
        co_return;

    payment_.paymentConfirmedByScreenAt.reset();
    log(QStringLiteral("funnel step=paid"));
    if (payment_.pendingPayment && PaymentRefreshPolicy::applied(payment_.pendingPayment->before, *shown)) {
        const PendingPayment pending = *payment_.pendingPayment;
        std::optional<QDateTime> until;
        const std::optional<AccountInfo>& account = session_.account;
        if (account && account->status == AccountStatus::active)
            until = account->expiry;
        notePaySucceeded(pending.planCode, pending.planTitle.value_or(QString()), until);
    }
    forgetPayment();
    emit paymentSettled();
    payment_.afterPaymentRefreshRunning = true;
    QCoro::Task<> links = peers_.refreshSubscriptionAfterPayment();
    co_await std::move(links);
    if (self)
        payment_.afterPaymentRefreshRunning = false;
}

// ---- funnel lines ----------------------------------------------------------------------------

void AccountTopic::notePayClicked(const QString& source)
{
    log(QStringLiteral("funnel step=pay_clicked source=") + source);
}

void AccountTopic::noteCheckoutStarted(const QString& source)
{
    noteFunnel(AttributionFunnelKind::checkoutStarted);
    log(QStringLiteral("funnel step=checkout_started source=") + source);
}

void AccountTopic::notePlansViewed(const QString& source)
{
    noteFunnel(AttributionFunnelKind::plansViewed);
    logFunnelOnce(source);
}

void AccountTopic::logFunnelOnce(const QString& source)
{
    const QString key = QStringLiteral("price_shown:") + source;
    if (payment_.funnelLinesLogged.contains(key))
        return;
    payment_.funnelLinesLogged.insert(key);
    logSoon(QStringLiteral("funnel step=price_shown source=") + source);
}

void AccountTopic::noteEmailStep(const QString& result)
{
    logSoon(QStringLiteral("funnel step=email_step result=") + result);
}

void AccountTopic::noteEmailAfterPay(const QString& result)
{
    logSoon(QStringLiteral("funnel step=email_after_pay result=") + result);
}

void AccountTopic::noteEmailSuggestionApplied()
{
    log(QStringLiteral("pay email: suggestion applied"));
}

void AccountTopic::logSoon(const QString& text)
{
    QTimer::singleShot(0, this, [this, text] { log(text); });
}

// ---- the billing client and the plan-list cache ----------------------------------------------

std::shared_ptr<BillingApiClient> AccountTopic::billingClient()
{
    QPointer<AccountTopic> self(this);
    BillingApiClient::HeaderFunction headers = [self] { return self ? self->apiDeviceHeaders() : HttpHeaders{}; };
    if (!payment_.payAttemptKeys)
        payment_.payAttemptKeys = std::make_shared<PayAttemptKeys>(host_.storage(), host_.nowUtc, host_.log);
    return std::make_shared<BillingApiClient>(host_.apiHttp, host_.apiBase(), std::move(headers), retryDelayOn(ports_.timerFactoryPort),
                                              BillingLimits{}, ports_.timerFactoryPort, payment_.payAttemptKeys);
}

PlansCache& AccountTopic::plansCache()
{
    if (!payment_.plansCache)
        payment_.plansCache = std::make_unique<PlansCache>(host_.storage(), host_.log, host_.nowUtc);
    return *payment_.plansCache;
}
