// The controller functions of the account side (the session and its restore,
// the trial, sign-out, the account re-read, the e-mail flows, the device id,
// attribution and the payment signals): each forwards to the account topic
// that owns that state.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/connection_session.h"

const std::optional<QString>& AccountFacade::clientToken() const
{
    return self().accountTopic_->session().clientToken;
}

int AccountFacade::sessionEpoch() const
{
    return self().accountTopic_->session().sessionEpoch;
}

const std::optional<AccountInfo>& AccountFacade::account() const
{
    return self().accountTopic_->session().account;
}

const std::optional<QString>& AccountFacade::accountEmail() const
{
    return self().accountTopic_->session().accountEmail;
}

QMetaObject::Connection AccountFacade::connectAccountEmailChanged(const QObject* context, std::function<void()> slot)
{
    return QObject::connect(self().accountTopic_.get(), &AccountTopic::accountEmailChanged, context,
                            [slot = std::move(slot)](const std::optional<QString>&) { slot(); });
}

QMetaObject::Connection AccountFacade::connectAccountChanged(const QObject* context, std::function<void()> slot)
{
    return QObject::connect(self().accountTopic_.get(), &AccountTopic::accountChanged, context, std::move(slot));
}

QMetaObject::Connection AccountFacade::connectSessionTokenReplaced(const QObject* context, std::function<void()> slot)
{
    return QObject::connect(self().accountTopic_.get(), &AccountTopic::sessionTokenReplaced, context, std::move(slot));
}

QMetaObject::Connection AccountFacade::connectSignedInChanged(const QObject* context, std::function<void()> slot)
{
    return QObject::connect(self().accountTopic_.get(), &AccountTopic::signedInChanged, context,
                            [slot = std::move(slot)](bool) { slot(); });
}

bool AccountFacade::accountEmailVerified() const
{
    return self().accountTopic_->session().accountEmailVerified;
}

const std::optional<QString>& AccountFacade::subscriptionUrl() const
{
    return self().accountTopic_->session().subscriptionUrl;
}

bool AccountFacade::sessionEnded() const
{
    return self().accountTopic_->session().sessionEnded;
}

bool AccountFacade::signedOut() const
{
    return self().accountTopic_->session().signedOutBarrier && !self().hasSession();
}

bool AccountFacade::signedOutBarrier() const
{
    return self().accountTopic_->session().signedOutBarrier;
}

bool AccountFacade::keychainInFile() const
{
    return self().accountTopic_->session().keychainInFile;
}

bool AccountFacade::keychainFileNoticeDue() const
{
    const AccountSessionState& session = self().accountTopic_->session();
    return session.keychainInFile && !session.keychainFileTold;
}

bool AccountFacade::trialRunning() const
{
    return self().accountTopic_->trial().trialRunning;
}

bool AccountFacade::storedSessionLocked() const
{
    return self().accountTopic_->session().storedSessionLocked;
}

QCoro::Task<> AccountFacade::unlockStoredSession()
{
    return self().accountTopic_->unlockStoredSession();
}

const std::optional<QString>& AccountFacade::trialErrorText() const
{
    return self().accountTopic_->trial().trialErrorText;
}

const std::optional<QString>& AccountFacade::trialFailure() const
{
    return self().accountTopic_->trial().trialFailure;
}

const std::optional<QString>& AccountFacade::newAccountError() const
{
    return self().accountTopic_->trial().newAccountError;
}

bool AccountFacade::paymentEmailAfterPay() const
{
    return self().accountTopic_->trial().paymentEmailAfterPay;
}

const std::optional<QString>& AccountFacade::authError() const
{
    return self().accountTopic_->auth().authError;
}

bool AccountFacade::authBusy() const
{
    return self().accountTopic_->flows().authBusy;
}

bool AccountFacade::authCodeBurned() const
{
    return self().accountTopic_->flows().codeBurned;
}

const std::optional<int>& AccountFacade::verifyBonusDays() const
{
    return self().accountTopic_->flows().verifyBonusDays;
}

bool AccountFacade::renewSheetOpen() const
{
    return self().accountTopic_->screens().renewSheetOpen;
}

void AccountFacade::setRenewSheetOpen(bool open)
{
    self().accountTopic_->setRenewSheetOpen(open);
}

