// The account side: the session with its signed-out barrier and storage
// queue, its restore, commit, revocation and sign-out, the account re-read,
// the trial request and the e-mail flows, the device id every account
// request names the computer by, install attribution with the purchase
// funnel, the payment signals with the billing client and plan-list cache the
// payment screens take, and what those screens last said of themselves. The
// topic owns this state alone; what it needs of the rest of the controller
// comes through the Host handed in at construction. The controller's account
// functions forward to it; the rest reads it through the views.
#pragma once

#include "core/attribution.h"
#include "core/http_result.h"
#include "core/pulse_notice_gate.h"
#include "core/sinks.h"
#include "core/subscription.h"
#include "core/telemetry.h"
#include "core/trial_api.h"
#include "platform/mac/mac_device_info.h"
#include "ui/state/app_controller/settings_section.h"
#include "ui/state/account_info.h"
#include "ui/state/app_controller/account_auth_state.h"
#include "ui/state/app_controller/account_flows_state.h"
#include "ui/state/app_controller/account_payment_state.h"
#include "ui/state/app_controller/account_screens_state.h"
#include "ui/state/app_controller/account_session_state.h"
#include "ui/state/app_controller/account_telemetry_state.h"
#include "ui/state/app_controller/account_trial_state.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

class AccountPeers;
class AttributionOutbox;
class BillingApiClient;
class Lifecycle;
class MacDeviceIdProvider;
class PlansCache;
class Preferences;
class SecureStorage;
class SettingsStore;
class Sha256Hasher;
class Strings;
struct AppControllerPorts;

// Named arguments of an account telemetry event: collected into `carry`
// instead of queued when it is given.
struct AccountEvent {
    QList<TelemetryEvent>* carry = nullptr;
    std::optional<Json> data;
    TelemetryLevel level = TelemetryLevel::info;
    QString message;
};

// A session of an earlier run as the secure store kept it.
struct StoredSession {
    QString token;
    std::optional<QString> subUrl;
    std::optional<QString> email;
    bool emailVerified = false;
    // The account that paid and still owes an e-mail.
    std::optional<QString> emailAfterPayAccount;
};

// The rest of the controller as the account topic sees it.
struct AccountHost {
    // The app log; it may be called after the controller is gone (then it logs nothing).
    LogSink log;
    // The one secure store and the provider that computes the device id.
    std::function<std::shared_ptr<SecureStorage>()> storage;
    std::function<std::shared_ptr<MacDeviceIdProvider>()> deviceIdProvider;
    std::function<AttributionOutbox&()> attribution;
    // The backend the billing client talks to.
    ApiHttpFunction apiHttp;
    std::function<QString()> apiBase;
    WallClock nowUtc;

    // The app log line collected into `carry` (when given) instead of queued.
    std::function<void(const QString& text, QList<TelemetryEvent>* carry)> logCarried;
    std::function<void(RepeatLogLine line, const QString& text)> logRepeat;
    std::function<void(TelemetryEventType type, AccountEvent options)> event;
    // The screens rebuild (coalesced once per turn).
    std::function<void()> changed;
    // The backend's account client and what this computer tells it of itself.
    std::function<std::shared_ptr<TrialApiClient>()> trialApi;
    std::function<const MacDeviceInfo&()> deviceInfo;
    std::function<const Sha256Hasher&()> hasher;
    // The request signature headers of one message.
    std::function<HttpHeaders(const QString& message)> signHeaders;
};

class AccountTopic : public QObject, public SettingsSection {
    Q_OBJECT
public:
    using Host = AccountHost;

    // `ports` is the controller's own set and outlives the topic; the store saves the
    // "settings" document, where some account flags live (the topic's section).
    // The user's preferences give the language of its texts; the lifecycle the
    // OS header and the start of the run; the peers what it reads of the topics
    // built after it.
    AccountTopic(Host host, const AppControllerPorts& ports, SettingsStore& settings, const Preferences& prefs,
                 const Lifecycle& lifecycle, AccountPeers& peers, QObject* parent = nullptr);
    ~AccountTopic() override;

