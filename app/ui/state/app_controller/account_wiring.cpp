// How the account side's topics reach what lies past them: each reaction
// is a connection to the signal of the fact it follows, and what the account
// reads of the topics built after it goes through its peers.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/account_peers.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/live_secrets.h"
#include "ui/state/app_controller/navigation_signals.h"
#include "ui/state/app_controller/notices_topic.h"
#include "ui/state/app_controller/offers_topic.h"
#include "ui/state/app_controller/subscription_topic.h"
#include "ui/state/app_controller/telemetry_topic.h"
#include "ui/state/app_controller/traffic_counters.h"
#include "ui/state/subscription_cache.h"

#include "core/heartbeat.h"

class AppController::AccountPeersOf final : public AccountPeers {
public:
    explicit AccountPeersOf(AppController& controller) : app_(controller) {}

    const std::optional<QString>& telemetryOwner() const override { return app_.telemetryTopic_->telemetryOwner(); }
    const std::optional<SubscriptionBlocked>& subscriptionBlock() const override
    {
        return app_.subscriptionTopic_->block();
    }
    bool subscriptionServerOwned() const override { return app_.subscriptionTopic_->subscriptionServerOwned(); }
    const TrialNoticeState& trialNotices() const override { return app_.noticesTopic_->trialNotices(); }
    bool firstConnectDone() const override { return app_.session_->firstConnectDone(); }
    bool trialOffered() const override { return app_.heartbeat().trialOffer; }

    QCoro::Task<> awaitSessionRestore(QString why) override
    {
        return app_.session_->awaitSessionRestore(std::move(why));
    }
    QCoro::Task<> refreshProfilesWithRetry() override { return app_.session_->refreshProfilesWithRetry(); }
    QCoro::Task<> disconnect() override { return app_.disconnect(); }
    QCoro::Task<> refreshSubscriptionAfterPayment() override
    {
        return app_.subscriptionTopic_->refreshSubscriptionAfterPayment();
    }

private:
    AppController& app_;
};

std::unique_ptr<AccountPeers> AppController::accountPeers()
{
    return std::make_unique<AccountPeersOf>(*this);
}

void AppController::wireAccountFirstReactions()
{
    AccountTopic* account = accountTopic_.get();
    // From here on no text the app sends may hold the token or the subscription URL.
    QObject::connect(account, &AccountTopic::liveSecretsChanged, this, [this] {
        telemetryRedactor_.setLiveSecrets(liveSecretsOf(clientToken(), subscriptionUrl(), clashApiSecret_.get()));
    });
    // The key poll and the revision go before what the other topics kept for the old token.
    QObject::connect(account, &AccountTopic::sessionTokenReplaced, this, [this] {
        heartbeat().stopKeyPoll(QStringLiteral("session"));
        heartbeat().forgetSubRev();
    });
    // A fetch still running belongs to the old URL, and so do the paced
    // retries of its stub answers and the gate of its failure reports.
    QObject::connect(account, &AccountTopic::subscriptionUrlReplacing, this,
                     [this] { subscription_->invalidatePending(); });
    QObject::connect(account, &AccountTopic::credentialSubscriptionCleared, this, [this] {
        subscription_->setManual();
        startDetachedTask(subscriptionCache().erase(), QStringLiteral("subscription cache erase"));
    });
    // The ended session's totals go with its rates: the profile's session
    // line must not show the old account's bytes to the next one.
    QObject::connect(account, &AccountTopic::endedSessionMarksDropped, this, [this] {
        navSignals().clearPlansRequestPlan();
        traffic().clearRates();
        traffic().clearSessionBytes();
    });
}

