// The start and the stop in the controller: the start-up and shutdown
// sequences built over the topics and services they run, and the followers
// of what the lifecycle tells, connected in the order they act.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/lifecycle_sequences.h"
#include "ui/state/app_controller/navigation_signals.h"
#include "ui/state/app_controller/notices_topic.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/split_tunnel_topic.h"
#include "ui/state/app_controller/subscription_topic.h"
#include "ui/state/app_controller/telemetry_topic.h"

#include "core/tray_hint.h"

#include <QPointer>

void AppController::buildLifecycleSequences()
{
    LifecycleSequenceHooks hooks;
    hooks.log = logSink();
    hooks.event = [this](TelemetryEventType type, EventOptions options) { event(type, std::move(options)); };
    hooks.startDetached = [this](QCoro::Task<> task, const QString& what) { startDetachedTask(std::move(task), what); };
    const StartupTopics topics{lifecycle(),      settingsStore(),    prefs(),           *accountTopic_,
                               *questsTopic_,    *subscriptionTopic_, *locationsTopic_, *splitTunnelTopic_,
                               *offersTopic_,    *noticesTopic_,     *updatesTopic_,    *telemetryTopic_,
                               *session_};
    const StartupServices services{*heartbeat_, *resumeDetector_, *networkChangeMonitor_,
                                   *bypass_,    *ipRanges_,             *content_,
                                   *supportContacts_, *subscription_};
    startup_ = std::make_unique<StartupSequence>(std::move(hooks), ports_, topics, services);
    shutdown_ = std::make_unique<ShutdownSequence>(logSink(), ports_, lifecycle(), *telemetryTopic_, *session_);
    wireLifecycleReactions();
}

void AppController::wireLifecycleReactions()
{
    Lifecycle* life = &lifecycle();
    NoticesTopic* notices = noticesTopic_.get();
    SplitTunnelTopic* splitTunnel = splitTunnelTopic_.get();
    SubscriptionTopic* subscription = subscriptionTopic_.get();
    AccountTopic* account = accountTopic_.get();

    // A focused window: the shell's signal, an owed trial paywall, the browser
    // recheck, a blocked subscription, a waiting broadcast, a blocked
    // notification permission and an outstanding payment, in that order.
    QObject::connect(life, &Lifecycle::windowFocused, this, [this] { navSignals().windowFocusSignal().bump(); });
    QObject::connect(life, &Lifecycle::windowFocused, notices, [notices] {
        if (notices->trialPaywallAfterUpdate() && !notices->trialNotices().paywall)
            notices->tickTrialNotices();
    });
    QObject::connect(life, &Lifecycle::windowFocused, splitTunnel, &SplitTunnelTopic::browserRecheckOnFocus);
    QObject::connect(life, &Lifecycle::windowFocused, subscription,
                     &SubscriptionTopic::refreshBlockedSubscriptionOnFocus);
    QObject::connect(life, &Lifecycle::windowFocused, notices, &NoticesTopic::maybePromptBroadcast);
    QObject::connect(life, &Lifecycle::windowFocused, notices, [this, notices] {
        if (notices->notificationsBlocked())
            startDetachedTask(notices->readNotificationAuth(QStringLiteral("focus")),
                              QStringLiteral("notification permission"));
    });
    QObject::connect(life, &Lifecycle::windowFocused, account, [this, life, account] {
        if (account->paymentOutstanding() && life->claimFocusReread()) {
            log(QStringLiteral("window focused with outstanding payment — rereading /me"));
            startDetachedTask(account->refreshAfterPaymentSignal(false), QStringLiteral("account re-read"));
        }
    });

    // Back to resumed: the browser recheck, then a blocked subscription.
    QObject::connect(life, &Lifecycle::appResumed, splitTunnel, &SplitTunnelTopic::browserRecheckOnFocus);
    QObject::connect(life, &Lifecycle::appResumed, subscription, &SubscriptionTopic::refreshBlockedSubscriptionOnFocus);

    // Back from a payment page: the shell's signal, then the account re-read.
    QObject::connect(life, &Lifecycle::paymentReturned, account, [this, account] {
        navSignals().paymentReturnSignal().bump();
        startDetachedTask(account->refreshAfterPaymentSignal(false), QStringLiteral("payment re-read"));
    });

    // What the lifecycle follows of the topics: the end of a session lets the
    // next focus re-read /me at once (so does a payment sent to its page,
    // wired with the account's reactions), and the refresh timers' tick probes
    // the API host.
    QObject::connect(account, &AccountTopic::endedSessionMarksDropped, life, &Lifecycle::forgetLastFocusReread);
    QObject::connect(subscription, &SubscriptionTopic::endpointTickDue, life, [this, life] {
        startDetachedTask(life->endpointTick(), QStringLiteral("endpoint tick"));
    });

    // The login item's outcome is part of the settings document.
    QObject::connect(life, &Lifecycle::autostartSwitched, this, [this] { settingsStore().persistSettings(); });

    // A second launch may offer the tray hint, once the settings are restored.
    QObject::connect(life, &Lifecycle::relaunched, this, [this] {
        startDetachedTask(
            [](QPointer<AppController> self) -> QCoro::Task<> {
                co_await self->settingsStore().ensureSettingsRestored();
                if (!self || !self->lifecycle().trayHint().claimBanner())
                    co_return;
                self->settingsStore().persistSettings();
                self->log(QStringLiteral("tray hint: banner shown (") +
                          QString::number(self->lifecycle().trayHint().banner()) + QLatin1Char('/') +
                          QString::number(TrayHintMemory::kLimit) + QLatin1Char(')'));
                self->navSignals().trayHintBannerSignal().bump();
            }(QPointer<AppController>(this)),
            QStringLiteral("tray hint"));
    });
}
