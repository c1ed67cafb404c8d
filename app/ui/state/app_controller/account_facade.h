// The account side of the controller: the session and its restore, the trial,
// sign-out, the account re-read, the e-mail flows, the device id,
// attribution and the payment signals.
//
// A base of AppController (see app_controller.h): its functions are the
// controller's own, declared apart so that the header stays readable.
#pragma once

#include "core/telemetry.h"
#include "ui/state/app_controller/facade_base.h"

#include <QMetaObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QObject;
struct AccountInfo;
struct TunnelCapability;
struct RecentPay;
class LastPayMemory;
class PlansCache;
class BillingApiClient;
struct PendingPayment;
struct AccountSnapshot;

class AccountFacade : public FacadeBase<AccountFacade> {
public:
    // ---- the session, the trial and the account's reads ----
    bool connectNeedsEmail() const;
    const std::optional<QString>& clientToken() const;
    int sessionEpoch() const;
    const std::optional<AccountInfo>& account() const;
    const std::optional<QString>& accountEmail() const;
    // Runs `slot` whenever the account's e-mail is set, replaced or dropped, while `context` lives.
    QMetaObject::Connection connectAccountEmailChanged(const QObject* context, std::function<void()> slot);
    // Calls `slot` while `context` lives when the account the server described is another, or none.
    QMetaObject::Connection connectAccountChanged(const QObject* context, std::function<void()> slot);
    // Calls `slot` when a session token comes to be held, or none any more.
    QMetaObject::Connection connectSignedInChanged(const QObject* context, std::function<void()> slot);
    // Calls `slot` while `context` lives when another session token is held, or none.
    QMetaObject::Connection connectSessionTokenReplaced(const QObject* context, std::function<void()> slot);

    // The account e-mail is confirmed.
    bool accountEmailVerified() const;
    const std::optional<QString>& subscriptionUrl() const;
    bool sessionEnded() const;
    bool signedOut() const;
    bool signedOutBarrier() const;

    // The sign-in notices shown behind the signed-out barrier.
    std::optional<QString> signInNotice() const;
    std::optional<QString> serverSignInNotice() const;
    std::optional<QString> revokedSignInNotice() const;
    std::optional<std::pair<QString, QString>> revokedSignInParts() const;
    std::optional<QString> supportSignInNotice() const;

    // The heartbeat's trial-offer lever (true until the server says otherwise).
    bool trialOfferAvailable() const;
    bool trialPromiseAllowed() const;
    bool verifyBonusPromiseAllowed() const;
    const std::optional<QString>& trialFailure() const;
    const std::optional<QString>& newAccountError() const;
    bool trialRunning() const;
    bool renewSheetOpen() const;

    // Set by the renew flow for its whole run: a second call does nothing and the shell holds its prompts.
    void setRenewSheetOpen(bool open);

    // The account's policy asks for the payment e-mail only after paying.
    bool paymentEmailAfterPay() const;
    bool familyPlanListed() const;
    const std::optional<QString>& paywallHeldForUpdate() const;
    const std::optional<QString>& trialErrorText() const;
    // A stored session the keyring would not give at start (locked, or the
    // unlock refused), and the press that asks it to unlock again.
    bool storedSessionLocked() const;
    QCoro::Task<> unlockStoredSession();
    const TunnelCapability& tunnelCapability() const;
    // Calls `slot` while `context` lives when `tunnelCapability` reads otherwise.
    QMetaObject::Connection connectTunnelCapabilityChanged(const QObject* context, std::function<void()> slot);
    const std::optional<QString>& payInstallId() const;

    // The session is kept in the owner-only file because no password store answers.
    bool keychainInFile() const;
    // Calls `slot` while `context` lives when `keychainInFile` moves.
    QMetaObject::Connection connectKeychainInFileChanged(const QObject* context, std::function<void()> slot);

    // The window is still to say so; it says it once, then marks it told.
    bool keychainFileNoticeDue() const;
    void markKeychainFileTold();

    QCoro::Task<bool> startTrial(bool newAccount = false);
    QCoro::Task<> refreshAccount();
    QCoro::Task<> refreshAfterPaymentSignal(bool settledByScreen = false);
    QCoro::Task<> primePayInstallId();
    void notePlansViewed(const QString& source = QStringLiteral("plans"));
    bool paymentOutstanding() const;
    void startAttribution();
    bool wasTrialAccount() const;

    // The server ended the session; `where` names the reader that saw it.
    // `token` is the one the refused request carried: nothing happens when
    // it is given and is no longer the session's.
    QCoro::Task<> onSessionRevoked(std::optional<QString> where = std::nullopt,
                                   std::optional<SessionRevocation> revocation = std::nullopt,
                                   std::optional<QString> token = std::nullopt);
    QCoro::Task<> signOut();

    // ---- the account flows; they never throw: failures leave one text in authError ----
    const std::optional<QString>& authError() const;
    bool authBusy() const;
    bool authCodeBurned() const;
    const std::optional<int>& verifyBonusDays() const;
    QCoro::Task<bool> loginWithEmail(QString email, QString password);
    QCoro::Task<bool> registerEmail(QString email, QString password, std::optional<QString> inviteCode = std::nullopt);
    QCoro::Task<bool> verifyEmailCode(QString code);
    QCoro::Task<bool> recoverPassword(QString email);
    QCoro::Task<bool> resetPassword(QString code, QString newPassword);

    // Whether the confirmation mail was sent; nothing when the flow failed or did not run.
    QCoro::Task<std::optional<bool>> claimPaymentEmail(QString email);
    QCoro::Task<std::optional<EmailCheckResult>> checkPaymentEmail(QString email);

    // The paid-account switch guard of the sign-in screen.
    std::optional<QDateTime> paidUntilLostBySwitchTo(const QString& email) const;
    void noteLeavePaidAccount(bool switching, const QString& source);
    bool newAccountErrorOffersSignIn() const;
    bool newAccountErrorWantsSupport() const;

    // The device profile headers, "X-Tw-App" and "x-hwid" once the device id is known.
    HttpHeaders apiDeviceHeaders() const;

    // ---- payment signals and the plans anchor ----
    void markPaymentStarted(const AccountSnapshot& before, std::optional<QString> planCode = std::nullopt,
                            std::optional<QString> planTitle = std::nullopt);
    void markPaymentSettled();
    void notePaySucceeded(const QString& planCode, const QString& planTitle,
                          const std::optional<QDateTime>& paidUntil = std::nullopt);
    std::optional<RecentPay> recentPayment() const;
    const LastPayMemory& lastPay() const;
    const std::optional<PendingPayment>& pendingPayment() const;
    QCoro::Task<> noteEmailAfterPayNeeded();
    void trackPay(TelemetryEventType type, const QString& step, const std::optional<QString>& paymentId = std::nullopt,
                  TelemetryLevel level = TelemetryLevel::info);
    void notePayClicked(const QString& source);
    void noteCheckoutStarted(const QString& source);
    void noteEmailStep(const QString& result);
    void noteEmailAfterPay(const QString& result);
    void noteEmailSuggestionApplied();
    std::shared_ptr<BillingApiClient> billingClient();
    PlansCache& plansCache();
    QCoro::Task<> refreshPlanAnchor();

protected:
    AccountFacade() = default;
    ~AccountFacade() = default;
    AccountFacade(const AccountFacade&) = delete;
    AccountFacade& operator=(const AccountFacade&) = delete;
};
