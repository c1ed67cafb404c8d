// Location pings.
#pragma once

#include "core/location_ping.h"

#include <QHash>
#include <QString>

struct LocationPingsState {
    // Location code -> the last measured ms.
    QHash<QString, int> locationPings;
    // The last complete ping round, as the picker shows it.
    std::optional<PingRound> locationPingRound;
    // The network changed since the last round: its numbers may no longer hold.
    bool locationPingsStale = false;
};
