// The subscription: the links it holds and the one in use, what the last
// refresh left (a block, a failure, an unsupported transport, a stale body),
// the refresh in flight and its periodic ticks, the activation window after a
// payment or trial, and the memory of access answers. The topic owns this
// state alone, and runs the roads that change it: the refresh and the links
// it applies, the activation run after a payment or trial, the access check
// and the blocks it leaves. What it needs of the rest of the controller comes
// through the Host handed in at construction.
#pragma once

#include "core/connection_state.h"
#include "core/heartbeat.h"
#include "core/json_read.h"
#include "core/locations_api.h"
#include "core/pulse_notice_gate.h"
#include "core/push_link.h"
#include "core/one_shot_signal.h"
#include "core/shared_task.h"
#include "core/singbox_config.h"
#include "core/subscription.h"
#include "core/subscription_access_api.h"
#include "core/subscription_activation.h"
#include "core/telemetry.h"
#include "core/timers.h"
#include "ui/state/app_controller/settings_section.h"
#include "ui/state/account_info.h"
#include "ui/state/app_controller/subscription_state.h"
#include "ui/state/subscription_cache.h"
#include "ui/strings.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AccountTopic;
class ConnectionSession;
class LocationsTopic;
class Preferences;
class QuestsTopic;
class SettingsStore;

// The rest of the controller as the subscription topic sees it.
struct SubscriptionHost {
    // A log line, and the text telemetry gets when it differs.
    std::function<void(const QString& text, std::optional<QString> wire)> log;
    std::function<void(TelemetryEventType, TelemetryLevel, std::optional<Json> data, QString message)> event;
    // The subscription service's links, in their order.
    std::function<const QList<VlessLink>&()> links;
    WallClock nowUtc;
    TimerFactory timers;
    // The controller's coalesced change notice.
    std::function<void()> changed;
    // Lock the cached subscription body on disk, for `reason`.
    std::function<void(const QString& reason)> lockCache;
    // The roads of the refresh, the activation and the access check.
    std::function<void(QCoro::Task<> task, const QString& what)> startDetachedTask;
    std::function<void(RepeatLogLine line, const QString& text)> logRepeat;
    UptimeClock uptime;
    // The subscription service, its cached body and the access check's client.
    std::function<SubscriptionService&()> service;
    std::function<SubscriptionCache&()> cache;
    std::function<SubscriptionAccessApi&()> accessApi;
    // The fetch of a subscription body, and what its request carries.
    std::function<QCoro::Task<FetchResult>(QUrl url, HttpHeaders headers)> fetchSubscription;
    std::function<HttpHeaders()> deviceHeaders;
    std::function<QString()> appTag;
    // The heartbeat's subscription revision and its fast key poll.
    std::function<std::optional<qint64>()> subRev;
    std::function<void(const QString& reason)> startKeyPoll;
    // The locations: the one asked of the panel and whether a switch runs (the locations hear
    // of the refresh and of what the panel served through the signals below).
    std::function<std::optional<QString>()> requestedLocation;
    std::function<LocationsTopic&()> locations;
    // The connection: the session that owns it, the core restart and the address re-check.
    std::function<ConnectionSession&()> session;
    std::function<QCoro::Task<>(QString why, bool byHand)> plannedCoreRestart;
    std::function<QCoro::Task<>(QString reason)> recheckNodeAddresses;
};

// The periodic ticks the subscription refresh keeps going.
enum class SubscriptionTick { refresh, account, quest, endpoint };

class SubscriptionTopic : public QObject, public SettingsSection {
    Q_OBJECT
public:
    using Host = SubscriptionHost;

    // The account holds the session the subscription belongs to (its URL, token and
    // epoch), re-reads it and keeps its own tick, as the quests keep theirs; the store
    // writes the "settings" document.
    // The user's preferences give the language of its texts; the machine the state of the
    // connection a new set of links lands on.
    SubscriptionTopic(Host host, AccountTopic& account, QuestsTopic& quests, SettingsStore& settings,
                      const Preferences& prefs, const ConnectionStateMachine& machine, QObject* parent = nullptr);
    ~SubscriptionTopic() override;

    // ---- the links and the one in use ----
    const QList<VlessLink>& allProfiles() const { return host_.links(); }
    const SupportedLinkSet& supportedSet() const;
    QList<VlessLink> profiles() const { return supportedSet().supported(); }
    std::optional<VlessLink> activeProfile() const;
    int activeProfileIndex() const { return state_.activeProfileIndex; }
    // The index clamped to a list of `count` links (0 for an empty list).
    int activeIndexIn(qsizetype count) const;
    void setActiveProfileIndex(int index);
    bool transportUnsupported() const;
    // The links went (a new credential, an access denial): nothing derived from them stays.
    void forgetLinks();

