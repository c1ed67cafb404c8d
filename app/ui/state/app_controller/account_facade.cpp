// The controller functions of the device id, attribution and the payment
// signals: each forwards to the account topic that owns that state.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/account_topic.h"

QCoro::Task<std::optional<QString>> AppController::ensureDeviceId()
{
    return accountTopic_->ensureDeviceId();
}

HttpHeaders AppController::apiDeviceHeaders() const
{
    return accountTopic_->apiDeviceHeaders();
}

const std::optional<QString>& AppController::payInstallId() const
{
    return accountTopic_->payInstallId();
}

QCoro::Task<> AppController::primePayInstallId()
{
    return accountTopic_->primePayInstallId();
}

void AppController::startAttribution()
{
    accountTopic_->startAttribution();
}

void AppController::bindAttribution()
{
    accountTopic_->bindAttribution();
}

void AppController::noteFunnel(AttributionFunnelKind kind, const std::optional<QString>& campaignId)
{
    accountTopic_->noteFunnel(kind, campaignId);
}

void AppController::markPaymentStarted(const AccountSnapshot& before, std::optional<QString> planCode,
                                       std::optional<QString> planTitle)
{
    accountTopic_->markPaymentStarted(before, std::move(planCode), std::move(planTitle));
    // The next window focus re-reads /me at once.
    lifecycle_.lastFocusReread.reset();
    syncHeartbeatWait();
}

void AppController::markPaymentSettled()
{
    accountTopic_->forgetPayment();
    // The next connect checks access again.
    connect_.lastAccessCheckAt.reset();
}

bool AppController::paymentOutstanding() const
{
    return accountTopic_->paymentOutstanding();
}

const std::optional<PendingPayment>& AppController::pendingPayment() const
{
    return accountTopic_->pendingPayment();
}

QCoro::Task<> AppController::refreshAfterPaymentSignal(bool settledByScreen)
{
    return accountTopic_->refreshAfterPaymentSignal(settledByScreen);
}

void AppController::notePayClicked(const QString& source)
{
    accountTopic_->notePayClicked(source);
}

void AppController::noteCheckoutStarted(const QString& source)
{
    accountTopic_->noteCheckoutStarted(source);
}

void AppController::notePlansViewed(const QString& source)
{
    accountTopic_->notePlansViewed(source);
}

void AppController::noteEmailStep(const QString& result)
{
    accountTopic_->noteEmailStep(result);
}

void AppController::noteEmailAfterPay(const QString& result)
{
    accountTopic_->noteEmailAfterPay(result);
}

void AppController::noteEmailSuggestionApplied()
{
    accountTopic_->noteEmailSuggestionApplied();
}

std::shared_ptr<BillingApiClient> AppController::billingClient()
{
    return accountTopic_->billingClient();
}

PlansCache& AppController::plansCache()
{
    return accountTopic_->plansCache();
}