    // ---- the session ----
    // What the session holds now; every change is one of the steps below.
    const AccountSessionState& session() const { return session_; }
    // The session the secure store kept from an earlier run is the one held from here: the
    // token (through its setter), the subscription URL when one was kept, the e-mail. The epoch
    // stays; work started under no token still sees the change through the token.
    void takeStoredSession(StoredSession stored);
    void setKeychainFileTold(bool told);

    // ---- the trial request and the e-mail policy ----
    const AccountTrialState& trial() const { return trial_; }

    // ---- the e-mail flows ----
    const AccountAuthState& auth() const { return auth_; }
    const AccountFlowsState& flows() const { return flows_; }
    void setPendingInvite(std::optional<PendingInvite> invite);
    // The invite goes to one claim only.
    std::optional<PendingInvite> takePendingInvite();
    std::optional<RevokeCarry> takeRevokeCarry();

    // ---- the screens' flags ----
    const AccountScreensState& screens() const { return screens_; }

    // ---- the topic's keys of the settings document: "keychainFileTold", "lastPay" ----
    void restoreSettings(const SettingsReader& stored) override;
    void writeSettings(Json& document) const override;
    void setRenewSheetOpen(bool open);
    void setPaywallHeldForUpdate(std::optional<QString> source);
    std::optional<QString> takePaywallHeldForUpdate();
    void setTunnelCapability(TunnelCapability capability);
    void setSupportLastMessageId(qint64 id);

    // ---- the device id ----
    // Known once loaded; it then stays for the run.
    const std::optional<QString>& deviceId() const { return device_.deviceId; }
    // The id of this run came from the storage cache, and how long its load took.
    bool deviceIdFromCache() const { return device_.deviceIdFromCache; }
    std::optional<qint64> deviceIdMs() const { return device_.deviceIdMs; }
    // The id, loading it at most once at a time; nothing when the load failed.
    QCoro::Task<std::optional<QString>> ensureDeviceId();
    // The device profile headers, "X-Tw-App" and "x-hwid" once the device id is known.
    HttpHeaders apiDeviceHeaders() const;

    // ---- attribution and the purchase funnel ----
    void startAttribution();
    void noteFunnel(AttributionFunnelKind kind, const std::optional<QString>& campaignId = std::nullopt);
    QCoro::Task<> primePayInstallId();
    const std::optional<QString>& payInstallId() const { return attributionRun_.payInstallId; }

    // ---- payment signals ----
    // A payment screen sent the user to pay; the next window focus re-reads /me at once.
    void markPaymentStarted(const AccountSnapshot& before, std::optional<QString> planCode,
                            std::optional<QString> planTitle);
    // Settled, or the session that paid ended.
    void forgetPayment();
    // A payment was started less than half an hour ago and not settled.
    bool paymentOutstanding() const;
    const std::optional<QDateTime>& paymentStartedAt() const { return payment_.paymentStartedAt; }
    const std::optional<PendingPayment>& pendingPayment() const { return payment_.pendingPayment; }
    bool afterPaymentRefreshRunning() const { return payment_.afterPaymentRefreshRunning; }
    QCoro::Task<> refreshAfterPaymentSignal(bool settledByScreen);
    // Funnel lines of the payment screens.
    void notePayClicked(const QString& source);
    void noteCheckoutStarted(const QString& source);
    void notePlansViewed(const QString& source);
    void noteEmailStep(const QString& result);
    void noteEmailAfterPay(const QString& result);
    void noteEmailSuggestionApplied();
    // The price-shown line, once per source and run.
    void logFunnelOnce(const QString& source);
    // Every client shares the keys of the payment attempts still open.
    std::shared_ptr<BillingApiClient> billingClient();
    // Built on first use over the secure store.
    PlansCache& plansCache();

