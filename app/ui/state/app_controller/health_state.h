// Connected-state health probes and self-heal.
#pragma once

#include "core/connection_health.h"

#include <optional>

struct HealthState {
    bool healthReconnectPending = false;
    std::optional<SelfHealTrack> selfHeal;
    HealthPolicy healthPolicy;
    ReconnectLoopDetector loopDetector;
    ReconnectStormGuard stormGuard;
    ReconnectTraceThrottle traceThrottle;
};
