// Split tunnel: the user's rules and the state of applying the server lists.
#pragma once

#include "core/split_tunnel.h"
#include "core/timers.h"

#include <QString>

#include <memory>
#include <optional>

struct SplitTunnelState {
    // The user's own rules (settings key "splitTunnel").
    SplitTunnelRules splitTunnel;
    bool splitTunnelReconnectRequired = false;
    // The values of the last "bypass_state" event, joined by "|".
    std::optional<QString> bypassStateKey;
    std::unique_ptr<OneShotTimer> bypassApplyTimer;
    // Monotonic ms of the last core restart made for a newer server list.
    std::optional<qint64> bypassAppliedAtMs;
    // The reason word of the last deferral that was logged.
    std::optional<QString> bypassDeferredReason;
    bool bypassDnsRecheckRunning = false;
    // Set while a reconnect to apply the user's rules runs.
    bool reconnectToApplyRulesRunning = false;
};