    // ---- the session's operations ----
    // The session of this moment and whether an operation's one still holds.
    SessionOperationContext captureSessionOperation() const;
    bool sessionContextIsCurrent(const SessionOperationContext& context) const;
    bool sessionOperationIsCurrent(int epoch, const std::optional<QString>& token) const;
    // Every session key is written through this one serial queue.
    QCoro::Task<bool> enqueueSessionStorage(std::function<QCoro::Task<bool>()> task);
    QCoro::Task<> repairPersistedSession();
    QString encodeTelemetryOwner(const QString& owner, const QString& token) const;
    // The start-up restore; whoever waits for it is released whatever its outcome.
    QCoro::Task<> restoreSession();
    // Reads the stored session again, which asks the keyring to unlock;
    // nothing when the session is not held back by a locked keyring.
    QCoro::Task<> unlockStoredSession();
    QCoro::Task<> checkKeychainPlace();
    void markKeychainFileTold();

    // ---- the trial request and the account re-read ----
    QCoro::Task<bool> startTrial(bool newAccount = false);
    bool trialOfferAvailable() const;
    bool trialPromiseAllowed() const;
    bool verifyBonusPromiseAllowed() const;
    bool wasTrialAccount() const;
    bool connectNeedsEmail() const;
    // The account the server last described.
    const std::optional<AccountInfo>& account() const { return session_.account; }
    // Its id; nothing without an account or with one the server named no id for.
    std::optional<QString> accountId() const;
    QCoro::Task<> refreshAccount();
    // The 300 s re-read, then the trial notices.
    void accountTick();

    // ---- revocation, sign-out and the sign-in notices ----
    QCoro::Task<> onSessionRevoked(std::optional<QString> where = std::nullopt,
                                   std::optional<SessionRevocation> revocation = std::nullopt,
                                   std::optional<QString> token = std::nullopt);
    QCoro::Task<> signOut();
    std::optional<QString> signInNotice() const;
    std::optional<QString> serverSignInNotice() const;
    std::optional<QString> revokedSignInNotice() const;
    std::optional<std::pair<QString, QString>> revokedSignInParts() const;
    std::optional<QString> supportSignInNotice() const;

    // ---- the account flows; they never throw: failures leave one text in the auth error ----
    QCoro::Task<bool> loginWithEmail(QString email, QString password);
    QCoro::Task<bool> registerEmail(QString email, QString password, std::optional<QString> inviteCode = std::nullopt);
    QCoro::Task<bool> verifyEmailCode(QString code);
    QCoro::Task<bool> recoverPassword(QString email);
    QCoro::Task<bool> resetPassword(QString code, QString newPassword);
    QCoro::Task<std::optional<bool>> claimPaymentEmail(QString email);
    QCoro::Task<std::optional<EmailCheckResult>> checkPaymentEmail(QString email);
    std::optional<QDateTime> paidUntilLostBySwitchTo(const QString& email) const;
    void noteLeavePaidAccount(bool switching, const QString& source);
    bool newAccountErrorOffersSignIn() const;
    bool newAccountErrorWantsSupport() const;

