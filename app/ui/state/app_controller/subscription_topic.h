// The subscription: the links it holds and the one in use, what the last
// refresh left (a block, a failure, an unsupported transport, a stale body),
// the refresh in flight and its periodic ticks, the activation window after a
// payment or trial, and the memory of access answers. The topic owns this
// state alone; what it needs of the rest of the controller comes through the
// Host handed in at construction. What a refresh ended with and the
// activation window's bookkeeping are the topic's; the refresh, activation and
// access roads that drive it are the controller's and change it through the
// operations below.
#pragma once

#include "core/json_read.h"
#include "core/one_shot_signal.h"
#include "core/shared_task.h"
#include "core/singbox_config.h"
#include "core/subscription.h"
#include "core/subscription_access_api.h"
#include "core/subscription_activation.h"
#include "core/telemetry.h"
#include "core/timers.h"
#include "ui/state/app_controller/subscription_state.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The rest of the controller as the subscription topic sees it.
struct SubscriptionHost {
    // A log line, and the text telemetry gets when it differs.
    std::function<void(const QString& text, std::optional<QString> wire)> log;
    std::function<void(TelemetryEventType, TelemetryLevel, std::optional<Json> data, QString message)> event;
    // The subscription service's links, in their order.
    std::function<const QList<VlessLink>&()> links;
    WallClock nowUtc;
    TimerFactory timers;
    // Queue a write of the "settings" document.
    std::function<void()> persistSettings;
    // The controller's coalesced change notice.
    std::function<void()> changed;
    // Lock the cached subscription body on disk, for `reason`.
    std::function<void(const QString& reason)> lockCache;
    // The trial notices and the automatic paywall re-read the block.
    std::function<void()> tickTrialNotices;
    // Start (or join) the activation run of this session, which retries until the links come.
    std::function<void()> startActivation;
};

// The periodic ticks the subscription refresh keeps going.
enum class SubscriptionTick { refresh, account, quest, endpoint };

class SubscriptionTopic : public QObject {
    Q_OBJECT
public:
    using Host = SubscriptionHost;

    explicit SubscriptionTopic(Host host, QObject* parent = nullptr);
    ~SubscriptionTopic() override;

    // ---- the links and the one in use ----
    const QList<VlessLink>& allProfiles() const { return host_.links(); }
    const SupportedLinkSet& supportedSet() const;
    QList<VlessLink> profiles() const { return supportedSet().supported(); }
    std::optional<VlessLink> activeProfile() const;
    int activeProfileIndex() const { return state_.activeProfileIndex; }
    // The index clamped to a list of `count` links (0 for an empty list).
    int activeIndexIn(qsizetype count) const;
    void setActiveProfileIndex(int index) { state_.activeProfileIndex = index; }
    bool transportUnsupported() const;
    // The links went (a new credential, an access denial): nothing derived from them stays.
    void forgetLinks();

    // ---- what the last refresh left ----
    const std::optional<SubscriptionBlocked>& block() const { return state_.subscriptionBlock; }
    // Whether the server lifts a block of this kind by itself once access returns (nothing for no block).
    static std::optional<bool> serverHealsBlock(std::optional<SubscriptionBlockKind> kind);
    bool blockHealedByServer() const;
    const std::optional<QString>& error() const { return state_.subscriptionError; }
    // A block replaces a failure.
    void noteBlock(const SubscriptionBlocked& blocked);
    void clearBlock() { state_.subscriptionBlock.reset(); }
    void noteFailure(const QString& message) { state_.subscriptionError = message; }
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
    // A good answer or a new credential: no block, failure or unsupported transport stays.
    void clearOutcome();
    // The body came from the panel's copy: when so, why and how old.
    bool stale() const { return state_.subscriptionStale; }
    StaleReason staleReason() const { return state_.subscriptionStaleReason; }
    const std::optional<qint64>& staleAgeS() const { return state_.subscriptionStaleAgeS; }
    void noteStaleness(const SubscriptionResult& result);
    // A body from the panel's copy because its upstream failed is told, at most once in half an hour.
    void reportStale(const SubscriptionResult& result);
    // The dropped links of this list object were not reported yet; from now on they are.
    bool droppedReportDue();
    void forgetDroppedReport() { state_.droppedReportedFor.reset(); }

