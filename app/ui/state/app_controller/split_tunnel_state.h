// Split tunnel: the user's rules and the state of applying the server lists.
#pragma once

#include "core/split_tunnel.h"

struct SplitTunnelState {
    // The user's own rules (settings key "splitTunnel").
    SplitTunnelRules splitTunnel;
    bool splitTunnelReconnectRequired = false;
};
