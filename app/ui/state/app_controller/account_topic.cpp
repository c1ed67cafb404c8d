// The account topic's own plumbing: its construction and the background
// steps it starts.
#include "ui/state/app_controller/account_topic.h"

#include "core/billing_api.h"
#include "core/one_shot_signal.h"
#include "core/shared_task.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/plans.h"
#include "ui/strings.h"

AccountTopic::AccountTopic(Host host, const AppControllerPorts& ports, SettingsStore& settings,
                           const Preferences& prefs, const Lifecycle& lifecycle, AccountPeers& peers,
                           QObject* parent)
    : QObject(parent),
      host_(std::move(host)),
      ports_(ports),
      settings_(settings),
      prefs_(prefs),
      lifecycle_(lifecycle),
      peers_(peers)
{
    session_.sessionRestoreDone = std::make_shared<OneShotSignal>();
    settings_.addSection(*this);
}

AccountTopic::~AccountTopic() = default;

void AccountTopic::startDetachedTask(QCoro::Task<> task, const QString& what)
{
    startDetached(std::move(task), host_.log, what);
}

MicroTime AccountTopic::now() const
{
    return ports_.now();
}

Strings AccountTopic::strings() const
{
    return Strings(prefs_.language());
}

bool AccountTopic::sessionIs(const SessionOperationContext& context) const
{
    return session_.sessionEpoch == context.sessionEpoch && session_.clientToken == context.clientToken;
}

// ---- the session ----------------------------------------------------------------------

SessionOperationContext AccountTopic::sessionContext() const
{
    return SessionOperationContext{session_.sessionEpoch, session_.clientToken};
}

void AccountTopic::advanceSessionEpoch()
{
    session_.sessionEpoch += 1;
}

void AccountTopic::holdToken(std::optional<QString> token)
{
    const bool wasSignedIn = session_.clientToken.has_value();
    session_.clientToken = std::move(token);
    if (session_.clientToken.has_value() != wasSignedIn)
        emit signedInChanged(!wasSignedIn);
}

void AccountTopic::setTokenTime(std::optional<MicroTime> at)
{
    session_.clientTokenAt = at;
}

void AccountTopic::setSessionEnded(bool ended)
{
    session_.sessionEnded = ended;
}

void AccountTopic::persistSettings() const
{
    settings_.persistSettings();
}

std::optional<QString> AccountTopic::accountId() const
{
    if (session_.account && !session_.account->accountId.isEmpty())
        return session_.account->accountId;
    return std::nullopt;
}

void AccountTopic::setAccount(std::optional<AccountInfo> account)
{
    const std::optional<QString> previousId = accountId();
    session_.account = std::move(account);
    emit accountChanged();
    if (const std::optional<QString> id = accountId(); id != previousId)
        emit accountIdChanged(id);
}

void AccountTopic::setAccountEmail(std::optional<QString> email)
{
    if (email == session_.accountEmail)
        return;
    session_.accountEmail = std::move(email);
    emit accountEmailChanged(session_.accountEmail);
}

void AccountTopic::setAccountEmailVerified(bool verified)
{
    session_.accountEmailVerified = verified;
}

void AccountTopic::setSubscriptionUrl(std::optional<QString> url)
{
    session_.subscriptionUrl = std::move(url);
}

void AccountTopic::setEmailAfterPayAccount(std::optional<QString> accountId)
{
    session_.emailAfterPayAccount = std::move(accountId);
}

void AccountTopic::setSessionSourceNewAccount(bool newAccount)
{
    session_.sessionSourceNewAccount = newAccount;
}

void AccountTopic::setNewAccountUnconfirmed(bool unconfirmed)
{
    session_.newAccountUnconfirmed = unconfirmed;
}

void AccountTopic::setSignedOutBarrier(bool barrier)
{
    session_.signedOutBarrier = barrier;
}

void AccountTopic::setBarrierReason(std::optional<QString> reason)
{
    session_.barrierReason = std::move(reason);
}

void AccountTopic::setDepartedEmailHash(std::optional<QString> hash)
{
    session_.departedEmailHash = std::move(hash);
}

void AccountTopic::setBarrierEmailMask(std::optional<QString> mask)
{
    session_.barrierEmailMask = std::move(mask);
}

void AccountTopic::setBarrierRevocation(std::optional<SessionRevocation> revocation)
{
    session_.barrierRevocation = std::move(revocation);
}

void AccountTopic::setBarrierNoTrial(bool noTrial)
{
    session_.barrierNoTrial = noTrial;
}

void AccountTopic::setAuthRequired(bool required, std::optional<QString> emailMask)
{
    session_.authRequired = required;
    session_.authRequiredEmailMask = std::move(emailMask);
}

void AccountTopic::liftBarrier()
{
    session_.sessionEnded = false;
    session_.signedOutBarrier = false;
    session_.authRequired = false;
    session_.authRequiredEmailMask.reset();
    session_.barrierReason.reset();
    session_.departedEmailHash.reset();
    session_.barrierEmailMask.reset();
    session_.barrierRevocation.reset();
    session_.barrierNoTrial = false;
    session_.newAccountUnconfirmed = false;
}

void AccountTopic::setKeychainInFile(bool inFile)
{
    if (session_.keychainInFile == inFile)
        return;
    session_.keychainInFile = inFile;
    emit keychainInFileChanged(inFile);
}

void AccountTopic::setKeychainFileTold(bool told)
{
    session_.keychainFileTold = told;
}

// ---- the trial request and the e-mail policy --------------------------------------------