    // ---- payment memories and the plans anchor ----
    void notePaySucceeded(const QString& planCode, const QString& planTitle,
                          const std::optional<QDateTime>& paidUntil = std::nullopt);
    std::optional<RecentPay> recentPayment() const;
    QCoro::Task<> noteEmailAfterPayNeeded();
    void trackPay(TelemetryEventType type, const QString& step, const std::optional<QString>& paymentId = std::nullopt,
                  TelemetryLevel level = TelemetryLevel::info);
    QCoro::Task<> refreshPlanAnchor();

signals:
    // The account the server last described was replaced or dropped.
    void accountChanged();
    // Its id moved (another account, or none).
    void accountIdChanged(const std::optional<QString>& id);
    // A session token is held from here (signed in), or none is any more.
    void signedInChanged(bool signedIn);
    // The account's e-mail was set, replaced or dropped.
    void accountEmailChanged(const std::optional<QString>& email);
    // The device id of this run became known.
    void deviceIdKnown(const QString& id);
    // The credential now belongs to another account or to none: the notices kept
    // for the old one go.
    void accountNoticesEnded();
    // The referral read belonged to the old session.
    void referralEnded();
    // Another session token is held, or none: what was kept for the old one goes
    // (the heartbeat's key poll and revision among it).
    void sessionTokenReplaced();
    // The first token of a signed-out run is held: the heartbeat beats at once.
    void firstTokenHeld();
    // The token or the subscription URL changed: the telemetry redactor learns the new secrets.
    void liveSecretsChanged();
    // The subscription URL is about to change: answers of the old one (a fetch
    // still running among them) are stale.
    void subscriptionUrlReplacing();
    // The credential now belongs to another account or to none: the old one's
    // support marks, activation window, heartbeat wait and catalogue go.
    void credentialScopeEnded();
    // The old credential's links, failover and outcome go with its subscription
    // (the service goes manual, the cached answer is erased).
    void credentialSubscriptionCleared();
    // The ended session's marks are gone: the Plans tab's plan request, its
    // traffic rates and totals, its offer, its heartbeat wait, its connected
    // time, its focus re-read.
    void endedSessionMarksDropped();
    // A sign-out found no token: the barrier went up with no token change to
    // tell of it.
    void signedOutWithoutToken();
    // The session is being left (revoked or signed out): the devices the server
    // named as ended go unshown.
    void sessionLeaving();
    // The server revoked the session: a self-heal still running failed.
    void sessionRevoked();
    // A session answer named sessions of other devices that it ended.
    void endedSessionsReceived(const EndedSessions& sessions, const QString& source);
    // A session came from the server (sign-in, trial or the start-up restore):
    // an offer saved before it may be claimed now.
    void sessionAnswered();
    // A trial gave the subscription's links; the key is still to come unless
    // the trial is a paid entry.
    void trialLinksGiven(bool keyAwaited);
    // A stored session was taken at start-up, with the telemetry owner it kept
    // (none when the record is missing or names another token).
    void storedSessionTaken(const std::optional<QString>& telemetryOwner);
    // A session kept from before the first-connect flag existed came back: it has connected already.
    void firstConnectMigrationDue();
    // The events a revocation held back wait for the telemetry context.
    void revokeCarryHeld();
    // The account needs an e-mail before it connects.
    void emailNeeded(const QString& source);
    // The account the server described was taken (or the trial's, after a trial start).
    void accountApplied();
    // The account a /me answer describes was taken; its block and its paid
    // entry are still to be decided.
    void meAccountTaken();
    // A /me answer was applied (the account, its block, its paid entry).
    void meAnswerApplied();
    // The account has no trial to give: the paid entry stands in its place.
    void paidEntryRequired();
    // The server granted access over the paid entry's block.
    void paidEntryLifted();
    // A trial answer was applied.
    void trialApplied();
    // The periodic account read ended.
    void accountTickDone();
    // A payment screen sent the user to pay: the next window focus re-reads
    // /me at once, and the pulse waits for the news of the payment.
    void paymentStarted();
    // A payment showed on the account and was remembered: it is settled, the
    // next connect checks access again.
    void paymentSettled();
    // A new environment report judged the machine's tunnel capability otherwise.
    void tunnelCapabilityChanged();
    // The session came to be kept in an owner-only file, or in a password store again.
    void keychainInFileChanged(bool inFile);

private:
    void restoreLastPay(const Json& value);
    // ---- the steps of the session, the trial, the flows and the payment signals only the topic takes ----
    // The session changes: operations captured before are stale from here on.
    void advanceSessionEpoch();
    void holdToken(std::optional<QString> token);
    // The token setter: the live secrets, the heartbeat and the telemetry owner follow it.
    void setClientToken(std::optional<QString> token);
    void setAccountEmail(std::optional<QString> email);
    void setSubscriptionUrl(std::optional<QString> url);
    // The account setter every account answer goes through.
    void applyAccount(std::optional<AccountInfo> account);
    void setSessionEnded(bool ended);
    void setAccount(std::optional<AccountInfo> account);
    void setSessionSourceNewAccount(bool newAccount);
    void setNewAccountUnconfirmed(bool unconfirmed);
    // True when the gate was open until this refusal; true from the grant when it was shut.
    bool noteTrialLeverRefusal();
    bool noteTrialGranted();
    // Behind the barrier with no session, a sign-in or registration makes a new account.
    bool authCreatesNewAccount() const;
    // Binds the install to the session's token (deferred until attribution started).
    void bindAttribution();
    std::optional<QString> decodeTelemetryOwner(const std::optional<QString>& stored, const QString& token) const;
    // True when a session exists at the end; request failures never throw out of it.
    QCoro::Task<bool> requestTrial(bool byDevice, bool newAccount);
    static std::optional<QString> maskedEmailOf(const Json& context);
    QString emailHash(const QString& email) const;
    void setAccountEmailVerified(bool verified);
    void recordPay(const std::optional<QString>& accountId, const QDateTime& paidAt, const QString& planCode,
                   const QString& planTitle, const std::optional<QDateTime>& paidUntil);
    // A sign-out or revocation takes over: the request still running ends without a trace.
    void supersedeTrialRequest();
    void stopTrialRequest();
    void setFamilyPlanListed(bool listed);
    // The session of this moment, for an operation to capture before its first wait.
    SessionOperationContext sessionContext() const;
    void setTokenTime(std::optional<MicroTime> at);
    // The signed-out barrier and the notes of the departure behind it.
    void setSignedOutBarrier(bool barrier);
    void setBarrierReason(std::optional<QString> reason);
    void setDepartedEmailHash(std::optional<QString> hash);
    void setBarrierNoTrial(bool noTrial);
    void setAuthRequired(bool required, std::optional<QString> emailMask);
    void setBarrierEmailMask(std::optional<QString> mask);
    void setBarrierRevocation(std::optional<SessionRevocation> revocation);
    // A committed session lifts the barrier and every note of the departure.
    void liftBarrier();
    void setKeychainInFile(bool inFile);
    // A request starts with no error of an earlier one; returns its generation.
    int beginTrialRequest();
    // The request ends; a new-account or by-device flow takes its error text for itself.
    void endTrialRequest(bool errorToFlow);
    void setTrialError(std::optional<QString> text);
    void setTrialFailure(std::optional<QString> detail);
    void setNewAccountError(std::optional<QString> text);
    void setTrialAuthRequired(bool required);
    void setNewAccountUnconfirmedAt(std::optional<MicroTime> at);
    void setEmailRequired(std::optional<bool> required);
    void setPaymentEmailAfterPay(bool afterPay);
    // The account that paid and still owes an e-mail.
    void setEmailAfterPayAccount(std::optional<QString> accountId);
    // Another credential: its policy is not known yet.
    void forgetEmailPolicy();
    void setAuthError(std::optional<QString> text);
    void setPendingAuthEmail(std::optional<PendingAuthEmail> pending);
    // The events a revocation holds back until the telemetry context is handed over.
    void setRevokeCarry(std::optional<RevokeCarry> carry);
    // A flow starts with no error of an earlier one; returns its generation.
    int beginAuthFlow();
    // A sign-out or revocation takes over: the flow still running ends without a trace.
    void supersedeAuthFlow();
    void setAuthBusy(bool busy);
    void setCodeBurned(bool burned);
    void setVerifyBonusDays(std::optional<int> days);
    void setOwnEmailError(std::optional<QString> text);
    void setNotRecoverableError(std::optional<QString> text);
    void setInvalidTokenReported(std::optional<QString> token);
    // Asks the provider itself (after a failed load), so that its error reaches the caller.
    QCoro::Task<QString> deviceIdFromProvider();
    // It showed on the account; the start mark stays until the payment is settled.
    void forgetPendingPayment();
    // A new session: a payment screen's confirmation belonged to the old one.
    void forgetScreenConfirmation();

