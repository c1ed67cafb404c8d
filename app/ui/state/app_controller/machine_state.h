// The reactions to the connection state machine and the failure reports.
#pragma once

#include "core/connection_state.h"

#include <optional>

struct MachineState {
    // The last state handled, so each distinct state is handled once.
    std::optional<VpnConnectionState> lastHandledState;
    // Counts connect-fail reports; only the newest one may finish.
    int connectFailSeq = 0;
};
