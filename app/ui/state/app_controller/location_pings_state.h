// Location pings.
#pragma once

#include "core/location_ping.h"
#include "core/one_shot_signal.h"
#include "core/timers.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

struct LocationPingsState {
    // Location code -> the last measured ms.
    QHash<QString, int> locationPings;
    // The last complete ping round, as the picker shows it.
    std::optional<PingRound> locationPingRound;
    // The network changed since the last round: its numbers may no longer hold.
    bool locationPingsStale = false;
    // Fired when the running round ends; none while no round runs.
    std::shared_ptr<OneShotSignal> locationPingRunning;
    // Uptime of the start of the last round (rounds are paced by it).
    std::optional<Millis> locationPingStartedAt;
    // Uptime of the last ping report, and no report before the mute ends.
    std::optional<Millis> pingReportAt;
    std::optional<Millis> pingReportMutedUntil;
};
