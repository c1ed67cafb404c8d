// When the keep-reconnecting loop (the controller's answer to an automatic
// series that ended in an error) should really try again. Stateless.
#pragma once

#include <chrono>
#include <optional>

class ReconnectPersistPolicy {
public:
    // The wait of a round: 15, 30, 60, 120, 300 s for rounds 1 to 5 (a round
    // below 1 counts as 1), 300 s for every later round.
    static std::chrono::seconds delayFor(int round);
    // The ladder has reached its top (300 s): from round 5 on.
    static bool atMaxDelay(int round);
    // Try when a direct probe has just proved the internet reachable;
    // otherwise only at the top of the ladder. No probe answer (skipped)
    // counts as not proved.
    static bool shouldAttempt(std::optional<bool> probeProvedInternet, int round);
};