    // ---- the session and its storage ----
    // True when the session was committed; storage failures reach the caller after the repair.
    QCoro::Task<bool> commitSession(QString token, QString accountId, std::optional<QString> subUrl,
                                    SessionOperationContext requestContext, std::optional<QString> source);
    // Everything that belongs to one credential starts afresh (the same account keeps its notices).
    void replaceCredentialScopedState(std::optional<QString> subUrl, std::optional<QString> clientId);
    void requireCurrentSession(const SessionOperationContext& context) const;
    QCoro::Task<bool> acceptSessionOperation(int epoch, std::optional<QString> token);
    QCoro::Task<> waitForSessionCleanup();
    QCoro::Task<bool> runSessionRepair();
    void rollbackUncommittedSession(const SessionOperationContext& context);
    QCoro::Task<> repairAfterSessionCommitFailure(SessionOperationContext context);
    QCoro::Task<bool> writeBarrierFirst(SessionOperationContext context);
    QCoro::Task<bool> writeCommittedSession(SessionOperationContext context, QString accountId,
                                            std::optional<QString> subUrl, std::optional<QString> source);
    QCoro::Task<> commitSessionSource(std::shared_ptr<SecureStorage> storage, std::optional<QString> value);
    QCoro::Task<bool> deleteSessionPayload(std::shared_ptr<SecureStorage> storage, QString what);
    QCoro::Task<> clearBarrierNotes(std::shared_ptr<SecureStorage> storage);
    static std::optional<QString> normalizedSessionSubUrl(const std::optional<QString>& url);
    void replaceSubUrl(const std::optional<QString>& url);
    void clearCredentialSubscription();
    QCoro::Task<> restoreSessionFromStorage();
    void keepStoredSessionLocked(const QString& error);

