// The account side: the session with its signed-out barrier and storage
// queue, the trial request and the e-mail flows, the device id every account
// request names the computer by, install attribution with the purchase
// funnel, the payment signals with the billing client and plan-list cache the
// payment screens take, and what those screens last said of themselves. The
// topic owns this state alone; what it needs of the rest of the controller
// comes through the Host handed in at construction. The controller's account
// functions read it through the views and change it by the named steps.
#pragma once

#include "core/attribution.h"
#include "core/http_result.h"
#include "core/sinks.h"
#include "core/trial_api.h"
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

#include <functional>
#include <memory>
#include <optional>

class AttributionOutbox;
class BillingApiClient;
class MacDeviceIdProvider;
class PlansCache;
class SecureStorage;
struct AppControllerPorts;

// The rest of the controller as the account topic sees it.
struct AccountHost {
    // The app log; it may be called after the controller is gone (then it logs nothing).
    LogSink log;
    // The one secure store and the provider that computes the device id.
    std::function<std::shared_ptr<SecureStorage>()> storage;
    std::function<std::shared_ptr<MacDeviceIdProvider>()> deviceIdProvider;
    std::function<AttributionOutbox&()> attribution;
    // The device id became known: the telemetry context names it.
    std::function<void()> refreshTelemetryContext;
    // The X-Tw-OS value ("14.5" or "14.5 arm64"); empty when unknown.
    std::function<QString()> osHeader;
    std::function<QCoro::Task<>()> refreshAccount;
    // A payment showed on the account: it is remembered, then settled.
    std::function<void(const QString& planCode, const QString& planTitle, const std::optional<QDateTime>& paidUntil)>
        paySucceeded;
    std::function<void()> paymentSettled;
    std::function<QCoro::Task<>()> refreshSubscriptionAfterPayment;
    // The backend the billing client talks to.
    ApiHttpFunction apiHttp;
    std::function<QString()> apiBase;
    WallClock nowUtc;
};

class AccountTopic : public QObject {
    Q_OBJECT
public:
    using Host = AccountHost;

    // `ports` is the controller's own set and outlives the topic.
    AccountTopic(Host host, const AppControllerPorts& ports, QObject* parent = nullptr);
    ~AccountTopic() override;

    // ---- the session ----
    // What the session holds now; every change is one of the steps below.
    const AccountSessionState& session() const { return session_; }
    // The session of this moment, for an operation to capture before its first wait.
    SessionOperationContext sessionContext() const;
    // The session changes: operations captured before are stale from here on.
    void advanceSessionEpoch();
    void holdToken(std::optional<QString> token);
    void setTokenTime(std::optional<MicroTime> at);
    void setSessionEnded(bool ended);
    void setAccount(std::optional<AccountInfo> account);
    void setAccountEmail(std::optional<QString> email);
    void setAccountEmailVerified(bool verified);
    void setSubscriptionUrl(std::optional<QString> url);
    void setEmailAfterPayAccount(std::optional<QString> accountId);
    void setSessionSourceNewAccount(bool newAccount);
    void setNewAccountUnconfirmed(bool unconfirmed);
    // The signed-out barrier and the notes of the departure behind it.
    void setSignedOutBarrier(bool barrier);
    void setBarrierReason(std::optional<QString> reason);
    void setDepartedEmailHash(std::optional<QString> hash);
    void setBarrierEmailMask(std::optional<QString> mask);
    void setBarrierRevocation(std::optional<SessionRevocation> revocation);
    void setBarrierNoTrial(bool noTrial);
    void setAuthRequired(bool required, std::optional<QString> emailMask);
    // A committed session lifts the barrier and every note of the departure.
    void liftBarrier();
    void setKeychainInFile(bool inFile);
    void setKeychainFileTold(bool told);

