// Sleep, wake, timer stalls, network changes and node address drift.
#pragma once

struct NetworkEventsState {
    int wakeCheck = 0;
    bool locationSwitchRunning = false;
};