    // ---- trial and account refresh ----
    // A session answer of /trial, and the e-mail policy every account answer carries.
    void applyTrial(const TrialResponse& answer, const QString& hwid, bool newAccount = false);
    void applyEmailPolicy(const AccountEmailPolicy& policy, const QString& source);
    void applyMe(const MeResponse& answer, const QString& source = QStringLiteral("/me"));
    struct TrialRun;
    QCoro::Task<bool> runTrialRequest(std::shared_ptr<TrialRun> run);
    void handleTrialFailure(const TrialRun& run, std::exception_ptr failure);
    void finishTrialRequest(const TrialRun& run);
    void clearBarrierState();
    void applyTrialDisabled(const QString& why);
    static bool answerShowsNoTrialEver(const TrialResponse& answer);
    QCoro::Task<> clearEmailAfterPay(QString source);
    void resetEmailAfterPay();
    void rememberUnconfirmedNewAccount();
    void forgetUnconfirmedNewAccount();
    QCoro::Task<> runAccountTick();
    QCoro::Task<> answerMeFailure(std::exception_ptr failure, QString token, bool current, QString failedLine,
                                  QString offlineLine);
    void logTrafficChange(const std::optional<AccountInfo>& previous, const std::optional<AccountInfo>& next,
                          const QString& source);
    void applyPaidEntryIfNeverSubscribed(const MeResponse& answer);
    QCoro::Task<> persistSubUrlForSession(QString url, int epoch, std::optional<QString> token);
    QCoro::Task<bool> writeSessionSubUrl(QString url, int epoch, std::optional<QString> token);
    QCoro::Task<> onAuthRequiredFromMe(ApiError error);

    // ---- revocation and sign-out ----
    std::optional<QString> departedHashOnLeave() const;
    void reportInvalidToken(QList<TelemetryEvent>* carry);
    QCoro::Task<bool> writeRevokedBarrier(QString reason, std::optional<QString> departedHash,
                                          std::optional<QString> mask, std::optional<SessionRevocation> revocation,
                                          bool noTrial);
    QCoro::Task<> queueSessionCleanup(std::optional<QString> departedHash);
    QCoro::Task<bool> runSessionCleanup(std::optional<QString> departedHash);
    // What the ended session left with the rest: the Plans tab request, the offer, the payment
    // mark, the focus re-read, the traffic rates and the connected time.
    void dropEndedSessionMarks();