    // ---- the trial request and the e-mail policy ----
    const AccountTrialState& trial() const { return trial_; }
    // A request starts with no error of an earlier one; returns its generation.
    int beginTrialRequest();
    // A sign-out or revocation takes over: the request still running ends without a trace.
    void supersedeTrialRequest();
    void stopTrialRequest();
    // The request ends; a new-account or by-device flow takes its error text for itself.
    void endTrialRequest(bool errorToFlow);
    void setTrialError(std::optional<QString> text);
    void setTrialFailure(std::optional<QString> detail);
    void setNewAccountError(std::optional<QString> text);
    void setTrialAuthRequired(bool required);
    void setNewAccountUnconfirmedAt(std::optional<MicroTime> at);
    // True when the gate was open until this refusal; true from the grant when it was shut.
    bool noteTrialLeverRefusal();
    bool noteTrialGranted();
    void setPaymentEmailAfterPay(bool afterPay);
    void setEmailRequired(std::optional<bool> required);
    // Another credential: its policy is not known yet.
    void forgetEmailPolicy();

    // ---- the e-mail flows ----
    const AccountAuthState& auth() const { return auth_; }
    const AccountFlowsState& flows() const { return flows_; }
    void setAuthError(std::optional<QString> text);
    void setPendingAuthEmail(std::optional<PendingAuthEmail> pending);
    // A flow starts with no error of an earlier one; returns its generation.
    int beginAuthFlow();
    // A sign-out or revocation takes over: the flow still running ends without a trace.
    void supersedeAuthFlow();
    void setAuthBusy(bool busy);
    void setCodeBurned(bool burned);
    void setVerifyBonusDays(std::optional<int> days);
    void setPendingInvite(std::optional<PendingInvite> invite);
    // The invite goes to one claim only.
    std::optional<PendingInvite> takePendingInvite();
    void setOwnEmailError(std::optional<QString> text);
    void setNotRecoverableError(std::optional<QString> text);
    void setInvalidTokenReported(std::optional<QString> token);
    void setRevokeCarry(std::optional<RevokeCarry> carry);
    std::optional<RevokeCarry> takeRevokeCarry();

    // ---- the screens' flags ----
    const AccountScreensState& screens() const { return screens_; }
    void recordPay(const std::optional<QString>& accountId, const QDateTime& paidAt, const QString& planCode,
                   const QString& planTitle, const std::optional<QDateTime>& paidUntil);
    void restoreLastPay(const Json& value);
    void setRenewSheetOpen(bool open);
    void setFamilyPlanListed(bool listed);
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
    // Asks the provider itself (after a failed load), so that its error reaches the caller.
    QCoro::Task<QString> deviceIdFromProvider();
    // The device profile headers, "X-Tw-App" and "x-hwid" once the device id is known.
    HttpHeaders apiDeviceHeaders() const;

    // ---- attribution and the purchase funnel ----
    void startAttribution();
    // Binds the install to the session's token (deferred until attribution started).
    void bindAttribution();
    void noteFunnel(AttributionFunnelKind kind, const std::optional<QString>& campaignId = std::nullopt);
    QCoro::Task<> primePayInstallId();
    const std::optional<QString>& payInstallId() const { return attributionRun_.payInstallId; }
    // The app facts every attribution event carries, fresh for each event.
    AttributionFirstOpenContext attributionContext() const;

    // ---- payment signals ----
    void markPaymentStarted(const AccountSnapshot& before, std::optional<QString> planCode,
                            std::optional<QString> planTitle);
    // Settled, or the session that paid ended.
    void forgetPayment();
    // It showed on the account; the start mark stays until the payment is settled.
    void forgetPendingPayment();
    // A new session: a payment screen's confirmation belonged to the old one.
    void forgetScreenConfirmation();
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

private:
    QCoro::Task<std::optional<QString>> loadDeviceId();

    QString osHeaderArch() const;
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
    AccountSessionState session_;
    AccountTrialState trial_;
    AccountAuthState auth_;
    AccountFlowsState flows_;
    AccountScreensState screens_;
    AccountDeviceState device_;
    AccountAttributionState attributionRun_;
    AccountPaymentState payment_;
};
