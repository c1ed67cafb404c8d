// The controller functions of the session, the device id, attribution and
// the payment signals: each forwards to the account topic that owns that state.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/telemetry_topic.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/connection_session.h"

const std::optional<QString>& AppController::clientToken() const
{
    return accountTopic_->session().clientToken;
}

int AppController::sessionEpoch() const
{
    return accountTopic_->session().sessionEpoch;
}

const std::optional<AccountInfo>& AppController::account() const
{
    return accountTopic_->session().account;
}

const std::optional<QString>& AppController::accountEmail() const
{
    return accountTopic_->session().accountEmail;
}

bool AppController::accountEmailVerified() const
{
    return accountTopic_->session().accountEmailVerified;
}

const std::optional<QString>& AppController::subscriptionUrl() const
{
    return accountTopic_->session().subscriptionUrl;
}

bool AppController::sessionEnded() const
{
    return accountTopic_->session().sessionEnded;
}

bool AppController::signedOut() const
{
    return accountTopic_->session().signedOutBarrier && !hasSession();
}

bool AppController::signedOutBarrier() const
{
    return accountTopic_->session().signedOutBarrier;
}

bool AppController::keychainInFile() const
{
    return accountTopic_->session().keychainInFile;
}

bool AppController::keychainFileNoticeDue() const
{
    const AccountSessionState& session = accountTopic_->session();
    return session.keychainInFile && !session.keychainFileTold;
}

bool AppController::trialRunning() const
{
    return accountTopic_->trial().trialRunning;
}

const std::optional<QString>& AppController::trialErrorText() const
{
    return accountTopic_->trial().trialErrorText;
}

const std::optional<QString>& AppController::trialFailure() const
{
    return accountTopic_->trial().trialFailure;
}

const std::optional<QString>& AppController::newAccountError() const
{
    return accountTopic_->trial().newAccountError;
}

bool AppController::paymentEmailAfterPay() const
{
    return accountTopic_->trial().paymentEmailAfterPay;
}

const std::optional<QString>& AppController::authError() const
{
    return accountTopic_->auth().authError;
}

bool AppController::authBusy() const
{
    return accountTopic_->flows().authBusy;
}

bool AppController::authCodeBurned() const
{
    return accountTopic_->flows().codeBurned;
}

const std::optional<int>& AppController::verifyBonusDays() const
{
    return accountTopic_->flows().verifyBonusDays;
}

bool AppController::renewSheetOpen() const
{
    return accountTopic_->screens().renewSheetOpen;
}

void AppController::setRenewSheetOpen(bool open)
{
    accountTopic_->setRenewSheetOpen(open);
}

bool AppController::familyPlanListed() const
{
    return accountTopic_->screens().familyPlanListed;
}

const std::optional<QString>& AppController::paywallHeldForUpdate() const
{
    return accountTopic_->screens().paywallHeldForUpdate;
}

const TunnelCapability& AppController::tunnelCapability() const
{
    return accountTopic_->screens().tunnelCapability;
}

const LastPayMemory& AppController::lastPay() const
{
    return accountTopic_->screens().lastPay;
}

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
    lifecycle().forgetLastFocusReread();
    telemetryTopic_->syncHeartbeatWait();
}

void AppController::markPaymentSettled()
{
    accountTopic_->forgetPayment();
    // The next connect checks access again.
    session_->forgetAccessCheck();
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