    // ---- the account flows and their sessions ----
    // A refusal with a ready UI text.
    struct AuthFlowError : std::runtime_error {
        explicit AuthFlowError(const QString& text);
        QString text;
    };
    // The e-mail belongs to this computer's own account: its password must be asked for.
    struct OwnAccountEmail {};
    template <typename T>
    QCoro::Task<std::optional<T>> runAuthValue(QString flow, std::function<QCoro::Task<T>()> action);
    QCoro::Task<bool> runAuth(QString flow, std::function<QCoro::Task<bool>()> action);
    QString authErrorMessage(const std::exception_ptr& error);
    QCoro::Task<bool> loginFlow(QString email, QString password);
    QCoro::Task<bool> registerFlow(QString email, QString password, std::optional<QString> inviteCode);
    QCoro::Task<bool> verifyFlow(QString code);
    QCoro::Task<bool> recoverFlow(QString email);
    QCoro::Task<bool> resetFlow(QString code, QString newPassword);
    QCoro::Task<bool> claimFlow(QString email);
    QCoro::Task<EmailCheckResult> checkFlow(QString email);
    QCoro::Task<SessionOperationContext> applySessionResponse(TrialResponse answer, SessionOperationContext context);
    QCoro::Task<> saveAccountEmail(QString email, SessionOperationContext context, bool verified);
    QCoro::Task<bool> writeAccountEmail(QString email, bool verified, SessionOperationContext context);
    QCoro::Task<bool> ensureSession(QString flow, QString email);
    QCoro::Task<> createNewAccount(QString flow);
    QCoro::Task<bool> sessionByDevice(QString flow);
    void refuseOwnAccountEmail(const QString& flow, const QString& email);
    AuthFlowError ownAccountEmailError();
    bool isDepartedEmail(const QString& email) const;
    bool matchesAccountMask(const QString& email) const;
    static bool emailMatchesMask(const QString& email, const QString& mask);
    // What the barrier allows a flow that finds no session.
    bool newAccountAllowedFor(const QString& flow) const;
    bool trialFirstFor(const QString& flow) const;
    bool barrierBySignOut() const;
    bool newAccountDirectBehindBarrier() const;
    bool barrierAccountHasPassword() const;
    bool newAccountPauseActive() const;

    // ---- reads of the session, the clocks and the hub, spelled as the account code reads them ----
    const std::optional<QString>& clientToken() const { return session_.clientToken; }
    int sessionEpoch() const { return session_.sessionEpoch; }
    const std::optional<QString>& accountEmail() const { return session_.accountEmail; }
    bool accountEmailVerified() const { return session_.accountEmailVerified; }
    const std::optional<QString>& subscriptionUrl() const { return session_.subscriptionUrl; }
    bool sessionEnded() const { return session_.sessionEnded; }
    bool signedOutBarrier() const { return session_.signedOutBarrier; }
    bool keychainInFile() const { return session_.keychainInFile; }
    bool hasSession() const { return session_.clientToken.has_value(); }
    bool paymentEmailAfterPay() const { return trial_.paymentEmailAfterPay; }
    MicroTime now() const;
    QDateTime nowUtc() const { return host_.nowUtc(); }
    Strings strings() const;
    void notifyListeners() const { host_.changed(); }
    void persistSettings() const;
    void log(const QString& text, QList<TelemetryEvent>* carry) const { host_.logCarried(text, carry); }
    void event(TelemetryEventType type, AccountEvent options = {}) const { host_.event(type, std::move(options)); }

    QCoro::Task<std::optional<QString>> loadDeviceId();

    // The app facts every attribution event carries, fresh for each event.
    AttributionFirstOpenContext attributionContext() const;
    QCoro::Task<> logAttributionIdentity();
    QCoro::Task<> stageFirstOpen();
    QCoro::Task<> flushFirstOpen();
    QCoro::Task<> awaitAttributionStart();
    QCoro::Task<> bindAttributionFor(QString token, int epoch);
    QCoro::Task<> recordFunnel(AttributionFunnelKind kind, std::optional<QString> campaignId);
    bool sessionIs(const SessionOperationContext& context) const;
    QCoro::Task<> runPaymentRefresh();
    // Logs the line right after the current event-loop task.
    void logSoon(const QString& text);

    void log(const QString& text) const { host_.log(text); }
    void startDetachedTask(QCoro::Task<> task, const QString& what);

    Host host_;
    const AppControllerPorts& ports_;
    SettingsStore& settings_;
    const Preferences& prefs_;
    const Lifecycle& lifecycle_;
    AccountPeers& peers_;
    AccountSessionState session_;
    AccountTrialState trial_;
    AccountAuthState auth_;
    AccountFlowsState flows_;
    AccountScreensState screens_;
    AccountDeviceState device_;
    AccountAttributionState attributionRun_;
    AccountPaymentState payment_;
};