int AccountTopic::beginTrialRequest()
{
    trial_.trialRunning = true;
    trial_.trialErrorText.reset();
    trial_.trialFailure.reset();
    trial_.newAccountError.reset();
    return ++trial_.trialGeneration;
}

void AccountTopic::supersedeTrialRequest()
{
    trial_.trialGeneration += 1;
}

void AccountTopic::stopTrialRequest()
{
    trial_.trialRunning = false;
}

void AccountTopic::endTrialRequest(bool errorToFlow)
{
    if (errorToFlow)
        trial_.newAccountError = std::exchange(trial_.trialErrorText, std::nullopt);
    trial_.trialRunning = false;
}

void AccountTopic::setTrialError(std::optional<QString> text)
{
    trial_.trialErrorText = std::move(text);
}

void AccountTopic::setTrialFailure(std::optional<QString> detail)
{
    trial_.trialFailure = std::move(detail);
}

void AccountTopic::setNewAccountError(std::optional<QString> text)
{
    trial_.newAccountError = std::move(text);
}

void AccountTopic::setTrialAuthRequired(bool required)
{
    trial_.trialAuthRequired = required;
}

void AccountTopic::setNewAccountUnconfirmedAt(std::optional<MicroTime> at)
{
    trial_.newAccountUnconfirmedAt = at;
}

bool AccountTopic::noteTrialLeverRefusal()
{
    return trial_.autoTrialGate.noteLeverRefusal();
}

bool AccountTopic::noteTrialGranted()
{
    return trial_.autoTrialGate.noteGranted();
}

void AccountTopic::setPaymentEmailAfterPay(bool afterPay)
{
    trial_.paymentEmailAfterPay = afterPay;
}

void AccountTopic::setEmailRequired(std::optional<bool> required)
{
    trial_.emailRequired = required;
}

void AccountTopic::forgetEmailPolicy()
{
    trial_.paymentEmailAfterPay = false;
    trial_.emailRequired.reset();
}

// ---- the e-mail flows -----------------------------------------------------------------

void AccountTopic::setAuthError(std::optional<QString> text)
{
    auth_.authError = std::move(text);
}

void AccountTopic::setPendingAuthEmail(std::optional<PendingAuthEmail> pending)
{
    auth_.pendingAuthEmail = std::move(pending);
}

int AccountTopic::beginAuthFlow()
{
    flows_.authBusy = true;
    auth_.authError.reset();
    return ++flows_.authGeneration;
}

void AccountTopic::supersedeAuthFlow()
{
    flows_.authGeneration += 1;
}

void AccountTopic::setAuthBusy(bool busy)
{
    flows_.authBusy = busy;
}

void AccountTopic::setCodeBurned(bool burned)
{
    flows_.codeBurned = burned;
}

void AccountTopic::setVerifyBonusDays(std::optional<int> days)
{
    flows_.verifyBonusDays = days;
}

void AccountTopic::setPendingInvite(std::optional<PendingInvite> invite)
{
    flows_.pendingInvite = std::move(invite);
}

std::optional<PendingInvite> AccountTopic::takePendingInvite()
{
    return std::exchange(flows_.pendingInvite, std::nullopt);
}

void AccountTopic::setOwnEmailError(std::optional<QString> text)
{
    flows_.ownEmailError = std::move(text);
}

void AccountTopic::setNotRecoverableError(std::optional<QString> text)
{
    flows_.notRecoverableError = std::move(text);
}

void AccountTopic::setInvalidTokenReported(std::optional<QString> token)
{
    flows_.invalidTokenReported = std::move(token);
}

void AccountTopic::setRevokeCarry(std::optional<RevokeCarry> carry)
{
    flows_.revokeCarry = std::move(carry);
}

std::optional<RevokeCarry> AccountTopic::takeRevokeCarry()
{
    return std::exchange(flows_.revokeCarry, std::nullopt);
}

// ---- the screens' flags ---------------------------------------------------------------

void AccountTopic::recordPay(const std::optional<QString>& accountId, const QDateTime& paidAt, const QString& planCode,
                             const QString& planTitle, const std::optional<QDateTime>& paidUntil)
{
    screens_.lastPay.record(accountId, paidAt, planCode, planTitle, paidUntil);
}

void AccountTopic::restoreLastPay(const Json& value)
{
    screens_.lastPay.restore(value);
}

void AccountTopic::restoreSettings(const SettingsReader& stored)
{
    if (const auto read = stored.boolKey("keychainFileTold"); read.value)
        setKeychainFileTold(*read.value);
    if (const Json* value = stored.member("lastPay"))
        restoreLastPay(*value);
}

void AccountTopic::writeSettings(Json& document) const
{
    if (session_.keychainFileTold)
        document["keychainFileTold"] = true;
    if (screens_.lastPay.at())
        document["lastPay"] = screens_.lastPay.toJson();
}

void AccountTopic::setRenewSheetOpen(bool open)
{
    screens_.renewSheetOpen = open;
}

void AccountTopic::setFamilyPlanListed(bool listed)
{
    screens_.familyPlanListed = listed;
}

void AccountTopic::setPaywallHeldForUpdate(std::optional<QString> source)
{
    screens_.paywallHeldForUpdate = std::move(source);
}

std::optional<QString> AccountTopic::takePaywallHeldForUpdate()
{
    return std::exchange(screens_.paywallHeldForUpdate, std::nullopt);
}

void AccountTopic::setTunnelCapability(TunnelCapability capability)
{
    if (screens_.tunnelCapability == capability)
        return;
    screens_.tunnelCapability = std::move(capability);
    emit tunnelCapabilityChanged();
}

void AccountTopic::setSupportLastMessageId(qint64 id)
{
    screens_.supportLastMessageId = id;
}