    // ---- stub pacing and failure reports ----
    const SubscriptionStubBackoff& stubBackoff() const { return state_.stubBackoff; }
    void forgetStubs() { state_.stubBackoff.reset(); }
    void forgetFailureReports() { state_.failureReportGate.reset(); }

    // ---- the refresh in flight, its interval and ticks ----
    struct RefreshKey {
        QString url;
        std::optional<QString> location;
    };
    // The running refresh of this URL and location; nothing when none runs for them.
    std::shared_ptr<SharedTask<void>> refreshFlightFor(const QString& url, const std::optional<QString>& location) const;
    // A new refresh of this URL and location takes the place of any other.
    std::shared_ptr<SharedTask<void>> startRefresh(const QString& url, const std::optional<QString>& location);
    // `flight` ended: it is forgotten unless another took its place.
    void endRefresh(const std::shared_ptr<SharedTask<void>>& flight);
    std::optional<RefreshKey> runningRefresh() const;
    std::chrono::seconds refreshInterval() const { return state_.refreshInterval; }
    // Whether `interval` differs from the one held (which it then replaces).
    bool setRefreshInterval(std::chrono::seconds interval);
    // (Re-)arms the periodic `tick` every `period`.
    void armTick(SubscriptionTick tick, Millis period, std::function<void()> run);
    // The wait for a subscription revision from the heartbeat: the one open, or a new one.
    std::shared_ptr<OneShotSignal> subRevWaiter();
    void wakeSubRevWaiter();

    // ---- when the key was first seen working (settings "keySeenAt", "keySeenSub") ----
    const std::optional<QDateTime>& keySeenAt() const { return state_.keySeenAt; }
    const std::optional<QString>& keySeenSub() const { return state_.keySeenSub; }
    void noteKeySeen(const std::optional<QString>& url);

    // ---- the activation window ----
    const SubscriptionActivationWindow& activationWindow() const { return state_.activationWindow; }
    // No link yet, and the window waits for the subscription to be issued.
    bool activating() const;
    void openActivation(const QString& reason);
    void closeActivationWindow() { state_.activationWindow.close(); }
    bool activationAwaited() const { return state_.activationAwaited; }
    const std::optional<SubscriptionActivating>& lastActivating() const { return state_.lastActivating; }
    // What the last answer said of the activation: whether it is still awaited, the
    // "activating" answer, and whether links came (which closes the window).
    void noteActivationOutcome(bool waiting, const std::optional<SubscriptionActivating>& activating = std::nullopt,
                               bool ready = false);
    // A credential change: an open window closes, forgets what it waited for and wakes its run.
    void closeActivation();
    // The activation run of session `epoch`, or a new one in its place.
    struct ActivationJoin {
        std::shared_ptr<SharedTask<void>> run;
        bool started = false;
    };
    ActivationJoin joinActivationRun(int epoch);
    // `run` ended: whether it was the one held (it is then forgotten).
    bool endActivationRun(const std::shared_ptr<SharedTask<void>>& run);
    bool activationRunsFor(int epoch) const;
    const std::shared_ptr<SharedTask<void>>& activationRun() const { return state_.activationRun; }
    // A new pause of the activation run, which a wake ends early.
    std::shared_ptr<OneShotSignal> newActivationSleep();
    void wakeActivation();

    // ---- access answers ----
    // The first denial of the run is told to telemetry, with the panel path only as its digest.
    void trackAccessDeniedOnce(const SubscriptionAccess& access, AccessStage stage);
    const std::optional<QDateTime>& blockedFocusRefreshAt() const { return state_.blockedFocusRefreshAt; }
    void noteBlockedFocusRefresh(const QDateTime& at) { state_.blockedFocusRefreshAt = at; }
    // Whether `frame` differs from the last push "access" frame (it is then remembered).
    bool notePushAccess(const PushAccessMemory& frame);

    // ---- the topic's keys of the "settings" document ----
    void restoreSettings(const Json& doc);
    void writeSettings(Json& doc) const;

private:
    std::unique_ptr<OneShotTimer>& tickTimer(SubscriptionTick tick);
    void log(const QString& text, std::optional<QString> wire = std::nullopt) const { host_.log(text, std::move(wire)); }

    Host host_;
    SubscriptionState state_;
};