    // ---- what the last refresh left ----
    const std::optional<SubscriptionBlocked>& block() const { return state_.subscriptionBlock; }
    // Whether the server lifts a block of this kind by itself once access returns (nothing for no block).
    static std::optional<bool> serverHealsBlock(std::optional<SubscriptionBlockKind> kind);
    const std::optional<QString>& error() const { return state_.subscriptionError; }
    // The body came from the panel's copy: when so, why and how old.
    bool stale() const { return state_.subscriptionStale; }
    StaleReason staleReason() const { return state_.subscriptionStaleReason; }
    const std::optional<qint64>& staleAgeS() const { return state_.subscriptionStaleAgeS; }

    // ---- stub pacing and failure reports ----
    void forgetStubs() { state_.stubBackoff.reset(); }
    void forgetFailureReports() { state_.failureReportGate.reset(); }

    // ---- the refresh in flight, its interval and ticks ----
    struct RefreshKey {
        QString url;
        std::optional<QString> location;
    };
    std::optional<RefreshKey> runningRefresh() const;

    // ---- when the key was first seen working (settings "keySeenAt", "keySeenSub") ----
    const std::optional<QDateTime>& keySeenAt() const { return state_.keySeenAt; }
    const std::optional<QString>& keySeenSub() const { return state_.keySeenSub; }

    // ---- the activation window ----
    // No link yet, and the window waits for the subscription to be issued.
    bool activating() const;
    void openSubscriptionActivation(const QString& reason);
    // A credential change: an open window closes, forgets what it waited for and wakes its run.
    void closeSubscriptionActivation();
    bool activationRunsFor(int epoch) const;
    const std::shared_ptr<SharedTask<void>>& activationRun() const { return state_.activationRun; }

    // ---- the refresh and the links ----
    // Throws the SubscriptionException family to its caller.
    QCoro::Task<> refreshSubscription();
    QCoro::Task<> refreshSubscriptionQuietly();
    // The subscription service's fetcher: the body of `url` with the device's headers.
    QCoro::Task<FetchResult> subscriptionFetcher(QUrl url);
    QCoro::Task<> applyLinks(bool byHand = false, bool planned = false, QList<VlessLink> previous = {});
    void startRefreshTimer();
    QCoro::Task<> seedSubscriptionFromCache();
    void reportDroppedProfiles();
    void onSubRevChanged(const HeartbeatSubRevChange& change);
    // A subscription URL is held, or no link is: the server decides access, not a pasted key.
    bool subscriptionServerOwned() const;
    std::optional<QString> subscriptionNotice() const;
    bool subscriptionRefreshFailed() const;
    static QString blockNoticeKey(SubscriptionBlockKind kind);

    // ---- the activation run, the access check and blocks ----
    QCoro::Task<> refreshSubscriptionAfterPayment();
    QCoro::Task<AccessCheckResult> checkSubscriptionAccess(AccessStage stage);
    void applyAccessDenied(const SubscriptionAccess& access);
    static std::optional<QString> accessDeniedErrorKey(SubscriptionBlockKind kind);
    bool connectNeedsRenewal() const;
    bool connectAccessDenied() const;
    void refreshBlockedSubscriptionOnFocus();
    void onPushAccess(const PushAccessFrame& frame);
    void dropStaleExpiredBlock();

    // ---- the topic's keys of the "settings" document ----
    void restoreSettings(const Json& doc);
    void restoreSettings(const SettingsReader& stored) override { restoreSettings(stored.document()); }
    void writeSettings(Json& doc) const override;

signals:
    // The block the last refresh left was set or cleared.
    void blockChanged();
    // A block a refresh or the access check left was taken in full (told, its cache
    // locked): the trial notices and the automatic paywall read it from here.
    void blockSettled();
    // A fetch of the subscription starts; the catalogue of locations is read along.
    void refreshStarting();
    // The panel said which location it served the links from.
    void servedLocationReported(const ServedLocation& served);
    // The link in use is another one, or there is none any more.
    void activeProfileChanged();
    // The refresh timers' API-host probe tick came due (every 300 s).
    void endpointTickDue();

private:
    // A good answer or a new credential: no block, failure or unsupported transport stays.
    void clearOutcome();

    // ---- what the last refresh left ----
    // A block replaces a failure.
    void noteBlock(const SubscriptionBlocked& blocked);
    void clearBlock();
    bool blockHealedByServer() const;
    // What a refresh ended with other than links: a stub of the server (told, paced and
    // locked on disk), no link this build can raise, or another failure.
    void onSubscriptionBlocked(const SubscriptionBlocked& blocked);
    void onSubscriptionUnsupported(const SubscriptionUnsupported& unsupported);
    void onSubscriptionFailed(const QString& message, const std::optional<SubscriptionActivating>& activating);
    // The held links carry no supported transport.
    void markNoSupportedLinks(const SubscriptionUnsupported& unsupported)
    {
        state_.subscriptionUnsupported = unsupported;
    }
    // The body came from the panel's copy: when so, why and how old.
    void noteStaleness(const SubscriptionResult& result);
    // A body from the panel's copy because its upstream failed is told, at most once in half an hour.
    void reportStaleSubscription(const SubscriptionResult& result);
    // The dropped links of this list object were not reported yet; from now on they are.
    bool droppedReportDue();
    void forgetDroppedReport() { state_.droppedReportedFor.reset(); }

