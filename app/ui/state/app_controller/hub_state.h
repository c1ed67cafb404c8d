// The hub's own fields: the live traffic counters the home screen shows.
#pragma once

#include <QtGlobal>

struct HubState {
    // Rates of the last traffic snapshot (bytes per second) and the byte
    // totals of the current tunnel session.
    qint64 trafficUp = 0;
    qint64 trafficDown = 0;
    qint64 sessionBytesUp = 0;
    qint64 sessionBytesDown = 0;
};