bool AccountFacade::familyPlanListed() const
{
    return self().accountTopic_->screens().familyPlanListed;
}

const std::optional<QString>& AccountFacade::paywallHeldForUpdate() const
{
    return self().accountTopic_->screens().paywallHeldForUpdate;
}

QMetaObject::Connection AccountFacade::connectTunnelCapabilityChanged(const QObject* context,
                                                                     std::function<void()> slot)
{
    return QObject::connect(self().accountTopic_.get(), &AccountTopic::tunnelCapabilityChanged, context,
                            std::move(slot));
}

QMetaObject::Connection AccountFacade::connectKeychainInFileChanged(const QObject* context, std::function<void()> slot)
{
    return QObject::connect(self().accountTopic_.get(), &AccountTopic::keychainInFileChanged, context,
                            [slot = std::move(slot)](bool) { slot(); });
}

const TunnelCapability& AccountFacade::tunnelCapability() const
{
    return self().accountTopic_->screens().tunnelCapability;
}

const LastPayMemory& AccountFacade::lastPay() const
{
    return self().accountTopic_->screens().lastPay;
}

QCoro::Task<std::optional<QString>> AppController::ensureDeviceId()
{
    return accountTopic_->ensureDeviceId();
}

HttpHeaders AccountFacade::apiDeviceHeaders() const
{
    return self().accountTopic_->apiDeviceHeaders();
}

const std::optional<QString>& AccountFacade::payInstallId() const
{
    return self().accountTopic_->payInstallId();
}

QCoro::Task<> AccountFacade::primePayInstallId()
{
    return self().accountTopic_->primePayInstallId();
}

void AccountFacade::startAttribution()
{
    self().accountTopic_->startAttribution();
}

void AccountFacade::markPaymentStarted(const AccountSnapshot& before, std::optional<QString> planCode,
                                       std::optional<QString> planTitle)
{
    self().accountTopic_->markPaymentStarted(before, std::move(planCode), std::move(planTitle));
}

void AccountFacade::markPaymentSettled()
{
    self().accountTopic_->forgetPayment();
    // The next connect checks access again.
    self().session_->forgetAccessCheck();
}

bool AccountFacade::paymentOutstanding() const
{
    return self().accountTopic_->paymentOutstanding();
}

const std::optional<PendingPayment>& AccountFacade::pendingPayment() const
{
    return self().accountTopic_->pendingPayment();
}

QCoro::Task<> AccountFacade::refreshAfterPaymentSignal(bool settledByScreen)
{
    return self().accountTopic_->refreshAfterPaymentSignal(settledByScreen);
}

void AccountFacade::notePayClicked(const QString& source)
{
    self().accountTopic_->notePayClicked(source);
}

void AccountFacade::noteCheckoutStarted(const QString& source)
{
    self().accountTopic_->noteCheckoutStarted(source);
}

void AccountFacade::notePlansViewed(const QString& source)
{
    self().accountTopic_->notePlansViewed(source);
}

void AccountFacade::noteEmailStep(const QString& result)
{
    self().accountTopic_->noteEmailStep(result);
}

void AccountFacade::noteEmailAfterPay(const QString& result)
{
    self().accountTopic_->noteEmailAfterPay(result);
}

void AccountFacade::noteEmailSuggestionApplied()
{
    self().accountTopic_->noteEmailSuggestionApplied();
}

std::shared_ptr<BillingApiClient> AccountFacade::billingClient()
{
    return self().accountTopic_->billingClient();
}

PlansCache& AccountFacade::plansCache()
{
    return self().accountTopic_->plansCache();
}

// ---- the session, the trial, sign-out and the account flows ----

QCoro::Task<> AppController::restoreSession()
{
    return accountTopic_->restoreSession();
}

void AccountFacade::markKeychainFileTold()
{
    self().accountTopic_->markKeychainFileTold();
}

QCoro::Task<bool> AccountFacade::startTrial(bool newAccount)
{
    return self().accountTopic_->startTrial(newAccount);
}

QCoro::Task<> AccountFacade::refreshAccount()
{
    return self().accountTopic_->refreshAccount();
}

bool AccountFacade::trialOfferAvailable() const
{
    return self().accountTopic_->trialOfferAvailable();
}

bool AccountFacade::trialPromiseAllowed() const
{
    return self().accountTopic_->trialPromiseAllowed();
}

