// Sleep, wake, timer stalls, network changes and node address drift.
#pragma once

#include "core/connection_health.h"

struct NetworkEventsState {
    int wakeCheck = 0;
    NetworkChangeBackoff changeBackoff;
    bool locationSwitchRunning = false;
    bool locationSwitchByHand = false;
    // Links changed while a location switch was still connecting: restart once connected.
    bool restartAfterConnect = false;
    bool restartAfterConnectByHand = false;
};
