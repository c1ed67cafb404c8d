// The controller functions of the account side (the session and its restore,
// the trial, sign-out, the account re-read, the e-mail flows, the device id,
// attribution and the payment signals): each forwards to the account topic
// that owns that state.
#include "ui/state/app_controller.h"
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

void AppController::markPaymentStarted(const AccountSnapshot& before, std::optional<QString> planCode,
                                       std::optional<QString> planTitle)
{
    accountTopic_->markPaymentStarted(before, std::move(planCode), std::move(planTitle));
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

// ---- the session, the trial, sign-out and the account flows ----

QCoro::Task<> AppController::restoreSession()
{
    return accountTopic_->restoreSession();
}

void AppController::markKeychainFileTold()
{
    accountTopic_->markKeychainFileTold();
}

QCoro::Task<bool> AppController::startTrial(bool newAccount)
{
    return accountTopic_->startTrial(newAccount);
}

QCoro::Task<> AppController::refreshAccount()
{
    return accountTopic_->refreshAccount();
}

bool AppController::trialOfferAvailable() const
{
    return accountTopic_->trialOfferAvailable();
}

bool AppController::trialPromiseAllowed() const
{
    return accountTopic_->trialPromiseAllowed();
}

bool AppController::verifyBonusPromiseAllowed() const
{
    return accountTopic_->verifyBonusPromiseAllowed();
}

bool AppController::wasTrialAccount() const
{
    return accountTopic_->wasTrialAccount();
}

bool AppController::connectNeedsEmail() const
{
    return accountTopic_->connectNeedsEmail();
}

QCoro::Task<> AppController::onSessionRevoked(std::optional<QString> where, std::optional<SessionRevocation> revocation,
                                              std::optional<QString> token)
{
    return accountTopic_->onSessionRevoked(std::move(where), std::move(revocation), std::move(token));
}

QCoro::Task<> AppController::signOut()
{
    return accountTopic_->signOut();
}

std::optional<QString> AppController::signInNotice() const
{
    return accountTopic_->signInNotice();
}

std::optional<QString> AppController::serverSignInNotice() const
{
    return accountTopic_->serverSignInNotice();
}

std::optional<QString> AppController::revokedSignInNotice() const
{
    return accountTopic_->revokedSignInNotice();
}

std::optional<std::pair<QString, QString>> AppController::revokedSignInParts() const
{
    return accountTopic_->revokedSignInParts();
}

std::optional<QString> AppController::supportSignInNotice() const
{
    return accountTopic_->supportSignInNotice();
}

QCoro::Task<bool> AppController::loginWithEmail(QString email, QString password)
{
    return accountTopic_->loginWithEmail(std::move(email), std::move(password));
}

QCoro::Task<bool> AppController::registerEmail(QString email, QString password, std::optional<QString> inviteCode)
{
    return accountTopic_->registerEmail(std::move(email), std::move(password), std::move(inviteCode));
}

QCoro::Task<bool> AppController::verifyEmailCode(QString code)
{
    return accountTopic_->verifyEmailCode(std::move(code));
}

QCoro::Task<bool> AppController::recoverPassword(QString email)
{
    return accountTopic_->recoverPassword(std::move(email));
}

QCoro::Task<bool> AppController::resetPassword(QString code, QString newPassword)
{
    return accountTopic_->resetPassword(std::move(code), std::move(newPassword));
}

QCoro::Task<std::optional<bool>> AppController::claimPaymentEmail(QString email)
{
    return accountTopic_->claimPaymentEmail(std::move(email));
}

QCoro::Task<std::optional<EmailCheckResult>> AppController::checkPaymentEmail(QString email)
{
    return accountTopic_->checkPaymentEmail(std::move(email));
}

std::optional<QDateTime> AppController::paidUntilLostBySwitchTo(const QString& email) const
{
    return accountTopic_->paidUntilLostBySwitchTo(email);
}

void AppController::noteLeavePaidAccount(bool switching, const QString& source)
{
    accountTopic_->noteLeavePaidAccount(switching, source);
}

bool AppController::authCreatesNewAccount() const
{
    return accountTopic_->authCreatesNewAccount();
}

bool AppController::newAccountErrorOffersSignIn() const
{
    return accountTopic_->newAccountErrorOffersSignIn();
}

bool AppController::newAccountErrorWantsSupport() const
{
    return accountTopic_->newAccountErrorWantsSupport();
}

bool AppController::emailMatchesMask(const QString& email, const QString& mask)
{
    return AccountTopic::emailMatchesMask(email, mask);
}

// ---- payment memories and the plans anchor ----

void AppController::notePaySucceeded(const QString& planCode, const QString& planTitle,
                                     const std::optional<QDateTime>& paidUntil)
{
    accountTopic_->notePaySucceeded(planCode, planTitle, paidUntil);
}

std::optional<RecentPay> AppController::recentPayment() const
{
    return accountTopic_->recentPayment();
}

QCoro::Task<> AppController::noteEmailAfterPayNeeded()
{
    return accountTopic_->noteEmailAfterPayNeeded();
}

void AppController::trackPay(TelemetryEventType type, const QString& step, const std::optional<QString>& paymentId,
                             TelemetryLevel level)
{
    accountTopic_->trackPay(type, step, paymentId, level);
}

QCoro::Task<> AppController::refreshPlanAnchor()
{
    return accountTopic_->refreshPlanAnchor();
}
