// Reconnect persistence and the no-internet retry.
#pragma once

struct ReconnectState {
    // Persistence keeps reconnecting after an error until the user is needed.
    bool reconnectPersistActive = false;
    int persistRound = 0;
    int noInternetRetry = 0;
};