void AppController::wireAccountTopics()
{
    AccountTopic* account = accountTopic_.get();
    // The telemetry context names the device once its id is known.
    QObject::connect(account, &AccountTopic::deviceIdKnown, telemetryTopic_.get(),
                     [this] { telemetryTopic_->refreshTelemetryContext(); });
    // A stored session brings back the telemetry owner it kept, then the
    // diagnostics start under it.
    QObject::connect(account, &AccountTopic::storedSessionTaken, telemetryTopic_.get(),
                     [this](const std::optional<QString>& owner) {
                         telemetryTopic_->restoreTelemetryOwner(owner);
                         telemetryTopic_->activateDiagnosticsAfterRestore();
                     });
    // No token change told the telemetry context of that sign-out's barrier.
    QObject::connect(account, &AccountTopic::signedOutWithoutToken, telemetryTopic_.get(),
                     [this] { telemetryTopic_->refreshTelemetryContext(); });
    // A payment sent to its page lets the next focus re-read /me at once, then
    // the pulse waits for its news. One slot keeps the order the two had
    // inside the account's step (the lifecycle's reset first).
    QObject::connect(account, &AccountTopic::paymentStarted, telemetryTopic_.get(), [this] {
        lifecycle().forgetLastFocusReread();
        telemetryTopic_->syncHeartbeatWait();
    });
    // The account a /me answer describes drops an expired block it no longer
    // bears out, before the account decides on the paid entry.
    QObject::connect(account, &AccountTopic::meAccountTaken, subscriptionTopic_.get(),
                     [this] { subscriptionTopic_->dropStaleExpiredBlock(); });
    // The events a revocation held back leave once the context is handed over.
    QObject::connect(account, &AccountTopic::revokeCarryHeld, telemetryTopic_.get(), [this] {
        if (telemetryTopic_->telemetryContextReady())
            telemetryTopic_->releaseRevokeCarry();
    });
    // The first token beats at once.
    QObject::connect(account, &AccountTopic::firstTokenHeld, this,
                     [this] { startDetachedTask(heartbeat().beat(), QStringLiteral("heartbeat")); });
    // The shell re-reads the offer when the pulse names another one.
    QObject::connect(offersTopic_.get(), &OffersTopic::offerIdChanged, this,
                     [this] { navSignals().offerChangedSignal().bump(); });
    // The screens that still follow the one change notice hear of the notices' facts too.
    NoticesTopic* notices = noticesTopic_.get();
    for (auto fact : {&NoticesTopic::noticesChanged, &NoticesTopic::homeBroadcastChanged,
                      &NoticesTopic::contentDocsChanged, &NoticesTopic::trialOfferChanged})
        QObject::connect(notices, fact, this, [this] { notifyListeners(); });
    QObject::connect(notices, &NoticesTopic::notificationsBlockedChanged, this, [this] { notifyListeners(); });
    // A session from the server may take the offer saved before it.
    QObject::connect(account, &AccountTopic::sessionAnswered, offersTopic_.get(), [this] {
        startDetachedTask(offersTopic_->claimSavedPublicOffer(), QStringLiteral("saved offer claim"));
    });
    // A trial's links open the activation window; the key poll waits for its key.
    QObject::connect(account, &AccountTopic::trialLinksGiven, subscriptionTopic_.get(), [this](bool keyAwaited) {
        subscriptionTopic_->openSubscriptionActivation(QStringLiteral("trial"));
        if (keyAwaited)
            heartbeat().startKeyPoll(QStringLiteral("trial"));
    });
    // The shell: the devices a session answer ended, gone unshown when the
    // session is left, and the e-mail gate.
    QObject::connect(account, &AccountTopic::endedSessionsReceived, this,
                     [this](const EndedSessions& sessions, const QString& source) { noteEndedSessions(sessions, source); });
    QObject::connect(account, &AccountTopic::sessionLeaving, this, [this] { navSignals().forgetEndedSessions(); });
    QObject::connect(account, &AccountTopic::emailNeeded, this,
                     [this](const QString& source) { requestEmailGate(source); });
    // The connection side, built after this step (its functions are reached when the facts come).
    QObject::connect(account, &AccountTopic::sessionRevoked, this,
                     [this] { session_->tunnelWatch().finishSelfHeal(QStringLiteral("failed")); });
    QObject::connect(account, &AccountTopic::paymentSettled, this, [this] { session_->forgetAccessCheck(); });
    QObject::connect(account, &AccountTopic::firstConnectMigrationDue, this, [this] {
        // Marking sets the flag at once and stores it, so the migration runs once.
        startDetachedTask(session_->markFirstConnectDone(), QStringLiteral("first connect flag"));
    });
}
