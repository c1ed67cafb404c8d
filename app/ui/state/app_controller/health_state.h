// Connected-state health probes and self-heal.
#pragma once

#include "core/connection_health.h"
#include "core/timers.h"

#include <memory>
#include <optional>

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
};