    // ---- stub pacing and failure reports ----
    const SubscriptionStubBackoff& stubBackoff() const { return state_.stubBackoff; }

    // ---- the refresh in flight, its interval and ticks ----
    // The running refresh of this URL and location; nothing when none runs for them.
    std::shared_ptr<SharedTask<void>> refreshFlightFor(const QString& url, const std::optional<QString>& location) const;
    // A new refresh of this URL and location takes the place of any other.
    std::shared_ptr<SharedTask<void>> startRefresh(const QString& url, const std::optional<QString>& location);
    // `flight` ended: it is forgotten unless another took its place.
    void endRefresh(const std::shared_ptr<SharedTask<void>>& flight);
    std::chrono::seconds refreshInterval() const { return state_.refreshInterval; }
    // Whether `interval` differs from the one held (which it then replaces).
    bool setRefreshInterval(std::chrono::seconds interval);
    // (Re-)arms the periodic `tick` every `period`.
    void armTick(SubscriptionTick tick, Millis period, std::function<void()> run);
    // The wait for a subscription revision from the heartbeat: the one open, or a new one.
    std::shared_ptr<OneShotSignal> subRevWaiter();
    void wakeSubRevWaiter();
    // The refresh timer's tick: a refresh, unless a stub holds the planned fetches back.
    void plannedSubscriptionRefresh();

    // ---- when the key was first seen working (settings "keySeenAt", "keySeenSub") ----
    void noteKeySeen(const std::optional<QString>& url);

    // ---- the activation window ----
    const SubscriptionActivationWindow& activationWindow() const { return state_.activationWindow; }
    void closeActivationWindow() { state_.activationWindow.close(); }
    bool activationAwaited() const { return state_.activationAwaited; }
    const std::optional<SubscriptionActivating>& lastActivating() const { return state_.lastActivating; }
    // What the last answer said of the activation: whether it is still awaited, the
    // "activating" answer, and whether links came (which closes the window).
    void noteActivationOutcome(bool waiting, const std::optional<SubscriptionActivating>& activating = std::nullopt,
                               bool ready = false);
    // The activation run of session `epoch`, or a new one in its place.
    struct ActivationJoin {
        std::shared_ptr<SharedTask<void>> run;
        bool started = false;
    };
    ActivationJoin joinActivationRun(int epoch);
    // `run` ended: whether it was the one held (it is then forgotten).
    bool endActivationRun(const std::shared_ptr<SharedTask<void>>& run);
    // A new pause of the activation run, which a wake ends early.
    std::shared_ptr<OneShotSignal> newActivationSleep();
    void wakeSubscriptionActivation();
    QCoro::Task<> ensureSubscriptionActivation();

    // ---- access answers ----
    // The first denial of the run is told to telemetry, with the panel path only as its digest.
    void trackSubAccessDeniedOnce(const SubscriptionAccess& access, AccessStage stage);
    const std::optional<QDateTime>& blockedFocusRefreshAt() const { return state_.blockedFocusRefreshAt; }
    void noteBlockedFocusRefresh(const QDateTime& at) { state_.blockedFocusRefreshAt = at; }
    // Whether `frame` differs from the last push "access" frame (it is then remembered).
    bool notePushAccess(const PushAccessMemory& frame);

    QCoro::Task<> refreshSubscriptionWaitingForRev(QString url);
    QCoro::Task<> awaitNonZeroSubRev();
    QCoro::Task<> refreshSubscriptionOnce(QString url);
    QCoro::Task<> runSubscriptionActivation();
    QCoro::Task<> sleepActivation(Millis duration);
    void dropProfileCache();
    std::unique_ptr<OneShotTimer>& tickTimer(SubscriptionTick tick);
    void log(const QString& text, std::optional<QString> wire = std::nullopt) const { host_.log(text, std::move(wire)); }

    Host host_;
    AccountTopic& account_;
    QuestsTopic& quests_;
    SettingsStore& settings_;
    const Preferences& prefs_;
    const ConnectionStateMachine& machine_;
    SubscriptionState state_;
    // The link in use as last told.
    std::optional<VlessLink> toldActiveProfile_;
    // Tells when the link in use is not the one last told.
    void retellActiveProfile();
};
