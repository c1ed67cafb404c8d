// Sleep, wake, timer stalls, network changes and node address drift.
#pragma once

struct NetworkEventsState {
    int wakeCheck = 0;
    bool locationSwitchRunning = false;
    bool locationSwitchByHand = false;
    // Links changed while a location switch was still connecting: restart once connected.
    bool restartAfterConnect = false;
    bool restartAfterConnectByHand = false;
};