bool AccountFacade::verifyBonusPromiseAllowed() const
{
    return self().accountTopic_->verifyBonusPromiseAllowed();
}

bool AccountFacade::wasTrialAccount() const
{
    return self().accountTopic_->wasTrialAccount();
}

bool AccountFacade::connectNeedsEmail() const
{
    return self().accountTopic_->connectNeedsEmail();
}

QCoro::Task<> AccountFacade::onSessionRevoked(std::optional<QString> where, std::optional<SessionRevocation> revocation,
                                              std::optional<QString> token)
{
    return self().accountTopic_->onSessionRevoked(std::move(where), std::move(revocation), std::move(token));
}

QCoro::Task<> AccountFacade::signOut()
{
    return self().accountTopic_->signOut();
}

std::optional<QString> AccountFacade::signInNotice() const
{
    return self().accountTopic_->signInNotice();
}

std::optional<QString> AccountFacade::serverSignInNotice() const
{
    return self().accountTopic_->serverSignInNotice();
}

std::optional<QString> AccountFacade::revokedSignInNotice() const
{
    return self().accountTopic_->revokedSignInNotice();
}

std::optional<std::pair<QString, QString>> AccountFacade::revokedSignInParts() const
{
    return self().accountTopic_->revokedSignInParts();
}

std::optional<QString> AccountFacade::supportSignInNotice() const
{
    return self().accountTopic_->supportSignInNotice();
}

QCoro::Task<bool> AccountFacade::loginWithEmail(QString email, QString password)
{
    return self().accountTopic_->loginWithEmail(std::move(email), std::move(password));
}

QCoro::Task<bool> AccountFacade::registerEmail(QString email, QString password, std::optional<QString> inviteCode)
{
    return self().accountTopic_->registerEmail(std::move(email), std::move(password), std::move(inviteCode));
}

QCoro::Task<bool> AccountFacade::verifyEmailCode(QString code)
{
    return self().accountTopic_->verifyEmailCode(std::move(code));
}

QCoro::Task<bool> AccountFacade::recoverPassword(QString email)
{
    return self().accountTopic_->recoverPassword(std::move(email));
}

QCoro::Task<bool> AccountFacade::resetPassword(QString code, QString newPassword)
{
    return self().accountTopic_->resetPassword(std::move(code), std::move(newPassword));
}

QCoro::Task<std::optional<bool>> AccountFacade::claimPaymentEmail(QString email)
{
    return self().accountTopic_->claimPaymentEmail(std::move(email));
}

QCoro::Task<std::optional<EmailCheckResult>> AccountFacade::checkPaymentEmail(QString email)
{
    return self().accountTopic_->checkPaymentEmail(std::move(email));
}

std::optional<QDateTime> AccountFacade::paidUntilLostBySwitchTo(const QString& email) const
{
    return self().accountTopic_->paidUntilLostBySwitchTo(email);
}

void AccountFacade::noteLeavePaidAccount(bool switching, const QString& source)
{
    self().accountTopic_->noteLeavePaidAccount(switching, source);
}

bool AccountFacade::newAccountErrorOffersSignIn() const
{
    return self().accountTopic_->newAccountErrorOffersSignIn();
}

bool AccountFacade::newAccountErrorWantsSupport() const
{
    return self().accountTopic_->newAccountErrorWantsSupport();
}

// ---- payment memories and the plans anchor ----

void AccountFacade::notePaySucceeded(const QString& planCode, const QString& planTitle,
                                     const std::optional<QDateTime>& paidUntil)
{
    self().accountTopic_->notePaySucceeded(planCode, planTitle, paidUntil);
}

std::optional<RecentPay> AccountFacade::recentPayment() const
{
    return self().accountTopic_->recentPayment();
}

QCoro::Task<> AccountFacade::noteEmailAfterPayNeeded()
{
    return self().accountTopic_->noteEmailAfterPayNeeded();
}

void AccountFacade::trackPay(TelemetryEventType type, const QString& step, const std::optional<QString>& paymentId,
                             TelemetryLevel level)
{
    self().accountTopic_->trackPay(type, step, paymentId, level);
}

QCoro::Task<> AccountFacade::refreshPlanAnchor()
{
    return self().accountTopic_->refreshPlanAnchor();
}
