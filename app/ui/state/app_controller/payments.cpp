// Payment signals on the controller: the outstanding payment, the re-read of
// the account after a payment signal until the payment shows, the memory of
// the last successful payment, the e-mail owed after paying, the payment
// telemetry and funnel lines, and the plans anchor (whether a family plan
// is on sale according to the cached plan list).
#include "ui/state/app_controller.h"

#include "core/error_text.h"
#include "core/time_limit.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

namespace {

constexpr std::chrono::seconds kOutstandingFor{1'800};

QString statusName(const std::optional<AccountStatus>& status)
{
    return status ? accountStatusName(*status) : QStringLiteral("none");
}

// A family is the code up to its last "_" (a leading "_" does not count).
QString planFamily(const QString& code)
{
    const qsizetype cut = code.lastIndexOf(QLatin1Char('_'));
    return cut > 0 ? code.left(cut) : code;
}

}  // namespace

// ---- payment marks ---------------------------------------------------------------------------

void AppController::markPaymentStarted(const AccountSnapshot& before, std::optional<QString> planCode,
                                       std::optional<QString> planTitle)
{
    account_.paymentStartedAt = nowUtc();
    if (planCode && !planCode->isEmpty())
        account_.pendingPayment = PendingPayment{before, *planCode, std::move(planTitle)};
    else
        account_.pendingPayment.reset();
    // The next window focus re-reads /me at once.
    lifecycle_.lastFocusReread.reset();
    syncHeartbeatWait();
}

void AppController::markPaymentSettled()
{
    account_.paymentStartedAt.reset();
    account_.pendingPayment.reset();
    // The next connect checks access again.
    subscriptionState_.lastAccessCheckAt.reset();
}

bool AppController::paymentOutstanding() const
{
    return account_.paymentStartedAt && account_.paymentStartedAt->secsTo(nowUtc()) < kOutstandingFor.count();
}

void AppController::notePaySucceeded(const QString& planCode, const QString& planTitle,
                                     const std::optional<QDateTime>& paidUntil)
{
    account_.pendingPayment.reset();
    std::optional<QString> accountId;
    if (account_.account)
        accountId = account_.account->accountId;
    account_.lastPay.record(accountId, nowUtc(), planCode, planTitle, paidUntil);
    persistSettings();
}

std::optional<RecentPay> AppController::recentPayment() const
{
    std::optional<QString> accountId;
    if (account_.account)
        accountId = account_.account->accountId;
    return account_.lastPay.recentAt(nowUtc(), accountId);
}

// ---- the re-read after a payment signal ------------------------------------------------------

QCoro::Task<> AppController::refreshAfterPaymentSignal(bool settledByScreen)
{
    if (settledByScreen)
        account_.paymentConfirmedByScreenAt = now();
    SharedTask<void>::Starter starter = [this] { return runPaymentRefresh(); };
    QCoro::Task<> joined = account_.paymentRefresh.run(std::move(starter));
    co_await std::move(joined);
}

QCoro::Task<> AppController::runPaymentRefresh()
{
    if (!account_.clientToken)
        co_return;
    QPointer<AppController> self(this);
    // The re-read belongs to the session that saw the signal.
    const SessionOperationContext context = captureSessionOperation();
    const AccountSnapshot before = AccountSnapshot::of(account_.account);
    const bool outstanding = paymentOutstanding();
    const PaymentRefreshPolicy& policy = kPaymentRefreshPolicy;
    account_.afterPaymentRefreshRunning = true;
    std::optional<AccountSnapshot> shown;
    for (int attempt = 1; attempt <= policy.meAttempts; ++attempt) {
        if (attempt > 1) {
            QCoro::Task<> waiting = waitFor(ports_.timerFactoryPort, policy.attemptGap);
            co_await std::move(waiting);
            if (!self)
                co_return;
        }
        if (!account_.clientToken || !sessionContextIsCurrent(context))
            break;
        QCoro::Task<> reading = refreshAccount();
        co_await std::move(reading);
        if (!self)
            co_return;
        if (!account_.clientToken || !sessionContextIsCurrent(context))
            break;
        const AccountSnapshot after = AccountSnapshot::of(account_.account);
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
        const bool screenConfirmed = account_.paymentConfirmedByScreenAt &&
                                     now() - *account_.paymentConfirmedByScreenAt < kOutstandingFor;
        const bool pendingShows = outstanding && account_.pendingPayment &&
                                  PaymentRefreshPolicy::applied(account_.pendingPayment->before, after);
        if ((active && screenConfirmed) || pendingShows) {
            shown = after;
            break;
        }
        if (attempt == policy.meAttempts)
            log(QStringLiteral("payment signal: /me unchanged after ") + QString::number(policy.meAttempts) +
                QStringLiteral(" attempts"));
    }
    account_.afterPaymentRefreshRunning = false;
    if (!shown)
        co_return;

    account_.paymentConfirmedByScreenAt.reset();
    log(QStringLiteral("funnel step=paid"));
    if (account_.pendingPayment && PaymentRefreshPolicy::applied(account_.pendingPayment->before, *shown)) {
        const PendingPayment pending = *account_.pendingPayment;
        std::optional<QDateTime> until;
        if (account_.account && account_.account->status == AccountStatus::active)
            until = account_.account->expiry;
        notePaySucceeded(pending.planCode, pending.planTitle.value_or(QString()), until);
    }
    markPaymentSettled();
    account_.afterPaymentRefreshRunning = true;
    QCoro::Task<> links = refreshSubscriptionAfterPayment();
    co_await std::move(links);
    if (self)
        account_.afterPaymentRefreshRunning = false;
}

// ---- the e-mail owed after paying --------------------------------------------------------------

QCoro::Task<> AppController::noteEmailAfterPayNeeded()
{
    if (!account_.clientToken || !account_.accountEmail.value_or(QString()).trimmed().isEmpty())
        co_return;
    QPointer<AppController> self(this);
    const QString accountId = account_.account ? account_.account->accountId : QString();
    if (account_.emailAfterPayAccount != accountId) {
        account_.emailAfterPayAccount = accountId;
        log(QStringLiteral("email_after_pay: нужна почта (success)"));
        std::exception_ptr failure;
        try {
            std::shared_ptr<SecureStorage> store = storage_;
            QCoro::Task<> writing = store->write(SessionKeys::emailAfterPayAccount, accountId);
            co_await std::move(writing);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure)
            log(QStringLiteral("email_after_pay: отметка не записалась: ") + errorText(failure));
    }
    notifyListeners();
    requestEmailGate(QStringLiteral("success"));
}

// ---- payment telemetry and funnel lines ----------------------------------------------------------

void AppController::trackPay(TelemetryEventType type, const QString& step, const std::optional<QString>& paymentId,
                             TelemetryLevel level)
{
    static const QRegularExpression stepPattern(QStringLiteral("^[a-z0-9_]{1,40}(/[a-z0-9_]{1,40})?$"));
    static const QRegularExpression idPattern(QStringLiteral("^[0-9a-f]{8}$"));
    EventOptions options;
    options.level = level;
    options.message = stepPattern.match(step).hasMatch() ? step : QString();
    if (paymentId && idPattern.match(*paymentId).hasMatch()) {
        Json data = Json::object();
        data["pid8"] = paymentId->toStdString();
        options.data = std::move(data);
    }
    event(type, std::move(options));
}

void AppController::notePayClicked(const QString& source)
{
    log(QStringLiteral("funnel step=pay_clicked source=") + source);
}

void AppController::noteCheckoutStarted(const QString& source)
{
    noteFunnel(AttributionFunnelKind::checkoutStarted);
    log(QStringLiteral("funnel step=checkout_started source=") + source);
}

void AppController::notePlansViewed(const QString& source)
{
    noteFunnel(AttributionFunnelKind::plansViewed);
    logFunnelOnce(source);
}

void AppController::logFunnelOnce(const QString& source)
{
    const QString key = QStringLiteral("price_shown:") + source;
    if (account_.funnelLinesLogged.contains(key))
        return;
    account_.funnelLinesLogged.insert(key);
    logSoon(QStringLiteral("funnel step=price_shown source=") + source);
}

void AppController::noteEmailStep(const QString& result)
{
    logSoon(QStringLiteral("funnel step=email_step result=") + result);
}

void AppController::noteEmailAfterPay(const QString& result)
{
    logSoon(QStringLiteral("funnel step=email_after_pay result=") + result);
}

void AppController::noteEmailSuggestionApplied()
{
    log(QStringLiteral("pay email: suggestion applied"));
}

void AppController::logSoon(const QString& text)
{
    QTimer::singleShot(0, this, [this, text] { log(text); });
}

// ---- the billing client and the plans anchor -----------------------------------------------------

std::shared_ptr<BillingApiClient> AppController::billingClient()
{
    QPointer<AppController> self(this);
    BillingApiClient::HeaderFunction headers = [self] { return self ? self->apiDeviceHeaders() : HttpHeaders{}; };
    if (!account_.payAttemptKeys)
        account_.payAttemptKeys = std::make_shared<PayAttemptKeys>(storage_, wallClock(), logSink());
    return std::make_shared<BillingApiClient>(services_.apiHttp, apiBase(), std::move(headers), realRetryDelay,
                                              BillingLimits{}, ports_.timerFactoryPort, account_.payAttemptKeys);
}

PlansCache& AppController::plansCache()
{
    if (!account_.plansCache)
        account_.plansCache = std::make_unique<PlansCache>(storage_, logSink(), wallClock());
    return *account_.plansCache;
}

QCoro::Task<> AppController::refreshPlanAnchor()
{
    QPointer<AppController> self(this);
    bool family = false;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::optional<CachedPlans>> loading = plansCache().load();
        const std::optional<CachedPlans> cached = co_await std::move(loading);
        if (!self)
            co_return;
        if (cached) {
            for (const BillingPlan& plan : cached->plans) {
                // Traffic packs stay out of every family.
                if (plan.code.startsWith(QStringLiteral("traffic_")))
                    continue;
                if (planFamily(plan.code) == QLatin1String("family")) {
                    family = true;
                    break;
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        log(QStringLiteral("plan anchor: cache read failed: ") + errorText(failure));
        family = false;
    }
    if (family == account_.familyPlanListed)
        co_return;
    account_.familyPlanListed = family;
    notifyListeners();
}
