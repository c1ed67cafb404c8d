// The subscription: its URL memory, the refresh, the activation window and
// the access blocks.
#pragma once

#include "core/one_shot_signal.h"
#include "core/shared_task.h"
#include "core/singbox_config.h"
#include "core/subscription.h"
#include "core/subscription_access_api.h"
#include "core/subscription_activation.h"
#include "core/timers.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// Where an access check is asked: before a connect, or after every node failed.
enum class AccessStage { preconnect, afterNodes };

// The answer of an access check: the denial when there was one, and its word
// ("allowed", "denied", "superseded", "none", or a failure word such as
// "timeout" or "http_503").
struct AccessCheckResult {
    std::optional<SubscriptionAccess> denied;
    QString wire;
};

// The last push "access" frame, with the session it came in.
struct PushAccessMemory {
    int sessionEpoch = 0;
    QString state;
    std::optional<QString> expireAt;
    std::optional<QString> revokedAt;
    bool operator==(const PushAccessMemory&) const = default;
};

struct SubscriptionState {
    // When a key (subscription URL) was first seen working, and for which URL.
    std::optional<QDateTime> keySeenAt;
    std::optional<QString> keySeenSub;
    std::optional<SubscriptionBlocked> subscriptionBlock;
    int activeProfileIndex = 0;
    std::chrono::seconds refreshInterval{10'800};

    // ---- refresh ----
    // The running refresh and its key (URL and asked location).
    std::shared_ptr<SharedTask<void>> refreshFlight;
    std::optional<QString> refreshUrl;
    std::optional<QString> refreshLocation;
    // The supported subset of the list object it was computed from.
    mutable QList<VlessLink> supportedSetSource;
    mutable std::optional<SupportedLinkSet> supportedSetMemo;
    std::optional<QString> subscriptionError;
    std::optional<SubscriptionUnsupported> subscriptionUnsupported;
    bool subscriptionStale = false;
    StaleReason subscriptionStaleReason = StaleReason::unknown;
    std::optional<qint64> subscriptionStaleAgeS;
    std::unique_ptr<OneShotTimer> refreshTimer;
    std::unique_ptr<OneShotTimer> accountTimer;
    std::unique_ptr<OneShotTimer> questTimer;
    std::unique_ptr<OneShotTimer> endpointTimer;
    SubscriptionStubBackoff stubBackoff;
    SubscriptionFailureReportGate failureReportGate;
    // Woken when the heartbeat delivers a subscription revision.
    std::shared_ptr<OneShotSignal> subRevWaiter;
    std::optional<QDateTime> staleReportedAt;
    std::optional<QList<VlessLink>> droppedReportedFor;

    // ---- activation window ----
    SubscriptionActivationWindow activationWindow;
    bool activationAwaited = false;
    std::optional<SubscriptionActivating> lastActivating;
    std::shared_ptr<SharedTask<void>> activationRun;
    int activationRunEpoch = 0;
    std::shared_ptr<OneShotSignal> activationSleep;

    // ---- access and blocks ----
    bool subAccessDeniedTracked = false;
    std::optional<QDateTime> blockedFocusRefreshAt;
    std::optional<PushAccessMemory> lastPushAccess;
};
