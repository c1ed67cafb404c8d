// The window around network changes (connects, disconnects, wake, a new
// network) during which a failed name lookup of a backend call is retried
// instead of failing, and failures never move the client off a host.
#pragma once

#include "core/timers.h"

#include <optional>

class NetworkTransition {
public:
    // Measured on the uptime clock, so a wall-clock jump neither opens nor
    // closes a window.
    explicit NetworkTransition(UptimeClock now = defaultUptimeClock());

    static NetworkTransition& instance();

    // Sets the end to now + `duration` unless it is already later: a window never shrinks.
    void markFor(Millis duration);
    bool active() const;
    // Time left in the window; nothing when no window is open.
    std::optional<Millis> remaining() const;
    Millis now() const { return now_(); }

private:
    UptimeClock now_;
    std::optional<Millis> until_;
};
