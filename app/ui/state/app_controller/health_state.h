// Connected-state health probes and self-heal.
#pragma once

#include "core/connection_health.h"
#include "core/core_log_stream.h"
#include "core/one_shot_signal.h"
#include "core/timers.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

// The detail of a DNS-failure heal: "dns_fail=… dns_pipe=… dns_ok=…|na
// variant=…", the variant "-" when the active link has none.
QString dnsFailDetail(const CoreStatWindow& window, const std::optional<QString>& variant);

struct HealthState {
    bool healthReconnectPending = false;
    std::optional<SelfHealTrack> selfHeal;
    HealthPolicy healthPolicy;
    ReconnectLoopDetector loopDetector;
    ReconnectStormGuard stormGuard;
    ReconnectTraceThrottle traceThrottle;
    // The scheduled health reconnect, and whether it was scheduled for a
    // network change (a connect verified before it fires cancels it).
    std::unique_ptr<OneShotTimer> healthReconnectTimer;
    bool networkReconnectCancellable = false;

    // The 30 s probe while connected (re-armed after each fire) and the 5 s
    // re-check after a failed tick below the threshold.
    std::unique_ptr<OneShotTimer> healthTimer;
    std::unique_ptr<OneShotTimer> healthRetryTimer;
    // One probe at a time; the wake check waits for the running one.
    bool healthProbeRunning = false;
    std::shared_ptr<OneShotSignal> healthProbeDone;
    // Bumped when a wake check begins: a probe of an older epoch drops its verdict.
    int healthEpoch = 0;
    bool wakeCheckActive = false;
    SelfHealBudget selfHealBudget;
    // The last verified connect (UTC).
    std::optional<QDateTime> verifiedAtUtc;
};

// What a scheduled health reconnect remembers for its fire.
struct HealthReconnectPlan {
    QString reason;
    bool immediate = false;
    bool networkChange = false;
    bool resume = false;
    bool urgent = false;
    bool wasConnecting = false;
};
