// Reconnect persistence and the no-internet retry.
#pragma once

#include "core/timers.h"

#include <memory>

struct ReconnectState {
    // Persistence keeps reconnecting after an error until the user is needed.
    bool reconnectPersistActive = false;
    int persistRound = 0;
    int noInternetRetry = 0;
    std::unique_ptr<OneShotTimer> noInternetRetryTimer;
    // Bumped whenever the pending no-internet retry is called off.
    int noInternetRetrySeq = 0;
};
