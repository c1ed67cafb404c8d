// Reconnect persistence and the no-internet retry.
#pragma once

#include "core/timers.h"

#include <memory>
// Why persistence waits for its next round.
enum class ReconnectPersistHint { retry, noInternet, noNetwork };

struct ReconnectState {
    // Persistence keeps reconnecting after an error until the user is needed.
    bool reconnectPersistActive = false;
    ReconnectPersistHint reconnectPersistHint = ReconnectPersistHint::retry;
    int persistRound = 0;
    // Reconnects persistence made in its current round.
    int reconnectPersistAttempts = 0;
    int noInternetRetry = 0;
    std::unique_ptr<OneShotTimer> noInternetRetryTimer;
    // Bumped whenever the pending no-internet retry is called off.
    int noInternetRetrySeq = 0;
};
